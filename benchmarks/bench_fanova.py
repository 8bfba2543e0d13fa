"""Functional-ANOVA effects of tree ensembles.

- boosted_vs_purify / forest_vs_purify: our purification step (`_purify`, the step `fit` runs) of the tables of a
  1,000-stage depth-2 boosted model (a 500-tree depth-2 forest) against InterpretML's `interpret.utils.purify`
  applied to the same tables; each side bins the 2,000 rows into its cell weights. Checked: intercept plus
  effects equal the model's raw output on every row, on both sides.
- boosted_extraction / forest_extraction: the extraction in front of it (`fit` without purification: every
  tree's leaves summed into the tables), which `purify` is not given, against a Python walk of scikit-learn's
  node arrays and numpy difference arrays over the same grids. Checked: the same grids, values and intercept.
- boosted_vs_shap / forest_vs_shap: our extraction + purification + every effect evaluated on 1,000 rows
  against SHAP's `TreeExplainer.shap_interaction_values` on the same rows. Checked: both decompositions add
  up to the raw output. Both sides run on one thread.
- run_effects_beside_shap: a peer timing, not a baseline (SHAP's interaction values are another decomposition, and
  the effect plots are more than it gives): a wrapped 500-tree depth-2 boosted model, `interpret` and `run_effects`
  for all six features (grid of 100), timed beside `shap_interaction_values` on the same 1,000 rows. Checked: our
  effects add up to the raw output, the grids span the rows, SHAP sums to the raw output.
- linear_leaf_accumulation: the rearrangement of a linear-leaf LightGBM model's leaves into interval and
  cell sums, with difference arrays, against the numpy form of the same (bounds gathered per group of split
  keys, np.add.at at each member's corners, cumulative sums).
"""
from __future__ import annotations

import functools

import numpy as np

from benchmarks.common import sized

N_ROWS = 2000
STAGES = sized(100, 1000)
TREES = sized(50, 500)
LINEAR_TREES = sized(200, 2000)
TOL = 1e-10
NAMES = [f"x{i}" for i in range(6)]
TYPES = ["numerical"] * 6


@functools.cache
def data():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(N_ROWS, 6))
    y = X[:, 0] + np.sin(2 * X[:, 1]) + X[:, 2] * X[:, 3] + 0.5 * X[:, 4] * (X[:, 5] > 0) + rs.normal(size=N_ROWS) * 0.1
    return X, y


@functools.cache
def boosted():
    from sklearn.ensemble import GradientBoostingRegressor

    X, y = data()
    return GradientBoostingRegressor(n_estimators=STAGES, max_depth=2, learning_rate=0.05, random_state=0).fit(X, y)


@functools.cache
def forest():
    from sklearn.ensemble import RandomForestRegressor

    X, y = data()
    return RandomForestRegressor(n_estimators=TREES, max_depth=2, random_state=0, n_jobs=1).fit(X, y)


def unwrapper(kind, model, purification):
    from lorimet.factsheet.interpret.fanova.tree_constant.extractor.bagged_trees import InterpretRFRegressor
    from lorimet.factsheet.interpret.fanova.tree_constant.extractor.stagewise_trees import InterpretGBDTRegressor

    cls = InterpretGBDTRegressor if kind == "boosted" else InterpretRFRegressor
    return cls(model=model, feature_names=NAMES, feature_types=TYPES, purification=purification, tolerance=TOL)


def total(u, X):
    out = np.full(len(X), u.intercept_)
    for group in u.effects_.values():
        for rec in group.values():
            out += u._predict_effect(rec["fidx"], X)
    return out


def cells(splits, x):
    return np.clip(np.searchsorted(splits, x, side="left") - 1, 0, len(splits) - 2)


def purify_entry(kind, model):
    """Our purification step alone against `purify`, both given the same unpurified tables and the rows: each
    side bins the rows into its cell weights and purifies every table."""
    from interpret.utils import purify

    from lorimet.factsheet.interpret.fanova.tree_constant.base import _purify

    X, _ = data()
    raw = unwrapper(kind, model, False).fit(X)  # the tables both sides are given
    mains = {rec["fidx"][0]: rec for rec in raw.effects_["main_effects"].values()}
    pairs = list(raw.effects_["interactions"].values())

    def baseline():
        out = {"intercept": raw.intercept_, "pairs": [], "mains": [], "cells": []}
        for rec in pairs:
            a, b = rec["fidx"]
            shape = rec["values"].shape
            r, c = cells(rec["splits1"], X[:, a]), cells(rec["splits2"], X[:, b])
            w = np.bincount(r * shape[1] + c, minlength=shape[0] * shape[1]).reshape(shape).astype(float)
            out["pairs"].append(purify(rec["values"], w, tolerance=TOL, is_randomized=False))
            out["cells"].append((r, c))
        for j, rec in mains.items():
            k = cells(rec["splits"], X[:, j])
            w = np.bincount(k, minlength=len(rec["values"])).astype(float)
            out["mains"].append(purify(rec["values"], w, tolerance=TOL, is_randomized=False))
            out["cells"].append(k)
        return out

    def equal(ours, res):
        intercept, effects = ours
        expected = model.predict(X)
        u = unwrapper(kind, model, True)
        u.intercept_, u.effects_ = intercept, effects
        rebuilt = np.full(len(X), res["intercept"])
        for (pure, impurities, icpt), (r, c) in zip(res["pairs"], res["cells"]):
            rebuilt += pure[r, c] + np.ravel(icpt)[0]
            for dims, part in impurities:
                rebuilt += part[r] if dims == (0,) else part[c]
        for (pure, impurities, icpt), k in zip(res["mains"], res["cells"][len(pairs):]):
            rebuilt += pure[k] + np.ravel(icpt)[0]
        ok = lambda v: np.all(np.abs(v - expected) <= 1e-9 * np.maximum(1, np.abs(expected)))  # noqa: E731
        return bool(ok(total(u, X)) and ok(rebuilt))

    return dict(ours=lambda: _purify(raw, X), baseline=baseline, equal=equal,
                note=f"{kind}: {len(raw.leaf_nodes_)} leaves, {len(pairs)} interaction tables, {len(X)} rows; both bin the rows")


def tree_leaves(model, kind):
    """The leaves of every tree as (features bounded, bounds, value), walked over scikit-learn's node arrays."""
    if kind == "boosted":
        trees, rate = np.asarray(model.estimators_, dtype=object).ravel(), model.learning_rate
    else:
        trees, rate = model.estimators_, 1.0 / len(model.estimators_)
    out = []
    for est in trees:
        t = est.tree_
        left, right, feat = t.children_left.tolist(), t.children_right.tolist(), t.feature.tolist()
        thr, val = t.threshold.tolist(), t.value.reshape(len(left), -1)[:, 0].tolist()
        stack = [(0, {})]
        while stack:
            node, rule = stack.pop()
            if left[node] < 0:
                out.append((rule, val[node] * rate))
                continue
            f, x = feat[node], thr[node]
            lo, up = rule.get(f, (-np.inf, np.inf))
            stack.append((right[node], {**rule, f: (max(lo, x), up)}))
            stack.append((left[node], {**rule, f: (lo, min(up, x))}))
    return out


def tables_by_difference(leaves):
    """Leaves grouped by the features they bound; per group, the grid of all bounds and the sum of the
    members' values over it by difference arrays (bincount at each member's corners, cumulative sums)."""
    groups, intercept = {}, 0.0
    for rule, v in leaves:
        if not rule:
            intercept += v
            continue
        keys = tuple(sorted(rule))
        groups.setdefault(keys, []).append(([rule[k] for k in keys], v))
    mains, pairs = {}, {}
    for keys, members in groups.items():
        b = np.array([m[0] for m in members])  # members x features x (lower, upper)
        v = np.array([m[1] for m in members])
        splits = [np.unique(np.r_[b[:, d].ravel(), -np.inf, np.inf]) for d in range(len(keys))]
        lo = [np.searchsorted(s, b[:, d, 0]) for d, s in enumerate(splits)]
        up = [np.searchsorted(s, b[:, d, 1]) for d, s in enumerate(splits)]
        if len(keys) == 1:
            n = len(splits[0])
            d = np.bincount(lo[0], v, n) - np.bincount(up[0], v, n)
            mains[keys[0]] = (splits[0], np.cumsum(d)[:-1])
        else:
            n1, n2 = len(splits[0]), len(splits[1])
            code = lambda r, q: r * n2 + q  # noqa: E731
            d = (np.bincount(code(lo[0], lo[1]), v, n1 * n2) - np.bincount(code(lo[0], up[1]), v, n1 * n2)
                 - np.bincount(code(up[0], lo[1]), v, n1 * n2) + np.bincount(code(up[0], up[1]), v, n1 * n2))
            pairs[keys] = (splits[0], splits[1], np.cumsum(np.cumsum(d.reshape(n1, n2), axis=0), axis=1)[:-1, :-1])
    return intercept, mains, pairs


def extraction_entry(kind, model):
    """The extraction alone, work `purify` is not given: the leaves of every tree read and summed into the main
    effect and interaction tables, against a Python walk of the same node arrays and numpy difference arrays."""
    X, _ = data()
    const = float(np.ravel(model.init_.constant_)[0]) if kind == "boosted" else 0.0

    def ours():
        return unwrapper(kind, model, False).fit(X)

    def baseline():
        intercept, mains, pairs = tables_by_difference(tree_leaves(model, kind))
        return const + intercept, mains, pairs

    def equal(u, res):
        intercept, mains, pairs = res
        close = functools.partial(np.allclose, rtol=1e-9, atol=1e-12)
        got_m = {rec["fidx"][0]: rec for rec in u.effects_["main_effects"].values()}
        got_p = {tuple(rec["fidx"]): rec for rec in u.effects_["interactions"].values()}
        if set(got_m) != set(mains) or set(got_p) != set(pairs) or not close(u.intercept_, intercept):
            return False
        return (all(np.array_equal(got_m[j]["splits"], s) and close(got_m[j]["values"], v) for j, (s, v) in mains.items())
                and all(np.array_equal(got_p[k]["splits1"], s1) and np.array_equal(got_p[k]["splits2"], s2)
                        and close(got_p[k]["values"], v) for k, (s1, s2, v) in pairs.items()))

    return dict(ours=ours, baseline=baseline, equal=equal,
                note=f"{kind}: work the purify rows do not time; baseline: a Python walk of the node arrays + numpy difference arrays")


def shap_entry(kind, model):
    import shap

    X, _ = data()
    rows = X[:1000]

    def ours():
        u = unwrapper(kind, model, True).fit(X)
        return u, np.column_stack([u._predict_effect(rec["fidx"], rows) for g in u.effects_.values() for rec in g.values()])

    def baseline():
        explainer = shap.TreeExplainer(model)
        return explainer.expected_value, explainer.shap_interaction_values(rows)

    def equal(a, b):
        u, parts = a
        expected = model.predict(rows)
        ours_ok = np.all(np.abs(u.intercept_ + parts.sum(axis=1) - expected) <= 1e-9 * np.maximum(1, np.abs(expected)))
        base, values = b
        shap_ok = np.allclose(np.ravel(base)[0] + values.sum(axis=(1, 2)), expected, rtol=1e-6, atol=1e-6)
        return bool(ours_ok and shap_ok)

    return dict(ours=ours, baseline=baseline, equal=equal, note=f"{kind}: 1,000 rows, one thread each (SHAP sums checked to 1e-6)")


def bench_boosted_vs_purify():
    return purify_entry("boosted", boosted())


def bench_forest_vs_purify():
    return purify_entry("forest", forest())


def bench_boosted_extraction():
    return extraction_entry("boosted", boosted())


def bench_forest_extraction():
    return extraction_entry("forest", forest())


def bench_boosted_vs_shap():
    return shap_entry("boosted", boosted())


def bench_forest_vs_shap():
    return shap_entry("forest", forest())


def difference_arrays(leaves, names):
    """The numpy form: leaves grouped by their split keys, each group's bounds and terms gathered into arrays,
    added at the members' first cell and taken off past their last one (np.add.at), then summed along."""
    groups = {}
    for leaf in leaves:
        groups.setdefault(tuple(sorted(leaf["splits"])), []).append(leaf)
    mains, pairs = {}, {}
    for keys, members in groups.items():
        if len(keys) > 2:
            continue
        bounds = [np.array([[m["splits"][k]["lower"], m["splits"][k]["upper"]] for m in members]) for k in keys]
        cols = [int(k[1:]) for k in keys]
        coef = np.array([m["coef"][cols] for m in members]).T
        terms = np.vstack([coef, [m["intercept"] for m in members]])
        splits = [np.unique(np.r_[b.ravel(), -np.inf, np.inf]) for b in bounds]
        lo = [np.searchsorted(s, b[:, 0]) for s, b in zip(splits, bounds)]
        up = [np.searchsorted(s, b[:, 1]) for s, b in zip(splits, bounds)]
        if len(keys) == 1:
            d = np.zeros((len(terms), len(splits[0])))
            for t, v in enumerate(terms):
                np.add.at(d[t], lo[0], v)
                np.add.at(d[t], up[0], -v)
            c = np.cumsum(d, axis=1)[:, :-1]
            mains[names[cols[0]]] = (splits[0], c[0], c[1])
        else:
            d = np.zeros((len(terms), len(splits[0]), len(splits[1])))
            for t, v in enumerate(terms):
                for r, q, sign in ((lo[0], lo[1], 1), (lo[0], up[1], -1), (up[0], lo[1], -1), (up[0], up[1], 1)):
                    np.add.at(d[t], (r, q), sign * v)
            c = np.cumsum(np.cumsum(d, axis=1), axis=2)[:, :-1, :-1]
            pairs[f"{names[cols[0]]} & {names[cols[1]]}"] = (splits[0], splits[1], c[0], c[1], c[2])
    return mains, pairs


def bench_linear_leaf_accumulation():
    import lightgbm as lgb

    from lorimet.factsheet.interpret.fanova.tree_linear.extractor.lightgbm import InterpretLGBMLinear

    X, y = data()
    model = lgb.LGBMRegressor(n_estimators=LINEAR_TREES, max_depth=2, num_leaves=4, linear_tree=True, verbose=-1, n_jobs=1).fit(X, y)
    u = InterpretLGBMLinear(model=model, feature_names=NAMES, feature_types=TYPES)
    u.fit(X)
    leaves = list(u.leaf_nodes_)

    def ours():
        u.effects_ = {}
        u._leaf_rearrangement()
        return u.effects_

    def baseline():
        return difference_arrays(leaves, NAMES)

    def equal(effects, base):
        mains, pairs = base
        close = functools.partial(np.allclose, rtol=1e-9, atol=1e-9)
        if set(effects["main_effects"]) != set(mains) or set(effects["interactions"]) != set(pairs):
            return False
        for name, (s, c, i) in mains.items():
            rec = effects["main_effects"][name]
            if not (np.array_equal(rec["splits"], s) and close(rec["coef"], c) and close(rec["intercept"], i)):
                return False
        for name, (s1, s2, c1, c2, i) in pairs.items():
            rec = effects["interactions"][name]
            if not (np.array_equal(rec["splits1"], s1) and np.array_equal(rec["splits2"], s2) and close(rec["coef1"], c1)
                    and close(rec["coef2"], c2) and close(rec["intercept"], i)):
                return False
        return True

    return dict(ours=ours, baseline=baseline, equal=equal,
                note=f"{len(leaves)} linear leaves; baseline: difference arrays with np.add.at per split-key group")


@functools.cache
def boosted_wrapper():
    from lorimet.models import LoStagewiseTreesRegressor

    X, y = data()
    return LoStagewiseTreesRegressor(n_estimators=TREES, max_depth=2, learning_rate=0.05, random_state=0).fit(X, y)


def bench_run_effects_beside_shap():
    """Effect plots of every feature, from the wrapper's interpret (extraction, purification) on, timed beside SHAP
    interaction values of the same model on the same 1,000 rows: a peer timing, not a baseline to beat."""
    from types import SimpleNamespace as NS

    import shap

    X, _ = data()
    rows = X[:1000]
    model = boosted_wrapper()
    ds = NS(train_x=X, feature_names=NAMES, feature_types=TYPES, name="bench",
            get_X_y_data=lambda dataset="test": (rows, np.zeros((len(rows), 1)), None))

    def ours():
        itp = model.interpret(ds)
        return itp, [itp.run_effects(name).value for name in NAMES]

    def baseline():
        explainer = shap.TreeExplainer(model.estimator)
        return explainer.expected_value, explainer.shap_interaction_values(rows)

    def equal(a, b):
        itp, curves = a
        expected = model.predict(rows)
        effects = [rec for g in model.lorimet_effects_.values() for rec in g.values()]
        rebuilt = model.lorimet_intercept_ + sum(model.predict_effect(rec["fidx"], rows) for rec in effects)
        ours_ok = np.all(np.abs(rebuilt - expected) <= 1e-9 * np.maximum(1, np.abs(expected)))
        # Each curve is its main effect on a grid of the rows' range.
        grid_ok = all(len(c["Value"]) == 100 and c["Value"][0] == rows[:, j].min() and c["Value"][-1] == rows[:, j].max()
                      for j, c in enumerate(curves))
        base, values = b
        shap_ok = np.allclose(np.ravel(base)[0] + values.sum(axis=(1, 2)), expected, rtol=1e-6, atol=1e-6)
        return bool(ours_ok and grid_ok and shap_ok)

    return dict(ours=ours, baseline=baseline, equal=equal,
                note=f"PEER TIMING, not a baseline (another decomposition); {TREES}-tree depth-2 boosting, 6 features, 1,000 rows; "
                     "ours: interpret + run_effects per feature; one thread each")

"""Functional-ANOVA effects of tree ensembles.

- boosted_vs_purify / forest_vs_purify: our extraction + purification of a 1,000-stage depth-2 boosted model
  (a 500-tree depth-2 forest) against InterpretML's `interpret.utils.purify` applied to the same, already
  extracted, main-effect and interaction tables with the same cell weights (our side also extracts and bins).
  Checked: intercept plus effects equal the model's raw output on every row, on both sides.
- boosted_vs_shap / forest_vs_shap: our extraction + purification + every effect evaluated on 1,000 rows
  against SHAP's `TreeExplainer.shap_interaction_values` on the same rows. Checked: both decompositions add
  up to the raw output. Both sides run on one thread.
- run_effects_vs_shap: a wrapped 500-tree depth-2 boosted model, `interpret` and `run_effects` for all six features
  (grid of 100) against `shap_interaction_values` on the same 1,000 rows. Checked: our effects add up to the raw
  output, the grids span the rows, SHAP sums to the raw output.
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
    from interpret.utils import purify

    X, _ = data()
    raw = unwrapper(kind, model, False).fit(X)  # the tables InterpretML is given
    mains = {rec["fidx"][0]: rec for rec in raw.effects_["main_effects"].values()}
    tables = []
    for rec in raw.effects_["interactions"].values():
        a, b = rec["fidx"]
        r, c = cells(rec["splits1"], X[:, a]), cells(rec["splits2"], X[:, b])
        w = np.zeros(rec["values"].shape)
        np.add.at(w, (r, c), 1.0)
        tables.append((rec, r, c, w))
    main_tables = [(rec, cells(rec["splits"], X[:, j]), np.bincount(cells(rec["splits"], X[:, j]), minlength=len(rec["values"])).astype(float))
                   for j, rec in mains.items()]

    def ours():
        return unwrapper(kind, model, True).fit(X)

    def baseline():
        out = {"intercept": raw.intercept_, "pairs": [], "mains": []}
        for rec, r, c, w in tables:
            out["pairs"].append(purify(rec["values"], w, tolerance=TOL, is_randomized=False))
        for rec, k, w in main_tables:
            out["mains"].append(purify(rec["values"], w, tolerance=TOL, is_randomized=False))
        return out

    def equal(u, res):
        expected = model.predict(X)
        rebuilt = np.full(len(X), res["intercept"])
        for (rec, r, c, w), (pure, impurities, icpt) in zip(tables, res["pairs"]):
            rebuilt += pure[r, c] + np.ravel(icpt)[0]
            for dims, part in impurities:
                rebuilt += part[r] if dims == (0,) else part[c]
        for (rec, k, w), (pure, impurities, icpt) in zip(main_tables, res["mains"]):
            rebuilt += pure[k] + np.ravel(icpt)[0]
        ok = lambda v: np.all(np.abs(v - expected) <= 1e-9 * np.maximum(1, np.abs(expected)))  # noqa: E731
        return bool(ok(total(u, X)) and ok(rebuilt))

    n = len(tables)
    return dict(ours=ours, baseline=baseline, equal=equal,
                note=f"{kind}: {len(raw.leaf_nodes_)} leaves, {n} interaction tables; ours includes extraction and binning")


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


def bench_run_effects_vs_shap():
    """Effect plots of every feature, from the wrapper's interpret (extraction, purification) on, against SHAP
    interaction values of the same model on the same 1,000 rows."""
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
                note=f"{TREES}-tree depth-2 boosting, 6 features, 1,000 rows; ours: interpret + run_effects per feature; one thread each")

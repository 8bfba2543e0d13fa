"""Constant-leaf unwrappers: scikit-learn gradient boosting and forests, XGBoost and LightGBM. The effects
add up to the model's raw output and purified effects are centred under the fitted rows."""
import json
import subprocess
import sys
import textwrap

import lightgbm as lgb
import numpy as np
import pytest
import xgboost as xgb
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor, RandomForestClassifier, RandomForestRegressor

from lorimet.factsheet.interpret.fanova.tree_constant.base import InterpretConstantTreeBase
from lorimet.factsheet.interpret.fanova.tree_constant.extractor.bagged_trees import InterpretRFClassifier, InterpretRFRegressor
from lorimet.factsheet.interpret.fanova.tree_constant.extractor.lightgbm import InterpretLGBM
from lorimet.factsheet.interpret.fanova.tree_constant.extractor.stagewise_trees import InterpretGBDTClassifier, InterpretGBDTRegressor
from lorimet.factsheet.interpret.fanova.tree_constant.extractor.xgboost import InterpretXGBoot
from lorimet.factsheet.interpret.fanova.tree_constant.utils import search_nodes


def xgb_margin_in_double(model, X):
    """XGBoost's margin summed in double precision from the leaves each row reaches."""
    booster = model.get_booster()
    leaf = booster.predict(xgb.DMatrix(X), pred_leaf=True).astype(int)
    learner = json.loads(bytes(booster.save_raw("json")))["learner"]
    trees = learner["gradient_booster"]["model"]["trees"]
    base = float(np.float32(learner["learner_model_param"]["base_score"].strip("[]")))
    margin = np.log(base / (1 - base)) if learner["objective"]["name"] == "binary:logistic" else base
    values = [np.asarray(t["split_conditions"], dtype=np.float32).astype(float) for t in trees]
    return margin + np.array([sum(values[t][leaf[i, t]] for t in range(len(trees))) for i in range(len(X))])


FAMILIES = {
    "gbdt-reg": (InterpretGBDTRegressor, lambda d: GradientBoostingRegressor(n_estimators=60, max_depth=2, random_state=0).fit(d.X, d.y),
                 lambda m, X: m.predict(X)),
    "gbdt-clf": (InterpretGBDTClassifier, lambda d: GradientBoostingClassifier(n_estimators=60, max_depth=2, random_state=0).fit(d.X, d.yc),
                 lambda m, X: m.decision_function(X)),
    "rf-reg": (InterpretRFRegressor, lambda d: RandomForestRegressor(n_estimators=40, max_depth=2, random_state=0).fit(d.X, d.y),
               lambda m, X: m.predict(X)),
    "rf-clf": (InterpretRFClassifier, lambda d: RandomForestClassifier(n_estimators=40, max_depth=2, random_state=0).fit(d.X, d.yc),
               lambda m, X: m.predict_proba(X)[:, 1]),
    "xgb-reg": (InterpretXGBoot, lambda d: xgb.XGBRegressor(n_estimators=60, max_depth=2, n_jobs=1).fit(d.X, d.y), xgb_margin_in_double),
    "xgb-clf": (InterpretXGBoot, lambda d: xgb.XGBClassifier(n_estimators=60, max_depth=2, n_jobs=1).fit(d.X, d.yc), xgb_margin_in_double),
    "lgbm-reg": (InterpretLGBM, lambda d: lgb.LGBMRegressor(n_estimators=60, max_depth=2, verbose=-1, n_jobs=1).fit(d.X, d.y),
                 lambda m, X: m.predict(X, raw_score=True)),
    "lgbm-clf": (InterpretLGBM, lambda d: lgb.LGBMClassifier(n_estimators=60, max_depth=2, verbose=-1, n_jobs=1).fit(d.X, d.yc),
                 lambda m, X: m.predict(X, raw_score=True)),
}


@pytest.fixture(scope="module", params=sorted(FAMILIES))
def family(request, data):
    cls, fit, raw = FAMILIES[request.param]
    return request.param, cls, fit(data), raw


@pytest.mark.parametrize("purification", [True, False])
def test_effects_add_up_to_raw_output(family, data, checks, purification):
    _, cls, model, raw = family
    u = cls(model=model, feature_names=data.names, feature_types=data.types, purification=purification).fit(data.X)
    X_new = np.random.RandomState(5).normal(size=(250, 4)) * 1.5
    for X in (data.X, X_new):
        checks.adds_up(u, X, raw(model, X))
        np.testing.assert_allclose(u._predict_raw_effects(X), checks.total(u, X), rtol=0, atol=1e-12)
    if purification:
        checks.centred(u, data.X)


def test_xgboost_matches_its_own_single_precision_margin(data):
    model = xgb.XGBRegressor(n_estimators=60, max_depth=2, n_jobs=1).fit(data.X, data.y)
    u = InterpretXGBoot(model=model, feature_names=data.names, feature_types=data.types).fit(data.X)
    np.testing.assert_allclose(u._predict_raw_effects(data.X), model.predict(data.X, output_margin=True), rtol=1e-5, atol=1e-5)


def test_purified_interactions_have_small_marginal_means(data):
    model = GradientBoostingRegressor(n_estimators=80, max_depth=2, random_state=0).fit(data.X, data.y)
    u = InterpretGBDTRegressor(model=model, feature_names=data.names, feature_types=data.types, tolerance=1e-8).fit(data.X)
    for rec in u.effects_["interactions"].values():
        a, b = rec["fidx"]
        v = u._predict_effect(rec["fidx"], data.X)
        for j, splits in ((a, rec["splits1"]), (b, rec["splits2"])):
            bins = np.searchsorted(splits, data.X[:, j], side="left") - 1
            for k in np.unique(bins):
                assert abs(v[bins == k].mean()) < 1e-6


@pytest.mark.parametrize("model, cls", [
    (GradientBoostingRegressor(n_estimators=3, max_depth=1), InterpretGBDTRegressor),
    (GradientBoostingClassifier(n_estimators=3, max_depth=1), InterpretGBDTClassifier),
])
def test_flattening_gives_the_initial_estimate_and_every_leaf(data, model, cls):
    y = data.y if cls is InterpretGBDTRegressor else data.yc
    model.fit(data.X, y)
    leaves, c = cls(model=model, feature_names=data.names, feature_types=data.types)._leaf_flatting()
    if cls is InterpretGBDTRegressor:
        assert c == pytest.approx(float(np.mean(data.y)))
    else:
        p = model.init_.class_prior_[1]
        assert c == pytest.approx(np.log(p / (1 - p)))
    assert len(leaves) == 3 * 2


def test_classifier_intercept_is_prior_log_odds():
    model = GradientBoostingClassifier(n_estimators=2, max_depth=1).fit(np.arange(8.0).reshape(-1, 1), [0, 0, 0, 0, 0, 0, 1, 1])
    _, c = InterpretGBDTClassifier(model=model, feature_names=["x"], feature_types=["numerical"])._leaf_flatting()
    assert c == pytest.approx(-1.0986122886681098)


def test_walk_gives_leaf_rules_with_rate():
    tree = {"value": np.array([[[0.0]], [[1.0]], [[0.0]], [[2.0]], [[3.0]]]), "feature": np.array([0, -2, 1, -2, -2]),
            "threshold": np.array([0.5, -2, 1.5, -2, -2]), "children_left": np.array([1, -1, 3, -1, -1]),
            "children_right": np.array([2, -1, 4, -1, -1])}
    leaves = search_nodes(tree=tree, node_id=0, rule={}, lr=0.1)
    inf = np.inf
    assert [leaf["splits"] for leaf in leaves] == [
        {"f0": {"lower": -inf, "upper": 0.5}},
        {"f0": {"lower": 0.5, "upper": inf}, "f1": {"lower": -inf, "upper": 1.5}},
        {"f0": {"lower": 0.5, "upper": inf}, "f1": {"lower": 1.5, "upper": inf}},
    ]
    assert [leaf["value"] for leaf in leaves] == pytest.approx([0.1, 0.2, 0.3])


def test_trees_that_never_split_go_to_the_intercept(data):
    model = GradientBoostingRegressor(n_estimators=5, max_depth=2).fit(data.X, np.full(len(data.X), 4.0))
    u = InterpretGBDTRegressor(model=model, feature_names=data.names, feature_types=data.types).fit(data.X)
    assert u.intercept_ == pytest.approx(4.0)
    assert u.effects_ == {"main_effects": {}, "interactions": {}}


def test_deeper_paths_get_a_clear_message_and_keep_earlier_results(data):
    shallow = GradientBoostingRegressor(n_estimators=10, max_depth=2, random_state=0).fit(data.X, data.y)
    u = InterpretGBDTRegressor(model=shallow, feature_names=data.names, feature_types=data.types).fit(data.X)
    before = (u.effects_, u.intercept_)
    u.model = GradientBoostingRegressor(n_estimators=10, max_depth=5, random_state=0).fit(data.X, data.y)
    with pytest.raises(ValueError, match="at most two features"):
        u.fit(data.X)
    assert (u.effects_, u.intercept_) == before


def test_effect_lookup_by_int_list_or_tuple_and_unknown_effect(data):
    model = GradientBoostingRegressor(n_estimators=20, max_depth=2, random_state=0).fit(data.X, data.y)
    u = InterpretGBDTRegressor(model=model, feature_names=data.names, feature_types=data.types).fit(data.X)
    one = u._predict_effect(0, data.X)
    np.testing.assert_array_equal(one, u._predict_effect([0], data.X))
    np.testing.assert_array_equal(one, u._predict_effect((0,), data.X))
    pair = next(iter(u.effects_["interactions"].values()))["fidx"]
    assert np.any(u._predict_effect(pair, data.X) != 0)
    np.testing.assert_array_equal(u._predict_effect(pair[::-1], data.X), 0)


@pytest.mark.parametrize("cls, model_factory", [
    (InterpretRFClassifier, lambda d: RandomForestClassifier(n_estimators=3, max_depth=2).fit(d.X, d.y.round() % 3)),
    (InterpretLGBM, lambda d: lgb.LGBMClassifier(n_estimators=3, max_depth=2, verbose=-1, n_jobs=1).fit(d.X, d.y.round() % 3)),
    (InterpretXGBoot, lambda d: xgb.XGBClassifier(n_estimators=3, max_depth=2, n_jobs=1).fit(d.X, (d.y.round() % 3).astype(int))),
])
def test_multiclass_models_are_refused(data, cls, model_factory):
    with pytest.raises(ValueError, match="(?i)multi-class|binary"):
        cls(model=model_factory(data), feature_names=data.names, feature_types=data.types).fit(data.X)


def test_catboost_is_importable_and_explains_a_missing_library(data):
    from lorimet.factsheet.interpret.fanova.tree_constant.extractor.catboost import InterpretCATBoost

    u = InterpretCATBoost(model=object(), feature_names=data.names, feature_types=data.types, tolerance=0.0)
    with pytest.raises((ModuleNotFoundError, NotImplementedError), match="[Cc]at[Bb]oost"):
        u.fit(data.X)


def test_purification_step_alone_gives_what_fit_gives(family, data):
    from lorimet.factsheet.interpret.fanova.tree_constant.base import _purify

    _, cls, model, _ = family
    make = lambda purification: cls(model=model, feature_names=data.names, feature_types=data.types, purification=purification)  # noqa: E731
    raw, pure = make(False).fit(data.X), make(True).fit(data.X)
    before = {g: {k: r["values"].copy() for k, r in recs.items()} for g, recs in raw.effects_.items()}
    intercept, effects = _purify(raw, data.X)
    assert intercept == pure.intercept_
    assert {g: list(r) for g, r in effects.items()} == {g: list(r) for g, r in pure.effects_.items()}
    for g, recs in effects.items():
        for k, rec in recs.items():
            np.testing.assert_array_equal(rec["values"], pure.effects_[g][k]["values"])
    for g, recs in raw.effects_.items():  # the unwrapper is left as it was
        for k, rec in recs.items():
            np.testing.assert_array_equal(rec["values"], before[g][k])


class Leaves(InterpretConstantTreeBase):
    def _leaf_flatting(self):
        return self.model, 0.5


def plain_leaves(lo="lower", value=float, key="f0", mapping=dict):
    bound = lambda a, b: mapping({lo: a, "upper": b})  # noqa: E731
    return [{"splits": mapping({key: bound(-np.inf, 0.0)}), "value": value(1)},
            {"splits": mapping({key: bound(0.0, np.inf)}), "value": value(2)},
            {"splits": mapping({key: bound(-np.inf, 1.0), "f1": bound(-1.0, np.inf)}), "value": value(4)}]


@pytest.mark.parametrize("leaves", [
    plain_leaves(),
    plain_leaves(value=int),
    plain_leaves(value=np.float64),
    plain_leaves(key="f00"),
    plain_leaves(mapping=lambda d: __import__("types").MappingProxyType(dict(d))),
], ids=["plain", "int-values", "numpy-values", "padded-key", "read-only-mappings"])
def test_leaf_records_are_read_alike_whatever_their_types(leaves):
    # By hand: x0 is 1 up to 0 and 2 above; the pair adds 4 on x0 <= 1, x1 > -1.
    u = Leaves(model=leaves, feature_names=["a", "b"], feature_types=["numerical"] * 2, purification=False).fit(np.zeros((2, 2)))
    main = u.effects_["main_effects"]["a"]
    np.testing.assert_array_equal(main["splits"], [-np.inf, 0.0, np.inf])
    np.testing.assert_array_equal(main["values"], [1.0, 2.0])
    pair = u.effects_["interactions"]["a & b"]
    np.testing.assert_array_equal(pair["splits1"], [-np.inf, 1.0, np.inf])
    np.testing.assert_array_equal(pair["splits2"], [-np.inf, -1.0, np.inf])
    np.testing.assert_array_equal(pair["values"], [[0.0, 4.0], [0.0, 0.0]])
    assert u.intercept_ == 0.5


@pytest.mark.parametrize("leaves, message", [
    (plain_leaves(key="fx"), "carries no feature index"),
    (plain_leaves(key="f"), "carries no feature index"),
    (plain_leaves(lo="low"), "lower"),
    (plain_leaves(value=lambda v: [v, v]), "single number"),
])
def test_bad_leaf_records_are_named(leaves, message):
    with pytest.raises((ValueError, KeyError), match=message):
        Leaves(model=leaves, feature_names=["a", "b"], feature_types=["numerical"] * 2).fit(np.zeros((2, 2)))


def test_base_without_flattening_says_so(data):
    with pytest.raises(NotImplementedError, match="_leaf_flatting"):
        InterpretConstantTreeBase(model=None, feature_names=data.names, feature_types=data.types).fit(data.X)


def test_hostile_trees_fail_cleanly_in_a_child_interpreter():
    code = textwrap.dedent("""
        import numpy as np
        from lorimet.factsheet.interpret.fanova.tree_constant.utils import search_nodes
        from lorimet.factsheet.interpret.fanova.tree_constant.base import InterpretConstantTreeBase
        bad = [
            dict(value=[0, 1, 2], feature=[0, -2, -2], threshold=[0, 0, 0], children_left=[1, -1, -1], children_right=[7, -1, -1]),
            dict(value=[0, 1], feature=[0, 0], threshold=[0, 0], children_left=[1, 0], children_right=[1, 0]),
            dict(value=[0, 1, 2], feature=[0, -2], threshold=[0, 0, 0], children_left=[1, -1, -1], children_right=[2, -1, -1]),
            dict(value=[0], feature=[-3], threshold=[0], children_left=[5], children_right=[5]),
        ]
        for tree in bad:
            try:
                search_nodes(tree=tree)
            except (ValueError, IndexError):
                pass
            else:
                raise SystemExit("accepted a broken tree")
        class Bad(InterpretConstantTreeBase):
            def _leaf_flatting(self):
                return [{"splits": {"f9": {"lower": 0.0, "upper": 1.0}}, "value": 1.0}], 0.0
        try:
            Bad(model=None, feature_names=["a"], feature_types=["numerical"]).fit(np.zeros((3, 1)))
        except ValueError:
            pass
        class Wide(InterpretConstantTreeBase):
            def _leaf_flatting(self):
                return [{"splits": {"f1": {"lower": 0.0, "upper": 1.0}}, "value": 1.0}], 0.0
        u = Wide(model=None, feature_names=["a", "b"], feature_types=["numerical"] * 2, purification=False).fit(np.zeros((3, 2)))
        for X in (np.zeros((3, 1)), np.zeros(3), np.zeros((0, 2))):
            try:
                u._predict_effect(1, X)
            except (ValueError, IndexError):
                pass
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr[-2000:]

"""Linear-leaf unwrappers: boosted GLM trees and gated trees built from known parameters, and LightGBM
models with linear leaves."""
import subprocess
import sys
import textwrap

import lightgbm as lgb
import numpy as np
import pytest
from scipy.interpolate import BSpline

from lorimet.factsheet.interpret.fanova.tree_constant.extractor.lightgbm import InterpretLGBM
from lorimet.factsheet.interpret.fanova.tree_linear.extractor.gated_tree import InterpretGatedTree
from lorimet.factsheet.interpret.fanova.tree_linear.extractor.leaf_glm import InterpretBGLMTree
from lorimet.factsheet.interpret.fanova.tree_linear.extractor.lightgbm import InterpretLGBMLinear
from lorimet.factsheet.interpret.fanova.tree_linear.utils import create_basis, search_nodes_glmtree

INF = np.inf


def build(cls, model, names, **kw):
    return cls(model=model, feature_names=names, feature_types=["numerical"] * len(names), **kw)


# ---- GLM trees --------------------------------------------------------------------------------------

def test_glm_tree_effects_add_up(data, models, checks):
    model, predict = models.random_glm(p=4, T=12)
    u = build(InterpretBGLMTree, model, data.names).fit(data.X)
    assert u.effects_["main_effects"] == {}
    assert list(u.effects_["interactions"]) == ["a & b", "a & c", "a & d", "b & c", "b & d", "c & d"]
    for X in (data.X, np.random.RandomState(3).normal(size=(200, 4)) * 2):
        checks.adds_up(u, X, predict(X))


def test_glm_two_trees_on_one_feature_share_its_intervals(models):
    model, predict = models.glm([(0, 0.5, (np.array([1.0, 0]), 1.0), (np.array([2.0, 0]), 2.0)),
                                 (0, 2.0, (np.array([10.0, 0]), 10.0), (np.array([20.0, 0]), 20.0))], [1.0, 1.0])
    u = build(InterpretBGLMTree, model, ["x", "y"]).fit(np.zeros((2, 2)))
    rec = u.effects_["interactions"]["x & y"]
    np.testing.assert_array_equal(rec["splits1"], [-INF, 0.5, 2.0, INF])
    np.testing.assert_array_equal(rec["splits2"], [-INF, INF])
    np.testing.assert_allclose(rec["intercept"].ravel(), [11.0, 12.0, 22.0])
    np.testing.assert_allclose(rec["coef1"].ravel(), [11.0, 12.0, 22.0])
    assert rec["coef1"].shape == (3, 1)


def test_glm_tree_record_and_flattening(models):
    model, _ = models.glm([(1, 0.25, (np.array([1.0, 2, 3]), 4.0), (np.array([5.0, 6, 7]), 8.0))], [0.5])
    u = build(InterpretBGLMTree, model, ["a", "b", "c"])
    u.n_features_in_ = 3
    leaves, c = u._leaf_flatting()
    assert c == 0 and isinstance(c, int)
    assert leaves[0]["splits"] == {"f1": {"lower": -INF, "upper": 0.25}}
    np.testing.assert_allclose(leaves[1]["coef"], [2.5, 3, 3.5])
    assert leaves[1]["intercept"] == pytest.approx(4.0)
    single = build(InterpretBGLMTree, model.estimators_[0], ["a", "b", "c"], is_boost=False)
    single.n_features_in_ = 3
    np.testing.assert_allclose(single._leaf_flatting()[0][1]["coef"], [5, 6, 7])


def test_glm_with_one_feature_has_no_pairs(models):
    model, _ = models.glm([(0, 0.0, (np.array([1.0]), 1.0), (np.array([2.0]), 2.0))], [1.0])
    u = build(InterpretBGLMTree, model, ["x"]).fit(np.zeros((3, 1)))
    assert u.effects_ == {"main_effects": {}, "interactions": {}}


def test_glm_stump_without_split_goes_to_intercept_and_main_effects(checks):
    class Stump(InterpretBGLMTree):
        def _leaf_flatting(self):
            return [{"splits": {}, "coef": np.array([2.0, -1.0, 0.0]), "intercept": np.array([3.0])},
                    {"splits": {"f0": {"lower": -INF, "upper": 0.0}}, "coef": np.array([1.0, 1.0, 1.0]), "intercept": 1.0},
                    {"splits": {"f0": {"lower": 0.0, "upper": INF}}, "coef": np.array([0.0, 0.0, 0.0]), "intercept": 0.0}], 0

    X = np.random.RandomState(0).normal(size=(50, 3))
    u = Stump(model=None, feature_names=list("abc"), feature_types=["numerical"] * 3).fit(X)
    assert u.intercept_ == pytest.approx(3.0)
    assert sorted(u.effects_["main_effects"]) == ["a", "b"]
    expected = 3 + 2 * X[:, 0] - X[:, 1] + np.where(X[:, 0] <= 0, 1 + X.sum(axis=1), 0)
    checks.adds_up(u, X, expected)


def test_walk_of_a_glm_tree_record():
    tree = {"coef": np.array([[0, 0], [1, 2], [3, 4.0]]), "intercept": np.array([[0], [5], [6.0]]), "threshold": [1.5, -2, -2],
            "feature": [1, -2, -2], "children_left": [1, -2, -2], "children_right": [2, -2, -2]}
    leaves = search_nodes_glmtree(tree=tree, node_id=0, rule={}, lr=2.0)
    assert [leaf["splits"] for leaf in leaves] == [{"f1": {"lower": -INF, "upper": 1.5}}, {"f1": {"lower": 1.5, "upper": INF}}]
    np.testing.assert_allclose(leaves[1]["coef"], [6, 8])
    assert [leaf["intercept"] for leaf in leaves] == [10.0, 12.0]


# ---- LightGBM linear trees ----------------------------------------------------------------------------

@pytest.mark.parametrize("depth", [1, 2])
@pytest.mark.parametrize("task", ["regression", "binary"])
def test_lightgbm_linear_effects_add_up(data, checks, depth, task):
    cls, y = (lgb.LGBMRegressor, data.y) if task == "regression" else (lgb.LGBMClassifier, data.yc)
    model = cls(n_estimators=60, max_depth=depth, linear_tree=True, verbose=-1, n_jobs=1).fit(data.X, y)
    u = build(InterpretLGBMLinear, model, data.names).fit(data.X)
    assert u.effects_["main_effects"]
    assert bool(u.effects_["interactions"]) == (depth == 2)
    for X in (data.X, np.random.RandomState(4).normal(size=(250, 4)) * 1.5):
        checks.adds_up(u, X, model.predict(X, raw_score=True))


def cells_left_out(kind, seed=4, n=500):
    """Data whose feature "a" has a fifth of its cells missing (kind "nan", the missing rows offset in y) or
    feature "b" every seventh cell infinite (kind "inf")."""
    rs = np.random.default_rng(seed)
    X = rs.normal(size=(n, 3))
    y = 2 * X[:, 0] + np.sin(X[:, 1]) + 0.1 * rs.normal(size=n)
    if kind == "nan":
        miss = rs.random(n) < 0.2
        X[miss, 0] = np.nan
        y[miss] += 5
    else:
        X[::7, 1] = np.inf
    return X, y


# Missing or infinite cells the model was fitted on: a message that says what to do, never all-zero
# effects or NaN scores. Constant leaves with missing cells still unwrap unless a leaf is reached only by
# missing values (seed 4 grows one).
@pytest.mark.parametrize("kind, linear, message", [
    ("nan", True, r"Feature 'a' has missing values in the data the LightGBM model was fitted on.*Fill the missing cells"),
    ("inf", True, r"The LightGBM model's dump cannot be read .*Replace the infinite cells of the features with finite values"),
    ("nan", False, r"A leaf covers an empty interval of feature 0 \('a'\): only a missing value reaches it.*Fill the missing cells"),
])
def test_lightgbm_cells_left_out_name_the_remedy(kind, linear, message):
    X, y = cells_left_out(kind)
    model = lgb.LGBMRegressor(n_estimators=40, max_depth=2, linear_tree=linear, verbose=-1, n_jobs=1).fit(X, y)
    u = build(InterpretLGBMLinear if linear else InterpretLGBM, model, ["a", "b", "c"])
    with pytest.raises(ValueError, match=message):
        u.fit(np.nan_to_num(X))
    assert not hasattr(u, "effects_")


class Leaves(InterpretLGBMLinear):
    LEAVES = []

    def _leaf_flatting(self):
        return list(self.LEAVES), 0


def leaves_unwrapper(leaves, names):
    cls = type("L", (Leaves,), {"LEAVES": leaves})
    return cls(model=None, feature_names=names, feature_types=["numerical"] * len(names))


def test_lightgbm_one_feature_rows_and_text_order_of_keys():
    names = [f"x{i}" for i in range(11)]
    coef = np.zeros(11)
    coef[[2, 10]] = [1.0, 3.0]
    leaves = [
        {"splits": {"f0": {"lower": -INF, "upper": 2.0}}, "coef": np.eye(11)[0] * 5, "intercept": 1.0},
        {"splits": {"f0": {"lower": 1.0, "upper": INF}}, "coef": np.eye(11)[0] * 7, "intercept": [2.0]},
        {"splits": {"f2": {"lower": -INF, "upper": 0.0}, "f10": {"lower": 0.0, "upper": INF}}, "coef": coef, "intercept": 4.0},
        {"splits": {"f10": {"lower": -INF, "upper": 3.5}}, "coef": coef, "intercept": 6.0},
        {"splits": {"f2": {"lower": -INF, "upper": 3.5}}, "coef": coef, "intercept": 6.0},
    ]
    u = leaves_unwrapper(leaves, names).fit(np.zeros((2, 11)))
    main = u.effects_["main_effects"]
    assert list(main) == ["x0", "x10", "x2"]
    np.testing.assert_array_equal(main["x0"]["splits"], [-INF, 1, 2, INF])
    np.testing.assert_allclose(main["x0"]["coef"], [5, 12, 7])
    np.testing.assert_allclose(main["x0"]["intercept"], [1, 3, 2])
    np.testing.assert_allclose(main["x10"]["coef"], [3, 0])
    pair = u.effects_["interactions"]["x10 & x2"]
    assert pair["fidx"] == [10, 2]
    np.testing.assert_array_equal(pair["splits1"], [-INF, 0, INF])
    np.testing.assert_allclose(pair["coef1"], [[0, 0], [3, 0]])
    np.testing.assert_allclose(pair["coef2"], [[0, 0], [1, 0]])


def test_lightgbm_tree_without_split_does_not_crash(checks):
    leaves = [{"splits": {}, "coef": np.zeros(2), "intercept": 0.75},
              {"splits": {"f1": {"lower": -INF, "upper": 0.0}}, "coef": np.array([0.0, 2.0]), "intercept": 1.0}]
    u = leaves_unwrapper(leaves, ["a", "b"]).fit(np.zeros((2, 2)))
    X = np.random.RandomState(0).normal(size=(40, 2))
    assert u.intercept_ == pytest.approx(0.75)
    checks.adds_up(u, X, 0.75 + np.where(X[:, 1] <= 0, 1 + 2 * X[:, 1], 0))


def test_empty_leaf_list_keeps_effects():
    u = leaves_unwrapper([], ["a"]).fit(np.zeros((2, 1)))
    assert u.effects_ == {}


def test_leaves_on_three_features_get_a_clear_message():
    bound = {"lower": -INF, "upper": 0.0}
    u = leaves_unwrapper([{"splits": {"f0": bound, "f1": bound, "f2": bound}, "coef": np.zeros(3), "intercept": 0.0}], list("abc"))
    with pytest.raises(ValueError, match="at most two features"):
        u.fit(np.zeros((2, 3)))
    assert not hasattr(u, "effects_")


# ---- gated trees ----------------------------------------------------------------------------------------

def test_gated_worked_example(models):
    model, _ = models.gated([1.0], np.array([[1.0, 5], [2, 6], [3, 7]]), [4.0, 8.0], [0.0], [0], 1.0)
    u = build(InterpretGatedTree, model, list("ABC"), purification=False).fit(np.zeros((2, 3)))
    inter = u.effects_["interactions"]
    assert list(inter) == ["A & B", "A & C"]
    assert inter["A & B"]["func_kwargs_list"][0]["denominator_list"] == [2.0, 1.0, 2.0]
    row = np.array([[0.0, 1.0, 1.0]])
    assert u._predict_effect([0, 1], row)[0] == pytest.approx(7.0)
    assert u._predict_effect((0, 2), row)[0] == pytest.approx(8.0)
    assert u._predict_raw_effects(row)[0] == pytest.approx(15.0)
    np.testing.assert_array_equal(u._predict_effect(0, row), [0.0])


def test_gated_gates_at_the_threshold_and_far_from_it(models):
    model, _ = models.gated([1.0], np.array([[0.0, 0], [1, 1]]), [1.0, 1.0], [0.0], [0], 1.0)
    u = build(InterpretGatedTree, model, ["s", "x"], purification=False)
    split = np.array([[-INF, 0.0], [0.0, INF], [-INF, INF]])
    kw = dict(fidx=[0, 1], split_fidx=0, temperature=1.0, denominator_list=[1, 1, 1], coef_all=np.zeros((1, 2)))
    X = np.array([[2.0, 0.0], [0.0, 0.0]])
    left = u._pred_func_gated_tree(inputs=X, split_all=split[:1], intercept_all=np.ones((1, 1)), **kw)
    right = u._pred_func_gated_tree(inputs=X, split_all=split[1:2], intercept_all=np.ones((1, 1)), **kw)
    both = u._pred_func_gated_tree(inputs=X, split_all=split[2:], intercept_all=np.ones((1, 1)), **kw)
    np.testing.assert_allclose(left, [0.11920292202211755, 0.5])
    np.testing.assert_allclose(right, [0.8807970779778823, 0.5])
    np.testing.assert_allclose(both, [1.0, 1.0])


def test_gated_three_features_one_split_on_b(models):
    model, _ = models.gated([1.0], np.ones((3, 2)), [0.0, 0.0], [0.0], [1], 1.0)
    u = build(InterpretGatedTree, model, list("ABC"), purification=False).fit(np.zeros((2, 3)))
    inter = u.effects_["interactions"]
    assert [(k, v["fidx"], v["func_kwargs_list"][0]["denominator_list"]) for k, v in inter.items()] == [
        ("A & B", [0, 1], [1.0, 2.0, 2.0]), ("B & C", [1, 2], [2.0, 1.0, 2.0])]


@pytest.mark.parametrize("purification", [False, True])
def test_gated_effects_add_up(data, models, checks, purification):
    model, predict = models.random_gated(p=4, T=6)
    u = build(InterpretGatedTree, model, data.names, purification=purification).fit(data.X)
    assert bool(u.effects_["main_effects"]) == purification
    for X in (data.X, np.random.RandomState(7).normal(size=(200, 4)) * 3):
        checks.adds_up(u, X, predict(X))
        np.testing.assert_allclose(u._predict_raw_effects(X), predict(X), rtol=1e-9, atol=1e-9)


def test_gated_purification_centres_on_its_sample_and_leaves_global_random_state(data, models):
    model, _ = models.random_gated(p=4, T=6)
    np.random.seed(123)
    state = np.random.get_state()[1].copy()
    u = build(InterpretGatedTree, model, data.names, sample_size=500).fit(data.X)
    np.testing.assert_array_equal(np.random.get_state()[1], state)
    rng = np.random.RandomState(0)
    sample = np.column_stack([rng.uniform(lo, hi, 500) for lo, hi in zip(u.min_, u.max_)])
    for name, rec in u.effects_["interactions"].items():
        assert abs(u._predict_effect(rec["fidx"], sample).mean()) < 1e-9, name
    for rec in u.effects_["main_effects"].values():
        for part in rec["func_kwargs_list"]:
            assert abs(u._predict_func_1d_gam(inputs=sample, **part).mean()) < 1e-9
    again = build(InterpretGatedTree, model, data.names, sample_size=500).fit(data.X)
    assert again.intercept_ == u.intercept_


def test_gated_purification_failing_part_way_changes_nothing(data, models, monkeypatch):
    import sklearn.linear_model

    model, _ = models.random_gated(p=4, T=6)
    u = build(InterpretGatedTree, model, data.names, purification=False).fit(data.X)
    raw, before = dict(u.effects_["interactions"]), u.effects_
    real = sklearn.linear_model.Ridge
    calls = []

    def flaky(*args, **kw):
        calls.append(1)
        if len(calls) == 3:
            raise RuntimeError("ridge failed")
        return real(*args, **kw)

    monkeypatch.setattr(sklearn.linear_model, "Ridge", flaky)
    with pytest.raises(RuntimeError, match="ridge failed"):
        u._effects_purification()
    assert u.effects_ is before and u.effects_["interactions"] == raw and u.effects_["main_effects"] == {}
    assert u.intercept_ == 0.0


def test_gated_without_interactions(models):
    model, _ = models.gated([1.0], np.ones((1, 2)), [1.0, 2.0], [0.0], [0], 1.0)
    u = build(InterpretGatedTree, model, ["only"]).fit(np.zeros((3, 1)))
    assert u.effects_ == {"main_effects": {}, "interactions": {}} and u.intercept_ == 0


def test_knots_and_basis_match_scipy():
    x = np.random.RandomState(0).uniform(0, 11, 60)
    x[:2] = [0, 11]
    t = np.r_[[0.0] * 3, np.arange(1.0, 11.0), [11.0] * 3]
    np.testing.assert_allclose(create_basis(x.reshape(-1, 1), 2, t), BSpline.design_matrix(x, t, 2).toarray(), atol=1e-14)


def test_hostile_linear_inputs_fail_cleanly_in_a_child_interpreter():
    code = textwrap.dedent("""
        import numpy as np
        from lorimet.factsheet.interpret.fanova.tree_linear.utils import create_basis, search_nodes_glmtree, search_nodes_lgbm
        from lorimet.factsheet.interpret.fanova.tree_linear.extractor.gated_tree import InterpretGatedTree
        def refused(f, *a, **k):
            try:
                f(*a, **k)
            except (ValueError, IndexError, KeyError, TypeError):
                return
            raise SystemExit("accepted " + repr(a))
        refused(search_nodes_glmtree, tree=dict(coef=np.zeros((2, 2)), intercept=[0, 0], threshold=[0, 0], feature=[0, 0],
                                                children_left=[1, 0], children_right=[1, 0]))
        refused(search_nodes_glmtree, tree=dict(coef=np.zeros((1, 2)), intercept=[0, 0], threshold=[0, 0], feature=[0, 0],
                                                children_left=[9, -2], children_right=[9, -2]))
        refused(search_nodes_lgbm, {"leaf_value": 1.0, "leaf_const": 0.0, "leaf_features": [5], "leaf_coeff": [1.0]}, n_features=2)
        refused(search_nodes_lgbm, {"decision_type": "==", "split_feature": 0, "threshold": "1||2", "left_child": {}, "right_child": {}})
        refused(create_basis, np.zeros(3), 2, [0, 1])
        refused(create_basis, np.zeros(3), 2, [3, 2, 1, 0, 0, 0])
        u = InterpretGatedTree(model=None, feature_names=["a", "b"], feature_types=["numerical"] * 2)
        refused(u._pred_func_gated_tree, inputs=np.zeros((2, 2)), fidx=[0, 5], split_fidx=0, split_all=np.zeros((1, 2)),
                coef_all=np.zeros((1, 2)), intercept_all=np.zeros((1, 1)), temperature=1.0, denominator_list=[1, 1, 1])
        refused(u._pred_func_gated_tree, inputs=np.zeros((2, 2)), fidx=[0, 1], split_fidx=0, split_all=np.zeros((3, 2)),
                coef_all=np.zeros((4, 2)), intercept_all=np.zeros((1, 1)), temperature=1.0, denominator_list=[1, 1, 1])
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr[-2000:]


def test_purified_records_carry_the_knots_of_the_column_range(models):
    model, predict = models.random_gated(p=4, T=6)
    X = np.c_[np.linspace(0, 11, 50), np.random.RandomState(0).normal(size=(50, 3))]
    u = build(InterpretGatedTree, model, list("abcd")).fit(X)
    parts = u.effects_["main_effects"]["a"]["func_kwargs_list"]
    np.testing.assert_array_equal(parts[0]["knot_vector"], [0, 0, 0, *range(1, 11), 11, 11, 11])
    assert len(parts) == 3 and all(p["fidx"] == 0 and p["degree"] == 2 for p in parts)
    pair = u.effects_["interactions"]["a & b"]
    assert set(pair) == {"fidx", "func_kwargs"} and pair["func_kwargs"]["fidx"] == [0, 1]

"""Hostile inputs to the interpreters and tree unwrappers: each case runs in a child interpreter.

A case prints one line; the test fails on a signal, a hang or any other line than the expected one.
"""
import textwrap

import pytest

from tests.native.hostile_child import check


def case(*parts):
    return "\n".join(textwrap.dedent(p) for p in parts)

UNWRAP = """
import numpy as np
from lorimet.factsheet.interpret.fanova.tree_constant.base import InterpretConstantTreeBase
inf = float("inf")

class Flat(InterpretConstantTreeBase):
    leaves = []
    def _leaf_flatting(self):
        return self.leaves, 0.0

def unwrapper(leaves, names=("a", "b")):
    u = Flat(model=None, feature_names=list(names), feature_types=["numerical"] * len(names), purification=False)
    u.leaves = leaves
    return u

def main(key, lo, up, value):
    return {"splits": {key: {"lower": lo, "upper": up}}, "value": value}
"""

# 1. Walks of model dumps are bounded: a dump that contains itself raises instead of growing.
SELF_DUMP = """
node = {"decision_type": "<=", "split_feature": 0, "threshold": 0.5, "right_child": {"leaf_value": 1.0}}
node["left_child"] = node
"""
RECURSION = {
    "lgbm_constant_dump_contains_itself": (case(SELF_DUMP, """
        from lorimet.factsheet.interpret.fanova.tree_constant.extractor.lightgbm import InterpretLGBM
        class Booster:
            def dump_model(self): return {"tree_info": [{"tree_structure": node}]}
        class Model: booster_ = Booster()
        u = InterpretLGBM(Model(), ["a"], ["numerical"])
        print(error_of(u._leaf_flatting))
    """), "RecursionError"),
    "lgbm_linear_dump_contains_itself": (case(SELF_DUMP, """
        from lorimet.factsheet.interpret.fanova.tree_linear.utils import search_nodes_lgbm
        print(error_of(lambda: search_nodes_lgbm(node)))
    """), "RecursionError"),
    "lgbm_linear_deep_chain": ("""
        from lorimet.factsheet.interpret.fanova.tree_linear.utils import search_nodes_lgbm
        node = {"leaf_value": 0.0}
        for _ in range(200000):
            node = {"decision_type": "<=", "split_feature": 0, "threshold": 0.5, "left_child": node, "right_child": {"leaf_value": 1.0}}
        print(error_of(lambda: search_nodes_lgbm(node)))
    """, "RecursionError"),
}


@pytest.mark.parametrize("code,expected", RECURSION.values(), ids=RECURSION.keys())
def test_dump_walks_are_bounded(code, expected, tmp_path):
    check(code, expected, tmp_path)


# 2. Lists and mappings that Python code may change while native code reads them are read from owned copies.
BORROWED = {
    "leaf_list_regrown_while_reading_a_value": (case(UNWRAP, """
        class Value:
            def __float__(self):
                u.leaves[:] = [main("f0", -inf, 0.0, 1.0)] * 5000
                return 2.0
        u = unwrapper([main("f0", -inf, 0.0, 1.0), main("f0", 0.0, inf, Value()), main("f1", -inf, 1.0, 3.0)])
        u.fit(np.zeros((4, 2)))
        print(len(u.effects_["main_effects"]), float(u._predict_raw_effects(np.array([[1.0, 0.0]]))[0]))
    """), "2 5.0"),
    "split_mapping_cleared_while_reading_a_bound": (case(UNWRAP, """
        class Lower:
            def __float__(self):
                splits.clear(); import gc; gc.collect()
                return 0.0
        splits = {"f" + str(1): {"lower": Lower(), "upper": inf}}
        u = unwrapper([{"splits": splits, "value": 4.0}])
        u.fit(np.zeros((4, 2)))
        print(list(u.effects_["main_effects"]), float(u._predict_raw_effects(np.array([[0.0, 1.0]]))[0]))
    """), "['b'] 4.0"),
    "effect_groups_cleared_while_evaluating": (case(UNWRAP, """
        u = unwrapper([main("f0", -inf, 0.0, 1.0), main("f0", 0.0, inf, 2.0), main("f1", -inf, inf, 5.0)])
        u.fit(np.zeros((4, 2)))
        class Record(dict):
            def __getitem__(self, key):
                for group in u.effects_.values(): group.clear()
                import gc; gc.collect()
                return dict.__getitem__(self, key)
        mains = u.effects_["main_effects"]
        mains["a"] = Record(mains["a"]); mains["b"] = Record(mains["b"])
        print(float(u._predict_raw_effects(np.array([[1.0, 0.0]]))[0]), len(mains))
    """), "7.0 0"),
    "forest_list_regrown_while_reading_trees": ("""
        from sklearn.tree import DecisionTreeRegressor
        from lorimet.factsheet.interpret.fanova.tree_constant.extractor.bagged_trees import InterpretRFRegressor
        X = np.arange(8.0).reshape(4, 2); y = np.array([0.0, 1.0, 2.0, 3.0])
        fitted = DecisionTreeRegressor(max_depth=1).fit(X, y)
        class Tree:
            @property
            def tree_(self):
                forest.estimators_[:] = [fitted] * 5000
                return fitted.tree_
        class Forest: pass
        forest = Forest(); forest.estimators_ = [Tree(), Tree()]
        leaves, _ = InterpretRFRegressor(forest, ["a", "b"], ["numerical"] * 2)._leaf_flatting()
        print(len(leaves), sum(l["value"] for l in leaves))
    """, "4 3.0"),
    "experts_cleared_while_running": ("""
        from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
        class Result:
            value, table, options = 1, None, None
        class Interp:
            def run_ei(self, dataset):
                Model.estimators_.clear(); u._InterpretMixFANOVA__interpreter.clear()
                import gc; gc.collect()
                return Result()
        class Expert:
            def interpret(self, dataset): return Interp()
        class Model:
            name = "m"
            estimators_ = {"e" + str(i): Expert() for i in range(3)}
        class Data: name = "d"
        u = InterpretMixFANOVA(Data(), Model())
        print(sorted(u.run_ei().value))
    """, "['e0', 'e1', 'e2']"),
    "mixture_feature_list_regrown_while_comparing_names": ("""
        from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
        from tests.factsheet.interpret.moe_fixture import region_mixture
        t = region_mixture()
        class Name(str):
            __hash__ = str.__hash__
            def __eq__(self, other):
                feats[:] = ["x"] * 5000
                import gc; gc.collect()
                return str.__eq__(self, other)
        feats = [Name(t.ds.feature_names[0]), Name(t.ds.feature_names[0])]
        print(error_of(lambda: InterpretMixFANOVA(t.ds, t.model).run_effects(feats)))
    """, "ValueError"),
    "gated_tree_groups_cleared_while_purifying": ("""
        from lorimet.factsheet.interpret.fanova.tree_linear.extractor.gated_tree import InterpretGatedTree
        class Gated(InterpretGatedTree):
            def _pred_func_gated_tree(self, inputs, **kwargs):
                groups["interactions"].clear(); import gc; gc.collect()
                junk.extend(str(i) * 3 for i in range(10000))
                return np.zeros(len(inputs))
        junk = []
        u = Gated(None, ["a", "b"], ["numerical"] * 2, sample_size=20)
        u.n_features_in_, u.min_, u.max_, u.unique_, u.intercept_ = 2, np.zeros(2), np.ones(2), [np.zeros(1)] * 2, 0.0
        groups = {"main_effects": {}, "interactions": {"a" + " & b": {"fidx": [0, 1], "func_kwargs_list": [{}]}}}
        u.effects_ = groups
        u._effects_purification()
        print(sorted(u.effects_["interactions"]), sorted(u.effects_["main_effects"]))
    """, "['a & b'] ['a', 'b']"),
    "result_charts_regrown_while_rendering": ("""
        import lorimet.skorvi
        from lorimet.utils.results import ValidationResult
        pairs, seen = [], []
        class Result(ValidationResult):
            def _flatten_options(self, options, parent_key=None):
                pairs[:] = [("c" + str(i), {"chart_id": str(i)}) for i in range(3)]
                return pairs
        def render(chart):
            pairs[:] = [("x", None)] * 5000
            import gc; gc.collect()
            seen.append(chart["chart_id"])
        lorimet.skorvi.skorvi_plot = render
        Result("k", options={"chart_id": "a"}).plot()
        print(seen)
    """, "['0', '1', '2']"),
}


@pytest.mark.parametrize("code,expected", BORROWED.values(), ids=BORROWED.keys())
def test_changed_containers_are_read_safely(code, expected, tmp_path):
    check(code, expected, tmp_path)


# 3. Sizes read from attributes are checked against the buffers they index.
SIZES = {
    "glm_tree_split_feature_beyond_the_coefficients": ("""
        from lorimet.factsheet.interpret.fanova.tree_linear.extractor.leaf_glm import InterpretBGLMTree
        inf = float("inf")
        u = InterpretBGLMTree(None, ["a", "b", "c", "d"], ["numerical"] * 4)
        u.n_features_in_, u.effects_, u.intercept_ = 2, {}, 0.0
        u.leaf_nodes_ = [{"splits": {"f3": {"lower": -inf, "upper": 0.0}}, "coef": [1.0, 2.0], "intercept": 0.5},
                         {"splits": {"f3": {"lower": 0.0, "upper": inf}}, "coef": [3.0, 4.0], "intercept": 0.5}]
        print(error_of(u._leaf_rearrangement))
    """, "IndexError"),
    "spline_degree_beyond_the_knots": ("""
        from lorimet.factsheet.interpret.fanova.tree_linear.utils import create_basis
        print(error_of(lambda: create_basis(np.array([0.5]), 2 ** 62, np.array([0.0, 0.0, 1.0, 1.0]))))
    """, "ValueError"),
    "mixture_gates_with_repeated_names": ("""
        from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
        from tests.factsheet.interpret.moe_fixture import region_mixture
        t = region_mixture(third_without_x0=True)
        ds, model = t.ds, t.model
        gates = list(model.pr_estimators_.values())
        model.pr_estimators_ = [("g", gates[0]), ("g", gates[1]), ("h", gates[2])]
        u = InterpretMixFANOVA(ds, model)
        try:
            u.run_effects_mix_average(ds.feature_names[0], sample_size=None)
        except ValueError as exc:
            print(str(exc).split(";")[0])
    """, "The model has 3 experts but 2 gates"),
    "gated_tree_ranges_shorter_than_the_features": ("""
        from lorimet.factsheet.interpret.fanova.tree_linear.extractor.gated_tree import InterpretGatedTree
        u = InterpretGatedTree(None, ["a", "b", "c"], ["numerical"] * 3, sample_size=10)
        u.n_features_in_, u.min_, u.max_ = 3, np.zeros(1), np.ones(1)
        u.unique_, u.effects_, u.intercept_ = [np.zeros(1)] * 3, {}, 0.0
        print(error_of(u._effects_purification))
    """, "ValueError"),
}


@pytest.mark.parametrize("code,expected", SIZES.values(), ids=SIZES.keys())
def test_sizes_are_checked(code, expected, tmp_path):
    check(code, expected, tmp_path)


# 4. Narrowing to single precision is defined for every double (beyond float's range: an infinity).
NARROWING = {
    "single_precision_comparison_of_huge_values": (case(UNWRAP, """
        class Single(Flat):
            RIGHT_INCLUDE, FLOAT32 = False, True
        u = Single(model=None, feature_names=["a"], feature_types=["numerical"], purification=False)
        u.leaves = [main("f0", -inf, 1e38, 1.0), main("f0", 1e38, inf, 2.0)]
        u.fit(np.zeros((2, 1)))
        print(u._predict_raw_effects(np.array([[1e300], [-1e300], [3.4028235e38]])).tolist())
    """), "[2.0, 1.0, 2.0]"),
}


@pytest.mark.parametrize("code,expected", NARROWING.values(), ids=NARROWING.keys())
def test_narrowing_is_defined(code, expected, tmp_path):
    check(code, expected, tmp_path)


# 8. Malformed input gives a message that names the problem, not a library internal.
MESSAGES = {
    "split_key_without_an_index": ("""
        from lorimet.factsheet.interpret.fanova.tree_constant.utils import search_nodes
        tree = {k: np.array([-1]) for k in ("children_left", "children_right", "feature")}
        tree.update(threshold=np.zeros(1), value=np.ones(1))
        try:
            search_nodes(tree, rule={"fx": {"lower": 0.0, "upper": 1.0}})
        except ValueError as exc:
            print(exc)
    """, "Split key 'fx' carries no feature index."),
    "xgboost_base_score_not_a_number": ("""
        import json
        from lorimet.factsheet.interpret.fanova.tree_constant.extractor.xgboost import InterpretXGBoot
        model = {"learner": {"gradient_booster": {"name": "gbtree", "model": {"trees": []}},
                             "learner_model_param": {"num_class": "0", "base_score": "abc"}, "objective": {"name": "reg:squarederror"}}}
        class Booster:
            def save_raw(self, raw_format): return bytearray(json.dumps(model).encode())
        class Model:
            def get_booster(self): return Booster()
        try:
            InterpretXGBoot(Model(), ["a"], ["numerical"])._leaf_flatting()
        except ValueError as exc:
            print(exc)
    """, "The model's base score 'abc' is not a number."),
}


@pytest.mark.parametrize("code,expected", MESSAGES.values(), ids=MESSAGES.keys())
def test_messages_name_the_problem(code, expected, tmp_path):
    check(code, expected, tmp_path)

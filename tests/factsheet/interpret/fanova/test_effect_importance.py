"""Effect importance tests (global, one sample, one-sample linear) on small hosts, and the functional-ANOVA
interpreter on real tree models."""
from types import SimpleNamespace as NS

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingRegressor

import lorimet.skorvi as sk
from lorimet.factsheet.interpret.fanova.base import InterpretFANOVA
from lorimet.factsheet.interpret.fanova.overall_ei import GlobalEffectImportance
from lorimet.factsheet.interpret.fanova.sample_ei import LocalEffectImportance
from lorimet.factsheet.interpret.fanova.sample_linear_fi import LocalLinearFeatureImportance
from lorimet.factsheet.interpret.fanova.unwrap_dispatch import InterpretEnsembleTree
from lorimet.utils.results import ValidationResult


class Dataset:
    name = "toy"
    feature_names = ["a", "b", "c", "d"]
    feature_types = ["numerical"] * 4

    def __init__(self, X, y):
        self.X, self.y, self.calls = np.asarray(X, float), np.asarray(y, float).reshape(-1, 1), []

    def get_X_y_data(self, dataset="main"):
        self.calls.append(dataset)
        return self.X, self.y, None


class Recorder:
    """Stands in for a chart function: keeps its arguments and the figure calls."""

    def __init__(self):
        self.calls = []

    def __call__(self, **kw):
        self.kw = kw
        return self

    def __getattr__(self, name):
        if name.startswith("set_"):
            return lambda *a, **k: self.calls.append((name, a, k))
        raise AttributeError(name)

    def render(self):
        return {"chart_id": "x", "calls": self.calls}


@pytest.fixture
def charts(monkeypatch):
    rec = NS(bar=Recorder(), stem=Recorder())
    monkeypatch.setattr(sk, "bar_chart", rec.bar, raising=False)
    monkeypatch.setattr(sk, "stem_bars", rec.stem, raising=False)
    return rec


def host(base, method, result):
    cls = type("Host", (base,), {method: lambda self, *a, **k: (self.seen.append((a, k)), result)[1]})
    h = cls()
    h.dataset, h.model, h.seen = Dataset([[2.0, 4.0], [0.0, 6.0]], [3, 1]), NS(name="m"), []
    return h


def test_global_table_keeps_host_order_and_chart_sorts_by_size(charts):
    h = host(GlobalEffectImportance, "calculate_ei", (["A", "B", "C"], [0.5, -2.0, 1.0]))
    r = h.run_ei()
    assert isinstance(r, ValidationResult) and r.key == "interpret_ei" and (r.data, r.model) == ("toy", "m")
    assert r.inputs == {"dataset": "test"} and h.dataset.calls == ["test"] and r.func is None
    assert list(r.value) == ["feature_names", "importance"]
    pd.testing.assert_frame_equal(r.table, pd.DataFrame({"feature_names": ["A", "B", "C"], "importance": [0.5, -2.0, 1.0]}))
    assert list(charts.bar.kw["x"]) == ["A", "C", "B"] and list(charts.bar.kw["y"]) == [0.5, 1.0, -2.0]
    assert charts.bar.kw["orient"] == "horizontal"
    assert charts.bar.calls == [("set_title", ("Effect Importance",), {}), ("set_xaxis", (), {"axis_name": "Importance"}),
                                ("set_tooltip", (), {"precision": 4})]
    assert r.options["chart_id"] == "x"
    np.testing.assert_array_equal(h.seen[0][0][0], h.dataset.X)


@pytest.mark.parametrize("run, kw, name, expected", [
    ("run_ei", {"dataset": None}, "dataset", "str"),
    ("run_sample_ei", {"dataset": 1}, "dataset", "str"),
    ("run_sample_ei", {"sample_index": True}, "sample_index", "int"),
    ("run_sample_ei", {"sample_index": 1.0}, "sample_index", "int"),
    ("run_sample_linear_fi", {"sample_index": np.int64(0)}, "sample_index", "int"),
])
def test_argument_types_are_checked_before_reading(run, kw, name, expected):
    base = {"run_ei": GlobalEffectImportance, "run_sample_ei": LocalEffectImportance, "run_sample_linear_fi": LocalLinearFeatureImportance}[run]
    h = host(base, "unused", None)
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type \\(expected {expected}, got "):
        getattr(h, run)(**kw)
    assert h.dataset.calls == []


@pytest.mark.parametrize("base, method, run, result", [
    (GlobalEffectImportance, "calculate_ei", "run_ei", (["A"], [1.0], 3)),
    (LocalEffectImportance, "calculate_sample_ei", "run_sample_ei", (["A"], [1.0], [1.0])),
    (LocalLinearFeatureImportance, "calculate_sample_linear_fi", "run_sample_linear_fi", (["A"],)),
])
def test_host_results_of_the_wrong_length(base, method, run, result, charts):
    with pytest.raises(ValueError, match="values to unpack"):
        getattr(host(base, method, result), run)()
    bare = base()
    bare.dataset, bare.model = Dataset([[1.0, 2.0]], [0]), NS(name="m")
    with pytest.raises(ValueError, match="not enough values to unpack"):
        getattr(bare, run)()


def test_sample_effects(charts):
    h = host(LocalEffectImportance, "calculate_sample_ei", (["A", "B", "C"], np.array([7.0, 8.0, 9.0]), np.array([0.3, -1.2, 0.1]), 2.5))
    r = h.run_sample_ei(dataset="train", sample_index=1)
    assert r.key == "interpret_sample_ei" and r.inputs == {"dataset": "train", "sample_index": 1}
    row = h.seen[0][0][0]
    assert row.shape == (1, 2) and list(row[0]) == [0.0, 6.0]
    assert list(r.table.columns) == ["Name", "Scores", "Values"] and list(r.table.Name) == ["A", "B", "C"]
    assert list(charts.stem.kw["x"]) == ["C", "A", "B"] and list(charts.stem.kw["value"]) == [9.0, 7.0, 8.0]
    assert ("set_title", ("Predicted: 2.5000 | Actual: 1.0000",), {}) in charts.stem.calls
    assert ("set_tooltip", (), {"precision": 4}) in charts.stem.calls
    with pytest.raises(IndexError):
        h.run_sample_ei(sample_index=5)
    assert len(h.seen) == 1


@pytest.mark.parametrize("centered, scores", [(True, [3.0, 1.0]), (False, [6.0, -4.0])])
def test_sample_linear_scores(charts, centered, scores):
    h = host(LocalLinearFeatureImportance, "calculate_sample_linear_fi", (["x", "z"], [99.0, 99.0], np.array([3.0, -1.0]), 0.12345))
    r = h.run_sample_linear_fi(sample_index=0, centered=centered)
    assert r.key == "interpret_sample_linear_fi"
    assert list(r.inputs) == ["centered", "dataset", "sample_index"] and r.inputs["centered"] is centered
    assert h.seen[0][1]["X"].tolist() == [2.0, 4.0]
    pd.testing.assert_frame_equal(r.table, pd.DataFrame({"Name": ["x", "z"], "Scores": scores, "Values": [2.0, 4.0], "Coefficients": [3.0, -1.0]}))
    assert ("set_title", ("Predicted: 0.1235 | Actual: 3.0000",), {}) in charts.stem.calls


def test_linear_stems_split_by_sign(charts):
    LocalLinearFeatureImportance._visualize_sample_linear_fi(
        feature_names=["p", "q", "r"], feature_values=np.array([1.0, 2.0, 3.0]), target=1, prediction=0.5,
        scores=np.array([-3.0, 1.0, 2.0]), coefs=np.array([-2.0, 0.0, 1.5]))
    kw = charts.stem.kw
    assert list(kw["x"]) == ["q", "r", "p"]
    assert list(kw["stem_value0"]) == [0.0, 0.0, -2.0] and list(kw["stem_value1"]) == [0.0, 1.5, 0.0]


def test_titles_need_single_numbers(charts):
    with pytest.raises(ValueError):
        LocalEffectImportance._visualize_sample_ei(names=["a"], values=[1.0], scores=[1.0], target=[1, 2], prediction=1.0)


def test_real_charts_render():
    opts = GlobalEffectImportance._visualize_ei(["A", "B"], [0.2, -0.8])
    assert opts["title"]["text"] == "Effect Importance" and opts["tooltip"]
    opts = LocalEffectImportance._visualize_sample_ei(names=["A", "B"], values=[1.0, np.nan], scores=[0.1, -0.3], target=np.array([2]),
                                                      prediction=np.array([1.5]))
    assert opts["title"]["text"] == "Predicted: 1.5000 | Actual: 2.0000"
    opts = LocalLinearFeatureImportance._visualize_sample_linear_fi(feature_names=["a", "b"], feature_values=[1.0, 2.0], target=0, prediction=1,
                                                                    scores=[1.0, -2.0], coefs=[-1.0, 1.0])
    assert opts["chart_id"]


@pytest.fixture(scope="module")
def interpreter(data):
    cls = type("LoStagewiseTreesRegressor", (GradientBoostingRegressor,), {"name": "gbdt"})
    model = cls(n_estimators=60, max_depth=2, random_state=0).fit(data.X, data.y)
    d = InterpretEnsembleTree(model, purification=True, feature_names=data.names, feature_types=data.types)
    d.fit(data.X)
    model.lorimet_effects_, model.lorimet_intercept_, model.predict_effect = d.effects_, d.intercept_, d._predict_effect
    return InterpretFANOVA(model=model, dataset=Dataset(data.X, data.y)), model


def test_interpreter_importances_sum_to_one(interpreter):
    itp, model = interpreter
    r = itp.run_ei(dataset="main")
    names = [*model.lorimet_effects_["main_effects"], *model.lorimet_effects_["interactions"]]
    assert list(r.table.feature_names) == names
    assert r.table.importance.sum() == pytest.approx(1.0, abs=1e-12) and (r.table.importance >= 0).all()
    assert r.options["chart_id"]


@pytest.mark.parametrize("index", [0, 17, 299])
def test_interpreter_sample_scores_are_the_effects_at_that_row(interpreter, data, index):
    itp, model = interpreter
    r = itp.run_sample_ei(dataset="test", sample_index=index)
    row = data.X[[index]]
    for name, score in zip(r.table.Name, r.table.Scores):
        group = "interactions" if " & " in name else "main_effects"
        assert score == model.predict_effect(model.lorimet_effects_[group][name]["fidx"], row)[0]
    assert model.lorimet_intercept_ + r.table.Scores.sum() == pytest.approx(model.predict(row)[0], rel=1e-9)
    mains = r.table[~r.table.Name.str.contains("&")]
    assert list(mains.Values) == [row[0, data.names.index(n)] for n in mains.Name]
    assert r.table[r.table.Name.str.contains("&")].Values.isna().all()


def test_interpreter_is_a_test_and_reads_its_groups(interpreter):
    itp, model = interpreter
    from lorimet.factsheet.base import TestBase

    assert isinstance(itp, TestBase) and itp.model is model
    assert itp.get_main_effects() == list(model.lorimet_effects_["main_effects"])
    assert itp.get_interactions() == list(model.lorimet_effects_["interactions"])
    r = itp.run_effects(["a"], "main", 7)
    assert r.key == "interpret_effects" and list(r.table.columns) == ["Value", "Effect"] and len(r.table) == 7


def test_builtin_forest_wrapper_road():
    bagged = pytest.importorskip("lorimet.models.wrappers.builtin.bagged_trees")
    rs = np.random.RandomState(0)
    X = rs.normal(size=(300, 3))
    y = X[:, 0] + X[:, 1] * X[:, 2]
    ds = NS(train_x=X, feature_names=["u", "v", "w"], feature_types=["numerical"] * 3, name="toy",
            get_X_y_data=lambda dataset="main": (X, y.reshape(-1, 1), None))
    model = bagged.LoBaggedTreesRegressor(n_estimators=30, max_depth=2, random_state=0, n_jobs=1).fit(X, y)
    itp = model.interpret(ds)
    assert type(itp).__name__ == "InterpretFANOVA"
    r = itp.run_sample_ei(sample_index=4)
    assert model.lorimet_intercept_ + r.table.Scores.sum() == pytest.approx(model.predict(X[[4]])[0], rel=1e-9)
    assert itp.run_ei().table.importance.sum() == pytest.approx(1.0)

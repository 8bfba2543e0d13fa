"""Slicing engine: segments of one or two features, weak-segment flagging, native scoring equal to
scikit-learn, missing values in a segment of their own, and the slicing charts."""
import subprocess
import sys
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

import lorimet.factsheet.utils.metric_lookup as ml
import lorimet.factsheet.utils.slicing_core as sc
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.utils.constants import CATEGORICAL, NUMERICAL


@pytest.fixture(autouse=True)
def _env(tmp_path, monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "mlflow"))


class Slicer(sc.SlicingTestBase):
    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "probe"
        self.name = "Probe Slicing"


class FakeDS:
    def __init__(self, names, types_):
        self.feature_names = names
        self.feature_types = types_


def plain(metric):
    """The per-segment reference: the metric's scorer on the segment's rows."""
    scorer = ml.get_scorer_funcs(LinearRegression(), metric)[1] if metric in ("MSE", "MAE", "R2", "ACC", "F1") else \
        {"AUC": ml.safe_roc_auc_score, "LogLoss": ml.safe_log_loss, "Brier": ml.safe_brier_score_loss}[metric]

    def f(sample_idx, y, prediction, sample_weight=None):
        w = None if sample_weight is None else sample_weight[sample_idx]
        if prediction.ndim == 1:
            return scorer(y.ravel()[sample_idx], prediction[sample_idx], sample_weight=w)
        return np.mean([scorer(y.ravel()[sample_idx], prediction[sample_idx, i], sample_weight=w) for i in range(prediction.shape[1])])
    return f


def regression_data(n=4000, seed=0):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"x1": rng.uniform(0, 10, n), "x2": rng.uniform(0, 10, n), "g": rng.choice(["a", "b", "c"], n)})
    df["y"] = 2 * df.x1 - df.x2 + rng.normal(0, 0.3, n)
    return df


def dataset(df, target="y", cat=("g",)):
    ds = TabularDataSet(name="planted")
    ds.load_dataframe(df)
    ds.set_target(target)
    for c in cat:
        ds.set_feature_type(c, CATEGORICAL)
    return ds


@pytest.fixture(scope="module")
def planted():
    """A linear model fitted on clean rows, scored on rows whose target is off in x1 in [4, 6) only,
    and, for the second split, in the cell x1 < 5 and x2 >= 5 only."""
    train = regression_data(4000, 0)
    model = LinearRegression().fit(train[["x1", "x2"]].values, train.y)
    one = regression_data(6000, 1)
    one.loc[(one.x1 >= 4) & (one.x1 < 6), "y"] += 3
    two = regression_data(6000, 2)
    two.loc[(two.x1 < 5) & (two.x2 >= 5), "y"] += 3
    return model, one, two


def slicer_for(df, model):
    import os
    os.environ.setdefault("MLFLOW_HOME", "/tmp")
    ds = dataset(df)
    X, y, w = ds.get_X_y_data("main")
    return Slicer(ds, model), X, y, w


class _Model:
    def __init__(self, m):
        self.m = m

    def predict(self, X):
        return self.m.predict(X[:, :2])


@pytest.mark.parametrize("native", [True, False])
def test_planted_weak_range_of_one_feature_is_flagged_alone(planted, native):
    model, one, _ = planted
    t, X, y, w = slicer_for(one, model)
    pred = _Model(model).predict(X)
    func = sc._metric_score_func("MSE") if native else plain("MSE")
    res, table, _ = t._run(X=X, dataset="main", features=["x1"], bins_dict={"x1": list(np.arange(0, 11.0))}, metric="MSE",
                           threshold=1.0, score_sign=-1, score_func=func, y=y, prediction=pred, sample_weight=w)
    assert [r["Segment"] for r in res if r["Weakness"] == "Yes"] == ["[4.00, 5.00)", "[5.00, 6.00)"]
    assert list(table.index[:2]) in ([4, 5], [5, 4]) and list(table.columns) == ["Feature", "Segment", "Size", "MSE"]


def test_planted_weak_cell_of_two_features_is_flagged_alone(planted):
    model, _, two = planted
    t, X, y, w = slicer_for(two, model)
    pred = _Model(model).predict(X)
    res, table, opts = t._run(X=X, dataset="test", features=("x1", "x2", "x1"), bins_dict={"x1": [0, 5, 10], "x2": [0, 5, 10]},
                              metric="MSE", threshold=1.0, score_sign=-1, score_func=sc._metric_score_func("MSE"), y=y,
                              prediction=pred, sample_weight=w)
    weak = [(r["Segment1"], r["Segment2"]) for r in res if r["Weakness"] == "Yes"]
    assert weak == [("[0.00, 5.00)", "[5.00, 10.00]")]
    assert list(table.columns) == ["Feature1", "Segment1", "Feature2", "Segment2", "Size", "MSE"]
    assert res[1]["Segment_Info"] == {"x1": {"type": NUMERICAL, "lower": 0, "upper": 5}, "x2": {"type": NUMERICAL, "lower": 5, "upper": 10}}
    assert res[1]["Sample_Dataset"] == "test" and opts["title"]["text"] == "Probe Slicing with Metric MSE"


def test_planted_weak_category_for_a_classifier():
    rng = np.random.default_rng(3)
    n = 3000
    df = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n), "g": rng.choice(["a", "b", "c"], n)})
    df["y"] = (df.x1 + 0.2 * rng.normal(size=n) > 0).astype(int)
    model = LogisticRegression().fit(df[["x1", "x2"]].values, df.y)
    df.loc[df.g == "b", "y"] = 1 - df.loc[df.g == "b", "y"]
    t, X, y, w = slicer_for(df, model)
    pred = model.predict(X[:, :2])
    res, table, _ = t._run(X=X, dataset="main", features=["g"], bins_dict={"g": [0, 1, 2]}, metric="ACC", threshold=0.7,
                           score_sign=1, score_func=sc._metric_score_func("ACC"), y=y, prediction=pred, sample_weight=None)
    assert [r["Weakness"] for r in res] == ["No", "Yes", "No"]
    assert list(table.index)[0] == 1


METRICS = ["MSE", "MAE", "R2", "ACC", "F1", "AUC", "LogLoss", "Brier"]


@pytest.mark.parametrize("metric", METRICS)
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("matrix", [False, True])
def test_native_segment_scores_equal_sklearn(metric, weighted, matrix):
    rng = np.random.default_rng(4)
    n = 1500
    X = np.column_stack([rng.uniform(0, 10, n), rng.integers(0, 4, n).astype(float)])
    X[:20, 0] = np.nan
    if metric in ("MSE", "MAE", "R2"):
        y = rng.normal(size=(n, 1))
        pred = y.ravel() + rng.normal(size=n)
    else:
        y = rng.integers(0, 2, size=(n, 1)).astype(float)
        y[(X[:, 0] > 9)] = 1  # one segment holds a single class
        p = np.clip(y.ravel() * 0.3 + rng.uniform(0, 0.7, n), 0, 1)
        pred = (p > 0.5).astype(float) if metric in ("ACC", "F1") else np.round(p, 2)
    if matrix:
        pred = np.column_stack([pred, pred[::-1]])
    w = rng.uniform(0.2, 2, n) if weighted else None
    t = Slicer(FakeDS(["x1", "x2"], [NUMERICAL, CATEGORICAL]), None)
    kw = dict(X=X, dataset="main", bins_dict={"x1": list(range(11)), "x2": [0.0, 1.0, 2.0, 3.0]}, metric=metric, threshold=None,
              score_sign=1, y=y, prediction=pred, sample_weight=w)
    for feats in (["x1"], ["x2"], ["x1", "x2"]):
        fast = t._run(features=feats, score_func=sc._metric_score_func(metric), **kw)[0]
        ref = t._run(features=feats, score_func=plain(metric), **kw)[0]
        got = np.array([r[metric] for r in fast])
        exp = np.array([r[metric] for r in ref])
        np.testing.assert_allclose(got, exp, rtol=1e-10, atol=1e-12, equal_nan=True)
        assert [r["Size"] for r in fast] == [r["Size"] for r in ref]


def _auc_case(kind, rng, n):
    if kind == "many distinct scores":  # past the small-table ordering: one full sort
        return rng.uniform(size=n), None
    if kind == "ties and zero weights":
        w = rng.uniform(0.2, 2, n)
        w[::7] = 0.0
        return np.round(rng.uniform(size=n), 1), w
    scores = np.round(rng.uniform(-1, 1, n), 2)  # signed zeros among the ties
    scores[scores == 0] = -0.0
    scores[::11] = 0.0
    return scores, rng.uniform(0.5, 1.5, n)


@pytest.mark.parametrize("kind", ["many distinct scores", "ties and zero weights", "signed zeros"])
@pytest.mark.parametrize("edges", [[0.0, 2.5, 5.0, 7.5, 10.0], [0.0, 1.0, 5.0, 9.5, 10.0]], ids=["even", "uneven"])
def test_native_auc_and_edges_equal_sklearn(kind, edges):
    rng = np.random.default_rng(11)
    n = 70_000 if kind == "many distinct scores" else 3_000
    x = rng.uniform(0, 10, n)
    x[:50] = rng.choice(edges, 50)  # values exactly on an edge go where the reference puts them
    y = rng.integers(0, 2, size=(n, 1)).astype(float)
    pred, w = _auc_case(kind, rng, n)
    t = Slicer(FakeDS(["x"], [NUMERICAL]), None)
    kw = dict(X=x[:, None], dataset="main", features=["x"], bins_dict={"x": edges}, metric="AUC", threshold=None,
              score_sign=1, y=y, prediction=pred, sample_weight=w)
    fast = t._run(score_func=sc._metric_score_func("AUC"), **kw)[0]
    ref = t._run(score_func=plain("AUC"), **kw)[0]
    np.testing.assert_allclose([r["AUC"] for r in fast], [r["AUC"] for r in ref], rtol=1e-9, equal_nan=True)
    assert [r["Size"] for r in fast] == [r["Size"] for r in ref]
    for a, b in zip(fast, ref):
        np.testing.assert_array_equal(a["Sample_ID"], b["Sample_ID"])


def test_native_path_falls_back_to_sklearn_rules():
    t = Slicer(FakeDS(["x"], [CATEGORICAL]), None)
    X = np.array([[0.0], [0.0], [1.0], [1.0]])
    # Labels outside {0, 1} and probabilities above 1: scikit-learn decides (NaN here).
    kw = dict(X=X, dataset="main", features=["x"], bins_dict={"x": [0.0, 1.0]}, threshold=None, score_sign=1)
    res = t._run(metric="Brier", score_func=sc._metric_score_func("Brier"), y=np.array([0, 1, 0, 1]),
                 prediction=np.array([0.2, 1.5, 0.1, 0.9]), **kw)[0]
    assert np.isnan(res[0]["Brier"]) and res[1]["Brier"] == pytest.approx(((0 - 0.1) ** 2 + (1 - 0.9) ** 2) / 2)
    res = t._run(metric="ACC", score_func=sc._metric_score_func("ACC"), y=np.array([0, 2, 0, 1]),
                 prediction=np.array([0, 2, 1, 1]), **kw)[0]
    assert [r["ACC"] for r in res] == [1.0, 0.5]


def spy(calls):
    def f(sample_idx, **kw):
        calls.append((list(sample_idx), kw))
        return float(len(sample_idx))
    return f


def test_numerical_bins_labels_missing_segment_and_outside_values():
    t = Slicer(FakeDS(["a", "b"], [NUMERICAL, NUMERICAL]), None)
    col = np.array([-2, 0, 0.49, 0.5, 1.25, 2.9, 7, np.nan])
    X = np.column_stack([col, np.zeros(8)])
    calls = []
    res, table, _ = t._run(X=X, dataset="main", features=["a"], bins_dict={"a": [0, 0.5, 1.25, 3]}, metric="M", threshold=None,
                           score_sign=1, score_func=spy(calls), extra="E")
    assert [r["Segment"] for r in res] == ["[0.00, 0.50)", "[0.50, 1.25)", "[1.25, 3.00]", "Missing"]
    assert [list(r["Sample_ID"]) for r in res] == [[0, 1, 2], [3], [4, 5, 6], [7]]
    assert all(kw == {"extra": "E"} for _, kw in calls)
    assert res[0]["Segment_Info"] == {"a": {"type": NUMERICAL, "lower": 0, "upper": 0.5}}
    assert np.isnan(res[3]["Segment_Info"]["a"]["lower"])
    assert all(r["Weakness"] == "Yes" for r in res)
    # Without missing values there is no extra segment; an empty bin is listed, not scored.
    calls.clear()
    res, _, _ = t._run(X=X[:3], dataset="main", features=["a"], bins_dict={"a": [0.125, 1, 1, 2.675]}, metric="M",
                       threshold=1, score_sign=1, score_func=spy(calls))
    assert [r["Segment"] for r in res] == ["[0.12, 1.00)", "[1.00, 1.00)", "[1.00, 2.67]"]
    assert [r["Size"] for r in res] == [3, 0, 0] and len(calls) == 1
    assert np.isnan(res[1]["M"]) and res[1]["Weakness"] == "No"


EVEN = np.linspace(-4, 4, 41)


@pytest.mark.parametrize("edges", [[0, 0.5, 1.25, 3], EVEN, np.sort(np.random.default_rng(5).normal(size=45))])
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64])
def test_numerical_segments_as_numpy_digitize(edges, dtype):
    # Segment k holds edges[k] <= v < edges[k+1] with the outer bins open (numpy's digitize over the inner
    # edges); a missing value forms the last segment. The float64 matrix is read in place, others converted.
    t = Slicer(FakeDS(["a", "b"], [NUMERICAL, NUMERICAL]), None)
    edges = np.asarray(edges, dtype=float)
    col = np.concatenate([edges, edges + 0.01, edges - 0.01, [-np.inf, np.inf, -1e9, 1e9, np.nan]])
    if dtype is np.int64:
        col = np.round(col[np.isfinite(col)])
    X = np.column_stack([np.zeros(len(col)), col]).astype(dtype)
    calls = []
    res, _, _ = t._run(X=X, dataset="main", features=["b"], bins_dict={"b": list(edges)}, metric="M", threshold=None,
                       score_sign=1, score_func=spy(calls))
    read = X[:, 1].astype(np.float64)
    want = np.where(np.isnan(read), len(edges) - 1, np.digitize(read, edges[1:-1]))
    got = np.full(len(col), -1)
    for k, r in enumerate(res):
        got[list(r["Sample_ID"])] = k
    np.testing.assert_array_equal(got, want)


def test_categorical_segments_order_unlisted_and_nan_categories():
    t = Slicer(FakeDS(["c"], [CATEGORICAL]), None)
    X = np.array([[2.0], [1.0], [2.0], [5.0], [np.nan]])
    calls = []
    res, table, _ = t._run(X=X, dataset="main", features=["c", "c"], bins_dict={"c": [2, 1, 7, 2, np.nan]}, metric="M",
                           threshold=0.5, score_sign=-1, score_func=spy(calls))
    assert [r["Segment"] for r in res[:4]] == [2, 1, 7, 2] and np.isnan(res[4]["Segment"])
    assert [r["Size"] for r in res] == [2, 1, 0, 2, 0, 1]
    assert res[-1]["Segment"] == "Missing" and list(res[-1]["Sample_ID"]) == [4]
    assert res[0]["Segment_Info"] == {"c": 2}
    assert list(res[0]) == ["Feature", "Segment", "Size", "M", "Sample_ID", "Sample_Dataset", "Segment_Info", "Weakness"]


@pytest.mark.parametrize("sign, flags, order", [(-1, ["No", "Yes", "Yes"], [2, 1, 0]), (1, ["Yes", "Yes", "No"], [0, 1, 2])])
def test_identify_segment(sign, flags, order):
    recs = [{"Feature": "f", "S": s, "Sample_ID": [], "Weakness": None} for s in (0.4, 0.5, 0.7)]
    table = sc.SlicingTestBase._identify_segment(recs, sign, 0.5, "S")
    assert [r["Weakness"] for r in recs] == flags and list(table.index) == order
    assert list(table.columns) == ["Feature", "S"]
    recs.append({"Feature": "f", "S": np.nan})
    table = sc.SlicingTestBase._identify_segment(recs, sign, None, "S")
    assert all(r["Weakness"] == "Yes" for r in recs) and table.index[-1] == 3


def test_run_errors():
    t = Slicer(FakeDS(["x1", "x2", "x3"], [NUMERICAL, NUMERICAL, "other"]), None)
    X = np.zeros((3, 3))
    base = dict(X=X, dataset="main", bins_dict={"x1": [0, 1], "x2": [0, 1], "x3": [0, 1]}, metric="M", threshold=None,
                score_sign=1, score_func=spy([]))
    with pytest.raises(ValueError):
        t._run(features="x1", **base)  # the characters "x" and "1"
    with pytest.raises(ValueError):
        t._run(features=["x1", "x2", "x3"], **base)
    with pytest.raises(ValueError):
        t._run(features=["x3"], **base)
    with pytest.raises(ValueError):
        t._run(features=["x1", "x3"], **base)
    with pytest.raises(TypeError, match="multiple values"):
        t._run(features=["x1"], sample_idx=1, **base)
    with pytest.raises(TypeError):
        t._eval_1D_numerical(features=["x1"], features_idx=[0], name=3, **{k: v for k, v in base.items() if k != "score_sign"})
    with pytest.raises(KeyError):
        t._run(features=["x1"], **{**base, "bins_dict": {}})


def test_two_feature_categorical_axis_map_range_and_counts():
    t = Slicer(FakeDS(["c", "n"], [CATEGORICAL, NUMERICAL]), None)
    X2 = np.array([[0.0, 0.5], [1.0, 1.5], [1.0, 0.2], [0.0, 1.9], [1.0, 5.0]])
    res, _, _ = t._run(X=X2, dataset="main", features=["c", "n"], bins_dict={"c": [0.0, 1.0], "n": [0, 1, 2]}, metric="M",
                       threshold=2.0, score_sign=-1, score_func=spy([]))
    assert [r["Size"] for r in res] == [1, 1, 1, 2]
    assert res[2]["Segment_Info"] == {"c": {"type": CATEGORICAL, "value": 1}, "n": {"type": NUMERICAL, "lower": 0, "upper": 1}}
    with pytest.raises(KeyError):
        t._run(X=np.array([[3.0, 0.5]]), dataset="main", features=["c", "n"], bins_dict={"c": [0.0, 1.0], "n": [0, 1, 2]},
               metric="M", threshold=None, score_sign=1, score_func=spy([]))


class Recorder:
    def __init__(self):
        self.log = []

    def fig(self, kind, args, kw):
        rec = self

        class Fig:
            def __init__(self):
                self.kind, self.args, self.kw, self.calls = kind, args, kw, []
                self.xAxis = [types.SimpleNamespace()]
                self.yAxis = [types.SimpleNamespace()]
                rec.log.append(self)

            def __getattr__(self, item):
                return lambda *a, **k: self.calls.append((item, a, k))

            def render(self):
                return {"chart_id": "x", "figs": rec.log}
        return Fig()


@pytest.fixture
def rec(monkeypatch):
    r = Recorder()
    mod = types.ModuleType("lorimet.skorvi")
    for kind in ("bar_chart", "line_chart", "heatmap", "Figure", "SubPlots"):
        setattr(mod, kind, (lambda k: lambda *a, **kw: r.fig(k, a, kw))(kind))
    monkeypatch.setitem(sys.modules, "lorimet.skorvi", mod)
    return r


def test_single_model_chart_calls(rec):
    opts = sc.SlicingTestBase._visualize_1D_numerical(np.array([1.0, 2.0]), ["a", "b"], [3, 4], "f", "T", grid_size=5, threshold=0,
                                                      metric="MSE")
    main, dens, combine = rec.log
    np.testing.assert_allclose(main.args[0], [0, 0.25, 0.5, 0.75, 1])
    np.testing.assert_allclose(main.args[1], [1, 1, 2, 2, 2])
    assert ("add_hline", (0,), {"line_type": "dashed", "color": "red"}) in main.calls
    assert main.xAxis[0].show is False and main.yAxis[0].axisLine == {"show": False}
    assert ("set_yaxis", (), {"axis_name": "Counts", "splitNumber": 2}) in dens.calls
    assert combine.kw["subplots_grid"] == [10, 10]
    assert [list(map(list, p)) for p in combine.kw["subplots_position"]] == [[[0, 10], [0, 6]], [[0, 10], [6.5, 9]]]
    assert ("set_title", ("T",), {}) in combine.calls
    rec.log.clear()
    sc.SlicingTestBase._visualize_2D(np.zeros((2, 3)), [["a", "b"], ["c", "d", "e"]], [[1, 2], [1, 1, 1]], ["f1", "f2"], "T",
                                     map_range=[0, 1], metric=None)
    mainplot, heat, bottom, left, combine = rec.log
    assert [list(map(list, p)) for p in combine.kw["subplots_position"]] == [[[3.5, 10], [0, 6.5]], [[1, 3], [0, 6.5]], [[3.5, 10], [7, 9]]]
    assert heat.calls[0][2]["color"][-1] == "#eeeeee" and ("set_title", ("T with Metric None",), {}) in combine.calls
    assert left.kw["orient"] == "horizontal" and bottom.kw["bar_width"] == "100%"
    rec.log.clear()
    sc.SlicingTestBase._visualize_1D_numerical_multi({"m1": np.array([1.0, 2.0]), "m2": np.array([3.0])}, ["a", "b"], [1, 2],
                                                     {"m1": np.array(["m1", "m1"]), "m2": np.array(["m2"])}, "f", "T", grid_size=3)
    main, dens, combine = rec.log
    assert list(main.kw["label"]) == ["m1", "m1", "m1", "m2", "m2", "m2"] and ("set_legend", (), {}) in combine.calls
    assert ("set_yaxis", (), {"axis_name": "Counts"}) in dens.calls


@pytest.mark.parametrize("bad", [{"grid_size": True}, {"grid_size": np.int64(5)}, {"metric": 3}])
def test_chart_argument_types(bad):
    with pytest.raises(TypeError):
        sc.SlicingTestBase._visualize_1D_numerical(np.array([1.0]), ["a"], [1], "f", "T", **bad)


def test_real_charts_render():
    for opts in (sc.SlicingTestBase._visualize_1D_categorical(np.array([0.1, np.nan]), np.array(["a", "b"]), np.array([3, 0]), "f",
                                                              "Cat", threshold=0.2, metric="AUC"),
                 sc.SlicingTestBase._visualize_1D_numerical(np.array([0.1, 0.3]), ["[0, 1)", "[1, 2]"], np.array([3, 4]), "f", "Num"),
                 sc.SlicingTestBase._visualize_2D(np.array([[0.1, np.nan], [0.3, 0.2]]), [["a", "b"], ["c", "d"]],
                                                  [np.array([1.0, 2]), np.array([2.0, 1])], ["f1", "f2"], "Two", map_range=[0, 0.4],
                                                  metric="MSE"),
                 sc.SlicingTestBase._visualize_1D_categorical_multi({"m1": np.array([0.1, 0.2]), "m2": np.array([0.3, 0.4])},
                                                                    np.array(["a", "b"]), np.array([1, 2]),
                                                                    {"m1": np.array(["m1"] * 2), "m2": np.array(["m2"] * 2)}, "f", "Multi")):
        assert "chart_id" in opts and opts["title"]["text"] in ("Cat", "Num", "Two with Metric MSE", "Multi")
        assert len(opts["series"]) >= 2


def test_hostile_inputs_do_not_crash():
    code = """
import numpy as np
import lorimet.factsheet.utils.slicing_core as sc
class DS: feature_names=['a','b']; feature_types=['numerical','categorical']
t = sc.SlicingTestBase(DS(), None); t.name = 'n'
f = sc._metric_score_func('MSE')
for kw in [dict(y=np.ones(2), prediction=np.ones(3)), dict(y=np.ones(3), prediction=np.ones((3, 2, 2))),
           dict(y=np.ones(3), prediction=np.ones(3), sample_weight=np.ones(1)), dict(y='abc', prediction=np.ones(3))]:
    for feats, bins in ((['a'], {'a': [0, 1, 2]}), (['a', 'b'], {'a': [0, 1, 2], 'b': [0.0, 1.0]})):
        try:
            t._run(X=np.array([[0.5, 0.0], [1.5, 1.0], [9.0, 1.0]]), dataset='main', features=feats, bins_dict=bins,
                   metric='MSE', threshold=None, score_sign=-1, score_func=f, **kw)
        except Exception:
            pass
for bins in ([], [1], [2, 1, 0], 'ab'):
    try:
        t._run(X=np.zeros((2, 2)), dataset='main', features=['a'], bins_dict={'a': bins}, metric='M', threshold=None,
               score_sign=1, score_func=lambda i: 0.0)
    except Exception:
        pass
print('ok')
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0 and out.stdout.strip() == "ok", out.stderr[-2000:]

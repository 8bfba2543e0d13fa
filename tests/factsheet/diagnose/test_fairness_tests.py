"""Fairness test, its comparison, mitigation by thresholding (against fairlearn) and by binning."""
import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import MetricFrame, selection_rate
from fairlearn.postprocessing._tradeoff_curve_utilities import _calculate_tradeoff_points
from scipy.stats import ks_2samp
from sklearn.linear_model import LinearRegression, LogisticRegression

import lorimet.factsheet.utils.fairness_measures as fm
from lorimet.factsheet.compare.fairness import CompareFairness
from lorimet.factsheet.diagnose.fair_binning import FairBinning
from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding
from lorimet.factsheet.diagnose.fairness import FairnessTest
from lorimet.factsheet.utils.metric_lookup import get_scorer_funcs
from tests.factsheet.diagnose.fakes import GROUPS, CLASSIFICATION, FakeData, classification, fitted

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")


@pytest.fixture(scope="module")
def clf():
    X, y, prot = classification(600)
    return X, y, prot, fitted(LogisticRegression(), X, y, "logit")


def data(clf, **kw):
    X, y, prot, _ = clf
    return FakeData(X, y, task=CLASSIFICATION, protected=prot, **kw)


# ---- FairnessTest and CompareFairness ----------------------------------------------------------------
def test_fairness_values_and_ks_distance(clf):
    X, y, prot, m = clf
    r = FairnessTest(data(clf), m).run(GROUPS, threshold=0.9)
    p = m.est.predict_proba(X)[:, 1]
    g = prot["Gender"].to_numpy()
    assert r.value["F-M"]["AIR"] == pytest.approx(p[g == "F"].mean() / p[g == "M"].mean())
    assert r.value["O-M"]["distance"] == pytest.approx(ks_2samp(p[g == "O"], p[g == "M"]).statistic)
    assert r.value["F-M"]["Weakness"] == ("Yes" if r.value["F-M"]["AIR"] < 0.9 else "No")
    assert list(r.table.columns) == ["F-M", "O-M"] and list(r.table.index) == ["AIR"]
    labels = m.est.predict(X)
    pr = FairnessTest(data(clf), m).run(GROUPS, metric="PR").value["F-M"]["PR"]
    assert pr == pytest.approx(fm.calculate_metric("PR", y, labels, (g == "F") * 1.0, (g == "M") * 1.0))


@pytest.mark.parametrize("threshold", [0.02, 0.9, 3.0])
def test_the_threshold_line_lies_within_the_axis(clf, threshold):
    _, _, _, m = clf
    options = FairnessTest(data(clf), m).run(GROUPS, threshold=threshold).options
    line = next(s for s in options["series"] if s.get("markLine"))
    axis = options["yAxis"][0]
    assert line["markLine"]["data"][0]["yAxis"] == threshold
    assert axis["min"] <= threshold <= axis["max"]


def test_weighted_ks_with_fractional_membership():
    rng = np.random.default_rng(0)
    x = rng.normal(size=300)
    wp, wr = rng.uniform(size=300), rng.uniform(size=300)
    grid = np.sort(x)
    cp = np.array([wp[x <= t].sum() for t in grid]) / wp.sum()
    cr = np.array([wr[x <= t].sum() for t in grid]) / wr.sum()
    assert FairnessTest._weighted_ks(x, wp, wr) == pytest.approx(np.abs(cp - cr).max())
    assert np.isnan(FairnessTest._weighted_ks(x, np.zeros(300), wr))


def test_compare_fairness(clf):
    X, y, prot, m = clf
    weak = fitted(LogisticRegression(C=0.001), X, y, "weak")
    r = CompareFairness(data(clf), [m, weak]).run(GROUPS, threshold=0.8)
    assert r.key == "compare_fairness" and r.model == ["logit", "weak"] and list(r.options) == ["fairness", "distance"]
    assert r.inputs == {"dataset": "test", "favorable_label": 1, "group_config": GROUPS, "metric": None, "threshold": 0.8}
    single = FairnessTest(data(clf), weak).run(GROUPS)
    assert r.value["weak"]["F-M"]["AIR"] == single.value["F-M"]["AIR"]
    assert r.table[("weak", "O-M")].iloc[0] == single.table["O-M"].iloc[0]
    fair = r.options["fairness"]
    assert [s["name"] for s in fair["series"] if s.get("type") == "bar"] == ["logit", "weak"]
    assert "markLine" in str(fair) and "markLine" not in str(r.options["distance"])
    assert r.options["distance"]["yAxis"][0]["name"] == "KS"
    with pytest.raises(ValueError, match="share the name"):
        CompareFairness(data(clf), [m, m]).run(GROUPS)
    with pytest.raises(TypeError):
        CompareFairness(data(clf), [m]).run(GROUPS, favorable_label=True)


# ---- FairThresholding ----------------------------------------------------------------------------------
@pytest.mark.parametrize("metric", ["AIR", "SMD", "PR", "RR"])
@pytest.mark.parametrize("perf", ["ACC", "F1", "AUC"])
@pytest.mark.parametrize("fav", [1, 0])
@pytest.mark.parametrize("weighted", [True, False])
def test_sweep_equals_scoring_every_cutoff(clf, metric, perf, fav, weighted):
    X, y, prot, m = clf
    w = np.random.default_rng(1).uniform(size=len(y)) if weighted else None
    cuts = (0.0, 0.15, 0.5, 0.5, 0.77, 0.999)
    r = FairThresholding(data(clf, weights=w), m).run(GROUPS, metric=metric, performance_metric=perf, favorable_label=fav,
                                                      proba_cutoff=cuts)
    p = m.est.predict_proba(X)[:, 1]
    groups = fm.parse_group_config(prot, ["Gender"], GROUPS)
    scorer = get_scorer_funcs(m, perf)[1]
    assert list(r.value) == [0.0, 0.15, 0.5, 0.77, 0.999] and list(r.table.index) == list(r.value)
    for c, rec in r.value.items():
        labels = (p > c).astype(int)
        for name, g in groups.items():
            exp = fm.calculate_metric(metric, y, labels, g["protected"], g["reference"], fav)
            np.testing.assert_allclose(rec["Fairness_metrics"][name], exp, rtol=1e-10, atol=1e-12)
            assert r.table.loc[c, name] == rec["Fairness_metrics"][name] or np.isnan(exp)
        np.testing.assert_allclose(rec["Performance_metrics"][perf], scorer(y=y, prediction=labels, sample_weight=w), rtol=1e-12)


def test_sweep_agrees_with_fairlearns_threshold_curves(clf):
    """At fairlearn's own candidate thresholds, accuracy and per-group selection rates agree."""
    X, y, prot, m = clf
    p = m.est.predict_proba(X)[:, 1]
    g = prot["Gender"].to_numpy()
    curve = _calculate_tradeoff_points(pd.DataFrame({"score": p, "label": y}), "all", x_metric="selection_rate",
                                       y_metric="accuracy_score")
    thresholds = [op.threshold for op in curve["operation"] if np.isfinite(op.threshold)][::7]
    r = FairThresholding(data(clf), m).run({"F-M": GROUPS["F-M"]}, proba_cutoff=list(thresholds))
    acc = {op.threshold: a for op, a in zip(curve["operation"], curve["y"])}
    for t in thresholds:
        assert r.value[t]["Performance_metrics"]["ACC"] == pytest.approx(acc[t])
        sr = MetricFrame(metrics=selection_rate, y_true=y, y_pred=(p > t).astype(int), sensitive_features=g).by_group
        assert r.value[t]["Fairness_metrics"]["F-M"] == pytest.approx(sr["F"] / sr["M"])


def test_thresholding_grid_layout_and_errors(clf):
    X, y, prot, m = clf
    t = FairThresholding(data(clf), m)
    r = t.run(GROUPS, proba_cutoff=4)
    assert list(r.value) == pytest.approx([0.2, 0.4, 0.6, 0.8]) and r.table.index.name == "Cutoffs"
    assert list(r.options) == ["F-M", "O-M"] and r.inputs["metric"] is None
    chart = r.options["O-M"]
    assert [s["name"] for s in chart["series"]] == ["AIR", "ACC"] and chart["series"][1].get("yAxisIndex") == 1
    assert len(t.run(GROUPS).value) == 20 and len(t.run(GROUPS, proba_cutoff=None).value) == 20
    assert list(t.run(GROUPS, proba_cutoff=1).value) == [0.5]
    with pytest.raises(ValueError, match="only used for binary"):
        FairThresholding(FakeData(X, y, protected=prot), m).run(GROUPS)
    with pytest.raises(ValueError, match="Invalid metric"):
        FairThresholding(FakeData(X, y, protected=prot), m).run(GROUPS, performance_metric="XX")
    with pytest.raises(ValueError, match="no group"):
        t.run({})
    with pytest.raises(ValueError, match="no cut-off"):
        t.run(GROUPS, proba_cutoff=0)
    with pytest.raises(TypeError):
        t.run(GROUPS, favorable_label=np.int64(1))


# ---- FairBinning ---------------------------------------------------------------------------------------
def test_binning_replaces_one_feature_at_a_time_by_bin_means(clf):
    X, y, prot, m = clf
    edges = {f"x{i}": np.array([-10.0, -0.5, 0.0, 0.5, 10.0]) for i in range(3)}
    r = FairBinning(data(clf), m).run(GROUPS, binning_method="precompute", bins=edges, binning_features=["x0", "x1", "x0"])
    assert list(r.value) == ["x0", "x1"] and list(r.table["Fairness"].columns) == ["x0", "x1"]
    assert list(r.table["Performance"].index) == ["AUC"] and list(r.table["Fairness"].index) == ["F-M", "O-M"]
    Xb = X.copy()
    codes = np.digitize(X[:, 1], edges["x1"][1:-1])
    for b in np.unique(codes):
        Xb[codes == b, 1] = X[codes == b, 1].mean()
    p = m.est.predict_proba(Xb)[:, 1]
    g = prot["Gender"].to_numpy()
    assert r.value["x1"]["Fairness_metrics"]["F-M"] == pytest.approx(p[g == "F"].mean() / p[g == "M"].mean())
    p0 = m.est.predict_proba(X)[:, 1]
    assert "No Binning" not in r.value
    assert str(round(p0[g == "F"].mean() / p0[g == "M"].mean(), 6))[:6] in str(r.options["F-M"])
    assert r.inputs["metric"] is None and r.inputs["binning_features"] == ["x0", "x1", "x0"]


class Recording:
    """A classifier that keeps every X it is asked about and answers 0.5."""
    name = "recording"

    def __init__(self):
        self.seen = []

    def predict(self, X):
        self.seen.append(np.array(X, dtype=float))
        return np.zeros(len(X), dtype=int)

    def predict_proba(self, X):
        self.seen.append(np.array(X, dtype=float))
        return np.full((len(X), 2), 0.5)


@pytest.mark.parametrize("column", [
    np.array([np.nan, np.inf, -np.inf, -0.5, 0.0, 0.5, -0.4999, 0.7, -20.0, 20.0, 0.25, -3.0]),
    np.array([-1.0, -0.5, 0.0, 0.5, 1.0, 9.0, -0.7, 0.2, 0.3, 0.6, -0.2, 0.1]),
])
def test_binning_bins_edges_and_missing_values_as_numpy_digitize(column):
    # numpy's digitize over the inner edges; a missing value sorts above every edge, so it joins (and
    # spoils) the last bin's mean.
    _, y, prot = classification(12)
    X = np.column_stack([column, np.zeros(12), (prot["Gender"] == "M").to_numpy(float)])
    m = Recording()
    edges = np.array([-10.0, -0.5, 0.0, 0.5, 10.0])
    FairBinning(FakeData(X, y, task=CLASSIFICATION, protected=prot), m).run(
        GROUPS, binning_method="precompute", bins={"x0": edges}, binning_features="x0")
    codes = np.digitize(column, edges[1:-1])
    want = np.array([column[codes == c].mean() for c in codes])
    binned = [x[:, 0] for x in m.seen if not np.array_equal(x[:, 0], column, equal_nan=True)]
    assert binned
    for got in binned:
        np.testing.assert_array_equal(got, want)


def test_binning_regression_defaults_and_errors():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 2))
    y = X[:, 0] + rng.normal(size=200)
    prot = pd.DataFrame({"Gender": rng.choice(["F", "M"], 200)})
    m = fitted(LinearRegression(), X, y, "lr")
    ds = FakeData(X, y, protected=prot)
    gc = {"g": {"feature": "Gender", "protected": "F", "reference": "M"}}
    r = FairBinning(ds, m).run(gc, binning_features="x1", bins=4)
    assert list(r.value) == ["x1"] and list(r.value["x1"]["Performance_metrics"]) == ["MSE"]
    assert list(r.value["x1"]["Fairness_metrics"]) == ["g"]
    with pytest.raises(ValueError, match="no group"):
        FairBinning(ds, m).run({})
    with pytest.raises(TypeError):
        FairBinning(ds, m).run(gc, favorable_label=True)
    # two edges: one bin, the column mean
    r2 = FairBinning(ds, m).run(gc, binning_method="precompute", bins={"x0": [-100, 100]}, binning_features="x0")
    flat = m.est.predict(np.c_[np.full(200, X[:, 0].mean()), X[:, 1]])
    assert r2.value["x0"]["Performance_metrics"]["MSE"] == pytest.approx(np.mean((y - flat) ** 2))

"""Slicing stability, uncertainty and parity (and its comparison), the reliability test behind them."""
import numpy as np
import pandas as pd
import pytest
from mapie.classification import MapieClassifier
from mapie.regression import MapieRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

from lorimet.factsheet.compare.slicing_parity import CompareSlicingParity
from lorimet.factsheet.diagnose.reliability import ReliabilityTest
from lorimet.factsheet.diagnose.slicing_parity import SlicingParity
from lorimet.factsheet.diagnose.slicing_stability import SlicingStability
from lorimet.factsheet.diagnose.slicing_uncertainty import SlicingUncertainty
from tests.factsheet.diagnose.fakes import CATEGORICAL, CLASSIFICATION, NUMERICAL, FakeData, fitted

EDGES = {"x1": [-10.0, 1.0, 10.0]}


class Planted:
    """Exact (y = x0) except where x1 > 1; there the prediction leans on x2, which is otherwise ignored."""

    name = "planted"

    def fit(self, X, y):
        return self

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return np.where(X[:, 1] > 1, X[:, 0] + 3 * X[:, 2], X[:, 0])


def planted_data(n=1200, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    X[:, 2] = 0.0 + 0.01 * rng.normal(size=n)
    return FakeData(X, X[:, 0].copy())


# ---- stability ----------------------------------------------------------------------------------------
def test_stability_is_weak_only_in_the_planted_region():
    ds = planted_data()
    r = SlicingStability(ds, Planted()).run("x1", method="precompute", bins=EDGES, threshold=1e-3, perturb_features="x2",
                                            noise_levels=20.0, n_repeats=3)
    weak = [rec["Weakness"] for rec in r.value]
    assert weak == ["No", "Yes"] and r.value[0]["MSE"] < 1e-20 < r.value[1]["MSE"]
    assert r.data is None and r.model is None and r.key == "diagnose_slicing_stability"
    assert list(r.table.columns) == ["Feature", "Segment", "Size", "MSE"] and list(r.table.index) == [1, 0]
    assert r.inputs["features"] == "x1" and r.inputs["metric"] is None
    # the segment score is the mean over the repeats of the scorer on the segment's rows
    rob = __import__("lorimet.factsheet.diagnose.robustness", fromlist=["x"]).RobustnessTest(ds, Planted()).run(
        perturb_features="x2", noise_levels=20.0, n_repeats=3)
    P = np.array([rob.value[20.0][f"Pred {i}"] for i in range(3)]).T
    idx = np.asarray(r.value[1]["Sample_ID"])
    exp = np.mean([np.mean((ds.y[idx] - P[idx, i]) ** 2) for i in range(3)])
    assert r.value[1]["MSE"] == pytest.approx(exp, rel=1e-12)


def test_stability_batch_two_features_and_errors():
    ds = planted_data(400)
    t = SlicingStability(ds, Planted())
    r = t.run((["x1"], ["x0", "ignored"]), bins=4, n_repeats=2, threshold=0.5)
    assert r.data == "fake" and r.model == "planted" and list(r.options) == ["x1", "x0"]
    assert len(r.value) == 2 and list(r.table.index) == list(range(len(r.table)))
    assert list(r.table.columns) == ["Feature", "Segment", "Size", "MSE"]
    assert r.table["MSE"].is_monotonic_decreasing  # lower is better: worst first
    two = t.run(("x0", "x1"), bins=3, n_repeats=1)
    assert "Feature1" in two.table.columns and len(two.value) == 9
    one = t.run(["x1", "x1"], bins=3, n_repeats=1)
    assert len(one.value) == 3
    assert len(t.run("x1", bins=3, n_repeats=1, noise_levels=1).value) == 3  # an integer level works
    for bad, exc in [("nope", ValueError), ([["nope"]], ValueError), ([[]], ValueError)]:
        with pytest.raises(exc):
            t.run(bad)
    with pytest.raises(ValueError, match="one level"):
        t.run("x1", noise_levels=[0.1, 0.2])
    with pytest.raises(TypeError):
        t.run("x1", n_repeats=True)
    with pytest.raises(ValueError, match="Invalid metric"):
        t.run("x1", metric="XX")


# ---- reliability -----------------------------------------------------------------------------------
def test_reliability_sets_match_mapie_split_conformal():
    # classification stays split conformal; regression intervals are in test_reliability.py
    rng = np.random.default_rng(0)
    X = rng.normal(size=(1001, 3))
    y = X[:, 0] + rng.normal(size=1001)
    cal, ev = train_test_split(np.arange(1001), test_size=0.5, random_state=0)
    yc = (y > 0).astype(int)
    mc = fitted(LogisticRegression(), X, yc, "logit")
    rc = ReliabilityTest(FakeData(X, yc, task=CLASSIFICATION), mc).run(alpha=0.2)
    _, sets = MapieClassifier(mc.est, cv="prefit", method="lac").fit(X[cal], yc[cal]).predict(X[ev], alpha=0.2)
    np.testing.assert_array_equal(rc.value["interval"]["Set"], sets[:, :, 0].astype(int))
    np.testing.assert_array_equal(rc.value["interval"]["Width"], sets[:, :, 0].sum(axis=1))


def test_calibrated_intervals_cover_at_their_level():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(20000, 2))
    y = X[:, 0] + rng.normal(size=20000)

    class Truth:
        name = "truth"

        def predict(self, X):
            return X[:, 0]

    for alpha in (0.05, 0.2):
        r = ReliabilityTest(FakeData(X, y), Truth()).run(alpha=alpha)
        assert r.table["Avg.Coverage"].iloc[0] == pytest.approx(1 - alpha, abs=0.012)
        # the noise does not depend on X: the interval half-width is about the normal quantile of the noise
        from scipy.stats import norm
        half = np.asarray(r.value["interval"]["Upper"]) - np.asarray(r.value["interval"]["Prediction"])
        assert np.mean(half) == pytest.approx(norm.ppf(1 - alpha / 2), rel=0.05)
    info = r.value["data_info"]
    assert len(info["sample_idx1"]) == 1000 and sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(10000))
    with pytest.raises(ValueError):
        ReliabilityTest(FakeData(X, y), Truth()).run(alpha=1.5)
    with pytest.raises(TypeError):
        ReliabilityTest(FakeData(X, y), Truth()).run(max_depth=None)


# ---- uncertainty -------------------------------------------------------------------------------------
def hetero(n=4000, seed=2):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 2))
    y = X[:, 0] + rng.normal(size=n) * np.where(X[:, 1] > 1, 3.0, 0.5)
    return FakeData(X, y)


class First:
    name = "first"

    def predict(self, X):
        return np.asarray(X)[:, 0]


def test_wide_and_low_coverage_segments_are_weak():
    # the intervals widen where the noise is (x1 > 1): that segment alone is weak by width
    w = SlicingUncertainty(hetero(), First()).run("x1", method="precompute", bins=EDGES, threshold=3.0)
    (w0, n0), (w1, n1) = [(rec["Width"], rec["Weakness"]) for rec in w.value]
    assert w1 > 3 * w0 and (n0, n1) == ("No", "Yes")
    assert w.table["Width"].is_monotonic_decreasing and list(w.table.index) == [1, 0]
    # by coverage, a segment at or below the threshold is weak and the lowest coverage comes first
    r = SlicingUncertainty(hetero(), First()).run("x1", metric="coverage", method="precompute", bins=EDGES)
    c = [rec["Coverage"] for rec in r.value]
    assert all(0.7 < v <= 1.0 for v in c) and [rec["Weakness"] for rec in r.value] == ["Yes", "Yes"]
    cut = SlicingUncertainty(hetero(), First()).run("x1", metric="coverage", method="precompute", bins=EDGES, threshold=min(c))
    assert [rec["Weakness"] for rec in cut.value] == ["Yes" if v == min(c) else "No" for v in c]
    assert cut.table["Coverage"].is_monotonic_increasing
    b = SlicingUncertainty(hetero(), First()).run((["x1"], ["x0"]), metric="coverage", bins=3)
    assert b.table["Coverage"].is_monotonic_increasing and list(b.options) == ["x1", "x0"] and b.model == "first"
    with pytest.raises(ValueError, match="width"):
        SlicingUncertainty(hetero(), First()).run("x1", metric="Width")
    with pytest.raises(TypeError):
        SlicingUncertainty(hetero(), First()).run("x1", metric=None)


# ---- parity ----------------------------------------------------------------------------------------
class Unfair:
    """Scores the protected group lower only where x1 > 1."""

    def __init__(self, name="unfair", gap=0.4):
        self.name, self.gap = name, gap

    def predict_proba(self, X):
        X = np.asarray(X)
        p = np.full(len(X), 0.6) - np.where((X[:, 1] > 1) & (X[:, 2] == 1), self.gap, 0.0)
        return np.c_[1 - p, p]

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] > 0.5).astype(int)


def parity_data(n=1500, seed=3):
    rng = np.random.default_rng(seed)
    g = rng.choice(["F", "M"], size=n)
    X = np.c_[rng.normal(size=n), rng.normal(size=n), (g == "F").astype(float)]
    y = rng.integers(0, 2, size=n)
    return FakeData(X, y, task=CLASSIFICATION, types=[NUMERICAL, NUMERICAL, CATEGORICAL], protected=pd.DataFrame({"G": g}))


GC = {"F-M": {"feature": "G", "protected": "F", "reference": "M"}}


def test_parity_is_weak_only_where_the_model_is_unfair():
    r = SlicingParity(parity_data(), Unfair()).run(GC, "x1", method="precompute", bins=EDGES, threshold=0.8)
    recs = r.value["F-M"]
    assert [rec["Weakness"] for rec in recs] == ["No", "Yes"]
    assert recs[0]["AIR"] == pytest.approx(1.0) and recs[1]["AIR"] == pytest.approx(0.2 / 0.6)
    assert list(r.options) == ["F-M"] and "Slicing Parity Test (F-M)" in str(r.options["F-M"]["title"])
    assert r.key == "diagnose_slicing_parity" and list(r.table["F-M"].index) == [1, 0]


def test_parity_comparison_on_shared_bins():
    ds = parity_data()
    fair, unfair = Unfair("fair", gap=0.0), Unfair("unfair")
    r = CompareSlicingParity(ds, [fair, unfair]).run(GC, "x1", method="quantile", bins=4, threshold=0.8)
    assert r.model == ["fair", "unfair"] and list(r.value) == ["fair", "unfair"] and list(r.options) == ["F-M"]
    assert all(rec["AIR"] == pytest.approx(1.0) for rec in r.value["fair"]["F-M"])
    assert [rec["Segment"] for rec in r.value["fair"]["F-M"]] == [rec["Segment"] for rec in r.value["unfair"]["F-M"]]
    chart = r.options["F-M"]
    assert {s.get("name") for s in chart["series"]} >= {"fair", "unfair"}
    assert r.inputs == {"bins": 4, "dataset": "test", "favorable_label": 1, "features": "x1", "group_config": GC,
                        "method": "quantile", "metric": None, "n_estimators": 1000, "threshold": 0.8}
    cat = CompareSlicingParity(ds, [fair]).run(GC, "x2", metric="AIR")
    assert len(cat.value["fair"]["F-M"]) == 2
    with pytest.raises(ValueError, match="holds no group"):
        CompareSlicingParity(ds, [fair]).run({}, "x1")
    with pytest.raises(ValueError, match="must be a mapping of group names"):
        CompareSlicingParity(ds, [fair]).run(list(GC.items()), "x1")
    with pytest.raises(ValueError, match="share the name"):
        CompareSlicingParity(ds, [fair, Unfair("fair")]).run(GC, "x1")
    with pytest.raises(TypeError):
        CompareSlicingParity(ds, [fair]).run(GC, ["x1"])
    with pytest.raises(ValueError):
        CompareSlicingParity(ds, [fair]).run(GC, "nope")

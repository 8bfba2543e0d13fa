"""Regression intervals of the reliability test: conformalized quantile regression of the model's residuals."""
import math
import warnings
from fractions import Fraction

import numpy as np
import pytest
from mapie.regression import MapieQuantileRegressor
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

from lorimet.factsheet.diagnose.reliability import ReliabilityTest
from tests.factsheet.diagnose.fakes import CLASSIFICATION, FakeData, fitted


def noisy_in_x1(n, seed=0):
    """y = x0 + noise whose spread grows with |x1| (0.2 at x1 = 0, 2.2 at |x1| = 2)."""
    rng = np.random.default_rng(seed)
    X = rng.uniform(-2, 2, size=(n, 2))
    return X, X[:, 0] + rng.normal(size=n) * (0.2 + np.abs(X[:, 1]))


class Band:
    """The model's prediction plus one side of the ordered residual band, as MAPIE's prefit estimators."""

    def __init__(self, model, lo, hi, side):
        self.model, self.lo, self.hi, self.side = model, lo, hi, side
        self.fitted_ = True

    def fit(self, X, y):
        return self

    def predict(self, X):
        p = self.model.predict(X)
        if self.side is None:
            return p
        return p + self.side(self.lo.predict(X), self.hi.predict(X))


# n rows (the calibration half is a quarter of them), alpha, max_depth, whether MAPIE's interval is one
# score wider: a calibration half of 19 scores at alpha 0.1, where the level (1 - alpha)(n + 1) = 18 is a
# whole rank and MAPIE's "higher" interpolation takes the 19th score instead of the 18th, and one of 9
# scores at alpha 0.7, whose exact rank 3 floating point rounds up to 4.
@pytest.mark.parametrize("n, alpha, depth, mapie_wider", [(2000, 0.1, 3, False), (1203, 0.2, 1, False), (74, 0.1, 2, True),
                                                          (36, 0.7, 1, True)])
def test_intervals_are_mapies_conformalized_quantile_regression(n, alpha, depth, mapie_wider):
    X, y = noisy_in_x1(n, seed=n)
    m = fitted(LinearRegression(), X, y, "lr")
    r = ReliabilityTest(FakeData(X, y), m).run(alpha=alpha, max_depth=depth, random_state=3)
    iv = r.value["interval"]
    # the same split: evaluated rows, then the halves of the calibration rows
    cal, ev = train_test_split(np.arange(n), test_size=0.5, random_state=3)
    fit_h, cal_h = train_test_split(np.arange(len(cal)), test_size=0.5, random_state=3)
    Xc, yc = X[cal], y[cal]
    e = yc - m.predict(Xc)
    lo, hi = (GradientBoostingRegressor(loss="quantile", alpha=a, max_depth=depth, random_state=3).fit(Xc[fit_h], e[fit_h])
              for a in (alpha / 2, 1 - alpha / 2))
    est = [Band(m, lo, hi, np.minimum), Band(m, lo, hi, np.maximum), Band(m, lo, hi, None)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # prefit alpha reminder, ill-sorted bands
        mq = MapieQuantileRegressor(est, cv="prefit", alpha=alpha).fit(Xc[cal_h], yc[cal_h])
        _, pis = mq.predict(X[ev])
    np.testing.assert_array_equal(iv["X"], X[ev])
    # the k-th smallest score, k = ceil((1 - alpha)(n + 1)) in exact arithmetic
    scores = np.sort(mq.conformity_scores_[2])
    k = math.ceil((1 - Fraction(str(alpha))) * (len(scores) + 1))
    q = scores[k - 1]
    assert r.value["quantile"] == pytest.approx(q, abs=1e-12)
    band_lo, band_hi = est[0].predict(X[ev]), est[1].predict(X[ev])
    np.testing.assert_allclose(iv["Lower"], band_lo - q, rtol=0, atol=1e-12)
    np.testing.assert_allclose(iv["Upper"], band_hi + q, rtol=0, atol=1e-12)
    np.testing.assert_allclose(iv["Width"], band_hi - band_lo + 2 * q, rtol=0, atol=1e-12)
    np.testing.assert_array_equal(iv["Coverage"], ((y[ev] >= iv["Lower"]) & (y[ev] <= iv["Upper"])).astype(float))
    np.testing.assert_array_equal(iv["Prediction"], m.predict(X[ev]))
    if mapie_wider:
        # ours is inside MAPIE's interval
        assert np.all(pis[:, 0, 0] <= iv["Lower"]) and np.all(pis[:, 1, 0] >= iv["Upper"]) and np.any(pis[:, 1, 0] > iv["Upper"])
    else:
        np.testing.assert_allclose(iv["Lower"], pis[:, 0, 0], rtol=0, atol=1e-12)
        np.testing.assert_allclose(iv["Upper"], pis[:, 1, 0], rtol=0, atol=1e-12)


class ErraticWhereX1Large:
    """Exact (y = x0) where x1 <= 1; beyond, the prediction swings with x2, which y ignores."""

    name = "erratic"

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return X[:, 0] + np.where(X[:, 1] > 1, 3 * np.sin(9 * X[:, 2]), 0.0)


def erratic_data(n, seed=1):
    rng = np.random.default_rng(seed)
    X = rng.uniform(-2, 2, size=(n, 3))
    return X, X[:, 0] + 0.3 * rng.normal(size=n)


# Two causes of wide intervals: a noisy target, or a model that errs in one region.
@pytest.mark.parametrize("case", ["noisy target", "erratic model"])
def test_widths_follow_the_rows_and_cover_held_out_rows(case):
    n, alpha = 12000, 0.1
    if case == "noisy target":
        X, y = noisy_in_x1(n)
        m = fitted(LinearRegression(), X, y, "lr")
        wide = np.abs(X[:, 1]) > 1.5
        calm = np.abs(X[:, 1]) < 0.5
    else:
        X, y = erratic_data(n)
        m = ErraticWhereX1Large()
        wide, calm = X[:, 1] > 1.2, X[:, 1] < 0.8
    r = ReliabilityTest(FakeData(X, y), m).run(alpha=alpha, max_depth=3)
    iv = r.value["interval"]
    _, ev = train_test_split(np.arange(n), test_size=0.5, random_state=0)
    w = np.asarray(iv["Width"])
    assert np.all(np.isfinite(w)) and np.all(w > 0)
    assert np.std(w) > 0.3 * np.mean(w)  # one width per row, not one for all
    assert np.mean(w[wide[ev]]) > 3 * np.mean(w[calm[ev]])
    # held-out coverage at its level (sampling slack: about three standard errors)
    assert r.table["Avg.Coverage"].iloc[0] >= 1 - alpha - 0.02
    assert np.mean(iv["Coverage"]) == r.table["Avg.Coverage"].iloc[0]
    # the widest share is the unreliable group
    idx1 = r.value["data_info"]["sample_idx1"]
    assert len(idx1) == int(0.1 * len(w)) and np.min(w[idx1]) >= np.max(np.delete(w, idx1))


# Calibration on "train", evaluation on "test" (the same rows here): for regression the calibration half
# holds ceil(n / 2) scores, for classification all n rows score; below (1 - alpha)(n + 1) <= n there are
# too few for the level. The classifier's quantile is the k-th smallest score, k = ceil((1 - alpha)(n + 1))
# in exact arithmetic (alpha 0.7 of 9 scores: k = 3, where floating point gives 3.0000000000000004).
@pytest.mark.parametrize("task, n, alpha, unbounded", [
    ("regression", 16, 0.1, True), ("regression", 17, 0.1, False), ("regression", 6, 0.2, True), ("regression", 8, 0.2, False),
    ("classification", 8, 0.1, True), ("classification", 9, 0.1, False), ("classification", 9, 0.7, False),
    ("classification", 3, 0.2, True),
])
def test_too_few_calibration_rows_give_unbounded_intervals(task, n, alpha, unbounded):
    X, y = noisy_in_x1(n, seed=5)
    if task == "classification":
        yc = np.r_[0, 1, (X[2:, 0] > 0).astype(int)]  # both classes present
        m = fitted(LogisticRegression(), X, yc, "logit")
        r = ReliabilityTest(FakeData(X, yc, task=CLASSIFICATION), m).run(train_dataset="train", test_dataset="test", alpha=alpha)
        sets = np.asarray(r.value["interval"]["Set"])
        if unbounded:
            # an unbounded quantile: every set holds both classes
            assert r.value["quantile"] == np.inf and np.all(sets == 1) and np.all(r.value["interval"]["Width"] == 2)
        else:
            scores = np.sort(1 - m.predict_proba(X)[np.arange(n), yc])
            k = math.ceil((1 - Fraction(str(alpha))) * (n + 1))
            assert r.value["quantile"] == scores[k - 1]
        return
    m = fitted(LinearRegression(), X, y, "lr")
    r = ReliabilityTest(FakeData(X, y), m).run(train_dataset="train", test_dataset="test", alpha=alpha)
    iv = r.value["interval"]
    if unbounded:
        assert r.value["quantile"] == np.inf
        assert np.all(iv["Lower"] == -np.inf) and np.all(iv["Upper"] == np.inf) and np.all(iv["Width"] == np.inf)
        assert np.all(iv["Coverage"] == 1.0) and r.table["Avg.Width"].iloc[0] == np.inf
    else:
        assert np.isfinite(r.value["quantile"]) and np.all(np.isfinite(iv["Width"]))


@pytest.mark.parametrize("task", ["classification", "regression"])
def test_set_sizes_are_ticked_at_whole_numbers(task):
    """A classifier's prediction sets hold 1 or 2 classes: its width axis shows whole numbers, never 1.2 or 1.8;
    a regressor's widths are lengths and keep the chart library's ticks."""
    X, y = noisy_in_x1(400, seed=3)
    if task == "classification":
        y = (X[:, 0] + 0.8 * np.random.default_rng(3).normal(size=len(y)) > 0).astype(int)
        r = ReliabilityTest(FakeData(X, y, task=CLASSIFICATION), fitted(LogisticRegression(), X, y, "logit")).run(alpha=0.1)
        assert set(np.unique(r.value["interval"]["Width"])) <= {1.0, 2.0}
    else:
        r = ReliabilityTest(FakeData(X, y), fitted(LinearRegression(), X, y, "lr")).run(alpha=0.1)
    width_axis = r.options["yAxis"][0]
    assert width_axis["name"] == "Interval Width"
    assert width_axis.get("minInterval") == (1 if task == "classification" else None)


def test_refused_inputs_of_the_regression_intervals():
    X, y = noisy_in_x1(40)
    m = fitted(LinearRegression(), X, y, "lr")
    t = ReliabilityTest(FakeData(X, y), m)
    with pytest.raises(ValueError, match="max_depth"):
        t.run(max_depth=0)
    class One:
        name = "one"

        def predict(self, X):
            return np.zeros(1)

    with pytest.raises(ValueError, match=r"predict\(X\) returned 1 values for the 20 rows"):
        ReliabilityTest(FakeData(X, y), One()).run()
    # one calibration row: unbounded below alpha 0.5, and nothing to fit the quantile models on above
    one = ReliabilityTest(FakeData(X[:1], y[:1]), m).run(train_dataset="train")
    assert one.value["quantile"] == np.inf and np.all(one.value["interval"]["Width"] == np.inf)
    with pytest.raises(ValueError, match="fit the quantile models"):
        ReliabilityTest(FakeData(X[:1], y[:1]), m).run(train_dataset="train", alpha=0.6)
    y_nan = y.copy()
    y_nan[:] = np.nan
    with pytest.raises(ValueError, match="No calibration sample"):
        ReliabilityTest(FakeData(X, y_nan), m).run()
    # a missing target is left out of the fit and the scores, and its row is not covered
    y_some = y.copy()
    y_some[::7] = np.nan
    r = ReliabilityTest(FakeData(X, y_some), m).run(train_dataset="train", alpha=0.3)
    cov = np.asarray(r.value["interval"]["Coverage"])
    assert np.isfinite(r.value["quantile"]) and np.all(cov[::7] == 0.0)


def test_the_suite_slices_by_width_and_flags_the_noisy_segments(tmp_path, monkeypatch):
    """Noise grows with x1: by width, the segments of large x1 are the weak ones, widest first."""
    import pandas as pd

    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.factsheet.validation_suite import ValidationSuite
    from lorimet.models.wrappers.sklearn import LoSKLearnRegressor

    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "mlflow"))
    rng = np.random.default_rng(4)
    n = 6000
    df = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.uniform(0, 4, size=n)})
    df["y"] = 2 * df.x0 + rng.normal(size=n) * (0.2 + df.x1)
    ds = TabularDataSet(name="noisy")
    ds.load_dataframe(df)
    ds.set_random_split(0.4, 0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = LoSKLearnRegressor(LinearRegression().fit(X, y.ravel()), name="ols")
    suite = ValidationSuite(dataset=ds, model=model)
    # the ideal 90% width at x1 is 2 * 1.645 * (0.2 + x1): about 2 to 12.5 over the five bins
    r = suite.diagnose_slicing_uncertainty(features="x1", method="uniform", bins=5, threshold=8.5)
    widths = [rec["Width"] for rec in r.value]
    assert np.all(np.diff(widths) > 0) and widths[-1] > 3 * widths[0]
    assert [rec["Weakness"] for rec in r.value] == ["No", "No", "No", "Yes", "Yes"]
    assert list(r.table.index[:2]) == [4, 3] and r.table["Width"].is_monotonic_decreasing
    # the segments of x0, which the noise does not follow, are all about as wide
    flat = [rec["Width"] for rec in suite.diagnose_slicing_uncertainty(features="x0", method="quantile", bins=4).value]
    assert max(flat) < 1.3 * min(flat)
    rel = suite.diagnose_reliability()
    assert rel.table["Avg.Coverage"].iloc[0] >= 0.9 - 0.03
    assert "conformalized quantile regression" in ValidationSuite.diagnose_reliability.__doc__
    assert "quantile-loss gradient-boosting" in ValidationSuite.diagnose_reliability.__doc__


def test_features_with_missing_cells_still_get_intervals():
    # Models that take missing cells (boosted trees) are common; the residual models must take them too.
    from sklearn.ensemble import HistGradientBoostingRegressor

    X, y = noisy_in_x1(1600, seed=5)
    X[::7, 1] = np.nan
    m = fitted(HistGradientBoostingRegressor(max_depth=3, random_state=0), X, y, "hgb")
    r = ReliabilityTest(FakeData(X, y), m).run(alpha=0.1, max_depth=3, random_state=0)
    cover = np.asarray(r.value["interval"]["Coverage"], dtype=float)
    width = np.asarray(r.value["interval"]["Width"], dtype=float)
    assert np.isfinite(width).all() and (width > 0).all()
    assert 0.85 <= cover.mean() <= 0.95

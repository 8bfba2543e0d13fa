"""Residual analysis and residual feature importance."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression, RidgeCV
from sklearn.preprocessing import OneHotEncoder

import lorimet.factsheet.utils.slicing_utils as su
from lorimet.factsheet.diagnose.residual import ResidualAnalysis
from lorimet.factsheet.diagnose.residual_importance import ResidualFeatureImportance
from tests.factsheet.diagnose.fakes import CATEGORICAL, CLASSIFICATION, NUMERICAL, FakeData, IgnoresLast, fitted


def hetero(n=800, seed=0):
    """Errors grow with |x1| only; x2 is categorical noise."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    X[:, 2] = rng.integers(0, 4, size=n)
    y = X[:, 0] + rng.normal(size=n) * (0.1 + 2 * np.abs(X[:, 1]))
    return FakeData(X, y, types=[NUMERICAL, NUMERICAL, CATEGORICAL]), IgnoresLast([1.0])


# ---- residual analysis ---------------------------------------------------------------------------------
def test_residuals_of_a_sample_against_a_feature_or_the_target():
    ds, m = hetero(300)
    r = ResidualAnalysis(ds, m).run("x1", sample_size=300)
    np.testing.assert_array_equal(r.value["x1"], ds.X[:, 1])
    np.testing.assert_allclose(r.value["Residual"], ds.y - ds.X[:, 0])
    assert list(r.table.columns) == ["x1", "Residual"] and r.key == "diagnose_residual"
    assert r.inputs == {"dataset": "test", "features": "x1", "random_state": 0, "sample_size": 300}
    assert "Residual Plot" in str(r.options["title"]) and r.options["xAxis"][0]["name"] == "x1"
    np.random.seed(11)
    r = ResidualAnalysis(ds, m).run("target", sample_size=299, random_state=4)
    np.random.seed(4)
    idx = np.random.choice(np.arange(300), 299, replace=False)
    np.testing.assert_array_equal(r.value["target"], ds.y[idx])
    assert len(r.table) == 299


def test_the_residual_chart_keeps_the_tails_of_the_residuals():
    # 2,000 residuals whose spread grows with |x1|: the chart draws a tenth of them, its extremes and
    # quantiles those of all residuals (the table), not only the middle of each bin.
    ds, m = hetero(2500, seed=3)
    r = ResidualAnalysis(ds, m).run("x1")
    res, feat = np.asarray(r.value["Residual"]), np.asarray(r.value["x1"])
    drawn = np.array([p[:2] for s in r.options["series"] for p in s["data"]], dtype=float)
    assert len(res) == 2000 and 200 <= len(drawn) <= 260
    for col, values in ((0, feat), (1, res)):
        assert (drawn[:, col].min(), drawn[:, col].max()) == (values.min(), values.max())
        for p in (0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99):
            assert abs(np.mean(values <= np.quantile(drawn[:, col], p)) - p) < 0.06
    big = np.abs(res) > np.quantile(np.abs(res), 0.9)
    assert abs(np.mean(np.abs(drawn[:, 1]) > np.abs(res[~big]).max()) - 0.1) < 0.04


def test_classification_residuals_and_errors():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 2))
    y = (X[:, 0] > 0).astype(int)
    m = fitted(LogisticRegression(), X, y, "logit")
    r = ResidualAnalysis(FakeData(X, y, task=CLASSIFICATION), m).run("x0")
    assert np.all(np.abs(r.value["Residual"]) <= 1)
    np.testing.assert_allclose(r.value["Residual"], y - m.est.predict_proba(X)[:, 1])
    for args, kw, exc in [(("nope",), {}, ValueError), ((None,), {}, TypeError), (("x0",), {"sample_size": True}, TypeError),
                          ((), {}, TypeError)]:
        with pytest.raises(exc):
            ResidualAnalysis(FakeData(X, y, task=CLASSIFICATION), m).run(*args, **kw)


# ---- residual importance -------------------------------------------------------------------------------
def dense_reference(ds, m, method, bins):
    res = np.abs(ds.y - m.predict(ds.X))
    bmap = su.get_slicing_bins(X=ds.X, residuals=res, sample_weight=None, feature_names=ds.feature_names,
                               feature_types=ds.feature_types, method=method, bins=bins, n_estimators=1000)[0]
    blocks = []
    for j, f in enumerate(ds.feature_names):
        if f not in bmap:
            blocks.append(np.zeros((len(res), 0)))
            continue
        codes = ds.X[:, j] if ds.feature_types[j] == CATEGORICAL else np.digitize(ds.X[:, j], np.asarray(bmap[f])[1:-1])
        blocks.append(OneHotEncoder().fit_transform(codes.reshape(-1, 1)).toarray())
    D = np.hstack(blocks)
    ridge = RidgeCV().fit(D, res)
    parts, off = [], 0
    for b in blocks:
        Z = np.zeros_like(D)
        Z[:, off:off + b.shape[1]] = D[:, off:off + b.shape[1]]
        parts.append(ridge.predict(Z))
        off += b.shape[1]
    v = np.var(np.c_[tuple(parts)], axis=0)
    return v / v.sum()


@pytest.mark.parametrize("method, bins", [("uniform", 10), ("quantile", 5), ("precompute", {"x0": [-9, 0, 9], "x1": [-9, -1, 0, 1, 9]})])
def test_binned_importance_equals_the_dense_ridge_form(method, bins):
    ds, m = hetero()
    r = ResidualFeatureImportance(ds, m).run(method=method, bins=bins)
    imp = r.value["Importance"]
    np.testing.assert_allclose(imp, dense_reference(ds, m, method, bins), rtol=1e-6, atol=1e-9)
    assert imp.sum() == pytest.approx(1.0) and np.argmax(imp) == 1
    assert r.inputs == {"bins": bins, "dataset": "test", "method": method, "n_estimators": 1000}
    assert list(r.table["Name"]) == ["x0", "x1", "x2"]
    assert r.options["yAxis"][0]["data"][-1] == "x1" and "Residual Feature Importance" in str(r.options["title"])


def test_binned_importance_with_edges_infinities_and_missing_values():
    # The bin codes are numpy's digitize over the inner edges, a missing value above every edge.
    ds, m = hetero(400)
    ds.X[:12, 1] = [np.nan, np.inf, -np.inf, -1.0, 0.0, 1.0, -9.0, 9.0, 20.0, -20.0, np.nan, np.nextafter(0.0, -1)]
    bins = {"x0": [-9, 0, 9], "x1": [-9, -1, 0, 1, 9]}
    imp = ResidualFeatureImportance(ds, m).run(method="precompute", bins=bins).value["Importance"]
    np.testing.assert_allclose(imp, dense_reference(ds, m, "precompute", bins), rtol=1e-6, atol=1e-9)


def test_constant_errors_give_zero_importance_and_bad_methods_fail():
    X = np.random.default_rng(0).normal(size=(100, 2))
    ds = FakeData(X, X[:, 0] + 1.0)
    m = IgnoresLast([1.0])
    np.testing.assert_array_equal(ResidualFeatureImportance(ds, m).run().value["Importance"], [0.0, 0.0])
    with pytest.raises(ValueError, match="method"):
        ResidualFeatureImportance(ds, m).run(method="kmeans")
    with pytest.raises(TypeError):
        ResidualFeatureImportance(ds, m).run(n_estimators=True)
    with pytest.raises(ValueError, match="none of"):
        ResidualFeatureImportance(ds, m).run(method="precompute", bins={"zz": [0, 1]})


def test_auto_xgb1_takes_the_boosted_models_importance():
    ds, m = hetero(400)
    r = ResidualFeatureImportance(ds, m).run(method="auto-xgb1", n_estimators=30, bins=32)
    assert len(r.value["Importance"]) == 3 and np.argmax(r.value["Importance"]) == 1

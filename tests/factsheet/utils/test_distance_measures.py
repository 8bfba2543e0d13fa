"""Distribution distances against SciPy and the reference formulas; the per-feature report."""
import sys
import types

import numpy as np
import pytest
import scipy.stats as ss
from scipy.spatial.distance import cdist, pdist, squareform
from sklearn.preprocessing import OrdinalEncoder, StandardScaler

import lorimet.factsheet.utils.distance_measures as dm
from lorimet.utils.constants import CATEGORICAL, NUMERICAL

rng = np.random.default_rng(0)


def ref_psi(e, a, kind="uniform", b=10):
    """PSI by the textbook steps, values beyond the outer edges counted in the end buckets."""
    grid = np.arange(0, b + 1) / b * 100
    if kind == "uniform":
        edges = grid - grid.min()
        edges = edges / (edges.max() / (e.max() - e.min())) + e.min()
    elif kind == "quantile":
        edges = np.stack([np.percentile(e, q) for q in grid])
    else:
        edges = grid
    lo, hi = edges[0], edges[-1]
    ec = np.histogram(np.clip(e, lo, hi), edges)[0] / len(e)
    ac = np.histogram(np.clip(a, lo, hi), edges)[0] / len(a)
    ec = np.where(ec == 0, 0.0001, ec)
    ac = np.where(ac == 0, 0.0001, ac)
    return float(np.sum((ec - ac) * np.log(ec / ac)))


def codes(x, y):
    enc = OrdinalEncoder().fit(np.r_[x, y].reshape(-1, 1))
    return enc.transform(x.reshape(-1, 1)).ravel(), enc.transform(y.reshape(-1, 1)).ravel()


SAMPLES = [
    (rng.normal(size=400), rng.normal(0.5, 2, size=300)),
    (np.round(rng.normal(size=3000), 1), np.round(rng.normal(0.2, 1, size=2500), 1)),   # many ties
    (rng.integers(0, 5, size=12000).astype(float), rng.integers(0, 7, size=11000).astype(float)),  # asymptotic KS
    (rng.exponential(size=50), rng.exponential(size=20) + 3),                              # actual beyond the range
]


@pytest.mark.parametrize("x, y", SAMPLES)
def test_dispatcher_equals_scipy_and_reference(x, y):
    cx, cy = codes(x, y)
    stat, p = dm._calculate_distance_metric(x, y, "KS")
    r = ss.ks_2samp(x, y)
    assert stat == pytest.approx(r.statistic, abs=1e-15) and p == pytest.approx(r.pvalue, rel=1e-9, abs=1e-300)
    sc = StandardScaler().fit(np.r_[cx, cy].reshape(-1, 1))
    wd = ss.wasserstein_distance(sc.transform(cx.reshape(-1, 1)).ravel(), sc.transform(cy.reshape(-1, 1)).ravel())
    assert dm._calculate_distance_metric(x, y, "WD1") == (pytest.approx(wd, rel=1e-10), None)
    for kind in ("uniform", "quantile"):
        for b in (1, 3, 10):
            got, pv = dm._calculate_distance_metric(x, y, "PSI", kind, b)
            assert pv is None and got == pytest.approx(ref_psi(cx, cy, kind, b), rel=1e-12, abs=1e-15)


def test_psi_clips_actual_values_outside_the_expected_range():
    e = np.array([1.0, 2, 3, 4])
    assert dm._calculate_psi(e, np.array([1.0, 1, 1, 4]), buckets=3) == pytest.approx(2.6778, abs=1e-4)
    # Everything moved beyond the expected maximum: all of it is in the last bucket, not lost.
    shifted = dm._calculate_psi(e, e + 100, buckets=3)
    assert shifted == pytest.approx(ref_psi(e, e + 100, b=3))
    assert shifted > dm._calculate_psi(e, np.array([4.0, 4, 4, 4]), buckets=3) - 1e-12
    assert dm._calculate_psi(e, e - 100, buckets=3) == pytest.approx(ref_psi(e, e - 100, b=3))


@pytest.mark.parametrize("actual", [
    np.array([np.nan, np.inf, -np.inf, 0.0, 1.0, 2.0, 5.0, 9.0, 10.0, 10.5, -3.0, 4.999999]),
    np.arange(-2, 14, dtype=np.int64),
    np.array([0.5, 1.0, 2.0, 7.5, np.nan, 10.0], dtype=np.float32),
    np.full(6, np.nan),
])
@pytest.mark.parametrize("kind", ["uniform", "quantile"])
def test_psi_buckets_of_edges_infinities_and_missing_values(actual, kind):
    # A value on an inner edge opens the bucket above; infinities land in the end buckets; a missing value
    # counts only in the divisor.
    expected = np.arange(11.0)
    got = dm._calculate_psi(expected, actual, kind, 10)
    assert got == pytest.approx(ref_psi(expected, actual.astype(np.float64), kind, 10), rel=1e-12, abs=1e-15)


def test_psi_shapes_kinds_and_constant_sample():
    E = rng.normal(size=(200, 3))
    A = rng.normal(size=(200, 3)) + 0.3
    out = dm._calculate_psi(E, A)
    assert out.shape == (3,)
    np.testing.assert_allclose(out, [ref_psi(E[:, i], A[:, i]) for i in range(3)])
    rows = dm._calculate_psi(E[:, :2].T.copy(), A[:, :2].T.copy(), axis=1)
    np.testing.assert_allclose(rows, [ref_psi(E[:, i], A[:, i]) for i in range(2)])
    assert isinstance(dm._calculate_psi(E[:, :1], A[:, :1]), float)
    assert isinstance(dm._calculate_psi(E[:, 0], A[:, 0]), float)
    const = np.full(5, 2.0)
    assert dm._calculate_psi(const, const) == 0.0
    assert dm._calculate_psi(E[:, 0] * 30 + 50, A[:, 0] * 30 + 50, "grid") == pytest.approx(
        ref_psi(E[:, 0] * 30 + 50, A[:, 0] * 30 + 50, "grid"))
    with pytest.raises(ValueError):
        dm._calculate_psi(E, A, axis=2)
    with pytest.raises(ValueError):
        dm._calculate_psi(E[:, 0], A[:, 0], buckets=0)
    for bad in ({"buckettype": None}, {"buckets": True}, {"axis": np.int64(0)}):
        with pytest.raises(TypeError):
            dm._calculate_psi(E[:, 0], A[:, 0], **bad)


def test_dispatcher_edges():
    assert dm._calculate_distance_metric(np.array([1.0, np.nan, 2]), np.array([1.0, 2]), "KS")[0] == 0.0
    assert dm._calculate_distance_metric(np.array([1, 100]), np.array([2, 200]), "WD1")[0] == pytest.approx(2 / np.sqrt(5))
    assert dm._calculate_distance_metric(np.array([True, False]), np.array([True, True]), "KS")[0] == 0.5
    with pytest.raises(ValueError):
        dm._calculate_distance_metric(np.ones(3), np.ones(3), "psi")
    with pytest.raises(TypeError):
        dm._calculate_distance_metric(np.array(["a", "b"]), np.array(["a"]), "PSI")
    with pytest.raises(ValueError):
        dm._calculate_distance_metric(np.array([np.nan]), np.ones(3), "PSI")
    with pytest.raises(ValueError):
        dm._calculate_distance_metric(np.array([1.0, np.inf]), np.ones(3), "KS")


@pytest.mark.parametrize("n, m, d", [(30, 40, 3), (1, 1, 1), (50, 10, 5)])
def test_energy_distance_equals_matrix_formula(n, m, d):
    # A stream of the case's own (the module's stream depends on which tests ran before), and distances
    # taken directly: scikit-learn's pairwise_distances expands |x - y|^2 and loses digits to cancellation.
    case_rng = np.random.default_rng(n * 1000 + m * 10 + d)
    X = case_rng.normal(size=(n, d))
    Y = case_rng.normal(size=(m, d)) + 0.5
    ref = 2 * cdist(X, Y).mean() - squareform(pdist(X)).mean() - squareform(pdist(Y)).mean()
    assert dm.energy_dist(X, Y) == pytest.approx(ref, rel=1e-12, abs=1e-14)


def test_energy_distance_cases():
    assert dm.energy_dist([[0.0]], [[1.0]]) == 2.0
    assert dm.energy_dist([[0.0], [2.0]], [[1.0]]) == 1.0
    X = rng.normal(size=(20, 2))
    assert dm.energy_dist(X, X) == pytest.approx(0.0, abs=1e-12)
    with pytest.raises(ValueError):
        dm.energy_dist(np.ones(3), np.ones(3))
    with pytest.raises(ValueError):
        dm.energy_dist(np.ones((3, 2)), np.ones((3, 3)))


def test_ecdf():
    v, s = dm.ecdf([3, 1, 3, 2])
    np.testing.assert_array_equal(v, [1, 2, 3])
    np.testing.assert_allclose(s, [0.25, 0.5, 1.0])


class _Fig:
    def __init__(self, log, kind, kw):
        self.log, self.kind, self.kw = log, kind, kw
        self.yAxis = [types.SimpleNamespace(axisLine=None)]
        self.calls = []
        log.append(self)

    def __getattr__(self, item):
        def call(*a, **k):
            self.calls.append((item, a, k))
            return {"chart": self.kind, "calls": self.calls}
        return call

    def render(self):
        return {"chart_id": len(self.log), "kind": self.kind}


@pytest.fixture
def fake_sk(monkeypatch):
    log = []
    mod = types.ModuleType("lorimet.skorvi")
    mod.bar_chart = lambda **kw: _Fig(log, "bar", kw)
    mod.density_chart = lambda **kw: _Fig(log, "density", kw)
    monkeypatch.setitem(sys.modules, "lorimet.skorvi", mod)
    return log


def test_report_ranking_summary_and_charts(fake_sk, monkeypatch):
    X = np.zeros((5, 3))
    Y = np.zeros((4, 3))
    fixed = {0: 0.1, 1: 0.5, 2: 0.3}
    calls = []

    def fake_metric(X, Y, distance_metric, psi_method, psi_bins):
        calls.append(len(calls))
        return fixed[len(calls) - 1], None

    monkeypatch.setattr(dm, "_calculate_distance_metric", fake_metric)
    scores, options = dm.get_data_distance(X, Y, feature_names=["a", "b", "c"], top_n=2)
    assert list(scores) == ["b", "c", "a"] and scores["b"] == 0.5
    summary = fake_sk[0]
    assert list(summary.kw["x"]) == ["c", "b"] and list(summary.kw["y"]) == [0.3, 0.5]
    assert summary.kw["orient"] == "horizontal" and ("set_title", ("PSI",), {}) in summary.calls
    assert summary.yAxis[0].axisLine == {"show": False}
    assert list(options) == ["summary", "density"] and list(options["density"]) == ["a", "b", "c"]
    first = fake_sk[1]
    assert first.kind == "density" and first.kw["common_norm"] is False and first.kw["fill_area"] is True
    assert ("set_title", ("Density Comparison (PSI = 0.1000)",), {}) in first.calls
    assert list(first.kw["label"]) == ["Sample-X"] * 5 + ["Sample-Y"] * 4


def test_report_categorical_shares_and_errors(fake_sk):
    X = np.array([[0.0], [0.0], [1.0]])
    Y = np.array([[1.0], [2.0]])
    scores, _ = dm.get_data_distance(X, Y, feature_types=[CATEGORICAL], distance_metric="KS")
    fig = fake_sk[1]
    assert fig.kind == "bar" and list(fig.kw["x"]) == [0, 1, 2, 0, 1, 2]
    np.testing.assert_allclose(fig.kw["y"], [2 / 3, 1 / 3, 0, 0, 0.5, 0.5])
    assert list(fig.kw["label"]) == ["Sample-X"] * 3 + ["Sample-Y"] * 3
    assert list(scores) == ["X0"]
    with pytest.raises(ValueError, match="Two samples must have same dimensions."):
        dm.get_data_distance(np.ones((3, 3)), np.ones((3, 4)), distance_metric="nope")
    with pytest.raises(ValueError, match="Distance metric `psi` is not supported."):
        dm.get_data_distance(np.ones((3, 3)), np.ones((3, 3)), distance_metric="psi")
    with pytest.raises(TypeError):
        dm.get_data_distance(np.ones((3, 3)), np.ones((3, 3)), top_n=2.0)
    assert NUMERICAL != CATEGORICAL


def test_report_with_real_charts_and_missing_values():
    X = rng.normal(size=(300, 2))
    Y = rng.normal(size=(200, 2)) + 0.5
    X[:7, 1] = np.nan
    scores, options = dm.get_data_distance(X, Y, feature_names=["a", "b"], feature_types=[NUMERICAL, NUMERICAL],
                                           distance_metric="WD1", top_n=1)
    assert list(options["density"]) == ["a", "b"] and options["summary"]["title"]["text"] == "WD1"
    assert options["density"]["b"]["title"]["text"] == f"Density Comparison (WD1 = {scores['b']:.4f})"
    assert len(options["density"]["b"]["series"]) == 2


def test_large_samples_with_signs_zeros_and_wide_range():
    r = np.random.default_rng(9)
    x = np.concatenate([r.standard_cauchy(15000) * 1e6, [-0.0, 0.0, -1e-300, 1e300, -1e300]])
    y = np.concatenate([r.standard_cauchy(12000) * 1e6 + 3, [0.0, -0.0, 5e-324]])
    res = ss.ks_2samp(x, y)
    stat, p = dm._calculate_distance_metric(x, y, "KS")
    assert stat == pytest.approx(res.statistic, abs=1e-15) and p == pytest.approx(res.pvalue, rel=1e-9)
    cx, cy = codes(x, y)
    assert dm._calculate_distance_metric(x, y, "PSI", "quantile", 7)[0] == pytest.approx(ref_psi(cx, cy, "quantile", 7), rel=1e-12)


@pytest.mark.parametrize("metric, method, bins", [("PSI", "uniform", 10), ("PSI", "quantile", 7), ("WD1", "uniform", 10), ("KS", "uniform", 10)])
def test_report_scores_on_threads_equal_one_dispatcher_call_per_feature(metric, method, bins, monkeypatch):
    r = np.random.default_rng(4)
    X = np.column_stack([r.normal(size=3000), r.integers(0, 5, 3000), r.exponential(size=3000)] * 4)
    Y = np.column_stack([r.normal(0.2, 1, 2500), r.integers(0, 6, 2500), r.exponential(1.3, 2500)] * 4)
    X[::17, 2] = np.nan
    fast, _ = dm.get_data_distance(X, Y, distance_metric=metric, psi_method=method, psi_bins=bins, top_n=3)
    want = {f"X{j}": dm._calculate_distance_metric(X=X[:, j], Y=Y[:, j], distance_metric=metric, psi_method=method, psi_bins=bins)[0]
            for j in range(X.shape[1])}
    assert fast == {k: want[k] for k in fast} and set(fast) == set(want)
    # A replaced dispatcher is called once per feature, as before.
    seen = []
    monkeypatch.setattr(dm, "_calculate_distance_metric", lambda **kw: (seen.append(1), (0.5, None))[1])
    dm.get_data_distance(X[:50], Y[:50], distance_metric=metric, top_n=1)
    assert len(seen) == X.shape[1]


def test_report_refusals_keep_their_order():
    with pytest.raises(TypeError, match="must be numeric"):
        dm.get_data_distance(np.array([[1 + 1j], [2j]]), np.array([[1j]]), feature_types=[NUMERICAL], psi_bins=0)
    with pytest.raises(ValueError, match="at least 1"):
        dm.get_data_distance(np.ones((3, 2)), np.ones((3, 2)), psi_bins=0)
    with pytest.raises(ValueError, match="infinity"):
        dm.get_data_distance(np.array([[1.0], [np.inf]]), np.ones((2, 1)))


def test_report_draws_density_curves_from_a_sample_and_shares_from_every_row(fake_sk):
    r = np.random.default_rng(8)
    X = np.column_stack([r.normal(size=9000), r.integers(0, 3, 9000)])
    Y = np.column_stack([r.normal(size=1500), r.integers(0, 3, 1500)])
    scores, _ = dm.get_data_distance(X, Y, feature_types=[NUMERICAL, CATEGORICAL], feature_names=["n", "c"])
    density, shares = fake_sk[1], fake_sk[2]
    drawn = np.random.RandomState(0).choice(9000, 2000, replace=False)
    np.testing.assert_array_equal(density.kw["x"], np.concatenate([X[np.sort(drawn), 0], Y[:, 0]]))
    assert list(density.kw["label"]) == ["Sample-X"] * 2000 + ["Sample-Y"] * 1500
    np.testing.assert_allclose(shares.kw["y"], np.concatenate([np.bincount(X[:, 1].astype(int)) / 9000,
                                                                np.bincount(Y[:, 1].astype(int)) / 1500]))
    assert scores["n"] == dm._calculate_distance_metric(X=X[:, 0], Y=Y[:, 0])[0]  # every row scored


@pytest.mark.parametrize("layout", ["C", "F", "strided", "int"])
def test_report_scores_of_any_matrix_layout_equal_the_dispatcher(layout):
    r = np.random.default_rng(12)
    X, Y = r.integers(0, 40, size=(400, 6)), r.integers(0, 45, size=(300, 6))
    if layout != "int":
        X, Y = X + r.normal(size=X.shape), Y + r.normal(size=Y.shape)
        X = np.asfortranarray(X) if layout == "F" else X
        X, Y = (X[::2, ::-1], Y[:, ::-1]) if layout == "strided" else (X, Y)
    scores, _ = dm.get_data_distance(X, Y, psi_method="quantile", psi_bins=6)
    assert scores == {f"X{j}": dm._calculate_distance_metric(X=X[:, j], Y=Y[:, j], psi_method="quantile", psi_bins=6)[0]
                      for j in range(X.shape[1])}
    bad = X.astype(float)
    bad[3, 4] = -np.inf
    with pytest.raises(ValueError, match="infinity"):
        dm.get_data_distance(bad, Y)
    bad[:, 2] = np.nan
    with pytest.raises(ValueError, match="0 sample"):
        dm.get_data_distance(bad, Y)

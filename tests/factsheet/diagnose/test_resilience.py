"""The resilience test: which rows form the worst part at each ratio, and the metric on them."""
import numpy as np
import pytest
from sklearn.cluster import KMeans
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, roc_auc_score

from lorimet.factsheet.diagnose.resilience import ResilienceTest
from lorimet.utils.constants import CLASSIFICATION
from tests.factsheet.diagnose.fakes import FakeData, IgnoresLast

RATIOS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]


def planted(n=400, hard=40, seed=0):
    """y = x0 + x1, except the first `hard` rows, which sit together at x2 > 3 and carry a large error."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    X[:hard, 2] = rng.uniform(3.5, 4.5, size=hard)
    y = X[:, 0] + X[:, 1] + 0.05 * rng.normal(size=n)
    y[:hard] += 5.0 + rng.uniform(0, 1, size=hard)
    return X, y


def run(method, **kw):
    X, y = planted()
    model = IgnoresLast([1.0, 1.0])
    return X, y, model, ResilienceTest(FakeData(X, y), model).run(method=method, **kw)


# Rows of the 0.1 part (40 rows) that are planted: a cluster may take in a stray neighbour. With one
# cluster every row shares its mean loss, so the rows of largest error come first, here the planted rows
# moved to the end. ("outer-sample" looks at the features only: its order is checked against its own
# oracle below.)
@pytest.mark.parametrize("method, kw, hard_last, planted_in_first", [
    ("worst-sample", {}, False, 40), ("worst-cluster", {}, False, 36), ("hard-sample", {}, False, 40),
    ("worst-cluster", {"n_clusters": 1}, True, 40),
])
def test_every_method_puts_the_planted_rows_first(method, kw, hard_last, planted_in_first):
    X, y = planted()
    if hard_last:
        X, y = X[::-1].copy(), y[::-1].copy()
    hard = set(range(360, 400)) if hard_last else set(range(40))
    r = ResilienceTest(FakeData(X, y), IgnoresLast([1.0, 1.0])).run(method=method, **kw)
    worst = r.value[0.1]["data_info"]["sample_idx1"]
    assert len(set(worst) & hard) >= planted_in_first
    for ratio in RATIOS[1:]:
        assert hard <= set(r.value[ratio]["data_info"]["sample_idx1"])
    for ratio in RATIOS:
        info = r.value[ratio]["data_info"]
        assert sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(400))
        assert len(info["sample_idx1"]) == r.value[ratio]["sample_size"] == int(round(ratio * 400))
        assert (info["dataset1"], info["dataset2"], info["name1"], info["name2"]) == ("test", "test", "Worst", "Remaining")


@pytest.mark.parametrize("n", [400, 37, 10, 3])
def test_worst_sample_is_the_largest_absolute_errors_and_their_mse(n):
    X, y = planted(n=max(n, 40))
    X, y = X[-n:], y[-n:]
    model = LinearRegression().fit(X, y)
    model.name = "lr"
    r = ResilienceTest(FakeData(X, y), model).run(method="worst-sample")
    err = np.abs(y - model.predict(X))
    assert list(r.value) == RATIOS + ["all"]
    for k, ratio in enumerate(RATIOS, start=1):
        m = max(1, k * n // 10)  # whole rows, at least one
        want = np.argsort(-err, kind="stable")[:m]
        got = r.value[ratio]["data_info"]["sample_idx1"]
        assert got == want.tolist()
        assert r.value[ratio]["score"] == pytest.approx(mean_squared_error(y[want], model.predict(X)[want]))
    assert r.value["all"] == pytest.approx(mean_squared_error(y, model.predict(X)))
    assert list(r.table.columns) == ["Worst Ratio", "Sample Size", "MSE"]
    assert r.table["Worst Ratio"].tolist() == RATIOS


def test_worst_cluster_takes_whole_clusters_by_mean_error():
    X, y, model, r = run("worst-cluster", n_clusters=5)
    z = (X - X.mean(0)) / X.std(0)
    lab = KMeans(n_clusters=5, n_init=10, random_state=0).fit_predict(z)
    err = np.abs(y - model.predict(X))
    means = {c: err[lab == c].mean() for c in range(5)}
    ranked = sorted(range(5), key=lambda c: -means[c])
    # the 0.5 part starts with the whole worst cluster, then the next ones
    part = r.value[0.5]["data_info"]["sample_idx1"]
    first = np.flatnonzero(lab == ranked[0])
    assert sorted(part[: len(first)]) == first.tolist()
    taken = [c for c in ranked]
    ranks = [taken.index(lab[i]) for i in part]
    assert ranks == sorted(ranks)


def test_outer_sample_orders_by_standardized_distance():
    X, y, model, r = run("outer-sample")
    z = (X - X.mean(0)) / X.std(0)
    dist = np.sqrt((z ** 2).sum(1))
    info = r.value[0.3]["data_info"]
    assert info["sample_idx1"] == np.argsort(-dist, kind="stable")[:120].tolist()
    assert sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(400))


def test_classification_scores_auc_on_the_worst_part():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(300, 2))
    y = (X[:, 0] + 0.5 * rng.normal(size=300) > 0).astype(int)
    model = LogisticRegression().fit(X, y)
    model.name = "logit"
    r = ResilienceTest(FakeData(X, y, task=CLASSIFICATION), model).run()
    p = model.predict_proba(X)[:, 1]
    worst = np.argsort(-np.abs(y - p), kind="stable")[:150]
    assert r.value[0.5]["data_info"]["sample_idx1"] == worst.tolist()
    assert r.value[0.5]["score"] == pytest.approx(roc_auc_score(y[worst], p[worst]))
    assert r.key == "diagnose_resilience" and r.inputs["metric"] is None


@pytest.mark.parametrize("kw, message", [
    ({"method": "best-sample"}, "method='best-sample' is not a resilience method"),
    ({"method": "worst-cluster", "n_clusters": 0}, "n_clusters must be between 1 and the number of samples"),
    ({"method": "worst-cluster", "n_clusters": 401}, "n_clusters must be between 1 and the number of samples"),
    ({"metric": "AUC"}, "is a classification metric"),
])
def test_refusals_name_the_argument(kw, message):
    X, y = planted()
    with pytest.raises(ValueError, match=message):
        ResilienceTest(FakeData(X, y), IgnoresLast([1.0, 1.0])).run(**kw)


def test_chart_draws_the_metric_against_the_ratio():
    *_, r = run("worst-sample")
    series = r.options["series"]
    assert len(series) == 1
    xs = [pt[0] for pt in series[0]["data"]]
    assert xs == pytest.approx(RATIOS)
    assert r.options["xAxis"][0]["name"] == "Worst Ratio"


# model calls of one run: regression scores the prediction the losses came from; a label metric needs labels
@pytest.mark.parametrize("task, metric, predicts, probas", [
    ("reg", None, 1, 0), ("reg", "MAE", 1, 0), ("cls", "AUC", 0, 2), ("cls", "ACC", 1, 1)])
def test_model_is_asked_once_per_kind_of_output(task, metric, predicts, probas):
    from tests.factsheet.diagnose.fakes import Counting

    rng = np.random.default_rng(4)
    X = rng.normal(size=(200, 2))
    if task == "reg":
        y = X[:, 0] + rng.normal(size=200)
        est, data = LinearRegression().fit(X, y), FakeData(X, y)
    else:
        y = (X[:, 0] > 0).astype(int)
        est, data = LogisticRegression().fit(X, y), FakeData(X, y, task=CLASSIFICATION)

    class Split(Counting):
        def __init__(self, est):
            super().__init__(est, "m")
            self.p = self.q = 0

        def predict(self, X):
            self.p += 1
            return self.est.predict(X)

        def predict_proba(self, X):
            self.q += 1
            return self.est.predict_proba(X)

    m = Split(est)
    ResilienceTest(data, m).run(metric=metric)
    assert (m.p, m.q) == (predicts, probas)


class NanSome:
    """y = x0, predicted exactly, except NaN predictions on the rows given."""

    name = "nan-some"

    def __init__(self, bad):
        self.bad = bad

    def fit(self, X, y):
        return self

    def predict(self, X):
        p = np.asarray(X, dtype=float)[:, 0].copy()
        p[self.bad] = np.nan
        return p


@pytest.mark.parametrize("method", ["worst-sample", "worst-cluster", "outer-sample", "hard-sample"])
def test_missing_features_and_predictions_do_not_break_the_ordering(method):
    rng = np.random.default_rng(9)
    X = rng.normal(size=(120, 3))
    X[5:15, 1] = np.nan
    y = X[:, 0].copy()
    y[:12] += 3.0
    r = ResilienceTest(FakeData(X, y), NanSome([100, 101])).run(method=method, n_clusters=4)
    for ratio in RATIOS:
        info = r.value[ratio]["data_info"]
        assert sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(120))
    if method == "worst-sample":
        # rows whose loss is unknown come last
        order = r.value[0.9]["data_info"]["sample_idx1"] + r.value[0.9]["data_info"]["sample_idx2"]
        assert order[-2:] == [100, 101] and sorted(order[:12]) == list(range(12))

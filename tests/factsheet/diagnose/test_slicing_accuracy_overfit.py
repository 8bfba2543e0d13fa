"""Slicing accuracy and slicing overfit: segment scores against a pandas groupby over the same bins with
scikit-learn's metrics, the weak-segment flags and order, the overfit gap's direction per metric, the rows
the overfit records point at, and refusals."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import (accuracy_score, brier_score_loss, mean_absolute_error, mean_squared_error, r2_score,
                             roc_auc_score)

from lorimet.factsheet.diagnose.slicing_accuracy import SlicingAccuracy
from lorimet.factsheet.diagnose.slicing_overfit import SlicingOverfit
from tests.factsheet.diagnose.fakes import CATEGORICAL, CLASSIFICATION, NUMERICAL, FakeData

METRICS = {"MSE": (mean_squared_error, -1), "MAE": (mean_absolute_error, -1), "R2": (r2_score, 1), "ACC": (accuracy_score, 1),
           "AUC": (roc_auc_score, 1), "Brier": (brier_score_loss, -1)}


class SplitData(FakeData):
    """Train and test are different rows."""

    def __init__(self, Xtr, ytr, Xte, yte, **kw):
        super().__init__(np.vstack([Xtr, Xte]), np.concatenate([ytr, yte]), **kw)
        self.parts = {"train": (np.asarray(Xtr, float), np.asarray(ytr)), "test": (np.asarray(Xte, float), np.asarray(yte))}

    def get_X_y_data(self, dataset="test"):
        if dataset == "main":
            return self.X.copy(), self.y.reshape(-1, 1).copy(), None
        X, y = self.parts[dataset]
        return X.copy(), y.reshape(-1, 1).copy(), None


def data(task, n=900, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    X[:, 2] = rng.integers(0, 4, size=n)
    if task == "reg":
        y = 2 * X[:, 0] + X[:, 1] * X[:, 0] + 0.5 * rng.normal(size=n)
        model = LinearRegression().fit(X, y)
        kw = {}
    else:
        y = (X[:, 0] + X[:, 1] * X[:, 0] + 0.5 * rng.normal(size=n) > 0).astype(int)
        model = LogisticRegression().fit(X, y)
        kw = {"task": CLASSIFICATION}
    model.name = "m"
    return X, y, model, dict(types=[NUMERICAL, NUMERICAL, CATEGORICAL], **kw)


def prediction(model, metric, X):
    return model.predict_proba(X)[:, 1] if metric in ("AUC", "Brier") else model.predict(X)


def groupby_scores(x, edges, y, pred, metric):
    """The oracle: pandas cuts x at the edges (left-closed, the last bin closed) and scores each group."""
    cut_edges = np.array(edges, dtype=float)
    cut_edges[-1] = np.nextafter(cut_edges[-1], np.inf)
    bins = pd.cut(x, cut_edges, right=False, labels=False)
    frame = pd.DataFrame({"bin": bins, "y": y, "p": pred})
    fn = METRICS[metric][0]

    def score(g):   # undefined (one class for AUC): NaN, as the toolkit's scorers give
        try:
            return fn(g["y"], g["p"])
        except ValueError:
            return np.nan
    return frame.groupby("bin").apply(score, include_groups=False).reindex(range(len(edges) - 1))


# ---- accuracy ---------------------------------------------------------------------------------------
@pytest.mark.parametrize("task,metric,method", [
    ("reg", "MSE", "uniform"), ("reg", "MAE", "quantile"), ("reg", "R2", "uniform"),
    ("cls", "ACC", "uniform"), ("cls", "AUC", "quantile"), ("cls", "Brier", "uniform"),
])
def test_accuracy_segments_equal_a_groupby_on_the_bins(task, metric, method):
    X, y, model, kw = data(task)
    ds = FakeData(X, y, **kw)
    r = SlicingAccuracy(ds, model).run("x0", metric=metric, method=method, bins=5)
    x = X[:, 0]
    edges = np.linspace(x.min(), x.max(), 6) if method == "uniform" else np.unique(np.quantile(x, np.linspace(0, 1, 6)))
    expected = groupby_scores(x, edges, y, prediction(model, metric, X), metric)
    got = [rec[metric] for rec in r.value]
    assert got == pytest.approx(list(expected), rel=1e-9, abs=1e-12)
    cut = pd.cut(x, np.r_[edges[:-1], np.nextafter(edges[-1], np.inf)], right=False, labels=False)
    assert [rec["Size"] for rec in r.value] == list(np.bincount(cut, minlength=len(edges) - 1))
    # worst first: ascending for a score, descending for a loss
    sign = METRICS[metric][1]
    assert list(r.table[metric]) == sorted(got, reverse=sign < 0)
    assert r.key == "diagnose_slicing_accuracy" and list(r.table.columns) == ["Feature", "Segment", "Size", metric]


def test_accuracy_of_a_categorical_feature_scores_each_category():
    X, y, model, kw = data("reg")
    r = SlicingAccuracy(FakeData(X, y, **kw), model).run("x2", metric="MAE")
    pred = model.predict(X)
    expected = pd.DataFrame({"c": X[:, 2], "e": np.abs(y - pred)}).groupby("c")["e"].mean()
    assert {rec["Segment"]: rec["MAE"] for rec in r.value} == pytest.approx(expected.to_dict(), rel=1e-9)


@pytest.mark.parametrize("metric,threshold,weak_of", [
    ("MSE", 1.0, lambda s: s >= 1.0),    # a loss: weak at or above
    ("R2", 0.8, lambda s: s <= 0.8),     # a score: weak at or below
])
def test_accuracy_threshold_flags_segments(metric, threshold, weak_of):
    X, y, model, kw = data("reg")
    r = SlicingAccuracy(FakeData(X, y, **kw), model).run("x1", metric=metric, threshold=threshold, bins=6)
    assert [rec["Weakness"] for rec in r.value] == ["Yes" if weak_of(rec[metric]) else "No" for rec in r.value]
    assert {"Yes", "No"} == {rec["Weakness"] for rec in r.value}


def test_accuracy_default_metric_batch_and_two_features():
    X, y, model, kw = data("cls")
    ds = FakeData(X, y, **kw)
    batch = SlicingAccuracy(ds, model).run([["x0"], ["x2"]])
    assert list(batch.table.columns) == ["Feature", "Segment", "Size", "AUC"] and set(batch.options) == {"x0", "x2"}
    scored = batch.table["AUC"].dropna()
    assert list(scored) == sorted(scored) and batch.table["AUC"].isna().sum() == sum(np.isnan(rec["AUC"]) for f in batch.value for rec in f)
    two = SlicingAccuracy(ds, model).run(["x0", "x2"], metric="ACC", bins=3)
    assert sum(rec["Size"] for rec in two.value) == len(y) and "Feature2" in two.table.columns


@pytest.mark.parametrize("kwargs,error,match", [
    ({"features": "x0", "metric": "AUC"}, ValueError, "AUC"),           # a metric of the other task
    ({"features": "nope"}, ValueError, "nope"),
    ({"features": "x0", "metric": 3}, TypeError, "metric"),
    ({"features": "x0", "method": "nope"}, ValueError, "nope"),
])
def test_accuracy_refusals(kwargs, error, match):
    X, y, model, kw = data("reg")
    with pytest.raises(error, match=match):
        SlicingAccuracy(FakeData(X, y, **kw), model).run(**kwargs)


# ---- overfit ----------------------------------------------------------------------------------------
def overfit_data(task, seed=1):
    X, y, model, kw = data(task, n=1200, seed=seed)
    return SplitData(X[:700], y[:700], X[700:], y[700:], **kw), model


@pytest.mark.parametrize("task,metric", [("reg", "MSE"), ("reg", "R2"), ("cls", "ACC"), ("cls", "AUC")])
def test_overfit_gap_is_train_minus_test_oriented_by_the_metric(task, metric):
    ds, model = overfit_data(task)
    r = SlicingOverfit(ds, model).run("x0", metric=metric, bins=4)
    (Xtr, ytr), (Xte, yte) = ds.parts["train"], ds.parts["test"]
    edges = np.linspace(Xtr[:, 0].min(), Xtr[:, 0].max(), 5)   # the bins are found on the training split
    tr = groupby_scores(Xtr[:, 0], edges, ytr, prediction(model, metric, Xtr), metric)
    # test values beyond the training split's outer edges fall in the outer bins
    te = groupby_scores(np.clip(Xte[:, 0], edges[0], edges[-1]), edges, yte, prediction(model, metric, Xte), metric)
    sign = METRICS[metric][1]
    key = metric + " Gap"
    got = [rec[key] for rec in r.value[:4]]
    assert got == pytest.approx(list(sign * (tr - te)), rel=1e-9, abs=1e-12, nan_ok=True)
    # the biggest gap is listed first
    finite = r.table[key].dropna()
    assert list(finite) == sorted(finite, reverse=True)
    assert r.key == "diagnose_slicing_overfit"


def test_overfit_records_point_at_the_test_rows():
    ds, model = overfit_data("reg")
    r = SlicingOverfit(ds, model).run("x2", metric="MAE")
    Xtr, Xte = ds.parts["train"][0], ds.parts["test"][0]
    for rec in r.value:
        c = rec["Segment"]
        assert list(rec["Sample_ID"]) == list(np.flatnonzero(Xte[:, 2] == c))
        assert rec["Sample_Dataset"] == "test"
        assert rec["Size"] == (Xtr[:, 2] == c).sum() + (Xte[:, 2] == c).sum()


def test_overfit_segment_without_test_rows_has_no_gap_and_threshold_flags_large_gaps():
    rng = np.random.default_rng(3)
    Xtr = rng.normal(size=(400, 2))
    Xte = rng.normal(size=(300, 2))
    Xte[:, 0] = np.clip(Xte[:, 0], -0.5, 0.5)          # no test row in the outer bins
    ytr, yte = Xtr[:, 0] * 2, Xte[:, 0] * 2 + rng.normal(size=300)
    model = LinearRegression().fit(Xtr, ytr)
    ds = SplitData(Xtr, ytr, Xte, yte)
    edges = {"x0": [-10.0, -1.0, 1.0, 10.0]}
    r = SlicingOverfit(ds, model).run("x0", metric="MSE", method="precompute", bins=edges, threshold=0.5)
    gaps = [rec["MSE Gap"] for rec in r.value]
    assert np.isnan(gaps[0]) and np.isnan(gaps[2]) and gaps[1] > 0.5
    assert [rec["Weakness"] for rec in r.value] == ["No", "Yes", "No"]
    assert list(r.table.index)[0] == 1


def test_overfit_through_the_suite_on_a_data_set():
    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.data.utils.loading import load_builtin_data
    from lorimet.factsheet.validation_suite import ValidationSuite
    from lorimet.models import LoSKLearnRegressor
    from sklearn.tree import DecisionTreeRegressor

    ds = TabularDataSet(name="homes")
    ds.load_dataframe(load_builtin_data("HomeValues").head(600))
    ds.set_random_split(test_ratio=0.3)
    X, y, _ = ds.get_X_y_data("train")
    m = LoSKLearnRegressor(DecisionTreeRegressor(max_depth=8, random_state=0), name="tree")
    m.fit(X, y)
    ts = ValidationSuite(dataset=ds, model=m)
    over = ts.diagnose_slicing_overfit(features="MedInc", bins=4, metric="MAE")
    acc = ts.diagnose_slicing_accuracy(features="MedInc", bins=4, dataset="train", metric="MAE")
    assert over.key == "diagnose_slicing_overfit" and acc.key == "diagnose_slicing_accuracy"
    # a deep tree fits its training rows: every segment is worse on the test rows
    assert (over.table["MAE Gap"].dropna() > 0).all()
    assert len(acc.value) >= 4 and "options" in dir(over) and over.options["series"]

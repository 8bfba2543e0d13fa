"""Accuracy table of one model and its comparison across models."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, r2_score, roc_auc_score

from lorimet.factsheet.compare.accuracy import CompareAccuracyTable
from lorimet.factsheet.diagnose.accuracy import AccuracyTable
from tests.factsheet.diagnose.fakes import CLASSIFICATION, FakeData, classification, fitted, regression


class Split(FakeData):
    """train = first half, test = second half."""

    def get_X_y_data(self, dataset="test"):
        h = len(self.y) // 2
        s = slice(0, h) if dataset == "train" else slice(h, None)
        return self.X[s], self.y[s], None


def test_regression_scores_and_gap():
    X, y = regression(200)
    m = fitted(LinearRegression(), X[:100], y[:100], "lr")
    r = AccuracyTable(Split(X, y), m).run()
    assert list(r.value) == ["MSE", "MAE", "R2"]
    assert r.value["MSE"]["train"] == pytest.approx(mean_squared_error(y[:100], m.est.predict(X[:100])))
    assert r.value["R2"]["test"] == pytest.approx(r2_score(y[100:], m.est.predict(X[100:])))
    assert r.value["MSE"]["GAP"] == pytest.approx(r.value["MSE"]["test"] - r.value["MSE"]["train"])
    assert list(r.table.index) == ["train", "test", "GAP"] and r.key == "diagnose_accuracy_table"
    assert m.calls == 2  # one prediction per split for all three metrics


def test_classification_defaults_and_chosen_metrics():
    X, y, _ = classification(300)
    m = fitted(LogisticRegression(), X, y, "logit")
    ds = Split(X, y, task=CLASSIFICATION)
    r = AccuracyTable(ds, m).run()
    assert list(r.value) == ["ACC", "AUC", "F1", "LogLoss", "Brier"]
    assert r.value["AUC"]["test"] == pytest.approx(roc_auc_score(y[150:], m.est.predict_proba(X[150:])[:, 1]))
    assert list(AccuracyTable(ds, m).run(metric="F1").value) == ["F1"]
    assert list(AccuracyTable(ds, m).run(metric=("AUC", "ACC")).value) == ["AUC", "ACC"]
    with pytest.raises(ValueError, match="Invalid metric"):
        AccuracyTable(ds, m).run(metric="MSE2")


def test_comparison_merges_models_and_draws_one_chart_per_metric():
    X, y = regression(200)
    a = fitted(LinearRegression(), X[:100], y[:100], "A")
    b = fitted(LinearRegression(fit_intercept=False), X[:100, :1], y[:100], "B")
    b.predict = lambda Z, e=b.est: e.predict(Z[:, :1])
    r = CompareAccuracyTable(Split(X, y), [a, b]).run()
    assert r.key == "compare_accuracy_table" and r.model == ["A", "B"]
    assert r.inputs == {"metric": None, "test_dataset": "test", "train_dataset": "train"}
    assert r.value["B"]["MSE"]["train"] > r.value["A"]["MSE"]["train"]
    assert list(r.options) == ["MSE", "MAE", "R2"]
    chart = r.options["R2"]
    assert [s["name"] for s in chart["series"]] == ["train", "test"]
    assert "Accuracy Comparison" in str(chart["title"])
    assert list(r.table.columns.get_level_values(0).unique()) == ["A", "B"]
    # Each bar is its model's score on its split, for every metric's chart.
    for metric, chart in r.options.items():
        for series in chart["series"]:
            bars = {d["value"][0]: d["value"][1] for d in series["data"]}
            assert bars == {m: pytest.approx(r.value[m][metric][series["name"]]) for m in ("A", "B")}
    one = CompareAccuracyTable(Split(X, y), [a, b]).run(train_dataset="test", test_dataset="test")
    assert [s["name"] for s in one.options["MSE"]["series"]] == ["test"]


@pytest.mark.parametrize("models, exc, text", [([], ValueError, "no model"), (None, TypeError, "")])
def test_comparison_errors(models, exc, text):
    X, y = regression(50)
    with pytest.raises(exc, match=text):
        CompareAccuracyTable(Split(X, y), models).run()


def test_comparison_refuses_models_sharing_a_name():
    X, y = regression(50)
    a = fitted(LinearRegression(), X, y, "same")
    b = fitted(LinearRegression(), X, y, "same")
    with pytest.raises(ValueError, match="same"):
        CompareAccuracyTable(Split(X, y), [a, b]).run()
    assert a.calls == b.calls == 0
    with pytest.raises(TypeError):
        CompareAccuracyTable(Split(X, y), [a]).run(train_dataset=None)

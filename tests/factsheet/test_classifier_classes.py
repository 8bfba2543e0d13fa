"""Classifiers whose output a test cannot read: more than two classes where the test reads the favourable
class's probability (column 1 of predict_proba), and text labels, which cannot be scored against the data
set's numeric target. Every suite method is swept with both: each is refused before any work, naming the
test and the number of classes or the text labels; a test that scores every class keeps working and
equals scikit-learn."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.inspection import permutation_importance
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score, roc_auc_score

from lorimet.dashboard.utils.weakness_slicing import WeaknessSlicing
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.factsheet.diagnose.accuracy import AccuracyTable
from lorimet.factsheet.method_table import METHODS, REQUIRED
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.models.wrappers.sklearn import LoSKLearnClassifier

from .diagnose.fakes import CLASSIFICATION, FakeData

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")

GC = {"g": {"feature": "SEX", "protected": "F", "reference": "M"}}
REQUIRED_VALUE = {"features": "A", "group_config": GC}

# Suite methods that score every class (the model's own score): they keep working with more classes.
EVERY_CLASS = {"explain_shuffle_importance"}
# Tests this version lacks: they raise NotImplementedError naming themselves, whatever the model.
NOT_YET = {"explain_hstatistic", "explain_ale", "compare_slicing_accuracy", "compare_slicing_overfit",
           "compare_slicing_uncertainty", "compare_slicing_stability"}
SWEPT = [e for e in METHODS if e.engine in ("explain", "diagnose", "compare")]
FAVOURABLE = sorted(e.name for e in SWEPT if e.name not in EVERY_CLASS | NOT_YET)


def frame(target, n=300, seed=0):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"A": rng.normal(size=n), "B": rng.normal(size=n), "SEX": rng.choice(["F", "M"], n)})
    df["y"] = target(df.A.to_numpy() + 0.3 * rng.normal(size=n))
    return df


def data_set(name, df):
    ds = TabularDataSet(name=name)
    ds.load_dataframe(df)
    ds.set_protected_features(["SEX"])
    ds.set_random_split(0.3, 0)
    return ds


class Watched:
    """A fitted wrapper that counts every call that predicts or scores."""

    def __init__(self, inner):
        self.inner, self.name, self.calls = inner, inner.name, 0

    @property
    def classes_(self):
        return self.inner.classes_

    def _count(self, method, *args):
        self.calls += 1
        return getattr(self.inner, method)(*args)

    def predict(self, X):
        return self._count("predict", X)

    def predict_proba(self, X):
        return self._count("predict_proba", X)

    def score(self, X, y):
        return self._count("score", X, y)


@pytest.fixture(scope="module")
def world():
    three_ds = data_set("three", frame(lambda v: np.digitize(v, [-0.5, 0.5])))
    X, y, _ = three_ds.get_X_y_data("train")
    three = LoSKLearnClassifier(LogisticRegression().fit(X, y.ravel()), name="three")
    binary_ds = data_set("yn", frame(lambda v: (v > 0).astype(int)))
    Xb, yb, _ = binary_ds.get_X_y_data("train")
    text = LoSKLearnClassifier(LogisticRegression().fit(Xb, np.where(yb.ravel() == 1, "yes", "no")), name="yn")
    return {"three_ds": three_ds, "three": three, "binary_ds": binary_ds, "text": text}


def call(suite_of, method):
    (entry,) = [e for e in METHODS if e.name == method]
    args = {p.name: REQUIRED_VALUE[p.name] for p in entry.params if p.default is REQUIRED}
    watched = Watched(suite_of[1])
    suite = ValidationSuite(dataset=suite_of[0], model=watched, models=[watched])
    return watched, lambda: getattr(suite, method)(**args)


def three_classes(method):
    return (f"{method} tests binary classifiers only: it reads column 1 of predict_proba as the probability of the favourable "
            "class, but model 'three' has 3 classes (classes_ [0, 1, 2]); fit one class against the rest to test it here.")


def text_labels(method):
    return (f"model 'yn': predict(X) returns the labels of its classes_ ['no', 'yes'], which are not numbers; {method} scores "
            "predictions against the data set's target: fit the model on the target as the data set gives it (get_X_y_data).")


def test_every_test_method_is_in_the_sweep():
    assert set(FAVOURABLE) | EVERY_CLASS | NOT_YET == {e.name for e in SWEPT}
    assert EVERY_CLASS | NOT_YET <= {e.name for e in SWEPT}


@pytest.mark.parametrize("method", FAVOURABLE)
def test_more_than_two_classes_are_refused_before_any_work(world, method):
    watched, run = call((world["three_ds"], world["three"]), method)
    with pytest.raises(ValueError, match="^" + re.escape(three_classes(method)) + "$"):
        run()
    assert watched.calls == 0


@pytest.mark.parametrize("method", FAVOURABLE + sorted(EVERY_CLASS))
def test_text_labels_are_refused_before_any_work(world, method):
    watched, run = call((world["binary_ds"], world["text"]), method)
    with pytest.raises(TypeError, match="^" + re.escape(text_labels(method)) + "$"):
        run()
    assert watched.calls == 0


@pytest.mark.parametrize("method", sorted(NOT_YET))
def test_tests_this_version_lacks_say_so_for_any_model(world, method):
    watched, run = call((world["three_ds"], world["three"]), method)
    with pytest.raises(NotImplementedError):
        run()
    assert watched.calls == 0


@pytest.mark.parametrize("make", [
    lambda X, y: LogisticRegression().fit(X, y),
    lambda X, y: RandomForestClassifier(n_estimators=10, max_depth=4, random_state=0).fit(X, y),
], ids=["logistic", "forest"])
def test_permutation_importance_of_three_classes_equals_sklearn(world, make):
    ds = world["three_ds"]
    X, y, _ = ds.get_X_y_data("train")
    est = make(X, y.ravel())
    model = LoSKLearnClassifier(est, name="three")
    r = ValidationSuite(dataset=ds, model=model).explain_shuffle_importance(n_repeats=3, random_state=2)
    Xt, yt, _ = ds.get_X_y_data("test")
    ref = permutation_importance(est, Xt, yt.ravel(), n_repeats=3, random_state=2).importances_mean
    np.testing.assert_allclose(r.value["Importance"], np.clip(ref, 0, np.inf), rtol=1e-12, atol=0)
    assert r.value["Importance"].max() > 0


def test_weakness_slicing_refuses_before_any_work(world):
    binary = Watched(LoSKLearnClassifier(LogisticRegression().fit(*binary_xy(world)), name="binary"))
    three = Watched(world["three"])
    with pytest.raises(ValueError, match="^" + re.escape(three_classes("diagnose_slicing_overfit")) + "$"):
        WeaknessSlicing(world["three_ds"], three).slicing_diagnose(metric="overfit", features=["A"])
    # a compared model is checked as the target is, before the target's bins are found
    with pytest.raises(TypeError, match="^" + re.escape(text_labels("diagnose_slicing_accuracy")) + "$"):
        WeaknessSlicing(world["binary_ds"], binary).slicing_diagnose(compared_models=[Watched(world["text"])], features=["A"])
    assert three.calls == binary.calls == 0


def binary_xy(world):
    X, y, _ = world["binary_ds"].get_X_y_data("train")
    return X, y.ravel()


class Labels:
    """A binary model without classes_ whose predict gives text labels."""

    name = "labels"

    def predict(self, X):
        return np.where(np.asarray(X)[:, 0] > 0, "yes", "no")

    def predict_proba(self, X):
        p = 1 / (1 + np.exp(-np.asarray(X)[:, 0]))
        return np.column_stack([1 - p, p])


@pytest.mark.parametrize("metric", ["ACC", "F1", None])
def test_accuracy_table_names_text_predictions_of_a_model_without_classes(metric):
    X = np.random.default_rng(0).normal(size=(40, 2))
    ds = FakeData(X, (X[:, 0] > 0).astype(int), task=CLASSIFICATION)
    with pytest.raises(TypeError, match=r"^model 'labels': predict\(X\) returned values of dtype <U3, which are not numbers"):
        AccuracyTable(ds, Labels()).run(metric=metric)


def test_binary_and_numeric_classes_still_run(world):
    # bool and object-held numbers are numbers; two classes are what the favourable class needs
    ds = world["binary_ds"]
    X, y = binary_xy(world)
    for as_objects in (False, True):
        est = LogisticRegression().fit(X, y.astype(bool))
        if as_objects:
            est.classes_ = np.array([0, 1], dtype=object)
        r = ValidationSuite(dataset=ds, model=LoSKLearnClassifier(est, name="ok")).diagnose_accuracy_table(metric=["ACC", "AUC"])
        Xt, yt, _ = ds.get_X_y_data("test")
        assert r.value["ACC"]["test"] == accuracy_score(yt.ravel(), est.predict(Xt).astype(float))
        assert r.value["AUC"]["test"] == roc_auc_score(yt.ravel(), est.predict_proba(Xt)[:, 1])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert ValidationSuite(dataset=ds, model=Labels()).diagnose_fairness(group_config=GC).key == "diagnose_fairness"

"""What a model returns is checked where the tests and the toolkit take it: text, a matrix, too few rows,
or probabilities outside [0, 1] give one clear error naming the model and the problem, instead of an
error from deep inside numpy or scikit-learn or a quiet NaN score."""
import numpy as np
import pandas as pd
import pytest

from lorimet.factsheet.diagnose.accuracy import AccuracyTable
from lorimet.factsheet.diagnose.fair_binning import FairBinning
from lorimet.factsheet.diagnose.fairness import FairnessTest
from lorimet.factsheet.diagnose.residual import ResidualAnalysis
from lorimet.factsheet.diagnose.resilience import ResilienceTest
from lorimet.factsheet.diagnose.slicing_accuracy import SlicingAccuracy
from lorimet.factsheet.diagnose.slicing_parity import SlicingParity
from lorimet.factsheet.explain.pdp import PDPExplainer
from lorimet.factsheet.utils import metric_lookup as ml
from lorimet.utils.constants import CLASSIFICATION, REGRESSION

from .fakes import FakeData

N = 40
rng = np.random.default_rng(0)
X = rng.normal(size=(N, 2))
Y_CLS = (X[:, 0] > 0).astype(int)
PROT = pd.DataFrame({"g": np.where(np.arange(N) % 2 == 0, "a", "b")})
GROUPS = {"g": {"feature": "g", "protected": "a", "reference": "b"}}


class Returns:
    """A model whose predict and predict_proba return fixed objects."""

    name = "odd"

    def __init__(self, pred=None, proba=None):
        self.pred, self.proba = pred, proba

    def predict(self, X):
        return self.pred

    def predict_proba(self, X):
        return self.proba


def good_proba(n=N):
    p = np.linspace(0.1, 0.9, n)
    return np.column_stack([1 - p, p])


def three_columns(n=N):
    """Rows that sum to 1 over three columns: a binary model's probabilities with a stray column."""
    p = good_proba(n)
    return np.column_stack([p[:, 0], np.zeros(n), p[:, 1]])


class Listed(Returns):
    """Returns, with the classes the model says it has."""

    def __init__(self, classes, **kw):
        super().__init__(**kw)
        self.classes_ = np.asarray(classes)


def regression_data():
    return FakeData(X, X[:, 0])


def classification_data():
    return FakeData(X, Y_CLS, task=CLASSIFICATION, protected=PROT)


def residuals(model):
    return ResidualAnalysis(regression_data(), model).run("x0")


def fairness(model, metric=None):
    return FairnessTest(classification_data(), model).run(GROUPS, metric=metric)


def binning(model):
    return FairBinning(classification_data(), model).run(GROUPS, binning_features="x0")


def parity_labels(model):
    return SlicingParity(classification_data(), model).run(GROUPS, "x0", metric="PR")


CASES = [
    # (call, exception, message pattern): the pattern names the model, the method and the problem
    (lambda: residuals(Returns(pred=["a"] * N)), TypeError, r"model 'odd': predict\(X\) returned values of dtype <U1, which are not numbers"),
    (lambda: residuals(Returns(pred=np.zeros((N, 3)))), ValueError, r"model 'odd': predict\(X\) returned an array of shape \(40, 3\)"),
    (lambda: residuals(Returns(pred=np.zeros(3))), ValueError, r"model 'odd': predict\(X\) returned 3 values for the 40 rows of X"),
    (lambda: residuals(Returns(pred=[[1, 2], [3]])), TypeError, r"model 'odd': predict\(X\) returned list that is not an array of numbers"),
    (lambda: residuals(Returns(pred=None)), TypeError, r"model 'odd': predict\(X\) returned None"),
    (lambda: residuals(Returns(pred=np.array([object()] * N))), TypeError, r"model 'odd': predict\(X\) returned values that are not numbers"),
    (lambda: fairness(Returns(proba=good_proba() * 2)), ValueError,
     r"model 'odd': predict_proba\(X\) returned values outside \[0, 1\] \(from 0\.2 to 1\.8\)"),
    (lambda: fairness(Returns(proba=good_proba() - 0.5)), ValueError, r"predict_proba\(X\) returned values outside \[0, 1\] \(from -0\.4"),
    (lambda: fairness(Returns(proba=np.full((N, 2), np.nan))), ValueError, r"predict_proba\(X\) returned missing values \(NaN\)"),
    (lambda: fairness(Returns(proba=np.zeros((N, 1)))), ValueError, r"predict_proba\(X\) returned an array of shape \(40, 1\).*one column per class"),
    (lambda: fairness(Returns(proba=np.zeros(N))), ValueError, r"predict_proba\(X\) returned an array of shape \(40,\)"),
    (lambda: fairness(Returns(proba=good_proba(5))), ValueError, r"predict_proba\(X\) returned 5 rows for the 40 rows of X"),
    # a column count other than the number of classes, wherever probabilities are read
    (lambda: AccuracyTable(classification_data(), Returns(pred=Y_CLS, proba=three_columns())).run(), ValueError,
     r"model 'odd': predict_proba\(X\) returned 3 columns of probabilities for a binary model \(no classes_\)"),
    (lambda: PDPExplainer(classification_data(), Returns(pred=Y_CLS, proba=three_columns())).run("x0"), ValueError,
     r"predict_proba\(X\) returned 3 columns of probabilities"),
    (lambda: ResilienceTest(classification_data(), Returns(pred=Y_CLS, proba=three_columns())).run(), ValueError,
     r"predict_proba\(X\) returned 3 columns of probabilities"),
    (lambda: SlicingAccuracy(classification_data(), Returns(pred=Y_CLS, proba=three_columns())).run("x0"), ValueError,
     r"predict_proba\(X\) returned 3 columns of probabilities"),
    (lambda: fairness(Listed([0, 1], proba=three_columns())), ValueError,
     r"model 'odd': predict_proba\(X\) returned 3 columns of probabilities for the 2 classes of its classes_"),
    (lambda: ml.get_predict_func(Listed([0, 1, 2], proba=good_proba()), CLASSIFICATION)(X), ValueError,
     r"returned 2 columns of probabilities for the 3 classes"),
    (lambda: ml.get_predict_func(Returns(proba=three_columns()), CLASSIFICATION)(X), ValueError, r"returned 3 columns of probabilities"),
    # labels of a classifier for the label metrics
    (lambda: fairness(Returns(pred=["yes"] * N, proba=good_proba()), metric="PR"), TypeError, r"model 'odd': predict\(X\) returned values"),
    (lambda: parity_labels(Returns(pred=np.zeros((N, 2)), proba=good_proba())), ValueError, r"model 'odd': predict\(X\) returned an array"),
    (lambda: binning(Returns(proba=good_proba() + 1)), ValueError, r"model 'odd': predict_proba\(X\) returned values outside"),
    # the toolkit's prediction functions
    (lambda: ml.get_predict_func(Returns(proba=good_proba() * 3), CLASSIFICATION)(X), ValueError, r"model 'odd': predict_proba\(X\)"),
    (lambda: ml.get_scorer_funcs(Returns(proba=good_proba(3)), "AUC")[2](X), ValueError, r"returned 3 rows for the 40 rows"),
    (lambda: ml.get_predict_func(Returns(proba=good_proba()), CLASSIFICATION, "decision_function")(X[:4]), ValueError, r"40 rows for the 4"),
    (lambda: ml.get_predict_func(Returns(pred=np.array(["x"] * N)), REGRESSION)(X), TypeError, r"predict\(X\) returned values of dtype"),
]


@pytest.mark.parametrize("call, exc, pattern", CASES)
def test_odd_model_outputs_are_named(call, exc, pattern):
    with pytest.raises(exc, match=pattern):
        call()


def test_model_without_a_name_is_named_by_type():
    class Nameless:
        def predict(self, X):
            return np.zeros(2)

    with pytest.raises(ValueError, match=r"model of type Nameless: predict\(X\) returned 2 values for the 40 rows"):
        ml.get_predict_func(Nameless(), REGRESSION)(X)


@pytest.mark.parametrize("pred", [np.arange(N, dtype=np.float32), np.arange(N).reshape(-1, 1), list(range(N)), pd.Series(np.arange(N)),
                                  np.arange(N).astype(object), np.arange(N) % 2 == 0])
def test_ordinary_outputs_pass_as_numbers(pred):
    # numbers in any container, a column vector read as one value per row: the residuals are y minus them
    r = residuals(Returns(pred=pred))
    expected = X[:, 0] - np.ravel(np.asarray(pred, dtype=float))
    np.testing.assert_allclose(np.asarray(r.table["Residual"], dtype=float), expected, rtol=1e-6)


def test_probabilities_at_the_bounds_and_data_frames_pass():
    p = np.column_stack([np.r_[1.0, 0.0, np.full(N - 2, 0.5)], np.r_[0.0, 1.0, np.full(N - 2, 0.5)]])
    f = ml.get_predict_func(Returns(proba=pd.DataFrame(p)), CLASSIFICATION)
    np.testing.assert_array_equal(f(X), p[:, 1])

"""Wrappers and tuning fronts refuse what they cannot use with one clear error naming the argument, before
any fitting: no wrapped estimator, a class instead of an instance, an unknown or malformed metric."""
import pytest
from sklearn.tree import DecisionTreeRegressor

from lorimet.models import LoSKLearnClassifier, LoSKLearnRegressor
from lorimet.models.tune import ModelTuneGridSweep, ModelTuneRandomProbe

GRID = {"max_depth": [2, 3]}


class Fits:
    def fit(self, X, y):
        return self


def tune(front, cycle, metric):
    model = LoSKLearnRegressor(DecisionTreeRegressor(random_state=0))
    return front(cycle, model).run(GRID, metric=metric, cv=2)


CASES = [
    (lambda c: LoSKLearnRegressor(None), TypeError, r"LoSKLearnRegressor: estimator must be .*; got None"),
    (lambda c: LoSKLearnClassifier(estimator=None, name="m"), TypeError, r"LoSKLearnClassifier: estimator must be .*; got None"),
    (lambda c: LoSKLearnRegressor(DecisionTreeRegressor), TypeError, r"estimator must be .*; got the class DecisionTreeRegressor; pass an instance"),
    (lambda c: LoSKLearnRegressor(Fits()), TypeError, r"estimator must be .*; got a Fits, which has no predict method"),
    (lambda c: tune(ModelTuneGridSweep, c, "RMSLE"), KeyError, r"metric 'RMSLE' is not a known metric; choose from \[.*'MSE'"),
    (lambda c: tune(ModelTuneRandomProbe, c, ["MSE", "mse"]), KeyError, r"metric 'mse' is not a known metric"),
    (lambda c: tune(ModelTuneGridSweep, c, [["MSE"]]), KeyError, r"metric \['MSE'\] is not a known metric"),
    (lambda c: tune(ModelTuneGridSweep, c, 5), TypeError, r"metric must be a metric name, a list or tuple of names, or None; got int"),
    (lambda c: tune(ModelTuneGridSweep, c, []), ValueError, r"metric is an empty list"),
]


@pytest.mark.parametrize("call, exc, pattern", CASES)
def test_refused_with_the_argument_named(cycle, call, exc, pattern):
    with pytest.raises(exc, match=pattern):
        call(cycle)

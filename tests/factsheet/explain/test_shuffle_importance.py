"""Permutation importance: equal to scikit-learn's at the same seed and repeats, sampling and layout."""
import time

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.ensemble import GradientBoostingRegressor, RandomForestClassifier, RandomForestRegressor
from sklearn.inspection import permutation_importance
from sklearn.linear_model import LinearRegression, Ridge

from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer
from tests.factsheet.diagnose.fakes import CLASSIFICATION, FakeData, IgnoresLast, regression


@pytest.mark.parametrize("task", ["regression", "classification"])
@pytest.mark.parametrize("n_repeats, seed", [(1, 0), (4, 7)])
def test_equal_to_sklearn(task, n_repeats, seed):
    X, y = regression(250, seed=1)
    if task == "regression":
        est = RandomForestRegressor(n_estimators=15, random_state=0).fit(X, y)
        ds = FakeData(X, y)
    else:
        y = (y > 0).astype(int)
        est = RandomForestClassifier(n_estimators=15, random_state=0).fit(X, y)
        ds = FakeData(X, y, task=CLASSIFICATION)
    est.name = "rf"
    r = ShuffleImportanceExplainer(ds, est).run(n_repeats=n_repeats, random_state=seed)
    ref = permutation_importance(est, X, y, n_repeats=n_repeats, random_state=seed).importances_mean
    np.testing.assert_array_equal(r.value["Importance"], np.clip(ref, 0, np.inf))


def test_ignored_feature_has_zero_importance_and_layout():
    X, y = regression(200)
    r = ShuffleImportanceExplainer(FakeData(X, y), IgnoresLast([2.0, 1.0])).run(n_repeats=3)
    imp = r.value["Importance"]
    assert imp[2] == 0.0 and imp[0] > imp[1] > 0
    assert list(r.value["Name"]) == ["x0", "x1", "x2"] and list(r.table.columns) == ["Name", "Importance"]
    assert r.inputs == {"dataset": "test", "n_repeats": 3, "random_state": 0, "sample_size": 5000}
    assert r.key == "explain_shuffle_importance" and r.model == "ignores-last"
    assert "Permutation Feature Importance" in str(r.options["title"])
    # the chart runs from the least to the most important feature
    assert r.options["yAxis"][0]["data"] == ["x2", "x1", "x0"]


def test_negative_means_are_zero():
    X, y = regression(200)

    class Anti(IgnoresLast):
        def score(self, X, y):  # shuffling x0 makes this score better
            return -abs(np.corrcoef(X[:, 0], y)[0, 1])

    assert ShuffleImportanceExplainer(FakeData(X, y), Anti([2.0, 1.0])).run(n_repeats=2).value["Importance"][0] == 0.0


def test_large_splits_are_sampled_with_the_global_generator():
    X, y = regression(300)
    seen = []

    class Spy(IgnoresLast):
        def score(self, X, y):
            seen.append(len(y))
            return super().score(X, y)

    t = ShuffleImportanceExplainer(FakeData(X, y), Spy([2.0, 1.0]))
    np.random.seed(3)
    a = t.run(sample_size=120, n_repeats=2).value["Importance"]
    np.random.seed(3)
    b = t.run(sample_size=120, n_repeats=2).value["Importance"]
    np.testing.assert_array_equal(a, b)
    assert set(seen) == {120}
    np.random.seed(3)
    rows = np.random.choice(np.arange(300), 120, replace=False)
    ref = permutation_importance(Spy([2.0, 1.0]), X[rows], y[rows], n_repeats=2, random_state=0).importances_mean
    np.testing.assert_array_equal(a, np.clip(ref, 0, None))


def test_argument_types_and_routine_errors():
    X, y = regression(50)
    t = ShuffleImportanceExplainer(FakeData(X, y), IgnoresLast([1.0, 1.0]))
    for kw in ({"dataset": None}, {"sample_size": None}, {"sample_size": True}):
        with pytest.raises(TypeError):
            t.run(**kw)
    with pytest.raises(ValueError):  # scikit-learn refuses it
        t.run(n_repeats=0)
    with pytest.raises(TypeError):
        t.run("test", 1, 1, 0, 5)


_ONE_THREAD = """
import numpy as np, sys
from sklearn.ensemble import RandomForestRegressor
sys.path.insert(0, {root!r})
from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer
from tests.factsheet.diagnose.fakes import FakeData, regression
X, y = regression(300, seed=3)
X = np.c_[X, X[:, :2] * 2, X[:, 1:] - 1]
est = RandomForestRegressor(n_estimators=10, random_state=0).fit(X, y)
est.name = "rf"
np.save({out!r}, ShuffleImportanceExplainer(FakeData(X, y), est).run(n_repeats=3, random_state=2).value["Importance"])
"""


@pytest.mark.parametrize("threads", ["1", "3", "8"])
def test_features_scored_on_threads_equal_sklearn_and_one_thread(threads, tmp_path):
    import os
    import subprocess
    import sys
    from pathlib import Path

    from tests.factsheet.diagnose.fakes import FakeData

    out = tmp_path / "imp.npy"
    root = str(Path(__file__).resolve().parents[3])
    env = dict(os.environ, LORIMET_NUM_THREADS=threads)
    subprocess.run([sys.executable, "-c", _ONE_THREAD.format(root=root, out=str(out))], check=True, env=env, cwd=root)
    X, y = regression(300, seed=3)
    X = np.c_[X, X[:, :2] * 2, X[:, 1:] - 1]
    est = RandomForestRegressor(n_estimators=10, random_state=0).fit(X, y)
    ref = permutation_importance(est, X, y, n_repeats=3, random_state=2, n_jobs=2).importances_mean
    np.testing.assert_array_equal(np.load(out), np.clip(ref, 0, np.inf))
    est.name = "rf"
    np.testing.assert_array_equal(ShuffleImportanceExplainer(FakeData(X, y), est).run(n_repeats=3, random_state=2).value["Importance"],
                                  np.load(out))


class _FailsOnThirdFeature:
    name = "fails"

    def __init__(self):
        self.calls = 0

    def fit(self, X, y):
        return self

    def predict(self, X):
        return X[:, 0]

    def score(self, X, y):
        time.sleep(0.003)  # a call this long is made on several threads
        self.calls += 1
        if self.calls > 4:
            raise ArithmeticError("score failed")
        return 0.5


def test_a_score_failing_on_a_helper_thread_fails_the_run(monkeypatch):
    monkeypatch.setenv("LORIMET_NUM_THREADS", "3")
    X, y = regression(100)
    X = np.c_[X, X, X]
    with pytest.raises(ArithmeticError, match="score failed"):
        ShuffleImportanceExplainer(FakeData(X, y), _FailsOnThirdFeature()).run(n_repeats=2)


class _ShiftedForest(RandomForestRegressor):
    # A forest whose own predict differs from its trees' mean: its score must be the one used.
    def predict(self, X):
        return super().predict(X) + X[:, 0]


def _forest_case(kind):
    from sklearn.ensemble import ExtraTreesClassifier, ExtraTreesRegressor

    X, y = regression(300, seed=5)
    X[:, 1] = np.round(X[:, 1], 1)  # ties at the thresholds
    labels = np.array(["low", "mid", "high"])[(y > -0.5).astype(int) + (y > 0.5)]
    task = "Regression"
    if kind == "extra-regressor":
        est = ExtraTreesRegressor(n_estimators=8, random_state=0).fit(X, y)
    elif kind == "extra-classifier-text":
        est, y, task = ExtraTreesClassifier(n_estimators=8, random_state=0).fit(X, labels), labels, CLASSIFICATION
    elif kind == "forest-classifier-three":
        est, y, task = RandomForestClassifier(n_estimators=8, max_depth=5, random_state=0).fit(X, labels), labels, CLASSIFICATION
    elif kind == "wide-70-features":
        X = np.c_[X, np.random.default_rng(0).normal(size=(len(y), 67))]
        est = RandomForestRegressor(n_estimators=6, random_state=0).fit(X, y)
    elif kind == "missing-cells":
        X[::7, 0] = np.nan
        est = RandomForestRegressor(n_estimators=6, random_state=0).fit(X, y)
    elif kind == "own-predict":
        est = _ShiftedForest(n_estimators=6, random_state=0).fit(X, y)
    return X, y, est, task


@pytest.mark.parametrize("threads", ["1", "4"])
@pytest.mark.parametrize("kind", ["extra-regressor", "extra-classifier-text", "forest-classifier-three", "wide-70-features",
                                  "missing-cells", "own-predict"])
def test_forests_equal_sklearn_whichever_road_scores_them(kind, threads, monkeypatch):
    # Plain forests are walked natively; missing cells or an own predict use the model's score.
    monkeypatch.setenv("LORIMET_NUM_THREADS", threads)
    X, y, est, task = _forest_case(kind)
    est.name = "forest"
    r = ShuffleImportanceExplainer(FakeData(X, y, task=task), est).run(n_repeats=3, random_state=4)
    ref = permutation_importance(est, X, y, n_repeats=3, random_state=4).importances_mean
    np.testing.assert_array_equal(r.value["Importance"], np.clip(ref, 0, np.inf))


def test_values_beyond_float32_are_refused_as_the_forest_refuses_them():
    X, y = regression(120, seed=2)
    est = RandomForestRegressor(n_estimators=4, random_state=0).fit(X, y)
    est.name = "forest"
    X[3, 1] = 1e300
    with pytest.raises(ValueError, match="too large"):
        permutation_importance(est, X, y, n_repeats=2, random_state=0)
    with pytest.raises(ValueError, match="too large"):
        ShuffleImportanceExplainer(FakeData(X, y), est).run(n_repeats=2)


# Regressors scored by scikit-learn's own RegressorMixin.score: their predict makes every prediction and the
# R^2 is taken natively, with r2_score itself called once (for the baseline) when the native figure is the same.
class _Shaped(RegressorMixin, BaseEstimator):
    """Predicts X @ coef (plus an offset) in the dtype and shape asked, optionally after a pause."""

    def __init__(self, coef=None, dtype="float64", column=False, as_list=False, pause=0.0, nan_when_moved=False):
        self.coef, self.dtype, self.column, self.as_list, self.pause, self.nan_when_moved = coef, dtype, column, as_list, pause, nan_when_moved

    def fit(self, X, y):
        self.first_ = None
        return self

    def predict(self, X):
        if self.pause:
            time.sleep(self.pause)
        out = (X @ np.asarray(self.coef, dtype=float) + 0.25).astype(self.dtype)
        if self.nan_when_moved:
            if self.first_ is None:
                self.first_ = X[0].copy()
            elif not np.array_equal(X[0], self.first_):
                out[0] = np.nan
        if self.column:
            out = out.reshape(-1, 1)
        return list(out) if self.as_list else out


def _r2_calls(monkeypatch):
    import sklearn.metrics

    calls = []
    own = sklearn.metrics.r2_score

    def counted(*a, **k):
        calls.append(1)
        return own(*a, **k)

    monkeypatch.setattr(sklearn.metrics, "r2_score", counted)
    return calls


def _regression_case(kind, n):
    X, y = regression(n, seed=6)
    coef = [1.5, -0.5, 0.0]
    if kind == "linear":
        return X, y, LinearRegression().fit(X, y)
    if kind == "ridge-int-target":
        y = np.round(3 * y).astype(np.int64)
        return X, y, Ridge().fit(X, y)
    if kind == "boosting":
        return X, y, GradientBoostingRegressor(n_estimators=10, max_depth=2, random_state=0).fit(X, y)
    if kind == "constant-target":
        return X, np.full(n, 2.5), LinearRegression().fit(X, np.full(n, 2.5))
    if kind == "exact-fit":  # the baseline's error sum is zero
        return X, X @ np.asarray(coef) + 0.25, _Shaped(coef).fit(X, y)
    if kind == "float32-predictions":
        return X, y, _Shaped(coef, dtype="float32").fit(X, y)
    if kind == "column-predictions":
        return X, y, _Shaped(coef, column=True).fit(X, y)
    if kind == "slow-predict-on-threads":
        return X, y, _Shaped(coef, pause=0.003).fit(X, y)
    raise AssertionError(kind)


@pytest.mark.parametrize("kind, n", [("linear", n) for n in (2, 7, 8, 9, 16, 127, 128, 129, 136, 257, 1031, 4099, 8193, 20011)]
                         + [(k, 300) for k in ("ridge-int-target", "boosting", "constant-target", "exact-fit", "float32-predictions",
                                               "column-predictions", "slow-predict-on-threads")])
def test_regressors_scored_natively_equal_sklearn(kind, n, monkeypatch):
    monkeypatch.setenv("LORIMET_NUM_THREADS", "4")
    X, y, est = _regression_case(kind, n)
    est.name = kind
    calls = _r2_calls(monkeypatch)
    # every row scored (beyond 8192 numpy sums in buffers of 8192 values)
    r = ShuffleImportanceExplainer(FakeData(X, y), est).run(n_repeats=3, random_state=5, sample_size=max(n, 5000))
    assert len(calls) == 1  # the native R^2 agreed with r2_score's bits at the baseline
    ref = permutation_importance(est, X, y, n_repeats=3, random_state=5).importances_mean
    np.testing.assert_array_equal(r.value["Importance"], np.clip(ref, 0, np.inf))


def test_predictions_the_native_r2_does_not_take_go_to_r2_score(monkeypatch):
    X, y = regression(200, seed=2)
    # a list of predictions, and a model whose score is set on the instance, are scored by scikit-learn's code
    listed = _Shaped([1.0, 2.0, 0.0], as_list=True).fit(X, y)
    own = _Shaped([1.0, 2.0, 0.0]).fit(X, y)
    own.score = lambda X, y: -float(np.mean((own.predict(X) - y) ** 2))
    for est in (listed, own):
        est.name = "odd"
        r = ShuffleImportanceExplainer(FakeData(X, y), est).run(n_repeats=2, random_state=1)
        ref = permutation_importance(est, X, y, n_repeats=2, random_state=1).importances_mean
        np.testing.assert_array_equal(r.value["Importance"], np.clip(ref, 0, np.inf))
    # missing values in a permuted prediction are refused as r2_score refuses them
    moved = _Shaped([1.0, 2.0, 0.0], nan_when_moved=True).fit(X, y)
    moved.name = "nan"
    with pytest.raises(ValueError, match="NaN"):
        ShuffleImportanceExplainer(FakeData(X, y), moved).run(n_repeats=2)
    with pytest.raises(ValueError, match="NaN"):
        permutation_importance(moved.fit(X, y), X, y, n_repeats=2, random_state=0)


_HOSTILE_REGRESSORS = r"""
import numpy as np, sys, time
sys.path.insert(0, {root!r})
from sklearn.base import BaseEstimator, RegressorMixin
from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer
from tests.factsheet.diagnose.fakes import FakeData, regression

def shrink(X):  # frees the rows it was given
    X.resize((1, 1), refcheck=False)
    return np.zeros(1)

def late_shrink(X, seen=[]):  # long calls, so on several threads; the permuted rows are freed
    seen.append(1)
    time.sleep(0.003)
    return X[:, 0].copy() if len(seen) == 1 else shrink(X)

class Bad(RegressorMixin, BaseEstimator):
    def __init__(self, out=None): self.out = out
    def fit(self, X, y):
        self.fitted_ = True
        return self
    def predict(self, X): return self.out(X) if callable(self.out) else self.out

X, y = regression(40, seed=1)
errors = set()
outs = [np.full(40, np.nan), np.zeros(3), np.zeros((40, 5)), "text", None, np.zeros((0,)), np.full((40, 2), np.inf),
        shrink, lambda X: np.zeros(len(X) + 1), lambda X: np.zeros((len(X), 1), dtype=np.float16),
        lambda X: np.zeros(len(X), dtype=complex), lambda X: np.zeros((len(X), 2))[:, ::2], lambda X: np.asmatrix(X[:, :1]),
        late_shrink]
for out in outs:
    for target in (y, np.round(y).astype(np.uint8), np.full(40, np.inf), y.astype(object)):
        m = Bad(out).fit(X, target); m.name = "bad"
        try:
            ShuffleImportanceExplainer(FakeData(X, target), m).run(n_repeats=2)
        except Exception as e:
            errors.add(type(e).__name__)
print(sorted(errors))
print("ok")
"""


def test_odd_regressor_outputs_do_not_crash():
    import subprocess
    import sys
    from pathlib import Path

    root = str(Path(__file__).resolve().parents[3])
    out = subprocess.run([sys.executable, "-c", _HOSTILE_REGRESSORS.format(root=root)], capture_output=True, text=True, timeout=300, cwd=root)
    assert out.returncode == 0 and out.stdout.strip().endswith("ok"), out.stderr[-3000:]

"""Permutation importance: equal to scikit-learn's at the same seed and repeats, sampling and layout."""
import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.inspection import permutation_importance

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
        self.calls += 1
        if self.calls > 4:
            raise ArithmeticError("score failed")
        return 0.5


def test_a_score_failing_on_a_helper_thread_fails_the_run():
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

"""Robustness test: perturbation methods, score table, worst-sample ranking and argument checks."""
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from lorimet.factsheet.diagnose.robustness import RobustnessTest
from tests.factsheet.diagnose.fakes import (CATEGORICAL, CLASSIFICATION, NUMERICAL, Counting, FakeData, IgnoresLast,
                                            fitted, regression)


@pytest.fixture
def reg():
    X, y = regression()
    return FakeData(X, y), fitted(LinearRegression(), X, y, "lr")


# ---- the single-feature methods against the plain numpy form of each algorithm ------------------
def ref_quantile(X, f, level, seed):
    X = X.copy()
    n = X.shape[0]
    rng = np.random.default_rng(seed)
    sorted_x = np.sort(X[:, f])
    sh = np.arange(n)
    rng.shuffle(sh)
    order = np.argsort(X[sh, f])
    q = np.zeros(n)
    q[order] = np.arange(n) / n
    qn = np.clip(q + level * rng.uniform(-0.5, 0.5, size=(n,)), q.min(), q.max())
    X[sh, f] = sorted_x[np.round(qn * n, 0).astype(int)]
    return X


def ref_categorical(X, f, level, seed):
    X = X.copy()
    rng = np.random.default_rng(seed)
    p = 1.0 if 1.0 < level else level
    idx = np.where(rng.choice(2, X.shape[0], replace=True, p=[1 - p, p]) == 1)[0]
    X[idx, f] = rng.choice(X[:, f], len(idx), replace=True)
    return X


@pytest.mark.parametrize("level", [0.0, 0.1, 0.7, 3.0])
def test_single_feature_methods_follow_their_algorithms(level):
    rng = np.random.default_rng(5)
    X = rng.normal(size=(400, 3))
    X[:, 1] = np.round(X[:, 1])  # ties
    X[:, 2] = rng.integers(0, 4, size=400)
    X[7, 0] = np.nan
    for f in (0, 1):
        got = RobustnessTest._perturb_quantile(X.copy(), f, level, 3)
        np.testing.assert_array_equal(got, ref_quantile(X, f, level, 3))
    np.testing.assert_array_equal(RobustnessTest._perturb_categorical(X.copy(), 2, level, 4), ref_categorical(X, 2, level, 4))
    exp = X.copy()
    exp[:, [0]] += np.random.default_rng(2).normal(0, level * np.nanstd(X[:, 0], ddof=1), size=(400, 1))
    np.testing.assert_array_equal(RobustnessTest._perturb_normal(X.copy(), 0, level, 2), exp)


def test_quantile_moves_values_only_among_the_columns_own_and_within_the_rank_window():
    X = np.random.default_rng(0).normal(size=(1000, 1))
    Y = RobustnessTest._perturb_quantile(X.copy(), 0, 0.1, 0)
    assert set(Y[:, 0]) <= set(X[:, 0])
    ranks = np.argsort(np.argsort(X[:, 0]))
    moved = np.searchsorted(np.sort(X[:, 0]), Y[:, 0]) - ranks
    assert np.abs(moved).max() <= 50


def test_methods_change_the_given_array_in_place_and_noise_zero_changes_nothing():
    X = np.random.default_rng(1).normal(size=(50, 2))
    for meth in (RobustnessTest._perturb_normal, RobustnessTest._perturb_quantile, RobustnessTest._perturb_categorical):
        Z = X.copy()
        assert meth(Z, 1, 0.0, 0) is Z
        np.testing.assert_array_equal(Z, X)


def test_perturb_copies_gives_each_normal_feature_its_own_noise_and_keeps_constant_columns(reg):
    X = np.random.default_rng(2).normal(size=(200, 3))
    X[:, 2] = 4.0
    t = RobustnessTest(FakeData(X, X[:, 0]), reg[1])
    before = X.copy()
    out = t._perturb(X, ["x0", "x1", "x2"], "normal", 0.5, 7)
    np.testing.assert_array_equal(X, before)
    d0 = (out[:, 0] - X[:, 0]) / np.std(X[:, 0], ddof=1)
    d1 = (out[:, 1] - X[:, 1]) / np.std(X[:, 1], ddof=1)
    assert not np.allclose(d0, d1)  # one shared draw would make these equal
    assert abs(np.corrcoef(d0, d1)[0, 1]) < 0.3
    np.testing.assert_array_equal(out[:, 2], 4.0)
    np.testing.assert_array_equal(t._perturb(X, [], "normal", 0.5), X)


@pytest.mark.parametrize("seed, level, n", [(7, 0.5, 200), (0, 0.1, 70_000)])
def test_normal_noise_of_all_features_is_numpys_stream(reg, seed, level, n):
    # Feature j's noise is numpy's normal stream of a generator seeded by (seed, spawn_key=(j,)), in
    # standard deviations of the column; the larger case draws the columns on several threads.
    X = np.random.default_rng(3).normal(size=(n, 3))
    X[5, 1] = np.nan
    t = RobustnessTest(FakeData(X, X[:, 0]), reg[1])
    out = t._perturb(X, ["x0", "x1", "x2"], "normal", level, seed)
    want = X.copy()
    for j in range(3):
        rng = np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(j,)))
        want[:, j] += rng.normal(0, level * np.nanstd(X[:, j], ddof=1), size=n)
    np.testing.assert_array_equal(out, want)


def test_categorical_features_are_redrawn_and_other_types_untouched():
    X = np.c_[np.arange(100.0) % 3, np.arange(100.0)]
    t = RobustnessTest(FakeData(X, X[:, 0], types=[CATEGORICAL, "other"]), None)
    out = t._perturb(X, ["x0", "x1"], "quantile", 5.0, 1)
    np.testing.assert_array_equal(out, ref_categorical(X, 0, 5.0, 1))


# ---- run --------------------------------------------------------------------------------------------
def test_defaults_on_regression(reg):
    ds, m = reg
    r = RobustnessTest(ds, m).run()
    assert r.key == "diagnose_robustness" and r.data == "fake" and r.model == "lr"
    assert r.inputs == {"dataset": "test", "metric": None, "n_repeats": 10, "noise_levels": 0.1, "perturb_features": None,
                        "perturb_method": "normal", "random_state": 0, "threshold": 0.1}
    assert list(r.value) == [0.1, "data_info"]
    assert list(r.value[0.1]) == [f"Pred {i}" for i in range(10)]
    assert list(r.table.columns) == [0.0, 0.1] and r.table.shape == (10, 2)
    assert r.table.index.name == "Repeats" and r.table.columns.name == "Noise Level"
    base = np.mean((ds.y - m.est.predict(ds.X)) ** 2)
    assert np.allclose(r.table[0.0], base)
    assert "Perturbed Model Performance" in str(r.options["title"]) and r.options["yAxis"][0]["name"] == "MSE"
    assert m.calls == 11


def test_levels_int_repeated_and_zero(reg):
    ds, m = reg
    r = RobustnessTest(ds, m).run(noise_levels=1, n_repeats=2)
    assert list(r.value) == [1, "data_info"] and list(r.table.columns) == [0.0, 1.0]
    r = RobustnessTest(ds, m).run(noise_levels=[0.0, 0.2, 0.2], n_repeats=3, perturb_method="quantile")
    assert list(r.table.columns) == [0.0, 0.0, 0.2, 0.2] and list(r.value) == [0.0, 0.2, "data_info"]
    base = m.est.predict(ds.X)
    for col in r.value[0.0].values():
        np.testing.assert_array_equal(col, base)
    # ranking by the first level (0.0: every gap is 0) keeps numpy's argsort order reversed
    order = np.argsort(np.zeros(len(base)))[::-1]
    assert r.value["data_info"]["sample_idx1"] == order[:int(0.1 * len(base))].tolist()


@pytest.mark.parametrize("threshold, n_worst", [(0.0, 0), (1.0, 300), (0.1, 30), (0.555, 166)])
def test_worst_samples_are_the_largest_mean_changes(reg, threshold, n_worst):
    ds, m = reg
    r = RobustnessTest(ds, m).run(threshold=threshold, n_repeats=3, noise_levels=[0.3, 0.1])
    info = r.value["data_info"]
    assert len(info["sample_idx1"]) == n_worst and info["dataset1"] == info["dataset2"] == "test"
    allidx = info["sample_idx1"] + info["sample_idx2"]
    assert sorted(allidx) == list(range(300))
    P = np.array([r.value[0.3][f"Pred {i}"] for i in range(3)]).T
    gaps = np.abs(P - m.est.predict(ds.X)[:, None]).mean(axis=1)
    assert np.all(np.diff(gaps[allidx]) <= 1e-12)


def test_ignored_feature_never_moves_the_predictions():
    X = np.random.default_rng(3).normal(size=(200, 3))
    y = X[:, 0] - X[:, 1]
    m = IgnoresLast([1.0, -1.0])
    for method in ("normal", "quantile"):
        r = RobustnessTest(FakeData(X, y), m).run(perturb_features="x2", perturb_method=method, noise_levels=[0.5, 2.0])
        assert np.all(r.table.to_numpy() < 1e-25)
        assert r.inputs["perturb_features"] == "x2"


def test_classification_default_metric_and_reproducibility():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(300, 2))
    y = (X[:, 0] > 0).astype(int)
    m = fitted(LogisticRegression(), X, y, "logit")
    t = RobustnessTest(FakeData(X, y, task=CLASSIFICATION), m)
    a, b, c = t.run(n_repeats=2), t.run(n_repeats=2), t.run(n_repeats=2, random_state=1)
    same = lambda o: {k: v for k, v in o.items() if k != "chart_id"}
    assert a.table.equals(b.table) and a.value == b.value and same(a.options) == same(b.options)
    assert a.value[0.1] != c.value[0.1]
    assert a.inputs["metric"] is None and a.options["yAxis"][0]["name"] == "AUC"


@pytest.mark.parametrize("kw, exc", [
    ({"perturb_method": "uniform"}, ValueError), ({"n_repeats": 0}, ValueError), ({"noise_levels": []}, ValueError),
    ({"perturb_features": ["nope"]}, ValueError), ({"metric": "XYZ"}, ValueError),
    ({"dataset": 1}, TypeError), ({"n_repeats": True}, TypeError), ({"random_state": np.int64(0)}, TypeError),
    ({"threshold": "x"}, TypeError), ({"noise_levels": {0.1}}, TypeError), ({"metric": 3}, TypeError),
])
def test_bad_arguments_fail_before_any_prediction(reg, kw, exc):
    ds, m = reg
    with pytest.raises(exc):
        RobustnessTest(ds, m).run(**kw)
    assert m.calls == 0


def test_argument_count():
    with pytest.raises(TypeError):
        RobustnessTest(None, None).run("test", None, 1, None, "normal", 0.1, 0.1, 0, 9)
    with pytest.raises(TypeError):
        RobustnessTest(None)


def test_hostile_inputs_do_not_crash_the_interpreter():
    code = """
import numpy as np
from lorimet.factsheet.diagnose.robustness import RobustnessTest as R
X = np.random.default_rng(0).normal(size=(20, 3))
for args in [(X, 7, 0.1, 0), (X, -1, 0.1, 0), (X[:, :1].T, 0, 0.1, 0), (X.astype(np.float32), 0, 0.1, 0),
             (np.asfortranarray(X), 1, 0.1, 0), (X[::2], 2, float("nan"), 0), (X[::2], 2, float("inf"), 0),
             (np.zeros((0, 2)), 0, 0.1, 0), (X.copy(), "a", 0.1, 0)]:
    for f in (R._perturb_normal, R._perturb_quantile, R._perturb_categorical):
        try:
            f(args[0].copy(), *args[1:])
        except Exception:
            pass
ro = X.copy(); ro.setflags(write=False)
for f in (R._perturb_normal, R._perturb_quantile):
    try:
        f(ro, 0, 0.1, 0)
    except Exception:
        pass
print("ok")
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0 and out.stdout.strip() == "ok", out.stderr


# ---- the copies made while the model predicts ---------------------------------------------------
class Recording:
    """Predicts like the wrapped model and keeps a copy of every input it was given."""

    name = "rec"

    def __init__(self, est, hook=None):
        self.est, self.hook, self.seen = est, hook, []

    def predict(self, X):
        self.seen.append(np.array(X, copy=True))
        if self.hook:
            self.hook(X, len(self.seen))
        return self.est.predict(np.nan_to_num(X))


class OwnRepeats(RobustnessTest):
    def _repeat_perturb_pred(self, **kw):
        return super()._repeat_perturb_pred(**kw)


@pytest.mark.parametrize("cls", [RobustnessTest, OwnRepeats])
@pytest.mark.parametrize("levels", [[0.1, 0.4], [0.3]])
def test_run_predicts_on_the_same_copies_as_perturb_makes_one_by_one(cls, levels):
    rng = np.random.default_rng(4)
    X = rng.normal(size=(3000, 4))
    X[11, 2] = np.nan
    X[:, 3] = np.round(X[:, 3])
    y = X[:, 0] + X[:, 1]
    m = Recording(LinearRegression().fit(np.nan_to_num(X), y))
    t = cls(FakeData(X, y, types=[NUMERICAL, NUMERICAL, NUMERICAL, CATEGORICAL]), m)
    r = t.run(noise_levels=levels, n_repeats=3, random_state=5)
    feats = ["x0", "x1", "x2", "x3"]
    want = [X] + [t._perturb(X, feats, "normal", lvl, 5 + i) for lvl in levels for i in range(3)]
    assert len(m.seen) == len(want)
    for got, exp in zip(m.seen, want):
        np.testing.assert_array_equal(got, exp)
    for k, lvl in enumerate(levels):
        for i in range(3):
            np.testing.assert_array_equal(r.value[lvl][f"Pred {i}"], m.est.predict(np.nan_to_num(want[1 + 3 * k + i])))


def test_a_model_that_changes_its_input_or_fails_midway():
    X = np.random.default_rng(6).normal(size=(2000, 3))
    y = X[:, 0]
    est = LinearRegression().fit(X, y)
    # the copies come from X as it was when the run began, whatever the model writes into X meanwhile
    data = FakeData(X.copy(), y)
    data.get_X_y_data = lambda dataset="test": (data.X, y, None)
    m = Recording(est, hook=lambda Z, k: data.X.__setitem__((slice(None), 0), 100.0 * k))
    RobustnessTest(data, m).run(noise_levels=[0.2], n_repeats=3)
    ref = Recording(est)
    RobustnessTest(FakeData(X, y), ref).run(noise_levels=[0.2], n_repeats=3)
    for a, b in zip(m.seen[1:], ref.seen[1:]):
        np.testing.assert_array_equal(a, b)

    def boom(Z, k):
        if k == 3:
            raise KeyError("model failed")

    with pytest.raises(KeyError, match="model failed"):
        RobustnessTest(FakeData(X, y), Recording(est, hook=boom)).run(noise_levels=[0.1, 0.2], n_repeats=4)
    with pytest.raises(ValueError):  # numpy's error for a negative scale, after the first level's predictions
        RobustnessTest(FakeData(X, y), Recording(est)).run(noise_levels=[0.1, -1.0], n_repeats=2)


def test_a_model_that_resizes_or_retypes_its_input_does_not_crash_the_interpreter():
    code = """
import numpy as np
from lorimet.factsheet.diagnose.robustness import RobustnessTest
from tests.factsheet.diagnose.fakes import FakeData
X = np.random.default_rng(0).normal(size=(5000, 3))
for act in ("resize", "retype", "shrink"):
    data = FakeData(X.copy(), X[:, 0])
    data.get_X_y_data = lambda dataset="test": (data.X, X[:, 0], None)
    class M:
        name = "m"
        def predict(self, Z):
            if act == "resize":
                data.X.resize((7, 3), refcheck=False)
            elif act == "retype":
                data.X.dtype = np.int64
            else:
                data.X = data.X[:10]
            return np.asarray(Z, dtype=float)[:, 0]
    try:
        RobustnessTest(data, M()).run(noise_levels=[0.1, 0.2], n_repeats=3)
    except Exception:
        pass
print("ok")
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd=Path(__file__).parents[3])
    assert out.returncode == 0 and out.stdout.strip() == "ok", out.stderr


@pytest.mark.parametrize("reps, exc, text", [("3", TypeError, "Argument 'n_repeats'"), (2**70, OverflowError, "n_repeats"),
                                             (2.0, TypeError, "Argument 'n_repeats'")])
def test_repeat_method_names_a_bad_repeat_count(reg, reps, exc, text):
    ds, m = reg
    with pytest.raises(exc, match=text):
        RobustnessTest(ds, m)._repeat_perturb_pred(ds.X, m.predict, reps, ["x0"], "normal", 0.1, 0)


def test_repeat_method_takes_numpy_integers(reg):
    ds, m = reg
    t = RobustnessTest(ds, m)
    a = t._repeat_perturb_pred(ds.X, m.predict, np.int64(2), ["x0"], "normal", 0.1, 0)
    np.testing.assert_array_equal(a, t._repeat_perturb_pred(ds.X, m.predict, 2, ["x0"], "normal", 0.1, 0))
    assert a.shape == (len(ds.y), 2)


# The dashboard's choice "All Features" is every feature; a feature of that very name is still that feature.
@pytest.mark.parametrize("names, given, same_as", [
    (["a", "b", "c"], "All Features", None),
    (["a", "All Features", "c"], "All Features", ["All Features"]),
])
def test_all_features_text_means_every_feature(names, given, same_as):
    X, y = regression()
    m = fitted(LinearRegression(), X, y, "lr")
    ds = FakeData(X, y, names=names)
    got = RobustnessTest(ds, m).run(perturb_features=given, n_repeats=2, random_state=3)
    want = RobustnessTest(ds, m).run(perturb_features=same_as, n_repeats=2, random_state=3)
    assert got.table.equals(want.table)
    assert got.inputs["perturb_features"] == given

"""Randomized conditional independence tests and the forward-backward selection."""
import os
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from lorimet.data.feature_selection.independence import FeatureSelectIndependence as FSI
from lorimet.data.tabular_dataset import TabularDataSet

sys.path.insert(0, os.path.dirname(__file__))
import rit_reference as ref  # noqa: E402

warnings.filterwarnings("ignore", category=UserWarning)


def blanket_data(n=1500, p=8, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    X[:, 5] = X[:, 0] + 0.3 * rng.normal(size=n)  # tied to a blanket feature, not to y given it
    y = np.sin(2 * X[:, 0]) + X[:, 1] ** 2 + 0.7 * X[:, 2] + 0.2 * rng.normal(size=n)
    return X, y.reshape(-1, 1)


@pytest.mark.parametrize("n", [120, 700])
def test_tests_equal_the_numpy_scipy_form(n):
    X, y = blanket_data(n=n)
    got = FSI.rit(X[:, [0]], y)
    want = ref.rit(X[:, [0]], y)
    np.testing.assert_allclose(got, want, rtol=1e-7, atol=1e-12)
    for cond in ([1], [1, 2, 5], [0, 3]):
        got = FSI.independence(x=X[:, [4]], y=y, z=X[:, cond], n_fourier=25, n_fourier2=5, random_state=3)
        want = ref.independence(X[:, [4]], y, X[:, cond], seed=3)
        np.testing.assert_allclose(got, want, rtol=1e-4, atol=1e-10)  # pinv of a near-singular block amplifies rounding


def test_degenerate_inputs():
    X, y = blanket_data(n=200)
    const = np.ones((200, 1))
    assert FSI.rit(const, y) == (1, 0) and FSI.independence(x=X[:, [0]], y=const, z=X[:, [1]]) == (1, 0)
    miss = X[:, [0]].copy()
    miss[3] = np.nan
    assert FSI.rit(miss, y) == (1, 0)
    assert FSI.independence(x=X[:, [0]], y=y, z=None, n_fourier2=7) == FSI.rit(X[:, [0]], y, n_fourier2=7)
    # No usable conditioning column: the unconditional test with 5 features, whatever n_fourier2 says.
    assert FSI.independence(x=X[:, [0]], y=y, z=np.ones((200, 2)), n_fourier2=10) == FSI.rit(X[:, [0]], y)
    assert FSI.independence(x=X[:, [0]], y=y, z=np.empty((200, 0))) == FSI.rit(X[:, [0]], y)
    f0 = FSI.random_fourier_features(X[:, :2], n_fourier=7, sigma=0, random_state=1)
    f1 = FSI.random_fourier_features(X[:, :2], n_fourier=7, sigma=1, random_state=1)
    assert f0.shape == (200, 7) and np.array_equal(f0, f1) and np.abs(f0).max() <= np.sqrt(2)
    np.testing.assert_allclose(f1, ref.rff(X[:, :2], 7, 1.0, 1))
    with pytest.raises(ValueError):
        FSI.random_fourier_features(X[:, 0])
    np.testing.assert_array_equal(FSI.normalize(np.c_[X[:, 0], np.ones(200)])[:, 1], 0)


def test_selection_finds_the_markov_blanket():
    X, y = blanket_data()
    sel, logs = FSI.fbedk(X, y, threshold=1e-6)
    assert sorted(sel) == [0, 1, 2]
    assert all(len(r["selected"]) == k + 1 for k, r in enumerate(logs[:3]))
    assert FSI.forward_k(X, y, n_forwards=0) == ([], [])


def make_ds(X, y):
    frame = pd.DataFrame(X, columns=[f"f{j}" for j in range(X.shape[1])])
    frame["t"] = y.ravel()
    d = TabularDataSet(name="fs")
    d.load_dataframe(frame)
    for c in frame.columns:
        d.set_feature_type(c, "numerical")
    d.set_target("t")
    d.set_task_type("Regression")
    return d


def test_run_result_and_table():
    X, y = blanket_data()
    ds = make_ds(X, y)
    res = FSI(ds).run(dataset="main")
    assert res.key == "data_fs_independence" and sorted(res.value["selected"]) == ["f0", "f1", "f2"]
    assert list(res.inputs) == RUN_ARGS
    t = res.table
    assert t.index.name == "Names" and t.columns.name == "Steps" and list(t.index) == ds.feature_names
    assert list(t.columns) == list(range(len(res.value["step_logs"])))
    assert set(t.to_numpy().ravel()) <= {"Selected", "Candidate", "Pruned"}
    assert (t[0] == "Selected").sum() == 1 and res.options is not None


RUN_ARGS = ["dataset", "threshold", "n_fourier", "n_fourier2", "n_forwards", "random_state"]


class FakeData:
    """Four features; records the split the step asks for."""
    name = "fake"
    feature_names = ["f0", "f1", "f2", "f3"]

    def __init__(self):
        self.asked = []

    def get_X_y_data(self, dataset):
        self.asked.append(dataset)
        return np.arange(12, dtype=np.int64).reshape(3, 4), np.array([[1], [0], [1]], dtype=np.int32), None


@pytest.mark.parametrize("args, kw, want", [
    ((), {}, ["train", 1e-6, 25, 5, 2, 0]),
    (("test", 0.05, 7, 3, 1, 9), {}, ["test", 0.05, 7, 3, 1, 9]),
    ((), {"random_state": 4, "n_forwards": 0, "n_fourier2": 2, "n_fourier": 11, "threshold": 0.5, "dataset": "main"},
     ["main", 0.5, 11, 2, 0, 4]),
])
def test_run_hands_its_inputs_on(monkeypatch, args, kw, want):
    calls = []

    def fbedk(x, y, **k):
        calls.append((x, y, k))
        thr = k["threshold"]
        # f0 at the threshold, f1 selected, f2 untested, f3 above the threshold.
        return [1], [{"selected": [1], "p-value": np.array([thr, 0.0, np.nan, min(2 * thr + 1e-3, 1.0)]),
                      "statistic": np.array([1.0, 2.0, np.nan, 0.5])}]

    monkeypatch.setattr(FSI, "fbedk", staticmethod(fbedk))
    ds = FakeData()
    res = FSI(ds).run(*args, **kw)
    assert list(res.inputs) == RUN_ARGS and list(res.inputs.values()) == want
    assert ds.asked == [want[0]]
    (x, y, k), = calls
    assert x.dtype == np.float64 and y.dtype == np.float64 and y.shape == (3, 1)
    assert k == dict(zip(RUN_ARGS[1:], want[1:]))
    assert res.value["selected"] == ["f1"] and list(res.value) == ["step_logs", "selected"]
    assert list(res.table[0]) == ["Candidate", "Selected", "Pruned", "Pruned"]


def test_nothing_significant_gives_an_empty_selection():
    rng = np.random.default_rng(1)
    ds = make_ds(rng.normal(size=(300, 4)), rng.normal(size=(300, 1)))
    res = FSI(ds).run(dataset="main", threshold=1e-12)
    assert res.value == {"step_logs": [], "selected": []}
    assert res.table.shape == (4, 0) and res.options is None


def test_reused_features_follow_changed_data():
    X, y = blanket_data(n=300)
    z = X[:, [1, 2]].copy()
    FSI.independence(x=X[:, [4]], y=y, z=z)
    z[:5] += 1.0  # same array, new contents
    got = FSI.independence(x=X[:, [4]], y=y, z=z)
    np.testing.assert_allclose(got, ref.independence(X[:, [4]], y, z), rtol=1e-4)

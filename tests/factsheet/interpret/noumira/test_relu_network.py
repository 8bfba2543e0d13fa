"""ReLU-network interpreter and region profile: on networks with weights set by hand the local linear models
equal the network's exact outputs and gradients on every region's samples; regions, ranking, importances,
the profile chart and the refusals."""
import subprocess
import sys
import warnings

import numpy as np
import pytest
from sklearn.neural_network import MLPClassifier, MLPRegressor

from lorimet.factsheet.interpret.noumira.base import InterpretReLUDNN
from lorimet.factsheet.interpret.noumira.region_profile import RegionProfile
from tests.factsheet.interpret.moe_fixture import DataSet


def hand_network(kind, sizes, seed):
    """An MLP whose weights are drawn and set by hand (fit once on tiny data only to create the attributes)."""
    rs = np.random.RandomState(seed)
    p = sizes[0]
    X0 = rs.normal(size=(8, p))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if kind == "regressor":
            net = MLPRegressor(hidden_layer_sizes=sizes[1:-1], max_iter=1).fit(X0, rs.normal(size=8))
        else:
            net = MLPClassifier(hidden_layer_sizes=sizes[1:-1], max_iter=1).fit(X0, np.arange(8) % 2)
    net.coefs_ = [rs.normal(size=(a, b)) for a, b in zip(sizes[:-1], sizes[1:])]
    net.intercepts_ = [rs.normal(size=b) * 0.5 for b in sizes[1:]]
    return net


def exact(net, X):
    """Output before the link and its gradient, row by row, by the chain rule in plain numpy."""
    a, masks = X, []
    for W, b in zip(net.coefs_[:-1], net.intercepts_[:-1]):
        z = a @ W + b
        masks.append(z > 0)
        a = np.maximum(z, 0)
    out = a @ net.coefs_[-1][:, 0] + net.intercepts_[-1][0]
    g = np.tile(net.coefs_[-1][:, 0], (len(X), 1))
    for W, m in zip(reversed(net.coefs_[:-1]), reversed(masks)):
        g = (g * m) @ W.T
    return out, g, np.hstack(masks)


@pytest.mark.parametrize("kind, sizes, seed", [
    ("regressor", [3, 5, 1], 0),
    ("regressor", [4, 6, 5, 4, 1], 1),
    ("classifier", [2, 7, 3, 1], 2),
])
def test_local_linear_models_are_the_networks_outputs_and_gradients(kind, sizes, seed):
    net = hand_network(kind, sizes, seed)
    X = np.random.RandomState(seed + 10).normal(size=(500, sizes[0]))
    y = np.random.RandomState(seed + 20).normal(size=500)
    it = InterpretReLUDNN(net, DataSet(X, y, [f"f{j}" for j in range(sizes[0])]))
    out, grad, masks = exact(net, X)
    if kind == "regressor":
        np.testing.assert_allclose(out, net.predict(X), rtol=1e-10, atol=1e-10)
    else:
        np.testing.assert_allclose(1 / (1 + np.exp(-out)), net.predict_proba(X)[:, 1], rtol=1e-9)
    patterns, region = it.get_activation_patterns(X)
    np.testing.assert_array_equal(patterns, masks)
    K, bw, idx, count, ymean, ystd = it.get_llm_statistics(X, y)
    assert isinstance(K, int) and K == len(np.unique(masks, axis=0)) == len(idx) == bw.shape[0]
    assert sorted(np.concatenate(idx).tolist()) == list(range(500))
    assert list(count) == sorted(count, reverse=True) and list(count) == [len(i) for i in idx]
    for k, rows in enumerate(idx):
        assert (masks[rows] == masks[rows[0]]).all()
        np.testing.assert_allclose(np.tile(bw[k, 1:], (len(rows), 1)), grad[rows], rtol=1e-10, atol=1e-12)
        np.testing.assert_allclose(bw[k, 0] + X[rows] @ bw[k, 1:], out[rows], rtol=1e-10, atol=1e-10)
        np.testing.assert_allclose([ymean[k], ystd[k]], [y[rows].mean(), y[rows].std()], rtol=1e-10)
    per_row, value = it.get_llm(X)
    np.testing.assert_allclose(value, out, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(per_row[:, 1:], grad, rtol=1e-10, atol=1e-12)


def test_feature_importance_is_the_variance_share_of_local_contributions():
    net = hand_network("regressor", [3, 6, 1], 5)
    X = np.random.RandomState(0).normal(size=(300, 3))
    it = InterpretReLUDNN(net, DataSet(X, X[:, 0], ["a", "b", "c"]))
    names, fi = it.calculate_fi(X)
    _, grad, _ = exact(net, X)
    v = (grad * X).var(axis=0)
    assert names == ["a", "b", "c"]
    np.testing.assert_allclose(fi, v / v.sum(), rtol=1e-10)


@pytest.mark.parametrize("make, match", [
    (lambda X, y: MLPRegressor(hidden_layer_sizes=(3,), activation="tanh", max_iter=5).fit(X, y), "activation"),
    (lambda X, y: MLPClassifier(hidden_layer_sizes=(3,), max_iter=5).fit(X, np.arange(len(y)) % 3), "outputs"),
    (lambda X, y: MLPRegressor(hidden_layer_sizes=(3,)), "fitted"),
    (lambda X, y: __import__("sklearn.linear_model", fromlist=["Ridge"]).Ridge().fit(X, y), "MLPRegressor"),
])
def test_other_networks_are_refused(make, match):
    X = np.random.RandomState(0).normal(size=(30, 2))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = make(X, X[:, 0])
    with pytest.raises(Exception, match=match):
        it = InterpretReLUDNN(model, DataSet(X, X[:, 0], ["a", "b"]))
        it.get_llm_statistics(X, X[:, 0])


def test_wrapped_network_and_width_check():
    class Wrapper:
        name = "wrapped"

    net = hand_network("regressor", [2, 4, 1], 3)
    w = Wrapper()
    w.estimator = net
    X = np.random.RandomState(0).normal(size=(20, 2))
    it = InterpretReLUDNN(w, DataSet(X, X[:, 0], ["a", "b"]))
    with pytest.raises(ValueError, match="features"):
        it.get_llm_statistics(np.ones((3, 5)), np.ones(3))
    with pytest.raises(ValueError, match="one value per row"):
        it.get_llm_statistics(X, np.ones(3))


class Host(RegionProfile):
    """A host with fixed local models: model i holds rows idx[i] with slopes W[i]."""

    def __init__(self, X, idx, W, fi=None, K=None):
        self.dataset = DataSet(X, X[:, 0], ["a", "b"])
        self.model = type("M", (), {"name": "net"})()
        self.idx, self.W, self.K = idx, np.asarray(W, dtype=float), K
        self.fi = fi if fi is not None else np.array([0.123456, 0.876544])

    def get_llm_statistics(self, X, y):
        K = len(self.idx) if self.K is None else self.K
        bw = np.column_stack([np.zeros(len(self.W)), self.W])
        return K, bw, self.idx, None, None, None

    def calculate_fi(self, X):
        return ["a", "b"], self.fi


def blocks(k, size=10):
    X = np.column_stack([np.arange(k * size, dtype=float), np.zeros(k * size)])
    return X, [np.arange(i * size, (i + 1) * size) for i in range(k)]


@pytest.mark.parametrize("k, nllms, drawn", [(12, 30, 12), (40, 30, 30), (40, 5, 5), (3, 0, 0)])
def test_profile_draws_the_first_models(k, nllms, drawn):
    X, idx = blocks(k)
    res = Host(X, idx, np.ones((k, 2))).run_region_profile("a", nllms=nllms)
    assert res.key == "region_profile" and res.inputs == {"dataset": "test", "feature": "a", "nllms": nllms}
    assert len(res.value["sample_idx_by_llms"]) == k
    if drawn == 0:
        assert res.options is None
        return
    names = {s["name"] for s in res.options["series"]}
    assert names == {str(i) for i in range(drawn)}
    assert res.options["title"]["text"] == "LLM Feature Importance of a: 12.35%"


def test_profile_skips_constant_models_keeps_labels_and_centres():
    X, idx = blocks(4)
    X[idx[2], 0] = 7.0
    seen = {}
    orig = RegionProfile._visualize_region_profile

    def spy(**kw):
        seen.update(kw)
        return orig(**kw)

    host = Host(X, idx, [[2.0, 0], [3.0, 0], [1.0, 0], [-1.0, 0]], fi=np.array([0.5, 0.5]))
    host._visualize_region_profile = spy
    res = host.run_region_profile("a")
    assert {s["name"] for s in res.options["series"]} == {"0", "1", "3"}
    assert res.options["title"]["text"].endswith(": 50.0%")
    line = [s for s in res.options["series"] if s["name"] == "1"][0]
    ys = np.array([pt[1] for pt in line["data"]], dtype=float)
    assert abs(ys.mean()) < 1e-9
    assert [(a["min"], a["max"]) for a in res.options["xAxis"]] == [(0.0, 39.0)] * 2
    np.testing.assert_array_equal(seen["all_weights"], np.array([[2.0, 0], [3.0, 0], [1.0, 0], [-1.0, 0]]))


def test_profile_warns_about_a_model_whose_points_cannot_be_taken():
    X, idx = blocks(3)
    idx[1] = np.array([10_000])
    with pytest.warns(RuntimeWarning, match="Local model 1"):
        res = Host(X, idx, np.ones((3, 2))).run_region_profile("a")
    assert {s["name"] for s in res.options["series"]} == {"0", "2"}


@pytest.mark.parametrize("kwargs, exc", [
    ({"feature": "zz"}, ValueError), ({"feature": None}, TypeError), ({"feature": "a", "nllms": True}, TypeError),
    ({"feature": "a", "nllms": -1}, ValueError), ({"feature": "a", "dataset": 1}, TypeError),
])
def test_profile_refusals(kwargs, exc):
    X, idx = blocks(2)
    with pytest.raises(exc):
        Host(X, idx, np.ones((2, 2))).run_region_profile(**kwargs)


def test_profile_on_a_fitted_network():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(400, 3))
    y = np.abs(X[:, 0]) + X[:, 1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = MLPRegressor(hidden_layer_sizes=(6, 6), max_iter=200, random_state=0).fit(X, y)
    net.name = "mlp"
    res = InterpretReLUDNN(net, DataSet(X, y, ["a", "b", "c"])).run_region_profile("a")
    assert res.model == "mlp" and res.data == "toy" and res.options is not None
    assert res.value["feature_names"] == ["a", "b", "c"] and abs(res.value["feature_importance"].sum() - 1) < 1e-12


HOSTILE = r"""
import numpy as np, warnings
from sklearn.neural_network import MLPRegressor
from lorimet.factsheet.interpret.noumira.base import InterpretReLUDNN
class D:
    feature_names = ["a", "b"]; name = "d"
X = np.random.RandomState(0).normal(size=(20, 2))
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    net = MLPRegressor(hidden_layer_sizes=(4,), max_iter=2).fit(X, X[:, 0])
it = InterpretReLUDNN(net, D())
cases = [
    lambda: setattr(net, "coefs_", [np.ones((2, 4)), np.ones((5, 1))]),
    lambda: setattr(net, "coefs_", [np.ones((2, 4))]),
    lambda: setattr(net, "coefs_", [np.ones((2, 4)), np.ones((4, 1))[::2]]),
    lambda: setattr(net, "intercepts_", [np.ones(3), np.ones(1)]),
    lambda: setattr(net, "coefs_", []),
    lambda: setattr(net, "coefs_", [np.ones((0, 4)), np.ones((4, 1))]),
]
saved = (net.coefs_, net.intercepts_)
for c in cases:
    net.coefs_, net.intercepts_ = saved
    c()
    for arg in (X, X[:, :1], np.ones((0, 2)), np.array([["x", "y"]]), X[::2, ::-1]):
        try:
            it.get_llm_statistics(arg, np.ones(len(arg)))
        except Exception:
            pass
net.coefs_, net.intercepts_ = saved
K, bw, idx, *_ = it.get_llm_statistics(np.ones((0, 2)), np.ones(0))
assert K == 0 and bw.shape == (0, 3)
print("survived")
"""


def test_hostile_weights_and_rows_do_not_crash():
    r = subprocess.run([sys.executable, "-c", HOSTILE], capture_output=True, text=True, timeout=120, cwd=".")
    assert r.returncode == 0 and "survived" in r.stdout, r.stderr[-2000:]

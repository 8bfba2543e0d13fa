"""Mixture-of-experts and ReLU-network interpretation: gating-weighted average effects against the numpy
form with one batched predict_proba per gate over every grid point's copy of the sample; local linear models of a 3 x 64 ReLU network on
100,000 rows computed natively against the numpy route (matrix products, unique patterns, batched backprop)."""
from __future__ import annotations

import functools
import warnings

import numpy as np

from benchmarks.common import sized

N_ROWS = sized(10_000, 100_000)
SAMPLE = sized(1_000, 5_000)
GRID = sized(20, 100)


@functools.cache
def mixture():
    from sklearn.linear_model import LogisticRegression

    from tests.factsheet.interpret.moe_fixture import DataSet, LinearExpert, MixtureOfExperts

    rs = np.random.RandomState(0)
    X = rs.normal(size=(3 * SAMPLE, 5))
    y = X @ rs.normal(size=5) + rs.normal(size=len(X)) * 0.1
    cluster = np.argmax(X[:, :3], axis=1)
    experts = {f"e{k}": LinearExpert(f"e{k}").fit(X[cluster == k], y[cluster == k]) for k in range(3)}
    gates = {f"e{k}": LogisticRegression().fit(X, cluster == k) for k in range(3)}
    return DataSet(X, y, [f"x{j}" for j in range(5)]), MixtureOfExperts("moe", experts, gates, np.zeros((3, 5)))


def bench_mix_average_effect():
    from lorimet.factsheet.interpret.mix import InterpretMixFANOVA

    ds, model = mixture()
    mix = InterpretMixFANOVA(ds, model)
    experts = mix._InterpretMixFANOVA__interpreter

    def ours():
        return mix.run_effects_mix_average("x0", grid_size=GRID, sample_size=SAMPLE, random_state=0).value["Effect"]

    def baseline():
        runs = [e.run_effects(["x0"], "test", GRID).value for e in experts.values()]
        effects, grid = np.array([r["Effect"] for r in runs]), runs[0]["Value"]
        X = ds.get_X_y_data(dataset="test")[0]
        np.random.seed(0)
        work = X[np.random.choice(len(X), SAMPLE, replace=False)].copy()
        # every grid point's copy of the sample stacked once, one predict_proba per gate
        stacked = np.tile(work, (len(grid), 1))
        stacked[:, 0] = np.repeat(grid, len(work))
        P = np.stack([gate.predict_proba(stacked)[:, -1] for gate in model.pr_estimators_.values()], axis=1)
        W = (P / P.sum(axis=1, keepdims=True)).reshape(len(grid), len(work), -1).mean(axis=1)
        return np.einsum("gk,kg->g", W, effects) / W.sum(axis=1)

    return dict(ours=ours, baseline=baseline, equal=lambda a, b: np.allclose(a, b, rtol=1e-12, atol=1e-14),
                note=f"3 logistic gates, {SAMPLE} rows x {GRID} grid points, one batched predict_proba per gate on both sides; "
                     "ours includes the chart")


@functools.cache
def network():
    from sklearn.neural_network import MLPRegressor

    rs = np.random.RandomState(0)
    p = 10
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = MLPRegressor(hidden_layer_sizes=(64, 64, 64), max_iter=1).fit(rs.normal(size=(16, p)), rs.normal(size=16))
    sizes = [p, 64, 64, 64, 1]
    net.coefs_ = [rs.normal(size=(a, b)) / np.sqrt(a) for a, b in zip(sizes[:-1], sizes[1:])]
    net.intercepts_ = [rs.normal(size=b) * 0.1 for b in sizes[1:]]
    X = rs.normal(size=(N_ROWS, p))
    return net, X, X[:, 0] + rs.normal(size=N_ROWS)


def numpy_llm(net, X, y):
    a, masks = X, []
    for W, b in zip(net.coefs_[:-1], net.intercepts_[:-1]):
        z = a @ W + b
        m = z > 0
        masks.append(m)
        a = np.where(m, z, 0.0)
    out = a @ net.coefs_[-1][:, 0] + net.intercepts_[-1][0]
    packed = np.packbits(np.hstack(masks), axis=1)
    _, first, inverse, count = np.unique(packed, axis=0, return_index=True, return_inverse=True, return_counts=True)
    rank = np.lexsort((first, -count))
    reps = first[rank]
    g = np.tile(net.coefs_[-1][:, 0], (len(reps), 1))
    for W, m in zip(reversed(net.coefs_[:-1]), reversed(masks)):
        g = (g * m[reps]) @ W.T
    bias = out[reps] - np.einsum("ij,ij->i", X[reps], g)
    bw = np.column_stack([bias, g])
    pos = np.empty(len(rank), dtype=np.int64)
    pos[rank] = np.arange(len(rank))
    r = pos[inverse.ravel()]
    order = np.argsort(r, kind="stable")
    idx = np.split(order, np.cumsum(np.bincount(r, minlength=len(rank)))[:-1])
    sums = np.bincount(r, weights=y)
    cnt = count[rank]
    mean = sums / cnt
    std = np.sqrt(np.bincount(r, weights=(y - mean[r]) ** 2) / cnt)
    return len(rank), bw, idx, cnt, mean, std


def bench_relu_local_linear_models():
    from lorimet.factsheet.interpret.noumira.base import InterpretReLUDNN

    from tests.factsheet.interpret.moe_fixture import DataSet

    net, X, y = network()
    it = InterpretReLUDNN(net, DataSet(X[:1], y[:1], [f"x{j}" for j in range(X.shape[1])]))

    def equal(a, b):
        return (a[0] == b[0] and np.allclose(a[1], b[1], rtol=1e-9, atol=1e-9) and all(np.array_equal(u, v) for u, v in zip(a[2], b[2]))
                and np.array_equal(a[3], b[3]) and np.allclose(a[4], b[4], rtol=1e-12) and np.allclose(a[5], b[5], rtol=1e-9, atol=1e-12))

    return dict(ours=lambda: it.get_llm_statistics(X, y), baseline=lambda: numpy_llm(net, X, y), equal=equal, threads="up to 8",
                note=f"{N_ROWS:,} rows, 10 features, 3 x 64 ReLU units; regions ranked by size; numpy uses its BLAS threads")

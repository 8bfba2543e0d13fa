"""Shared fixtures of the functional-ANOVA tests: data, small models built from known parameters, and the
checks every family must pass (effects add up to the raw output; purified effects are centred)."""
from types import SimpleNamespace as NS

import numpy as np
import pytest
from scipy.special import expit

NAMES = ["a", "b", "c", "d"]
TYPES = ["numerical"] * 4


@pytest.fixture(scope="session")
def data():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(300, 4))
    y = X[:, 0] * 2 + X[:, 1] * X[:, 2] + np.sin(X[:, 3]) + rs.normal(size=300) * 0.1
    return NS(X=X, y=y, yc=(y > 0).astype(int), names=NAMES, types=TYPES)


def effect_total(u, X):
    total = np.full(len(X), float(u.intercept_))
    for group in u.effects_.values():
        for rec in group.values():
            total += u._predict_effect(rec["fidx"], X)
    return total


def assert_adds_up(u, X, raw, rtol=1e-9):
    total = effect_total(u, X)
    assert np.all(np.abs(total - raw) <= rtol * np.maximum(1.0, np.abs(raw))), np.max(np.abs(total - raw))


def assert_centred(u, X, tol=1e-9):
    for group in u.effects_.values():
        for name, rec in group.items():
            assert abs(u._predict_effect(rec["fidx"], X).mean()) < tol, name


@pytest.fixture(scope="session")
def checks():
    return NS(total=effect_total, adds_up=assert_adds_up, centred=assert_centred)


class Tensor:
    """Stands in for a network library's tensor: detach().cpu().numpy()."""

    def __init__(self, a):
        self.a = np.asarray(a, dtype=float)

    def detach(self):
        return self

    def cpu(self):
        return self

    def numpy(self):
        return self.a


def one_split_tree():
    return NS(tree_={1: {"is_leaf": False, "left_child_id": 2, "right_child_id": 3}, 2: {"is_leaf": True}, 3: {"is_leaf": True}})


def make_gated(lr, w, b, thr, split_features, temperature):
    """A gated-tree model of T one-split trees with known parameters, and its raw prediction."""
    lr, w, b, thr = (np.asarray(v, dtype=float) for v in (lr, w, b, thr))
    T = len(thr)
    net = NS(output_layer=NS(weight=Tensor(lr.reshape(1, -1))), w=Tensor(w), b=Tensor(b), split_threshold=Tensor(thr))
    model = NS(net_=net, split_feature_indice_list_=list(split_features), estimator=NS(estimators_=[one_split_tree() for _ in range(T)]),
               nn_temperature=temperature)

    def predict(X):
        out = np.zeros(len(X))
        for t in range(T):
            g = expit((X[:, split_features[t]] - thr[t]) / temperature)
            out += lr[t] * ((1 - g) * (X @ w[:, 2 * t] + b[2 * t]) + g * (X @ w[:, 2 * t + 1] + b[2 * t + 1]))
        return out

    return model, predict


def random_gated(p=4, T=6, temperature=0.3, seed=0):
    rs = np.random.RandomState(seed)
    return make_gated(rs.uniform(0.1, 0.5, T), rs.normal(size=(p, 2 * T)), rs.normal(size=2 * T), rs.normal(size=T),
                      list(rs.randint(0, p, T)), temperature)


def make_glm(trees, rates):
    """A boosted GLM-tree model: trees given as (feature, threshold, (coef, intercept) left, (coef, intercept) right)."""
    estimators = []
    for f, t, (cl, il), (cr, ir) in trees:
        estimators.append(NS(tree_={
            1: {"is_leaf": False, "feature": f, "threshold": t, "left_child_id": 2, "right_child_id": 3},
            2: {"is_leaf": True, "estimator": NS(coef_=np.asarray(cl, float).reshape(1, -1), intercept_=np.array([il], float))},
            3: {"is_leaf": True, "estimator": NS(coef_=np.asarray(cr, float), intercept_=float(ir))},
        }))
    model = NS(estimators_=estimators, learning_rates_=list(rates))

    def predict(X):
        out = np.zeros(len(X))
        for (f, t, (cl, il), (cr, ir)), r in zip(trees, rates):
            left = X[:, f] <= t
            out += r * np.where(left, X @ np.asarray(cl, float) + il, X @ np.asarray(cr, float) + ir)
        return out

    return model, predict


def random_glm(p=4, T=8, seed=0):
    rs = np.random.RandomState(seed)
    trees = [(int(rs.randint(p)), float(rs.normal()), (rs.normal(size=p), rs.normal()), (rs.normal(size=p), rs.normal())) for _ in range(T)]
    return make_glm(trees, list(rs.uniform(0.1, 0.5, T)))


@pytest.fixture(scope="session")
def models():
    return NS(gated=make_gated, random_gated=random_gated, glm=make_glm, random_glm=random_glm, Tensor=Tensor)

"""A small mixture-of-experts model built from real fitted parts: linear experts (scikit-learn Ridge, with an
optional product term) that interpret themselves into additive effects, one gating classifier per expert and
the cluster centres. It meets what the mixture interpreter reads: `estimators_`, `pr_estimators_`,
`centroids`, `name`, and per expert `interpret(dataset)`."""
from __future__ import annotations

from types import SimpleNamespace as NS

import numpy as np
import pandas as pd
from sklearn.linear_model import Ridge

from lorimet.utils.results import ValidationResult


class LinearExpert:
    """Ridge on the features (and the product of one pair when `pair` is given); its effects are exact:
    slope * (x - mean) per feature and product slope * (x_a - m_a) * (x_b - m_b) for the pair."""

    def __init__(self, name, features=None, pair=None, alpha=1e-6):
        self.name, self.features, self.pair, self.alpha = name, features, pair, alpha

    def _design(self, X):
        X = np.asarray(X, dtype=float)
        cols = [X[:, j] for j in self.cols_]
        if self.pair is not None:
            a, b = self.pair
            cols.append(X[:, a] * X[:, b])
        return np.column_stack(cols)

    def fit(self, X, y):
        X = np.asarray(X, dtype=float)
        self.cols_ = list(range(X.shape[1])) if self.features is None else list(self.features)
        self.ridge_ = Ridge(alpha=self.alpha).fit(self._design(X), y)
        self.mean_ = X.mean(axis=0)
        return self

    def predict(self, X):
        return self.ridge_.predict(self._design(X))

    def interpret(self, dataset):
        return AdditiveInterpreter(self, dataset)


class AdditiveInterpreter:
    """The expert interpreter: effect names, effects on a grid and simple importance results."""

    def __init__(self, expert, dataset):
        self.expert, self.dataset = expert, dataset
        self.calls = []

    def _names(self):
        return list(self.dataset.feature_names)

    def get_main_effects(self):
        return [self._names()[j] for j in self.expert.cols_]

    def get_interactions(self):
        if self.expert.pair is None:
            return []
        a, b = sorted(self.expert.pair)
        return [self._names()[a] + " & " + self._names()[b]]

    def _grid(self, j, dataset, grid_size):
        X = self.dataset.get_X_y_data(dataset=dataset)[0]
        return np.linspace(X[:, j].min(), X[:, j].max(), grid_size)

    def _main(self, j, g):
        k = self.expert.cols_.index(j)
        return self.expert.ridge_.coef_[k] * (g - self.expert.mean_[j])

    def run_effects(self, features, dataset="test", grid_size=100):
        self.calls.append(("run_effects", list(features), dataset, grid_size))
        idx = [self._names().index(f) for f in features]
        if len(idx) == 1:
            g = self._grid(idx[0], dataset, grid_size)
            value = {"Value": g, "Effect": self._main(idx[0], g)}
            table = pd.DataFrame(value)
        else:
            g1, g2 = (self._grid(j, dataset, grid_size) for j in idx)
            m1, m2 = self.expert.mean_[idx[0]], self.expert.mean_[idx[1]]
            effect = self.expert.ridge_.coef_[-1] * np.outer(g1 - m1, g2 - m2)
            value = {"Value": [g1, g2], "Effect": effect}
            table = pd.DataFrame(effect)
        return ValidationResult(key="interpret_effects", value=value, table=table, options={"expert": self.expert.name})

    def _simple(self, key, **inputs):
        self.calls.append((key, inputs))
        return ValidationResult(key=key, inputs=inputs, value={"expert": self.expert.name, **inputs}, table=pd.DataFrame({"a": [1]}),
                                options={"chart": self.expert.name})

    def run_ei(self, dataset):
        return self._simple("interpret_ei", dataset=dataset)

    def run_fi(self, dataset):
        return self._simple("interpret_fi", dataset=dataset)

    def run_local_fi(self, dataset, sample_index, centered):
        return self._simple("interpret_local_fi", dataset=dataset, sample_index=sample_index, centered=centered)

    def run_sample_ei(self, dataset, sample_index):
        return self._simple("interpret_sample_ei", dataset=dataset, sample_index=sample_index)


class MixtureOfExperts:
    """Experts, their gates (last column of predict_proba = the expert's unnormalised weight) and centroids."""

    def __init__(self, name, experts, gates, centroids):
        self.name = name
        self.estimators_ = dict(experts)
        self.pr_estimators_ = dict(gates)
        self.centroids = np.asarray(centroids, dtype=float)

    def predict(self, X):
        P = np.column_stack([g.predict_proba(X)[:, -1] for g in self.pr_estimators_.values()])
        P = P / P.sum(axis=1, keepdims=True)
        E = np.column_stack([e.predict(X) for e in self.estimators_.values()])
        return (P * E).sum(axis=1)


class FixedGate:
    """A gate with known probabilities: p(x) = f(x), given as a function of the rows."""

    def __init__(self, f):
        self.f = f

    def predict_proba(self, X):
        p = np.clip(np.asarray(self.f(np.asarray(X, dtype=float)), dtype=float), 0, 1)
        return np.column_stack([1 - p, p])


class DataSet:
    """A data set with the members the interpreters read."""

    def __init__(self, X, y, names, types=None, name="toy", test_rows=None):
        self.X, self.y = np.asarray(X, dtype=float), np.asarray(y, dtype=float).reshape(-1, 1)
        self.feature_names = list(names)
        self.feature_types = list(types or ["numerical"] * len(names))
        self.name = name
        n = len(self.X)
        self.split = {"main": np.arange(n), "train": np.arange(n), "test": np.arange(n) if test_rows is None else np.asarray(test_rows)}

    @property
    def train_x(self):
        return self.X

    def get_X_y_data(self, dataset="test"):
        rows = self.split[dataset]
        return self.X[rows], self.y[rows], None


def region_mixture(n=400, seed=0, third_without_x0=False, gate_kind="tree"):
    """Two regions split on x0 at 0; one linear expert fitted per region; gates one-hot on the regions."""
    from sklearn.tree import DecisionTreeClassifier

    rs = np.random.RandomState(seed)
    X = rs.uniform(-2, 2, size=(n, 3))
    left = X[:, 0] <= 0
    y = np.where(left, 1.0 + 2.0 * X[:, 0] - X[:, 1] + 0.5 * X[:, 2], -1.0 - 3.0 * X[:, 0] + 0.5 * X[:, 1] + X[:, 2])
    experts = {"left": LinearExpert("left").fit(X[left], y[left]), "right": LinearExpert("right").fit(X[~left], y[~left])}
    if gate_kind == "tree":
        gates = {k: DecisionTreeClassifier(max_depth=1, random_state=0).fit(X, m) for k, m in (("left", left), ("right", ~left))}
    else:
        gates = {"left": FixedGate(lambda Z: Z[:, 0] <= 0), "right": FixedGate(lambda Z: Z[:, 0] > 0)}
    if third_without_x0:
        experts["flat"] = LinearExpert("flat", features=[1, 2]).fit(X, y)
        gates["flat"] = FixedGate(lambda Z: np.full(len(Z), 0.5))
    centroids = np.array([X[left].mean(axis=0), X[~left].mean(axis=0)])
    ds = DataSet(X, y, ["x0", "x1", "x2"])
    return NS(X=X, y=y, left=left, model=MixtureOfExperts("moe", experts, gates, centroids), ds=ds)


def boosted_region_mixture(n=400, seed=0):
    """The two-region mixture with real experts: a depth-2 gradient-boosting wrapper fitted on each region
    (interpreted through the functional-ANOVA road), and the same one-hot tree gates."""
    from lorimet.models import LoStagewiseTreesRegressor

    t = region_mixture(n=n, seed=seed)
    experts = {}
    for key, rows in (("left", t.left), ("right", ~t.left)):
        experts[key] = LoStagewiseTreesRegressor(key, n_estimators=60, max_depth=2, random_state=0).fit(t.X[rows], t.y[rows])
    t.model = MixtureOfExperts("moe", experts, t.model.pr_estimators_, t.model.centroids)
    return t

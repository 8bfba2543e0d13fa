"""Small data sets and models whose answers are known, shared by the test-module tests."""
import numpy as np
import pandas as pd

from lorimet.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION


class FakeData:
    """The members of a data set the tests read, over fixed arrays (every split is the same rows)."""

    def __init__(self, X, y, types=None, task=REGRESSION, names=None, weights=None, protected=None, name="fake"):
        self.X = np.asarray(X, dtype=float)
        self.y = np.asarray(y)
        self.w = weights
        self.feature_names = list(names or [f"x{i}" for i in range(self.X.shape[1])])
        self.feature_types = list(types or [NUMERICAL] * self.X.shape[1])
        self.task_type = task
        self.name = name
        self.n_features = len(self.feature_names)
        self.target_feature_name = "target"
        self.protected = protected if protected is not None else pd.DataFrame(index=range(len(self.y)))
        self.protected_feature_names = list(self.protected.columns)
        self.calls = 0

    def get_X_y_data(self, dataset="test"):
        if dataset not in ("main", "train", "test"):
            raise ValueError(f"unknown split {dataset!r}")
        self.calls += 1
        return self.X.copy(), self.y.reshape(-1, 1).copy(), self.w

    def get_protected_data(self, dataset="test"):
        return self.protected


class Counting:
    """Wraps a fitted estimator, gives it a name and counts its prediction calls."""

    def __init__(self, est, name="m"):
        self.est, self.name, self.calls = est, name, 0

    def predict(self, X):
        self.calls += 1
        return self.est.predict(X)

    def predict_proba(self, X):
        self.calls += 1
        return self.est.predict_proba(X)

    def score(self, X, y):
        return self.est.score(X, y)


class IgnoresLast:
    """A linear regressor that never looks at the last column."""

    name = "ignores-last"

    def __init__(self, coef):
        self.coef = np.asarray(coef, dtype=float)

    def fit(self, X, y):
        return self

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return X[:, : len(self.coef)] @ self.coef

    def score(self, X, y):
        from sklearn.metrics import r2_score

        return r2_score(y, self.predict(X))


def regression(n=300, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    y = 2 * X[:, 0] + X[:, 1] + 0.1 * rng.normal(size=n)
    return X, y


def classification(n=600, seed=0):
    """Two protected groups; the label leans on x0 and on the group."""
    rng = np.random.default_rng(seed)
    g = rng.choice(["F", "M", "O"], size=n, p=[0.4, 0.45, 0.15])
    X = rng.normal(size=(n, 3))
    X[:, 2] = (g == "M").astype(float)
    y = (X[:, 0] + 0.8 * X[:, 2] + rng.normal(size=n) > 0.3).astype(int)
    return X, y, pd.DataFrame({"Gender": g})


def fitted(est, X, y, name):
    return Counting(est.fit(X, y), name)


GROUPS = {"F-M": {"feature": "Gender", "protected": "F", "reference": "M"},
          "O-M": {"feature": "Gender", "protected": "O", "reference": "M"}}

__all__ = ["FakeData", "Counting", "IgnoresLast", "regression", "classification", "fitted", "GROUPS",
           "CATEGORICAL", "CLASSIFICATION", "NUMERICAL", "REGRESSION"]

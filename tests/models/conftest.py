"""Fixtures of the model tests: a private tracking store, built-in data sets, and stand-ins for the
metric lookup and the box chart where those modules are not installed yet."""
import importlib
import sys
import types

import numpy as np
import pytest
from sklearn import metrics as skm


@pytest.fixture
def home(tmp_path, monkeypatch):
    h = tmp_path / "mlflow"
    monkeypatch.setenv("MLFLOW_HOME", str(h))
    return h


def _installed(name):
    try:
        importlib.import_module(name)
        return True
    except ModuleNotFoundError:
        return False


def _standin_metric_lookup():
    """get_scorer_funcs as the metric lookup defines it, for when that module is absent."""
    mod = types.ModuleType("lorimet.factsheet.utils.metric_lookup")

    def wrap(f, **kw):
        def scorer(y, prediction, sample_weight=None):
            return f(np.ravel(y), prediction, sample_weight=sample_weight, **kw)
        return scorer

    def get_scorer_funcs(estimator, score_name):
        proba = lambda X: estimator.predict_proba(X)[:, 1]  # noqa: E731
        table = {
            "MSE": (-1, wrap(skm.mean_squared_error), estimator.predict),
            "MAE": (-1, wrap(skm.mean_absolute_error), estimator.predict),
            "R2": (1, wrap(skm.r2_score), estimator.predict),
            "ACC": (1, wrap(skm.accuracy_score), estimator.predict),
            "F1": (1, wrap(skm.f1_score), estimator.predict),
            "AUC": (1, wrap(skm.roc_auc_score), proba),
            "LogLoss": (-1, wrap(skm.log_loss), proba),
            "Brier": (-1, wrap(skm.brier_score_loss), proba),
        }
        if score_name not in table:
            raise ValueError("Invalid metric name encountered.")
        return table[score_name]

    mod.get_scorer_funcs = get_scorer_funcs
    return mod


@pytest.fixture(autouse=True)
def metric_lookup(monkeypatch):
    name = "lorimet.factsheet.utils.metric_lookup"
    if not _installed(name):
        monkeypatch.setitem(sys.modules, name, _standin_metric_lookup())
    return sys.modules[name]


class _Figure:
    def __init__(self, **kw):
        self.kw, self.calls = kw, []

    def __getattr__(self, name):
        if not name.startswith("set_"):
            raise AttributeError(name)
        return lambda *a, **k: self.calls.append((name, a, k))

    def render(self):
        return {"chart_id": "box", "x": list(map(str, self.kw["x"])), "calls": self.calls}


@pytest.fixture(autouse=True)
def box_chart(monkeypatch):
    """The chart package's box chart, or a recording stand-in until it is installed."""
    import lorimet.skorvi as sk

    if not hasattr(sk, "box_chart"):
        monkeypatch.setattr(sk, "box_chart", lambda **kw: _Figure(**kw), raising=False)
    return sk.box_chart


def _dataset(name):
    from lorimet.data.tabular_dataset import TabularDataSet

    ds = TabularDataSet(name=name)
    ds.load(name)
    ds.set_random_split(test_ratio=0.2, random_state=0)
    return ds


@pytest.fixture(scope="session")
def cycle():
    """Built-in regression data set (CycleRentals), split 80/20."""
    return _dataset("CycleRentals")


@pytest.fixture(scope="session")
def loan():
    """Built-in binary classification data set (LoanSynth), split 80/20."""
    return _dataset("LoanSynth")

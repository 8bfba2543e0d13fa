"""Bin finding for the slicing tests and the depth-1 boosted model behind "auto-xgb1"."""
import json

import numpy as np
import pytest

from lorimet.factsheet.utils.slicing_utils import fit_xgb1, get_slicing_bins
from lorimet.utils.constants import CATEGORICAL, NUMERICAL

rng = np.random.default_rng(0)
N = 3000
X = np.column_stack([rng.uniform(0, 10, N), rng.uniform(0, 10, N), rng.integers(0, 3, N).astype(float)])
X[:5, 1] = np.nan
X[5, 2] = np.nan
NAMES = ["a", "b", "c"]
TYPES = [NUMERICAL, NUMERICAL, CATEGORICAL]
RES = np.where((X[:, 0] >= 4) & (X[:, 0] < 6), 3.0, 0.0) + rng.normal(0, 0.1, N)


def bins_of(method, bins, **kw):
    return get_slicing_bins(X=X, residuals=RES, sample_weight=None, feature_names=NAMES, feature_types=TYPES, method=method,
                            bins=bins, **kw)


@pytest.mark.parametrize("method, bins", [("uniform", 4), ("quantile", 4), ("uniform", 1)])
def test_uniform_and_quantile(method, bins):
    edges, model = bins_of(method, bins)
    assert model is None and list(edges) == NAMES
    a = X[:, 0]
    ref = np.linspace(a.min(), a.max(), bins + 1) if method == "uniform" else np.quantile(a, np.linspace(0, 1, bins + 1))
    np.testing.assert_allclose(edges["a"], ref)
    assert np.all(np.isfinite(edges["b"])) and len(edges["b"]) == bins + 1
    np.testing.assert_array_equal(edges["c"], [0, 1, 2])


def test_quantile_ties_merge_bins():
    Xt = np.column_stack([np.r_[np.zeros(90), np.arange(10.0)]])
    edges = get_slicing_bins(X=Xt, feature_names=["t"], feature_types=[NUMERICAL], method="quantile", bins=10)[0]["t"]
    assert len(edges) < 11 and np.all(np.diff(edges) > 0)


def test_precompute_keeps_given_edges_and_checks_them():
    edges = bins_of("precompute", {"a": [0, 5, 10]})[0]
    np.testing.assert_array_equal(edges["a"], [0, 5, 10])
    assert "b" not in edges and list(edges["c"]) == [0, 1, 2]
    for bad in ({"a": [3, 1]}, {"a": [1]}, {"a": [0, np.nan]}, 10):
        with pytest.raises(ValueError):
            bins_of("precompute", bad)


def test_auto_xgb1_edges_are_the_split_points_around_the_weak_range():
    edges, model = bins_of("auto-xgb1", 256, n_estimators=20)
    splits = model.get_split_points()
    a = X[:, 0]
    inner = edges["a"][1:-1]
    np.testing.assert_allclose(edges["a"][[0, -1]], [a.min(), a.max()])
    np.testing.assert_allclose(inner, [s for s in splits["a"] if a.min() < s < a.max()])
    assert np.any(np.abs(inner - 4) < 0.1) and np.any(np.abs(inner - 6) < 0.1)
    np.testing.assert_array_equal(edges["c"], [0, 1, 2])


def test_fit_xgb1_is_additive_and_reports_importances():
    model = fit_xgb1(X=X, y=RES, feature_names=NAMES, feature_types=TYPES, n_estimators=30, bins=64, tree_method="hist")
    booster = model.estimator.get_booster()
    assert all(t["tree_param"]["num_nodes"] in ("1", "3")
               for t in json.loads(booster.save_raw("json"))["learner"]["gradient_booster"]["model"]["trees"])

    class DS:
        feature_names = ["c", "a", "b"]

    inter = model.interpret(dataset=DS())
    effects = inter.calculate_effects(X)
    base = float(json.loads(booster.save_config())["learner"]["learner_model_param"]["base_score"])
    np.testing.assert_allclose(effects.sum(axis=1) + base, model.predict(X), atol=1e-5)
    names, fi = inter.calculate_fi(X=X)
    assert names == ["c", "a", "b"] and fi.sum() == pytest.approx(1.0) and fi[1] > 0.9


@pytest.mark.parametrize("kw", [{"method": "nope"}, {"method": "uniform", "bins": 0}, {"method": "quantile", "bins": 2.5},
                                {"method": "auto-xgb1", "residuals": None}])
def test_bad_arguments(kw):
    args = dict(X=X, residuals=RES, feature_names=NAMES, feature_types=TYPES)
    args.update(kw)
    with pytest.raises(ValueError):
        get_slicing_bins(**args)
    with pytest.raises(TypeError):
        get_slicing_bins(X=X, method=None)

"""SHAP values of one sample against shap.PermutationExplainer at equal model calls.

Both sides run antithetic permutation sampling with 500 coalition evaluations (500 // (2p + 1)
permutations, each coalition valued over the same 500 background rows), so both ask the model about the
same number of rows. The models are additive (a linear model; gradient-boosted stumps), whose Shapley values
every permutation gives exactly, so the two results are checked equal. Models predict on one thread.
"""
import functools

import numpy as np

from benchmarks.common import one_thread, sized


@functools.cache
def setup(kind):
    from sklearn.ensemble import GradientBoostingRegressor
    from sklearn.linear_model import LinearRegression

    from lorimet.utils.constants import NUMERICAL, REGRESSION

    rng = np.random.default_rng(0)
    n, p = sized(600, 2_000), 10
    X = rng.normal(size=(n, p))
    y = X @ rng.normal(size=p) + np.sin(3 * X[:, 1]) + 0.3 * rng.normal(size=n)
    m = LinearRegression().fit(X, y) if kind == "linear" else \
        GradientBoostingRegressor(n_estimators=100, max_depth=1, random_state=0).fit(X, y)
    m.name = kind
    bg = X[:500]

    class Data:
        feature_names = [f"x{i}" for i in range(p)]
        feature_types = [NUMERICAL] * p
        task_type, name, target_feature_name = REGRESSION, "bench", "y"

        def get_X_y_data(self, dataset="test"):
            return (bg if dataset == "train" else X), y, None

    return Data(), m, X, bg


def _entry(kind):
    import shap

    from lorimet.factsheet.explain.shap import SHAPExplainer

    ds, m, X, bg = setup(kind)
    t = SHAPExplainer(ds, m)
    explainer = shap.PermutationExplainer(m.predict, shap.maskers.Independent(bg, max_samples=500), seed=0)
    return dict(ours=one_thread(lambda: t.run(sample_index=7, baseline_sample_size=500).value["Scores"]),
                baseline=one_thread(lambda: explainer(X[7:8], max_evals=500, silent=True).values[0]),
                equal=lambda a, b: np.allclose(a, b, rtol=1e-7, atol=1e-9), threads="up to 8 (masked rows)",
                note="10 features, 500 background rows, 23 permutations = 241,500 rows predicted on each side")


def bench_shap_linear():
    return _entry("linear")


def bench_shap_boosted_stumps():
    return _entry("stumps")

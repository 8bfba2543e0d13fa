"""Partial dependence against scikit-learn's partial_dependence on the same model, rows and grid.

The model is an XGBoost regressor (scikit-learn computes its partial dependence by brute force, one copy of
the rows and one predict call per grid point); ours writes the copies of many grid points natively and
predicts them in few calls. The averages are checked equal (to rounding of the mean). The model predicts on
one thread on both sides.
"""
import functools

import numpy as np

from benchmarks.common import sized


@functools.cache
def setup():
    from xgboost import XGBRegressor

    from lorimet.utils.constants import NUMERICAL, REGRESSION

    rng = np.random.default_rng(0)
    n = sized(1_000, 5_000)
    X = rng.normal(size=(n, 10))
    y = X[:, 0] * 2 + np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + 0.3 * rng.normal(size=n)
    m = XGBRegressor(n_estimators=100, max_depth=4, n_jobs=1, random_state=0).fit(X, y)
    m.name = "xgb"

    class Data:
        feature_names = [f"x{i}" for i in range(10)]
        feature_types = [NUMERICAL] * 10
        task_type, name, target_feature_name = REGRESSION, "bench", "y"

        def get_X_y_data(self, dataset="test"):
            return X, y, None

    return Data(), m, X


def _entry(features, idx, grid):
    from sklearn.inspection import partial_dependence

    from lorimet.factsheet.explain.pdp import PDPExplainer

    ds, m, X = setup()
    t = PDPExplainer(ds, m)
    return dict(ours=lambda: np.asarray(t.run(features, grid_resolution=grid).value["Effect"]),
                baseline=lambda: partial_dependence(m, X, idx, grid_resolution=grid, percentiles=(0, 1))["average"][0],
                equal=lambda a, b: np.allclose(a, b, rtol=1e-6, atol=1e-7), threads="up to 8 (row copies)",
                note=f"{len(X)} rows x 10 features, {grid ** len(idx)} grid points; XGBoost on one thread; "
                     "equal to float32 rounding of the model's sums")


def bench_pdp_one_feature():
    return _entry("x1", [1], 20)


def bench_pdp_pair():
    return _entry(("x2", "x3"), [2, 3], 10)

"""Models and tuning: the tuning fronts against scikit-learn's searches used directly, the swarm search
against the same swarm written with the pyswarms backend, and wrapper predictions against the bare
estimator. Everything runs on one thread (threadpoolctl limits BLAS/OpenMP; searches use n_jobs=None)."""
import functools
import os
import tempfile

import numpy as np

from benchmarks.common import QUICK, one_thread, sized

N_PREDICT = sized(20_000, 1_000_000)


@functools.cache
def dataset():
    from lorimet.data.tabular_dataset import TabularDataSet

    ds = TabularDataSet(name="CycleRentals")
    ds.load("CycleRentals")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    return ds


def _tree():
    from sklearn.tree import DecisionTreeRegressor

    return DecisionTreeRegressor(random_state=0)


GRID = {"max_depth": [4, 8, 12], "min_samples_leaf": [1, 20]}


def bench_grid_front_vs_gridsearchcv():
    from sklearn.model_selection import GridSearchCV

    from lorimet.models import LoSKLearnRegressor
    from lorimet.models.tune import ModelTuneGridSweep

    ds = dataset()
    X, y, _ = ds.get_X_y_data("train")
    front = ModelTuneGridSweep(ds, LoSKLearnRegressor(_tree()))
    ours = one_thread(lambda: front.run(GRID, metric="MSE", cv=3).value["mean_test_MSE"])
    base = one_thread(lambda: GridSearchCV(_tree(), GRID, scoring="neg_mean_squared_error", cv=3, refit=False)
                      .fit(X, y.ravel()).cv_results_["mean_test_score"])
    return dict(ours=ours, baseline=base, equal=lambda a, b: np.allclose(a, b),
                note="6 candidates x 3 folds; front includes its table and charts (timed apart in grid_front_report)")


def bench_grid_front_report():
    """The grid front's table and charts alone, from the search's cv_results_: work the search baselines do
    not do. Baseline: the same table as a pandas frame of the candidates, sorted by rank (no charts)."""
    import pandas as pd
    from sklearn.model_selection import GridSearchCV

    from lorimet.models.tune.utils import METRIC_DICT, _tune_report, visualize_parallel_chart

    ds = dataset()
    X, y, _ = ds.get_X_y_data("train")
    scoring = {"MSE": METRIC_DICT["MSE"]}
    record = GridSearchCV(_tree(), GRID, scoring=scoring, cv=3, refit=False).fit(X, y.ravel()).cv_results_
    params, metrics = list(GRID), ["MSE"]

    def ours():
        table, options = _tune_report(record, params, metrics, scoring, "HPO (Grid Sweep)", "Time")
        options["parallel"] = visualize_parallel_chart(search_result=record, categorical_params_dict={}, metric_list=metrics)
        return table

    def baseline():
        frame = pd.DataFrame({p: record[f"param_{p}"] for p in params})
        frame["MSE"] = -record["mean_test_MSE"]
        frame["MSE_rank"] = record["rank_test_MSE"]
        frame["Time"] = record["mean_fit_time"]
        return frame.sort_values("MSE_rank", kind="stable")

    def equal(a, b):
        return list(a.columns) == list(b.columns) and np.array_equal(a.index, b.index) and all(
            np.allclose(a[c].to_numpy(float), b[c].to_numpy(float)) for c in a.columns)

    return dict(ours=ours, baseline=baseline, equal=equal, note="6 candidates; ours also draws 2 box charts and the parallel chart")


def bench_random_front_vs_randomizedsearchcv():
    from sklearn.model_selection import RandomizedSearchCV

    from lorimet.models import LoSKLearnRegressor
    from lorimet.models.tune import ModelTuneRandomProbe

    ds = dataset()
    X, y, _ = ds.get_X_y_data("train")
    dist = {"max_depth": list(range(2, 14)), "min_samples_leaf": [1, 5, 20, 50]}
    front = ModelTuneRandomProbe(ds, LoSKLearnRegressor(_tree()))
    ours = one_thread(lambda: front.run(dist, n_iter=6, cv=3, random_state=0).value["mean_test_MSE"])
    base = one_thread(lambda: RandomizedSearchCV(_tree(), dist, n_iter=6, scoring="neg_mean_squared_error", cv=3,
                                                 refit=False, random_state=0).fit(X, y.ravel()).cv_results_["mean_test_score"])
    return dict(ours=ours, baseline=base, equal=lambda a, b: np.allclose(a, b), note="6 draws x 3 folds")


def bench_swarm_vs_pyswarms_backend():
    """The same swarm (positions, then personal bests, each iteration) with pyswarms and cross_val_score."""
    from sklearn.model_selection import cross_val_score

    from lorimet.models.tune.flock import FlockSearchCV
    from lorimet.models.tune.utils import METRIC_DICT

    ds = dataset()
    X, y, _ = ds.get_X_y_data("train")
    X, y = X[:4000], y[:4000].ravel()
    n_iter, n_particles = (2, 3) if QUICK else (4, 6)
    bounds = {"max_depth": [2, 14], "min_samples_leaf": [1, 50]}
    types = {"max_depth": "int", "min_samples_leaf": "int"}

    def ours():
        s = FlockSearchCV(_tree(), bounds, param_types=types, n_iter=n_iter, n_particles=n_particles,
                          scoring={"MSE": METRIC_DICT["MSE"]}, refit=False, cv=3, random_state=0).fit(X, y)
        return s.cv_results_["mean_test_MSE"]

    # pyswarms' reporters write report.log into the working directory: made once, in a scratch folder.
    here = os.getcwd()
    os.chdir(tempfile.mkdtemp())
    try:
        import pyswarms.backend as P
        from pyswarms.backend.topology import Star
        star = Star()
    finally:
        os.chdir(here)

    def decode(pos):
        lo, hi = np.array([2.0, 1.0]), np.array([14.0, 50.0])
        return [dict(zip(bounds, np.round(np.clip(row, lo, hi)).astype(int).tolist())) for row in pos]

    def score(params):
        return [cross_val_score(_tree().set_params(**p), X, y, cv=3, scoring="neg_mean_squared_error").mean() for p in params]

    def baseline():
        np.random.seed(0)
        swarm = P.create_swarm(n_particles=n_particles, dimensions=2, options={"c1": 0.3, "c2": 0.5, "w": 0.9},
                               bounds=(np.array([2.0, 1.0]), np.array([14.0, 50.0])))
        scores = []
        for _ in range(n_iter):
            s = score(decode(swarm.position))
            scores += s
            swarm.current_cost = -np.array(s)
            s = score(decode(swarm.pbest_pos))
            scores += s
            swarm.pbest_cost = -np.array(s)
            swarm.pbest_pos, swarm.pbest_cost = P.compute_pbest(swarm)
            if np.min(swarm.pbest_cost) < swarm.best_cost:
                swarm.best_pos, swarm.best_cost = star.compute_gbest(swarm)
            swarm.velocity = star.compute_velocity(swarm)
            swarm.position = star.compute_position(swarm)
        return np.array(scores)

    return dict(ours=one_thread(ours), baseline=one_thread(baseline), equal=lambda a, b: np.allclose(a, b),
                note=f"{n_iter} iterations x {2 * n_particles} candidates x 3 folds, seed 0")


def _predict_entry(make):
    from lorimet.models import LoSKLearnRegressor

    rng = np.random.default_rng(0)
    X = rng.normal(size=(N_PREDICT, 10))
    y = X @ rng.normal(size=10) + rng.normal(size=N_PREDICT)
    bare = make().fit(X[:50_000], y[:50_000])
    wrapped = LoSKLearnRegressor(bare)
    return dict(ours=one_thread(lambda: wrapped.predict(X)), baseline=one_thread(lambda: bare.predict(X)),
                note=f"{N_PREDICT:,} rows x 10 features")


def bench_wrapper_predict_linear():
    from sklearn.linear_model import LinearRegression

    return _predict_entry(LinearRegression)


def bench_wrapper_predict_tree():
    from sklearn.tree import DecisionTreeRegressor

    return _predict_entry(lambda: DecisionTreeRegressor(max_depth=10, random_state=0))

"""Grid and random tuning fronts: the same candidates and scores as scikit-learn's searches, the table,
the charts, the recorded inputs and the argument checks."""
import json

import numpy as np
import pytest
from scipy.stats import randint
from sklearn.model_selection import GridSearchCV, RandomizedSearchCV
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from lorimet.models import LoSKLearnClassifier, LoSKLearnRegressor
from lorimet.models.tune import METRIC_DICT, ModelTuneGridSweep, ModelTuneRandomProbe, visualize_parallel_chart

GRID = {"max_depth": [2, 4, 6], "min_samples_leaf": [1, 50]}


def reg():
    return LoSKLearnRegressor(DecisionTreeRegressor(random_state=0))


def test_grid_front_equals_grid_search(cycle):
    model = reg()
    result = ModelTuneGridSweep(cycle, model).run(GRID, metric=["MSE", "R2"], cv=3)
    X, y, _ = cycle.get_X_y_data("train")
    ref = GridSearchCV(DecisionTreeRegressor(random_state=0), GRID, cv=3, refit=False,
                       scoring={"MSE": "neg_mean_squared_error", "R2": "r2"}).fit(X, y.ravel())
    for key in ("mean_test_MSE", "mean_test_R2", "rank_test_MSE"):
        np.testing.assert_allclose(result.value[key], ref.cv_results_[key])
    assert result.value["params"] == ref.cv_results_["params"]
    table = result.table
    assert list(table.columns) == ["max_depth", "min_samples_leaf", "MSE", "R2", "MSE_rank", "R2_rank", "Time"]
    assert list(table["MSE_rank"]) == sorted(table["MSE_rank"]) and (table["MSE"] > 0).all()
    np.testing.assert_allclose(table.loc[table.index[0], "MSE"], -ref.cv_results_["mean_test_MSE"].max())
    assert list(result.options) == ["max_depth-MSE", "max_depth-R2", "min_samples_leaf-MSE", "min_samples_leaf-R2", "parallel"]
    assert all("chart_id" in o for o in result.options.values())
    json.dumps(result.options, allow_nan=False)  # plain JSON for the chart library
    assert result.key == "model_tune_grid_sweep" and result.data is None and result.model is None
    assert list(result.inputs) == ["cv", "dataset", "metric", "n_jobs", "param_grid"] and result.inputs["param_grid"] is GRID
    assert not hasattr(model, "n_features_in_")  # the front's model is not fitted


def test_random_front_equals_randomized_search(cycle):
    dist = {"max_depth": randint(1, 12), "min_samples_leaf": [1, 10, 100]}
    result = ModelTuneRandomProbe(cycle, reg()).run(dist, n_iter=5, cv=3, random_state=7)
    X, y, _ = cycle.get_X_y_data("train")
    ref = RandomizedSearchCV(DecisionTreeRegressor(random_state=0), dist, n_iter=5, cv=3, random_state=7,
                             scoring="neg_mean_squared_error", refit=False).fit(X, y.ravel())
    assert result.value["params"] == ref.cv_results_["params"]
    np.testing.assert_allclose(result.value["mean_test_MSE"], ref.cv_results_["mean_test_score"])
    assert result.inputs["metric"] is None and result.key == "model_tune_random_probe"
    assert list(result.inputs) == ["cv", "dataset", "metric", "n_iter", "n_jobs", "param_distributions", "random_state"]
    again = ModelTuneRandomProbe(cycle, reg()).run(dist, n_iter=5, cv=3, random_state=7)
    assert again.value["params"] == result.value["params"]


def test_classification_default_metric_and_metric_forms(loan):
    model = LoSKLearnClassifier(DecisionTreeClassifier(random_state=0))
    grid = {"max_depth": [1, 3]}
    by_none = ModelTuneGridSweep(loan, model).run(grid, cv=3)
    by_text = ModelTuneGridSweep(loan, model).run(grid, metric="AUC", cv=3)
    X, y, _ = loan.get_X_y_data("train")
    ref = GridSearchCV(DecisionTreeClassifier(random_state=0), grid, cv=3, scoring="roc_auc", refit=False).fit(X, y.ravel())
    np.testing.assert_allclose(by_none.value["mean_test_AUC"], ref.cv_results_["mean_test_score"])
    np.testing.assert_allclose(by_none.table["AUC"], by_text.table["AUC"])
    assert by_text.inputs["metric"] == "AUC" and list(by_none.options) == ["max_depth-AUC", "parallel"]


@pytest.mark.parametrize(
    "front, args, kwargs, arg",
    [
        (ModelTuneGridSweep, (), {"param_grid": type("D", (dict,), {})()}, "param_grid"),
        (ModelTuneGridSweep, (GRID,), {"dataset": None}, "dataset"),
        (ModelTuneGridSweep, (GRID,), {"n_jobs": 1.0}, "n_jobs"),
        (ModelTuneRandomProbe, (GRID,), {"n_iter": True}, "n_iter"),
        (ModelTuneRandomProbe, (GRID,), {"random_state": None}, "random_state"),
        (ModelTuneRandomProbe, (GRID,), {"random_state": np.int64(0)}, "random_state"),
    ],
)
def test_argument_types(cycle, front, args, kwargs, arg):
    with pytest.raises(TypeError, match=f"Argument '{arg}' has incorrect type"):
        front(cycle, reg()).run(*args, **kwargs)


def test_unknown_metric_fails_before_fitting(cycle):
    model = reg()
    with pytest.raises(KeyError, match="RMSLE"):
        ModelTuneGridSweep(cycle, model).run(GRID, metric=["MSE", "RMSLE"])


def test_metric_table_directions():
    assert {k: v._sign for k, v in METRIC_DICT.items()} == {
        "MSE": -1, "MAE": -1, "R2": 1, "ACC": 1, "F1": 1, "AUC": 1, "LogLoss": -1, "Brier": -1}


def test_parallel_chart_of_a_search():
    record = {
        "params": [{"depth": 1, "kind": "a"}, {"depth": 3, "kind": "b"}],
        "param_depth": np.ma.masked_array([1, 3], dtype=object),
        "param_kind": np.ma.masked_array(["a", "b"], dtype=object),
        "param_vec": np.ma.masked_array([np.zeros(2), np.ones(2)] + [None], dtype=object)[:2],
        "mean_test_MSE": np.array([-4.0, -2.0]),
    }
    option = visualize_parallel_chart(search_result=record, categorical_params_dict={}, index=True, metric_list=["MSE"])
    axes = option["parallelAxis"]
    assert [a["name"] for a in axes] == ["index", "depth", "kind", "MSE"]
    assert axes[2]["type"] == "category" and axes[2]["data"] == ["a", "b"]
    values = [line["value"] for line in option["series"][0]["data"]]
    assert values == [[0.0, 1.0, 0, 4.0], [1.0, 3.0, 1, 2.0]]  # errors drawn positive


def test_parallel_chart_without_the_chart_function(monkeypatch):
    """Built from the parallel series and a figure when the chart package has no parallel function."""
    import sys
    import types

    monkeypatch.setitem(sys.modules, "lorimet.skorvi", types.ModuleType("lorimet.skorvi"))
    record = {"params": [{"d": 1}, {"d": 3}], "param_d": np.ma.masked_array([1, 3], dtype=object),
              "mean_test_AUC": np.array([0.6, 0.8])}
    option = visualize_parallel_chart(search_result=record, categorical_params_dict={}, metric_list=["AUC"])
    assert [a["name"] for a in option["parallelAxis"]] == ["d", "AUC"]
    assert option["parallelAxis"][0]["min"] < 1 < 3 < option["parallelAxis"][0]["max"]
    assert [line["value"] for line in option["series"][0]["data"]] == [[1.0, 0.6], [3.0, 0.8]]
    json.dumps(option, allow_nan=False)

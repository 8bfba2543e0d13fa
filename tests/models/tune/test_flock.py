"""Particle-swarm search: encoding and decoding of the search space, the swarm loop, reproducibility,
the tuning front, and a module load that leaves the user's logging and files alone."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest
from sklearn.tree import DecisionTreeRegressor

from lorimet.models import LoSKLearnRegressor
from lorimet.models.tune import METRIC_DICT, FlockSearchCV, ModelTuneFlock

ROOT = Path(__file__).resolve().parents[3]
SPACE = {"max_depth": [1, 5], "eta": [0.01, 1.0], "tree_method": ["exact", "approx", "hist"]}
TYPES = {"max_depth": "int", "tree_method": "categorical"}
TYPES2 = {"max_depth": "int", "min_samples_leaf": "int"}


def test_encoding_and_decoding():
    s = FlockSearchCV(None, SPACE, param_types=TYPES)
    assert s.dimensions == 3 and [list(i) for i in s.index_list] == [[0], [1], [2]]
    np.testing.assert_array_equal(s.bounds[0], [1, 0.01, -0.5])
    np.testing.assert_array_equal(s.bounds[1], [5, 1.0, 2.5])
    assert s.options == {"c1": 0.3, "c2": 0.5, "w": 0.9}
    got = s._get_params(np.array([[3.5, 1.7, 0.5], [2.5, -3.0, 1.5], [9.0, 9.0, 9.0]]))
    assert got[:2] == [{"max_depth": 4, "eta": 1.0, "tree_method": "exact"}, {"max_depth": 2, "eta": 0.01, "tree_method": "hist"}]
    assert got[2]["tree_method"] == "hist"  # the upper edge stays on the last category
    assert type(got[0]["max_depth"]) is int and type(got[0]["eta"]) is float


@pytest.mark.parametrize("n", [2, 3, 4, 5])
def test_category_edges_decode_to_the_end_categories(n):
    # n - 0.5 rounds half to even: one past the last category for even n unless clipped.
    cats = [f"c{i}" for i in range(n)]
    s = FlockSearchCV(None, {"c": cats}, param_types={"c": "categorical"})
    lo, hi = s.bounds[0][0], s.bounds[1][0]
    got = s._get_params(np.array([[lo], [hi]]))
    assert [g["c"] for g in got] == [cats[0], cats[-1]]


@pytest.mark.parametrize(
    "bounds, types, point, expected",
    [
        ({"v": [np.zeros(4), np.ones(4)]}, None, [0.1, 2.0, -1.0, 0.5], np.array([0.1, 1.0, 0.0, 0.5])),
        ({"v": [np.zeros(1), np.ones(1) * 3]}, None, [2.0], 2.0),
        ({"n": [1, 10]}, None, [4.0], 4.0),
        ({"n": [1, 10]}, {"n": "float"}, [4.5], 4.5),
        ({"c": [0.1, 1.0, 10.0]}, {"c": "categorical"}, [1.2], 1.0),
        ({"c": ["a", 1]}, {"c": "categorical"}, [1.0], "1"),
    ],
    ids=["vector", "one-element-vector", "untyped-int-bounds", "float", "numeric-categories", "mixed-categories"],
)
def test_decoding_cases(bounds, types, point, expected):
    s = FlockSearchCV(None, bounds, param_types=types)
    value = list(s._get_params(np.array([point]))[0].values())[0]
    if isinstance(expected, np.ndarray):
        np.testing.assert_array_equal(value, expected)
    else:
        assert value == expected and type(value) is type(expected)
    if types is None:
        assert s.param_types == {}


def test_swarm_search_candidates_verbose_and_seed(cycle, capsys):
    X, y, _ = cycle.get_X_y_data("train")
    X, y = X[:2000], y[:2000].ravel()

    def search(seed, verbose=0):
        return FlockSearchCV(DecisionTreeRegressor(random_state=0), {"max_depth": [1, 8], "min_samples_leaf": [1, 50]},
                             param_types={"max_depth": "int", "min_samples_leaf": "int"}, n_iter=4, n_particles=5,
                             scoring={"MSE": METRIC_DICT["MSE"]}, refit=False, cv=3, random_state=seed, verbose=verbose).fit(X, y)

    a = search(3, verbose=1)
    out = [line for line in capsys.readouterr().out.splitlines() if line.startswith("Flock")]
    assert out == ["Flock iteration 0.", "Flock iteration 1.", "Flock iteration 2.", "Flock iteration 3."]
    params = a.cv_results_["params"]
    assert len(params) == 40 and params[:5] == params[5:10]
    assert search(3).cv_results_["params"] == params
    assert search(4).cv_results_["params"] != params
    with pytest.raises(TypeError, match="scoring"):
        FlockSearchCV(DecisionTreeRegressor(), {"max_depth": [1, 3]}, n_iter=1, n_particles=2, cv=2).fit(X, y)


def test_front_table_and_checks(cycle):
    model = LoSKLearnRegressor(DecisionTreeRegressor(random_state=0))
    front = ModelTuneFlock(cycle, model)
    bounds = {"max_depth": [1, 8], "min_samples_leaf": [1, 50]}
    r = front.run(bounds, param_types=TYPES2, n_iter=2, n_particles=3, cv=2, random_state=1)
    assert list(r.table.columns) == ["max_depth", "min_samples_leaf", "MSE", "MSE_rank", "mean_fit_time"]
    assert (r.table["MSE"] > 0).all() and r.table["MSE_rank"].is_monotonic_increasing
    np.testing.assert_allclose(r.value["mean_test_MSE"][r.table.index], -r.table["MSE"])
    assert list(r.options) == ["max_depth-MSE", "min_samples_leaf-MSE", "parallel"]
    assert r.key == "model_tune_flock" and r.data is None and r.model is None
    assert list(r.inputs) == ["cv", "dataset", "metric", "n_iter", "n_jobs", "n_particles", "param_bounds", "param_types", "random_state"]
    assert r.inputs["param_bounds"] is bounds and r.inputs["metric"] is None
    assert not hasattr(model, "n_features_in_")
    again = front.run(bounds, param_types=TYPES2, n_iter=2, n_particles=3, cv=2, random_state=1)
    assert again.value["params"] == r.value["params"]
    for kwargs, arg in [({"random_state": None}, "random_state"), ({"dataset": None}, "dataset"), ({"n_particles": 2.0}, "n_particles")]:
        with pytest.raises(TypeError, match=f"Argument '{arg}' has incorrect type"):
            front.run(bounds, **kwargs)
    with pytest.raises(TypeError, match="Argument 'param_bounds' has incorrect type"):
        front.run(None)


def test_loading_leaves_the_users_logging_and_files_alone(tmp_path):
    code = textwrap.dedent(
        f"""
        import logging, os, sys
        sys.path.insert(0, {str(ROOT)!r})
        open("report.log", "w").write("the user's own file")
        handler = logging.StreamHandler(sys.stdout)
        logging.getLogger().addHandler(handler)
        mine = logging.getLogger("mine")
        import lorimet.models.tune.flock as flock
        import numpy as np
        from sklearn.linear_model import Ridge
        from lorimet.models.tune.utils import METRIC_DICT
        X = np.random.RandomState(0).rand(30, 2); y = X.sum(1)
        flock.FlockSearchCV(Ridge(), {{"alpha": [0.1, 2.0]}}, n_iter=1, n_particles=2, cv=2,
                            scoring={{"MSE": METRIC_DICT["MSE"]}}, refit=False, random_state=0).fit(X, y)
        assert open("report.log").read() == "the user's own file"
        assert logging.getLogger().handlers == [handler] and logging.getLogger().level == logging.WARNING
        assert not mine.disabled
        mine.warning("still heard")
        print(sorted(os.listdir(".")))
        """
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, cwd=tmp_path,
                          env=dict(os.environ, PYTHONPATH=str(ROOT)))
    assert done.returncode == 0, done.stderr[-2000:]
    assert "still heard" in done.stdout and "['report.log']" in done.stdout

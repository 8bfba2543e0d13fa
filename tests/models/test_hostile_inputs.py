"""Odd inputs to the native model code end in Python errors, never in a crash (run in a child interpreter)."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

CODE = textwrap.dedent(
    """
    import numpy as np
    from sklearn.linear_model import LinearRegression
    from lorimet.models import LoSKLearnRegressor, LoElasticNet, ModelCollection
    from lorimet.models.tune.flock import FlockSearchCV
    from lorimet.models.tune.utils import visualize_parallel_chart, _tune_report

    def expect_error(fn):
        try:
            fn()
        except Exception as exc:  # an ordinary Python error is what we want
            return type(exc).__name__
        return "none"

    class Weird:
        ndim = "two"
        shape = None

    class OddSet:
        name = "odd"
        task_type = "Regression"
        def get_X_y_data(self, dataset):
            return [1, 2]

    m = LoSKLearnRegressor(LinearRegression())
    s = FlockSearchCV(None, {"a": [0, 1]})
    cases = [
        lambda: m.fit(np.zeros((3, 2)), Weird()),
        lambda: m.set_params(**{"": 1}),
        lambda: setattr(m, "estimator", 5) or m.get_params(),
        lambda: LoElasticNet().fit(np.zeros((3, 0)), np.zeros(3)),
        lambda: LoElasticNet().fit(np.zeros((3, 2)), np.zeros(3)).predict(np.zeros((3, 5))),
        lambda: s._get_params(np.array([["x"]], dtype=object)),
        lambda: s._get_params(np.zeros((2, 7))),
        lambda: setattr(s, "index_list", []) or s._get_params(np.zeros((1, 1))),
        lambda: FlockSearchCV(None, {"a": []}, param_types={"a": "categorical"}),
        lambda: FlockSearchCV(None, {"a": [1]}),
        lambda: visualize_parallel_chart({"params": [1, 2], "param_a": [[1, 2], object()]}, None, True, ["MSE"]),
        lambda: visualize_parallel_chart({"mean_test_MSE": ["x"]}, {}, False, ["MSE"]),
        lambda: _tune_report({}, ["a"], ["MSE"], {}, "t", "Time"),
        lambda: ModelCollection.__new__(ModelCollection).train("x"),
    ]
    for case in cases:
        print(expect_error(case))
    """
)


def test_odd_inputs_raise_python_errors(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(ROOT), MLFLOW_HOME=str(tmp_path / "mlflow"))
    done = subprocess.run([sys.executable, "-c", CODE], capture_output=True, text=True, timeout=300, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.split()
    assert len(lines) == 14 and all(name.endswith("Error") or name == "none" for name in lines), lines
    assert lines[0] != "RuntimeError" and lines[3] == "ValueError" and lines[4] == "ValueError"

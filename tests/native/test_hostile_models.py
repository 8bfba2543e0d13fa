"""Hostile inputs to the models, tuning and registries never crash, hang or lose an entry: each case runs in a
child interpreter and prints one line."""
import textwrap

import pytest

from tests.native.hostile_child import check

MODELS = """
    from sklearn.linear_model import LinearRegression, Ridge
    from lorimet.models import LoSKLearnRegressor, ModelCollection
    from lorimet.models.tune.flock import FlockSearchCV

    def swarm_error(**kw):
        X = np.random.RandomState(0).rand(30, 2)
        s = FlockSearchCV(LoSKLearnRegressor(Ridge()), {"alpha": [0.1, 1.0]}, scoring={"r2": "r2"}, cv=2, refit=False,
                          **({"n_iter": 1} | kw))
        try:
            s.fit(X, X[:, 0])
        except Exception as exc:
            name = next(iter(kw))
            return type(exc).__name__ + (" names " + name if "`" + name + "`" in str(exc) else "")
        return "none"

    def suite(name="fs"):
        from lorimet.factsheet.validation_suite import ValidationSuite
        ds = dataset()
        model = LoSKLearnRegressor(LinearRegression(), name="lr").fit(np.arange(20.0).reshape(-1, 1), np.arange(20.0))
        return ValidationSuite(ds, model, name=name)

    def result(value):
        from lorimet.utils.results import ValidationResult
        return ValidationResult(key="k", value=value)
"""


# 2. Caller's containers are walked over copies when Python code runs during the walk.
BORROWED = {
    "tag_key_str_clears_the_tags": ("""
        ts = suite()
        tags = {}
        class Key:
            def __str__(self):
                tags.clear(); import gc; gc.collect()
                return "k"
        for i in range(50): tags[Key()] = [object() for _ in range(100)]
        ts.register("t", result(1.0), tags=tags)
        print(ts.load_registered_test("t")["value"])
    """, "1.0"),
}


@pytest.mark.parametrize("code,expected", BORROWED.values(), ids=BORROWED.keys())
def test_borrowed_references(code, expected, tmp_path):
    check(textwrap.dedent(MODELS) + textwrap.dedent(code), expected, tmp_path)


# 7. A test registration cut off before its file was stored does not hide the registration before it.
REGISTRY = {
    "run_left_without_its_file": ("""
        ts = suite()
        ts.register("t", result(1.5))
        ts.mlflow_client.create_run(ts.experiment_id, run_name="t")
        print(ts.load_registered_test("t")["value"])
    """, "1.5"),
    "only_run_left_without_its_file": ("""
        ts = suite()
        ts.mlflow_client.create_run(ts.experiment_id, run_name="t")
        print(ts.load_registered_test("t"))
    """, "None"),
    "given_run_without_its_file": ("""
        ts = suite()
        run = ts.mlflow_client.create_run(ts.experiment_id, run_name="t")
        print(error_of(lambda: ts.load_registered_test("t", run_id=run.info.run_id)))
    """, "FileNotFoundError"),
}


@pytest.mark.parametrize("code,expected", REGISTRY.values(), ids=REGISTRY.keys())
def test_test_registry_entries_stay_loadable(code, expected, tmp_path):
    check(textwrap.dedent(MODELS) + textwrap.dedent(code), expected, tmp_path)


# 8. Clear errors naming the argument instead of binding errors; values that have no float are drawn, not refused.
ERRORS = {
    "swarm_iterations_as_text": ('print(swarm_error(n_iter="3"))', "TypeError names n_iter"),
    "swarm_iterations_beyond_c_size": ("print(swarm_error(n_iter=10**30))", "ValueError names n_iter"),
    "swarm_without_iterations": ("print(swarm_error(n_iter=0))", "ValueError names n_iter"),
    "swarm_without_particles": ("print(swarm_error(n_particles=0))", "ValueError names n_particles"),
    "parallel_chart_of_complex_and_huge_values": ("""
        from lorimet.models.tune.utils import visualize_parallel_chart
        axes = [visualize_parallel_chart({"params": [1, 2], "param_a": [v, 1]}, None, False, [])["parallelAxis"][0]
                for v in (1j, 10**400)]
        print([(a["type"], a["data"][1]) for a in axes])
    """, "[('category', '1'), ('category', '1')]"),
    "root_logger_without_a_handler_list": ("""
        import logging
        from lorimet.utils.mlflow import _open_client, get_mlflow_config
        logging.root.handlers = None
        err = error_of(lambda: _open_client(get_mlflow_config()[1]))
        print(err, "handlers" in logging.root.__dict__)
    """, "TypeError True"),
    "undecodable_model_name_given_twice": ("""
        mc = ModelCollection(dataset())
        mc.add_model(LoSKLearnRegressor(LinearRegression()), name="m\\udcff")
        print(error_of(lambda: mc.add_model(LoSKLearnRegressor(LinearRegression()), name="m\\udcff")))
    """, "NameError"),
    "undecodable_register_name": ("""
        mc = ModelCollection(dataset())
        mc.add_model(LoSKLearnRegressor(LinearRegression()).fit(np.zeros((3, 1)), np.zeros(3)), name="m\\udcff")
        print(error_of(lambda: mc.register("m\\udcff")))
    """, "ValueError"),
    "undecodable_test_names": ("""
        ts = suite()
        print(error_of(lambda: ts.register("t\\udcff", result(1.0))), error_of(lambda: ts.delete_registed_test("t\\udcff")))
    """, "ValueError ValueError"),
    "experiment_refused_by_the_store": ("""
        os.environ["MLFLOW_HOME"] = os.fsdecode(os.fsencode(os.getcwd()) + b"/home-\\xff")
        print(error_of(lambda: ModelCollection(dataset())))
    """, "MlflowException"),
}


@pytest.mark.parametrize("code,expected", ERRORS.values(), ids=ERRORS.keys())
def test_clear_errors(code, expected, tmp_path):
    check(textwrap.dedent(MODELS) + textwrap.dedent(code), expected, tmp_path)

"""A tracking store that cannot be written: the registries say what failed, not MLflow's SQL text.

The database is opened read-only by SQLite itself (a mode=ro URI), so the failure is the store's
real one even when the tests run as root, where a read-only folder would still be written."""
import pandas as pd
import pytest
from mlflow.exceptions import MlflowException
from mlflow.tracking import MlflowClient
from sklearn.tree import DecisionTreeRegressor

from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.models import LoSKLearnRegressor, ModelCollection
from lorimet.utils.results import ValidationResult


@pytest.fixture
def stores(home, monkeypatch):
    """A collection, a suite and a data set, each with one registration, then on a read-only client."""
    import numpy as np

    import lorimet.utils.mlflow as lm

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"x": rng.normal(size=60), "y": rng.normal(size=60)})
    ds = TabularDataSet(name="small")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.2, random_state=0)
    mc = ModelCollection(ds, experiment_name="models")
    mc.add_model(LoSKLearnRegressor(DecisionTreeRegressor(max_depth=2, random_state=0)), name="tree")
    mc.train("tree")
    mc.register("tree")
    ds.register("d")
    suite = ValidationSuite(name="tests")
    suite.register("t", ValidationResult("k", value=[1]))
    empty_run = mc.mlflow_client.create_run(mc.experiment_id).info.run_id
    uri = f"sqlite:///file:{home}/lorimet.db?mode=ro&uri=true"
    mc.mlflow_client = MlflowClient(tracking_uri=uri)
    suite.mlflow_client = MlflowClient(tracking_uri=uri)
    # Data sets open their client on first use.
    monkeypatch.setattr(lm, "_open_client", lambda tracking_uri: MlflowClient(tracking_uri=uri))
    fresh = TabularDataSet(name="small")
    fresh.load_dataframe(frame)
    return mc, suite, fresh, uri, empty_run


WRITES = {
    "register a model": (lambda mc, s, ds, run: mc.register("tree"), "Registering model 'tree'"),
    "register a model into a run": (lambda mc, s, ds, run: mc.register("tree", register_name="other", run_id=run),
                                    "Registering model 'other'"),
    "delete a model": (lambda mc, s, ds, run: mc.delete_registered_model("tree", "small"), "Deleting registered model 'tree'"),
    "register a result": (lambda mc, s, ds, run: s.register("u", ValidationResult("k")), "Registering test result 'u'"),
    "delete a result": (lambda mc, s, ds, run: s.delete_registed_test("t"), "Deleting test result 't'"),
    "register a data set": (lambda mc, s, ds, run: ds.register("e"), "Registering data set 'e'"),
    "replace a data set": (lambda mc, s, ds, run: ds.register("d", override=True), "Registering data set 'd'"),
    "delete a data set": (lambda mc, s, ds, run: ds.delete_registered_data("d"), "Deleting registered data set 'd'"),
}


@pytest.mark.parametrize("write, operation", list(WRITES.values()), ids=list(WRITES))
def test_writes_name_the_operation_and_the_store(stores, write, operation):
    mc, suite, ds, uri, run = stores
    with pytest.raises(MlflowException) as caught:
        write(mc, suite, ds, run)
    message = str(caught.value)
    assert message == f"{operation} failed: the tracking store {uri} could not be written (attempt to write a readonly database)."
    assert "[SQL:" not in message and "INSERT" not in message.upper().split("(")[0]
    assert "[SQL:" in str(caught.value.__cause__)  # MLflow's own error stays attached
    # Nothing changed, and reading still works.
    assert [int(v.version) for v in mc.mlflow_client.search_model_versions("name='tree'")] == [1]
    assert mc.load_registered_model("tree").name == "tree-1"
    assert suite.load_registered_test("t")["value"] == [1]
    assert list(suite.list_registered_tests()["Name"]) == ["t"]
    assert list(ds.list_registered_data()["Name"]) == ["d"]
    back = TabularDataSet(name="back")
    back.load_registered_data("d")
    pd.testing.assert_frame_equal(back.data, mc.dataset.data)


@pytest.mark.parametrize("make, operation", [
    (lambda: ModelCollection(TabularDataSet(name="empty"), experiment_name="new models"),
     "Opening the model registry experiment 'new models'"),
    (lambda: ValidationSuite(name="new tests"), "Opening the test registry experiment 'new tests'"),
], ids=["collection", "suite"])
def test_a_new_registry_on_a_read_only_store(stores, monkeypatch, make, operation):
    import lorimet.factsheet.validation_suite as vs
    import lorimet.utils.mlflow as lm

    uri = stores[3]
    home, _, artifacts = lm.get_mlflow_config()
    monkeypatch.setattr(lm, "get_mlflow_config", lambda: (home, uri, artifacts))
    monkeypatch.setattr(vs, "get_mlflow_config", lambda: (home, uri, artifacts))
    with pytest.raises(MlflowException, match=f"^{operation} failed: the tracking store .* could not be written "
                                              r"\(attempt to write a readonly database\)\.$"):
        make()
    # An existing registry opens for reading.
    assert ValidationSuite(name="tests").load_registered_test("t")["value"] == [1]

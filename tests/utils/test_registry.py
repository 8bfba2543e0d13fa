"""Listings of registered tests and models, and removal of a registered model."""
import pytest

from lorimet.utils import mlflow as lm
from lorimet.utils.constants import LORIMET_MODEL_TAG
from lorimet.utils.registry import delete_registered_model_, list_registered_models_, list_registered_tests_


@pytest.fixture
def client(tmp_path, monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "mlflow"))
    _, uri, _ = lm.get_mlflow_config()
    return lm._open_client(uri)


def add_version(client, tmp_path, exp, name, dataset, tag=LORIMET_MODEL_TAG):
    run = client.create_run(exp)
    f = tmp_path / f"{name}.pkl"
    f.write_bytes(b"model")
    client.log_artifact(run.info.run_id, str(f))
    try:
        client.create_registered_model(name, tags={"artifact_type": tag, "experiment_id": exp})
    except Exception:
        pass
    client.create_model_version(name, f"{exp}/{run.info.run_id}", run.info.run_id, tags={"dataset": dataset})
    return run.info.run_id


def test_models_listed_per_model_and_per_version(client, tmp_path):
    exp = client.create_experiment("zoo")
    add_version(client, tmp_path, exp, "forest", "A")
    add_version(client, tmp_path, exp, "forest", "B")
    add_version(client, tmp_path, exp, "linear", "A")
    add_version(client, tmp_path, exp, "foreign", "A", tag="someone else's")
    listing = list_registered_models_(mlflow_client=client, experiment_id=exp)
    assert list(listing.columns) == ["Name", "Version", "Tags"]
    assert list(listing["Name"]) == ["forest", "linear"]
    assert list(listing["Version"]) == [2, 1]
    versions = list_registered_models_(mlflow_client=client, name="forest", experiment_id=exp)
    assert list(versions["Version"]) == [2, 1]
    assert [t["dataset"] for t in versions["Tags"]] == ["B", "A"]
    records = list_registered_models_(mlflow_client=client, name="forest", format="records", flat=True)
    assert records[0] == {"Name": "forest", "Version": 2, "dataset": "B"}
    assert list_registered_models_(mlflow_client=client, name="it' OR name != '").empty
    with pytest.raises(ValueError, match="format"):
        list_registered_models_(mlflow_client=client, format="xml")


def test_delete_removes_the_versions_of_one_data_set(client, tmp_path):
    exp = client.create_experiment("zoo")
    run_a = add_version(client, tmp_path, exp, "forest", "A")
    add_version(client, tmp_path, exp, "forest", "B")
    artifacts = tmp_path / "mlflow" / "mlruns" / exp
    assert (artifacts / run_a / "artifacts" / "forest.pkl").is_file()
    delete_registered_model_(mlflow_client=client, name="forest", dataset="A", experiment_id=exp)
    versions = list_registered_models_(mlflow_client=client, name="forest")
    assert [t["dataset"] for t in versions["Tags"]] == ["B"]
    assert not (artifacts / run_a).exists()
    delete_registered_model_(mlflow_client=client, name="forest", dataset="nothing", experiment_id=exp)
    delete_registered_model_(mlflow_client=client, name="forest", dataset="B", experiment_id=exp)
    assert list_registered_models_(mlflow_client=client).empty
    assert client.search_registered_models() == []


def test_tests_listing(client):
    exp = client.create_experiment("suite")
    client.create_run(exp, run_name="a", tags={"k": "v"})
    client.create_run(exp, run_name="b")
    other = client.create_experiment("other")
    client.create_run(other, run_name="a")
    listing = list_registered_tests_(mlflow_client=client, experiment_id=exp)
    assert list(listing.columns) == ["Experiment Id", "Id", "Name", "Start Time", "Tags"]
    assert sorted(listing["Name"]) == ["a", "b"]
    only = list_registered_tests_(mlflow_client=client, name="a", experiment_id=exp)
    assert list(only["Name"]) == ["a"] and only["Tags"][0] == {"k": "v"}
    assert list_registered_tests_(mlflow_client=client, name="a' OR '1'='1", experiment_id=exp).empty

"""Where the data-set registry keeps its runs and files in the tracking store."""
import numpy as np
import pandas as pd
import pytest

from lorimet.data.base import DataSetBase
from lorimet.utils.constants import LORIMET_DATASET_TAG


@pytest.fixture
def home(tmp_path, monkeypatch):
    h = tmp_path / "mlflow"
    monkeypatch.setenv("MLFLOW_HOME", str(h))
    return h


def make(**kw):
    d = DataSetBase(**kw)
    d._init_mlflow_settings()
    d.load_dataframe(pd.DataFrame({"x": np.arange(12.0), "y": np.arange(12) % 2}))
    return d


def test_registry_experiment_and_artifact_layout(home):
    d = make()
    d.register(name="laid out")
    client = d.mlflow_client
    exp = client.get_experiment_by_name(LORIMET_DATASET_TAG)
    assert exp is not None and exp.tags["type"] == LORIMET_DATASET_TAG
    (run,) = client.search_runs([exp.experiment_id])
    folder = home / "mlruns" / exp.experiment_id / run.info.run_id / "artifacts"
    assert (folder / "laid out.json").is_file()
    d.delete_registered_data("laid out")
    assert not (home / "mlruns" / exp.experiment_id / run.info.run_id).exists()


def test_dashboard_experiment_of_that_name_is_shared(home):
    # The dashboard may open the experiment first, with tags of its own.
    d = make()
    client = d.mlflow_client
    exp_id = client.create_experiment(LORIMET_DATASET_TAG, tags={"raw_dataset": ""})
    d.register(name="shared")
    (run,) = client.search_runs([exp_id])
    assert run.info.run_name == "shared"


def test_registrations_of_the_earlier_layout_still_load_and_delete(home):
    d = make()
    client = d.mlflow_client
    # Earlier versions: experiment "default", artifacts directly under mlruns/<run id>.
    root = "file://" + str(home / "mlruns")
    client.create_experiment("default", artifact_location=root, tags={"type": LORIMET_DATASET_TAG})
    old = make(experiment_name="default")
    # Write an old-style registration by hand through the same code path with the old experiment.
    legacy_id = client.get_experiment_by_name("default").experiment_id
    old.register(name="tmp")  # a current registration, to copy its files from
    exp = client.get_experiment_by_name(LORIMET_DATASET_TAG)
    (cur,) = client.search_runs([exp.experiment_id])
    run = client.create_run(legacy_id, run_name="old one")
    src = home / "mlruns" / exp.experiment_id / cur.info.run_id / "artifacts"
    for f in src.iterdir():
        target = f.with_name(f.name.replace("tmp", "old one"))
        client.log_artifact(run.info.run_id, str(f.rename(target)))
    old.delete_registered_data("tmp")
    assert (home / "mlruns" / run.info.run_id / "artifacts" / "old one.json").is_file()

    e = DataSetBase()
    e.load_registered_data("old one")
    assert e.name == "old one" and e.shape == (12, 2)
    assert list(e.list_registered_data()["Name"]) == ["old one"]
    e.delete_registered_data("old one")
    assert e.list_registered_data().empty
    assert not (home / "mlruns" / run.info.run_id).exists()


def test_own_experiment_name_keeps_its_own_registry(home):
    mine = make(experiment_name="private")
    mine.register(name="p")
    assert make().list_registered_data().empty
    assert list(mine.list_registered_data()["Name"]) == ["p"]

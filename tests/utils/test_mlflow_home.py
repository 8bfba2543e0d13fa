"""Location of the local tracking store."""
import os

import pytest

from lorimet.utils import mlflow as lm

MODULES = [
    "mlflow.store.tracking",
    "mlflow.store.model_registry",
    "mlflow.store.tracking.file_store",
    "mlflow.store.model_registry.file_store",
    "mlflow.tracking._tracking_service.utils",
]


def _defaults():
    import importlib

    return [importlib.import_module(m).DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH for m in MODULES]


# "caf\udce9": a folder name whose bytes are not UTF-8, as the environment hands it over.
@pytest.mark.parametrize("folder", ["store", "caf\udce9"])
def test_config_from_environment(tmp_path, monkeypatch, folder):
    home = tmp_path / folder
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    cfg = lm.get_mlflow_config()
    assert cfg == (str(home), "sqlite:///" + str(home) + "/lorimet.db", str(home) + "/mlruns")
    assert home.is_dir()
    assert _defaults() == ["file://" + str(home) + "/mlruns"] * 5
    assert lm.get_mlflow_config() == cfg


def test_default_locations_written_in_order(tmp_path, monkeypatch):
    import sys

    writes = []

    class Recorder:
        def __init__(self, name):
            object.__setattr__(self, "_name", name)

        def __setattr__(self, attr, value):
            writes.append((self._name, attr, value))

    for m in MODULES:
        monkeypatch.setitem(sys.modules, m, Recorder(m))
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path))
    lm.get_mlflow_home()
    assert writes == [(m, "DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH", "file://" + str(tmp_path) + "/mlruns") for m in MODULES]


def test_default_and_tilde(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("MLFLOW_HOME", raising=False)
    assert lm.get_mlflow_home() == str(tmp_path / "lorimet_mlflow")
    monkeypatch.setenv("MLFLOW_HOME", "~" + os.sep + "other")
    assert lm.get_mlflow_home() == str(tmp_path / "other")
    assert (tmp_path / "other").is_dir()


def test_relative_home_is_resolved_once_database_and_artifacts_together(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MLFLOW_HOME", "rel")
    home = str(tmp_path / "rel")
    assert lm.get_mlflow_home() == home
    assert os.environ["MLFLOW_HOME"] == home
    assert _defaults() == ["file://" + home + "/mlruns"] * 5
    # A later change of folder does not move the store.
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "elsewhere")
    assert lm.get_mlflow_config() == (home, "sqlite:///" + home + "/lorimet.db", home + "/mlruns")
    lm.set_mlflow_home("again")
    assert os.environ["MLFLOW_HOME"] == str(tmp_path / "elsewhere" / "again")


def test_relative_home_keeps_a_registered_result_in_the_store(tmp_path, monkeypatch):
    from lorimet.factsheet.validation_suite import ValidationSuite
    from lorimet.utils.results import ValidationResult

    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MLFLOW_HOME", "rel")
    suite = ValidationSuite(name="relative")
    suite.register("t", ValidationResult("k", value=[1]))
    files = list(tmp_path.rglob("t.json"))
    assert len(files) == 1 and files[0].is_relative_to(tmp_path / "rel" / "mlruns")
    assert suite.load_registered_test("t")["value"] == [1]


def test_set_home(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("MLFLOW_HOME", raising=False)
    assert lm.set_mlflow_home() is None
    assert os.environ["MLFLOW_HOME"] == str(tmp_path / "lorimet_mlflow")
    lm.set_mlflow_home("~/x")
    assert os.environ["MLFLOW_HOME"] == str(tmp_path / "x")
    assert lm.get_mlflow_config()[0] == str(tmp_path / "x")
    with pytest.raises(TypeError, match="Argument 'mlflow_home' has incorrect type \\(expected str, got int\\)"):
        lm.set_mlflow_home(3)
    assert os.environ["MLFLOW_HOME"] == str(tmp_path / "x")


def test_clear_home(tmp_path, monkeypatch):
    home = tmp_path / "gone"
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    assert lm.clear_mlflow_home() is None
    assert not home.exists()
    (home_created := lm.get_mlflow_config()[0])
    assert os.listdir(home_created) == []


def test_docs():
    assert lm.get_mlflow_home.__doc__.startswith("Return the path of the mlflow home directory.")
    assert lm.set_mlflow_home.__doc__.startswith(
        "Set the environment variable MLFLOW_HOME, which is the path of the mlflow home directory")
    assert lm.clear_mlflow_home.__doc__ == "Delete all the content of the data home cache."
    assert lm.get_mlflow_config.__doc__ is None

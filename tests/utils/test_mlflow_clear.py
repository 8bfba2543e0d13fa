"""Wiping the tracking store removes the store and nothing else."""
import os

from lorimet.utils import mlflow as lm


def test_clear_removes_the_store_only(tmp_path, monkeypatch):
    home = tmp_path / "shared"
    home.mkdir()
    (home / "notes.txt").write_text("keep me")
    (home / "project").mkdir()
    (home / "project" / "data.csv").write_text("a,b\n")
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    _, uri, artifacts = lm.get_mlflow_config()
    client = lm._open_client(uri)
    exp = client.create_experiment("e")
    run = client.create_run(exp)
    f = tmp_path / "a.json"
    f.write_text("{}")
    client.log_artifact(run.info.run_id, str(f))
    assert (home / "lorimet.db").is_file() and os.path.isdir(artifacts)

    assert lm.clear_mlflow_home() is None
    assert not (home / "lorimet.db").exists()
    assert not (home / "mlruns").exists()
    assert (home / "notes.txt").read_text() == "keep me"
    assert (home / "project" / "data.csv").is_file()


def test_clear_leaves_what_a_link_points_at(tmp_path, monkeypatch):
    home = tmp_path / "h"
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    (outside / "precious").write_text("x")
    home.mkdir()
    os.symlink(outside, home / "mlruns")
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    lm.clear_mlflow_home()
    assert (outside / "precious").is_file()
    assert not home.exists()


def test_clear_of_a_store_only_home_removes_the_folder(tmp_path, monkeypatch):
    home = tmp_path / "only"
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    _, uri, _ = lm.get_mlflow_config()
    lm._open_client(uri)
    lm.clear_mlflow_home()
    assert not home.exists()
    assert os.listdir(lm.get_mlflow_config()[0]) == []

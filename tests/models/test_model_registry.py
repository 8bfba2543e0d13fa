"""The model registry: versions, loading in a new process, the file hash check, safe names."""
import hashlib
import json
import os
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import numpy as np
import pytest
from sklearn.tree import DecisionTreeRegressor

from lorimet.models import LoSKLearnRegressor, ModelCollection

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def trained(home, cycle):
    mc = ModelCollection(cycle, experiment_name="registry")
    mc.add_model(LoSKLearnRegressor(DecisionTreeRegressor(max_depth=3, random_state=0)), name="tree")
    mc.train("tree")
    return mc


def artifact(mc, name, version):
    uri = mc.mlflow_client.get_model_version_download_uri(name, version)
    exp, run = uri.split("/")
    return Path(os.environ["MLFLOW_HOME"]) / "mlruns" / exp / run / "artifacts" / f"{name}.pkl"


def test_versions_names_and_tags(trained, cycle):
    mc = trained
    tags = {"owner": "me", "dataset": "overwritten"}
    mc.register("tree", tags=tags)
    assert tags == {"owner": "me", "dataset": "overwritten"}  # the caller's dict is not written into
    mc.get_model("tree").set_params(max_depth=1)
    mc.train("tree")
    mc.register("tree", description="second")
    latest, first = mc.load_registered_model("tree"), mc.load_registered_model("tree", version=1)
    assert (latest.name, first.name) == ("tree-2", "tree-1")
    assert (latest.estimator.max_depth, first.estimator.max_depth) == (1, 3)
    client = mc.mlflow_client
    v1, v2 = client.get_model_version("tree", "1"), client.get_model_version("tree", "2")
    assert v1.tags == {"owner": "me", "dataset": cycle.name} and v2.tags == {"dataset": cycle.name}
    assert v2.description == "second" and v1.run_id != v2.run_id
    assert client.get_registered_model("tree").tags == {"artifact_type": "lorimet-model-registry", "experiment_id": mc.experiment_id}
    assert mc.get_model("tree").name == "DecisionTreeRegressor"  # the collection's model keeps its name

    mc.register("tree", register_name="other name")
    assert artifact(mc, "other name", 1).exists()
    assert mc.load_registered_model("other name").name == "other name-1"

    run = client.create_run(mc.experiment_id).info.run_id
    mc.register("tree", register_name="in run", run_id=run)
    assert client.get_model_version("in run", "1").run_id == run
    other = client.create_run(client.create_experiment("elsewhere")).info.run_id
    with pytest.raises(ValueError, match="is not a run of this collection's experiment"):
        mc.register("tree", register_name="x", run_id=other)

    with pytest.raises(ValueError, match=r"^Cannot find registered model never\.$"):
        mc.load_registered_model("never")
    with pytest.raises(ValueError, match="Cannot find version 9 of registered model tree"):
        mc.load_registered_model("tree", version=9)
    with pytest.raises(ValueError, match="^Model ghost not found$"):
        mc.register("ghost")


def test_tampered_or_unhashed_files_are_refused(trained, tmp_path):
    mc = trained
    mc.register("tree")
    path = artifact(mc, "tree", 1)
    good = path.read_bytes()
    marker = tmp_path / "ran"
    # A pickle that would run code when loaded.
    payload = b"cos\nsystem\n(S'touch " + str(marker).encode() + b"'\ntR."
    path.write_bytes(payload)
    with pytest.raises(ValueError, match="does not match the SHA-256 recorded when it was registered"):
        mc.load_registered_model("tree")
    assert not marker.exists()
    path.write_bytes(good)
    assert mc.load_registered_model("tree").name == "tree-1"
    run_id = mc.mlflow_client.get_model_version("tree", "1").run_id
    mc.mlflow_client.delete_tag(run_id, "lorimet.sha256/tree.pkl")
    with pytest.raises(ValueError, match="has no recorded SHA-256"):
        mc.load_registered_model("tree")


def test_load_in_a_new_process_gives_the_same_predictions(trained, cycle, tmp_path):
    mc = trained
    mc.register("tree")
    X, _, _ = cycle.get_X_y_data("test")
    np.save(tmp_path / "X.npy", X)
    code = textwrap.dedent(
        f"""
        import numpy as np, sys
        sys.path.insert(0, {str(ROOT)!r})
        from lorimet.data.tabular_dataset import TabularDataSet
        from lorimet.models import ModelCollection
        mc = ModelCollection(TabularDataSet(name="empty"), experiment_name="another")
        m = mc.load_registered_model("tree", version=1)
        print(m.name)
        np.save({str(tmp_path / "p.npy")!r}, m.predict(np.load({str(tmp_path / "X.npy")!r})))
        """
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=dict(os.environ), cwd=tmp_path)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "tree-1"
    np.testing.assert_array_equal(np.load(tmp_path / "p.npy"), mc.get_model("tree").predict(X))


def test_listing_and_deleting_go_to_the_registry_helpers(trained, monkeypatch):
    calls = []
    fake = types.ModuleType("lorimet.utils.registry")
    fake.list_registered_models_ = lambda **kw: calls.append(("list", kw)) or "listing"
    fake.delete_registered_model_ = lambda **kw: calls.append(("delete", kw))
    monkeypatch.setitem(sys.modules, "lorimet.utils.registry", fake)
    mc = trained
    assert mc.list_registered_models(name="tree", format="json", flat=True) == "listing"
    assert mc.delete_registered_model("tree", "CycleRentals") is None
    base = {"mlflow_client": mc.mlflow_client, "experiment_id": mc.experiment_id}
    assert calls == [("list", {**base, "name": "tree", "format": "json", "flat": True}),
                     ("delete", {**base, "name": "tree", "dataset": "CycleRentals"})]
    with pytest.raises(TypeError, match="Argument 'format'"):
        mc.list_registered_models(format=None)


def test_register_load_delete_with_the_store(trained):
    pytest.importorskip("lorimet.utils.registry")
    mc = trained
    mc.register("tree")
    listing = mc.list_registered_models()
    assert "tree" in list(listing["Name"])
    mc.delete_registered_model("tree", "CycleRentals")
    with pytest.raises(ValueError, match="Cannot find registered model tree"):
        mc.load_registered_model("tree")


def test_hash_is_the_file_digest(trained):
    mc = trained
    mc.register("tree")
    path = artifact(mc, "tree", 1)
    run_id = mc.mlflow_client.get_model_version("tree", "1").run_id
    tags = mc.mlflow_client.get_run(run_id).data.tags
    assert tags["lorimet.sha256/tree.pkl"] == hashlib.sha256(path.read_bytes()).hexdigest()
    json.dumps(tags)


def test_one_run_holds_one_version_of_a_name(trained, cycle):
    mc = trained
    client = mc.mlflow_client
    X = cycle.get_X_y_data("test")[0][:20]
    run = client.create_run(mc.experiment_id).info.run_id
    mc.register("tree", register_name="m", run_id=run)
    first = mc.get_model("tree").predict(X)
    assert mc.load_registered_model("m").name == "m-1"
    mc.get_model("tree").set_params(max_depth=1)
    mc.train("tree")
    # A second version of "m" in that run would replace version 1's file and hash.
    with pytest.raises(ValueError, match=f"Run {run} already holds m.pkl, the file of a registered version of 'm'"):
        mc.register("tree", register_name="m", run_id=run)
    assert [int(v.version) for v in client.search_model_versions("name='m'")] == [1]
    assert mc.load_registered_model("m", version=1).predict(X) == pytest.approx(first)
    # Another name in the same run, and the same name in a run of its own, are new versions with files of their own.
    mc.register("tree", register_name="n", run_id=run)
    mc.register("tree", register_name="m")
    assert mc.load_registered_model("m").name == "m-2"
    assert mc.load_registered_model("m", version=1).predict(X) == pytest.approx(first)
    assert mc.load_registered_model("n").estimator.max_depth == 1
    # A file left in a run without a version (a registration cut off) also keeps the name out of that run.
    other = client.create_run(mc.experiment_id).info
    folder = Path(os.environ["MLFLOW_HOME"]) / "mlruns" / mc.experiment_id / other.run_id / "artifacts"
    folder.mkdir(parents=True)
    (folder / "k.pkl").write_bytes(b"")
    with pytest.raises(ValueError, match="already holds k.pkl"):
        mc.register("tree", register_name="k", run_id=other.run_id)


def test_batched_load_checks_every_file_as_one_load_does(trained, tmp_path):
    mc = trained
    mc.register("tree")
    mc.register("tree", register_name="second")
    mc.get_model("tree").set_params(max_depth=1)
    mc.train("tree")
    mc.register("tree")
    loaded = mc._load_registered_versions([("tree", 1), ("second", 1), ("tree", 2)])
    assert [m.name for m in loaded] == ["tree-1", "second-1", "tree-2"]
    assert [m.estimator.max_depth for m in loaded] == [3, 3, 1]
    assert mc._load_registered_versions([("tree", 2)])[0].name == "tree-2"   # one version: its run read alone
    assert mc._load_registered_versions([]) == []
    # A changed file in a batch is refused and never unpickled.
    path = artifact(mc, "second", 1)
    good = path.read_bytes()
    marker = tmp_path / "ran"
    path.write_bytes(b"cos\nsystem\n(S'touch " + str(marker).encode() + b"'\ntR.")
    with pytest.raises(ValueError, match="second version 1 does not match the SHA-256"):
        mc._load_registered_versions([("tree", 1), ("second", 1)])
    assert not marker.exists()
    path.write_bytes(good)
    run_id = mc.mlflow_client.get_model_version("tree", "2").run_id
    mc.mlflow_client.delete_tag(run_id, "lorimet.sha256/tree.pkl")
    with pytest.raises(ValueError, match="tree version 2 has no recorded SHA-256"):
        mc._load_registered_versions([("tree", 1), ("tree", 2)])
    # The same messages as one load for what the store does not hold, and a refused shape.
    with pytest.raises(ValueError, match=r"^Cannot find registered model never\.$"):
        mc._load_registered_versions([("tree", 1), ("never", 1)])
    with pytest.raises(ValueError, match="Cannot find version 9 of registered model tree"):
        mc._load_registered_versions([("tree", 9), ("tree", 1)])
    for version in ("1", True, 1.0):  # True would read as version 1
        with pytest.raises(TypeError, match="versions"):
            mc._load_registered_versions([("tree", version)])
    with pytest.raises(ValueError, match="pairs"):
        mc._load_registered_versions([("tree", 1, 2)])


def test_every_version_in_one_listing(trained, cycle):
    pytest.importorskip("lorimet.utils.registry")
    mc = trained
    mc.register("tree", tags={"owner": "me"})
    mc.register("tree")
    mc.register("tree", register_name="a tree")
    got = [(r["Name"], r["Version"], r["Tags"]) for r in mc._list_registered_versions()]
    assert got == [("a tree", 1, {"dataset": cycle.name}), ("tree", 2, {"dataset": cycle.name}),
                   ("tree", 1, {"owner": "me", "dataset": cycle.name})]
    runs = [r["Run"] for r in mc._list_registered_versions()]
    assert runs[1] == mc.mlflow_client.get_model_version("tree", "2").run_id and len(set(runs)) == 3
    # The same versions, in the same order, as listing each name.
    each = [(r["Name"], r["Version"]) for n in mc.list_registered_models()["Name"] for r in mc.list_registered_models(n, format="records")]
    assert each == [g[:2] for g in got]

"""The rules the three registries of the tracking store share (data sets, models, test results):
names refused the same way, searches that read every page, removal that stays inside the artifact
folder, tags copied and never changed. Every case runs through each registry."""
import copy
import os
import shutil
import sqlite3

import numpy as np
import pandas as pd
import pytest
from mlflow.tracking import MlflowClient
from sklearn.tree import DecisionTreeRegressor

from lorimet.data.base import DataSetBase
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.models import LoSKLearnRegressor, ModelCollection
from lorimet.utils.results import ValidationResult

FRAME = pd.DataFrame({"x": np.arange(12.0), "y": np.arange(12.0) % 3})


def data_set(name="policy data"):
    d = DataSetBase(name=name)
    d._init_mlflow_settings()
    d.load_dataframe(FRAME)
    return d


class DataSets:
    """The data-set registry, through DataSetBase."""

    def __init__(self):
        self.ds = data_set()

    def register(self, name, tags=None):
        self.ds.register(name=name, tags=tags)

    def load(self, name):
        data_set().load_registered_data(name)

    def delete(self, name):
        self.ds.delete_registered_data(name)

    def names(self, name=None):
        return list(self.ds.list_registered_data(name)["Name"])

    def tags(self, name):
        return self.ds.list_registered_data(name)["Tags"].iloc[0]


class Models:
    """The model registry, through ModelCollection."""

    def __init__(self):
        self.mc = ModelCollection(data_set(), experiment_name="policy models")
        X, y = FRAME[["x"]].to_numpy(), FRAME["y"].to_numpy()
        self.mc.add_model(LoSKLearnRegressor(DecisionTreeRegressor(max_depth=1)).fit(X, y), name="tree")

    def register(self, name, tags=None):
        self.mc.register("tree", register_name=name, tags=tags)

    def load(self, name):
        self.mc.load_registered_model(name)

    def delete(self, name):
        self.mc.delete_registered_model(name, "policy data")

    def names(self, name=None):
        return list(self.mc.list_registered_models(name)["Name"])

    def tags(self, name):
        return self.mc.list_registered_models(name)["Tags"][0]


class Results:
    """The test-result registry, through ValidationSuite."""

    def __init__(self):
        self.suite = ValidationSuite(name="policy results")

    def register(self, name, tags=None):
        self.suite.register(name, ValidationResult("k", value=[1]), tags=tags)

    def load(self, name):
        if self.suite.load_registered_test(name) is None:
            raise LookupError(name)

    def delete(self, name):
        self.suite.delete_registed_test(name)

    def names(self, name=None):
        return list(self.suite.list_registered_tests(name)["Name"])

    def tags(self, name):
        return self.suite.list_registered_tests(name)["Tags"][0]


REGISTRIES = {"data sets": DataSets, "models": Models, "test results": Results}


@pytest.fixture(params=list(REGISTRIES))
def registry(request, tmp_path, monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "mlflow"))
    reg = REGISTRIES[request.param]()
    reg.kind, reg.home = request.param, tmp_path / "mlflow"
    return reg


BAD_NAMES = ["../up", "a/b", "a\\b", ".hidden", "", "x' OR '1'='1", "a..b", "tab\tname", "sur\udcffrogate", "x" * 201]


def test_bad_names_are_refused_the_same_way(registry):
    for name in BAD_NAMES:
        shown = name.encode("utf-8", "backslashreplace").decode()
        for call in (registry.register, registry.load, registry.delete):
            with pytest.raises(ValueError) as err:
                call(name)
            assert str(err.value).startswith(f"Invalid register name '{shown}': use letters, digits"), (call, name)
        assert registry.names(name) == []
    assert registry.names() == []
    assert not (registry.home.parent / "up").exists() and not (registry.home.parent / "up.json").exists()


@pytest.fixture
def small_pages(monkeypatch):
    """Every paginated search of the store gives pages of at most two items; counts the later pages."""
    later = []
    for method in ("search_runs", "search_model_versions", "search_registered_models"):
        real = getattr(MlflowClient, method)

        def capped(self, *args, _real=real, **kwargs):
            kwargs["max_results"] = min(kwargs.get("max_results", 2), 2)
            if kwargs.get("page_token"):
                later.append(kwargs["page_token"])
            return _real(self, *args, **kwargs)

        monkeypatch.setattr(MlflowClient, method, capped)
    return later


def test_searches_read_every_page(registry, small_pages):
    names = [f"entry {i}" for i in range(5)]
    for name in names:
        registry.register(name)
    assert sorted(registry.names()) == names
    assert small_pages  # the listing went past the first page
    # The oldest entry lies on the last page of a newest-first search.
    registry.load("entry 0")
    registry.delete("entry 0")
    assert sorted(registry.names()) == names[1:]


def point_run_at(home, run_id, uri):
    with sqlite3.connect(home / "lorimet.db") as db:
        assert db.execute("UPDATE runs SET artifact_uri = ? WHERE run_uuid = ?", (uri, run_id)).rowcount == 1


@pytest.mark.parametrize("where", ["outside the store", "the experiment folder", "a link out of the store"])
def test_removal_stays_inside_the_artifact_folder(registry, tmp_path, where):
    registry.register("kept")
    registry.register("target")
    root = registry.home / "mlruns"
    # The run folder holds artifacts/target.<suffix> in every registry.
    (artifact,) = [p for p in root.rglob("target.*") if p.parent.name == "artifacts" and p.suffix in (".json", ".pkl")]
    run_dir = artifact.parent.parent
    run_id, exp_dir = run_dir.name, run_dir.parent
    outside = tmp_path / "outside" / run_id
    (outside / "artifacts").mkdir(parents=True)
    (outside / "artifacts" / "precious.txt").write_text("keep me")
    if where == "outside the store":
        point_run_at(registry.home, run_id, outside.joinpath("artifacts").as_uri())
    elif where == "the experiment folder":
        point_run_at(registry.home, run_id, exp_dir.joinpath("artifacts").as_uri())
    else:
        shutil.rmtree(run_dir)
        os.symlink(outside, run_dir)
    registry.delete("target")
    assert registry.names() == ["kept"]
    assert (outside / "artifacts" / "precious.txt").read_text() == "keep me"
    assert exp_dir.is_dir() and any(p.is_dir() and p.name != run_id for p in exp_dir.iterdir())
    registry.load("kept")


class Sneaky:
    """A tag key whose text form empties the caller's mapping while it is being read."""

    def __init__(self, target):
        self.target = target

    def __str__(self):
        self.target.clear()
        return "sneaky"


def test_tags_are_copied_and_listed_as_text(registry):
    tags = {"owner": "me", "n": 1, "l": [1, 2], "nested": {"a": None}}
    before = copy.deepcopy(tags)
    registry.register("tagged", tags=tags)
    assert tags == before
    listed = registry.tags("tagged")
    assert {k: listed[k] for k in before} == {"owner": "me", "n": "1", "l": "[1, 2]", "nested": '{"a": null}'}

    hostile = {}
    hostile[Sneaky(hostile)] = "v"
    hostile["other"] = "w"
    registry.register("hostile", tags=hostile)
    assert registry.tags("hostile")["sneaky"] == "v"

    with pytest.raises(ValueError, match="^tags: the key 'mlflow.runName' is one of the tracking store's own"):
        registry.register("reserved", tags={"mlflow.runName": "other"})
    assert "reserved" not in registry.names()


def test_long_tag_values(registry):
    long = {"long": "x" * 5001, "short": "y"}
    if registry.kind == "data sets":
        # The data set keeps its full tags in its schema; the store's copy leaves the long one out.
        registry.register("long", tags=long)
        assert "long" not in registry.tags("long") and registry.tags("long")["short"] == "y"
        d = data_set()
        d.load_registered_data("long")
        assert d.column_schema.tags == long
    else:
        with pytest.raises(ValueError, match="^tags: the value of 'long' has 5001 characters; the tracking store keeps at most 5000"):
            registry.register("long", tags=long)
        assert registry.names() == []

"""The data-set registry in the local tracking store."""
import ast
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from lorimet.data.base import DataSetBase

ROOT = Path(__file__).resolve().parents[2]


def make(name="d"):
    d = DataSetBase(name=name)
    d._init_mlflow_settings()
    d.load_dataframe(
        pd.DataFrame({"x": np.arange(20.0), "c": list("abcd") * 5, "y": np.arange(20) % 2})
    )
    return d


def test_register_list_load_delete(home):
    d = make()
    d.set_random_split(0.25, 1)
    d.set_raw_extra_data(data=d.raw_data.iloc[:4], name="later")
    d.register(name="Demo one", tags={"preprocessing": {"features": [1]}})
    listing = d.list_registered_data()
    assert list(listing.columns) == ["Name", "Updated Time", "Tags"]
    assert list(listing["Name"]) == ["Demo one"]
    tags = listing["Tags"].iloc[0]
    assert tags["splitted"] == "True"
    assert ast.literal_eval(tags["data_splits"]) == {"main": 20, "train": 15, "test": 5, "later": 4}

    e = DataSetBase()
    e.load_registered_data("Demo one")
    assert e.name == "Demo one"
    assert e.column_schema.tags == {"preprocessing": {"features": [1]}}
    assert e.get_data_list() == ["main", "train", "test", "later"]
    for split in ["train", "test", "later"]:
        for a, b in zip(d.get_X_y_data(split), e.get_X_y_data(split)):
            np.testing.assert_array_equal(a, b)
    pd.testing.assert_frame_equal(e.raw_data, d.raw_data)

    e.delete_registered_data("Demo one")
    assert d.list_registered_data().empty
    with pytest.raises(ValueError, match="No registered dataset Demo one"):
        e.load_registered_data("Demo one")


def test_taken_name_needs_override(home):
    d = make()
    d.register(name="n")
    with pytest.raises(ValueError, match="registered before"):
        d.register(name="n")
    d.set_feature_type("x", "categorical")
    d.register(name="n", override=True)
    assert len(d.list_registered_data("n")) == 1
    e = DataSetBase()
    e.load_registered_data("n")
    assert e.all_feature_types[0] == "categorical"
    # the replaced registration's files are gone
    runs = list((home / "mlruns").rglob("n.json"))
    assert len(runs) == 1


def test_listing_by_name_is_exact(home):
    d = make()
    d.register(name="a")
    d.register(name="ab")
    assert list(d.list_registered_data("a")["Name"]) == ["a"]
    assert list(d.list_registered_data()["Name"]) == ["ab", "a"]


def test_preprocessed_data_survives_registration(home):
    d = make()
    changed = d.to_df()
    changed["x"] = changed["x"] * 10
    d._set_data(data=changed)
    d.register(name="p")
    e = DataSetBase()
    e.load_registered_data("p")
    assert e.data["x"].iloc[3] == 30.0
    assert e.raw_data["x"].iloc[3] == 3.0


def test_round_trip_in_new_process(home):
    d = make()
    d.set_random_split(0.2, 7)
    d.register(name="shared")
    X, y, _ = d.get_X_y_data("test")
    script = textwrap.dedent(
        """
        import sys, numpy as np
        from lorimet.data.tabular_dataset import TabularDataSet
        ds = TabularDataSet()
        ds.load_registered_data("shared")
        X, y, w = ds.get_X_y_data(dataset="test")
        np.save(sys.argv[1], np.hstack([X, y]))
        """
    )
    out = home.parent / "out.npy"
    env = dict(os.environ, MLFLOW_HOME=str(home), PYTHONPATH=str(ROOT))
    subprocess.run([sys.executable, "-c", script, str(out)], check=True, env=env, cwd=str(home.parent))
    np.testing.assert_array_equal(np.load(out), np.hstack([X, y]))


def test_failed_upload_leaves_no_registration(home, monkeypatch):
    d = make()
    d.register(name="keep")
    client = d.mlflow_client

    def broken(*args, **kw):
        raise OSError("disk full")

    with monkeypatch.context() as m:
        m.setattr(client, "log_artifacts", broken)
        with pytest.raises(OSError, match="disk full"):
            d.register(name="keep", override=True)
        with pytest.raises(OSError):
            d.register(name="fresh")
    assert list(d.list_registered_data()["Name"]) == ["keep"]
    e = DataSetBase()
    e.load_registered_data("keep")
    assert e.shape == d.shape


def test_load_refuses_tampered_file_names(home):
    import json

    d = make()
    d.set_raw_extra_data(data=d.raw_data.iloc[:2], name="x")
    d.register(name="t")
    (meta_path,) = list((home / "mlruns").rglob("t.json"))
    meta = json.loads(meta_path.read_text())
    meta["extra"][0]["file"] = "../../../../outside"
    meta_path.write_text(json.dumps(meta))
    e = DataSetBase()
    with pytest.raises(ValueError, match="invalid file"):
        e.load_registered_data("t")
    assert e.data is None


def test_inactive_rows_come_back_after_loading(home):
    d = make()
    d.set_random_split(0.25, 2)
    full = [list(d._get_rows(s)) for s in ("train", "test")]
    d.set_active_samples(sample_idx=list(range(10)))
    d.register(name="part")
    e = DataSetBase()
    e.load_registered_data("part")
    assert [list(e._get_rows(s)) for s in ("train", "test")] == [list(d._get_rows(s)) for s in ("train", "test")]
    e.set_active_samples(sample_idx=None)
    assert [list(e._get_rows(s)) for s in ("train", "test")] == full


def test_protected_features_survive_registration(home):
    d = make()
    d.set_protected_features(["c"])
    d.register(name="prot")
    back = DataSetBase()
    back.load_registered_data("prot")
    assert back.protected_feature_names == ["c"]
    pd.testing.assert_frame_equal(back.get_protected_data(dataset="main"), d.get_protected_data(dataset="main"))


@pytest.mark.parametrize("builtin, registered, recorded, loaded", [
    # A registration keeps the protected features it records.
    ("CardDefault", "Demo-CardDefault", None, ["SEX", "MARRIAGE", "AGE"]),
    ("CardDefault", "Demo-CardDefault", ["AGE"], ["AGE"]),
    ("LoanSynth", "Demo-LoanSynth", ["Race", "Gender"], ["Race", "Gender"]),
    # The demonstration copies an earlier version registered record none: they take the built-in data set's,
    # also the processed copies an experiment made of them.
    ("CardDefault", "Demo-CardDefault", [], ["SEX", "MARRIAGE", "AGE"]),
    ("LoanSynth", "Demo-LoanSynth", [], ["Race", "Gender", "Age"]),
    ("CardDefault", "Demo-CardDefault_md_Experiment", [], ["SEX", "MARRIAGE", "AGE"]),
    # Any other registration that records none has none.
    ("CardDefault", "cards", [], []),
    ("CardDefault", "Demo-CardDefaults", [], []),
    ("CycleRentals", "Demo-CycleRent", [], []),
    ("HomeValues", "Demo-HomeValue", [], []),
])
def test_protected_features_of_registered_builtin_data(home, builtin, registered, recorded, loaded):
    d = DataSetBase()
    d._init_mlflow_settings()
    d.load(builtin)
    if recorded is not None:
        d.set_protected_features(recorded)
    d.register(name=registered)
    back = DataSetBase()
    back.load_registered_data(registered)
    assert back.protected_feature_names == loaded
    assert list(back.get_protected_data(dataset="main").columns) == loaded


@pytest.mark.parametrize("edited, other", [("raw_data", "data"), ("data", "raw_data")])
def test_frames_of_a_registration_written_once_load_apart(home, edited, other):
    make().register(name="once")
    e = DataSetBase()
    e.load_registered_data("once")
    getattr(e, edited).loc[0, "x"] = -1.0
    assert getattr(e, other).loc[0, "x"] == 0.0 and getattr(e, edited).loc[0, "x"] == -1.0


WIDE_UNDER_A_CAP = """
import resource, sys
import numpy as np, pandas as pd
from lorimet.data.base import DataSetBase

d = DataSetBase(name="wide")
d._init_mlflow_settings()
d.load_dataframe(pd.DataFrame({"x": [1.0, 2.0], "y": [0, 1]}))
d.register(name="wide")
cols = 200_000
d.load_dataframe(pd.DataFrame(np.zeros((2, cols)), columns=[f"c{i}" for i in range(cols)]))
size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:")) << 10
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), hard))
try:
    d.register(name="wide", override=True)
    outcome = "registered"
except BaseException as exc:
    outcome = f"{type(exc).__name__}: {exc}"
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(outcome)
print(list(d.list_registered_data()["Name"]), d.shape)
e = DataSetBase()
e.load_registered_data("wide")
print(list(e.raw_data.columns))
"""


def test_a_frame_too_wide_for_memory_is_refused_naming_memory_and_its_size(home):
    # In a child under an address-space cap: the table writer runs out of memory (pyarrow then may fail
    # without an exception set, a SystemError), and the earlier registration stays.
    env = dict(os.environ, MLFLOW_HOME=str(home), PYTHONPATH=str(ROOT))
    out = subprocess.run([sys.executable, "-c", WIDE_UNDER_A_CAP], capture_output=True, text=True, env=env, cwd=str(home.parent),
                         timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    outcome, listing, columns = out.stdout.strip().splitlines()[-3:]
    assert outcome.startswith("MemoryError: Registering data set 'wide' (a frame of 2 rows and 200,000 columns) ran out of memory"), outcome
    assert "register fewer columns" in outcome
    assert listing == "['wide'] (2, 200000)" and columns == "['x', 'y']"


@pytest.mark.parametrize("failure", [SystemError("error return without exception set"), MemoryError()], ids=["SystemError", "MemoryError"])
def test_a_table_writer_short_of_memory_is_named(home, monkeypatch, failure):
    d = make()
    d.register(name="keep")

    def short(self, *args, **kw):
        raise failure

    monkeypatch.setattr(pd.DataFrame, "to_parquet", short)
    with pytest.raises(MemoryError, match=r"Registering data set 'keep' \(a frame of 20 rows and 3 columns\) ran out of memory") as info:
        d.register(name="keep", override=True)
    assert info.value.__cause__ is failure
    monkeypatch.undo()
    assert list(d.list_registered_data()["Name"]) == ["keep"]

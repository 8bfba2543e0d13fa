"""Registered data sets load back cell for cell: missing markers and dtypes of object and string columns."""
import json
import math

import numpy as np
import pandas as pd
import pytest

from lorimet.data.base import DataSetBase
from lorimet.data.tabular_dataset import TabularDataSet
from tests.native.hostile_child import run_case

N = 8


def kind(v):
    """A cell as something comparable that tells the missing markers apart."""
    if v is None:
        return "None"
    if v is pd.NA:
        return "NA"
    if v is pd.NaT:
        return "NaT"
    if isinstance(v, float) and math.isnan(v):
        return "nan"
    return (type(v), v)


def assert_same_frame(got, want):
    assert list(got.columns) == list(want.columns)
    for c in want:
        assert got[c].dtype == want[c].dtype, c
        assert getattr(got[c].dtype, "storage", None) == getattr(want[c].dtype, "storage", None), c
        if want[c].dtype == object:
            assert [kind(v) for v in got[c]] == [kind(v) for v in want[c]], c
    pd.testing.assert_frame_equal(got, want)


def text(missing_at, marker):
    values = ["a" if i % 2 else "b" for i in range(N)]
    for i in missing_at:
        values[i] = marker
    return pd.Series(values, dtype=object)


def mixed():
    s = pd.Series(list("abcdefgh"), dtype=object)
    s[1], s[2], s[4], s[6] = np.nan, None, pd.NA, np.nan
    return s


def objects(values):
    return pd.Series(values, dtype=object)


COLUMNS = {
    "text_nan": text([1, 5], np.nan),
    "text_none": text([0, 3], None),
    "text_na": text([2], pd.NA),
    "text_nat": text([7], pd.NaT),
    "text_mixed_markers": mixed(),
    "text_whole": text([], None),
    "every_cell_nan": objects([np.nan] * N),
    "every_cell_none": objects([None] * N),
    "ints_and_none": objects([1, None, 3, 4, 2**40, None, 7, 8]),
    "ints_and_nan": objects([1, np.nan, 3, 4, 5, 6, 7, 8]),
    "floats_and_none": objects([1.5, None, 3.0, 4.25, 5.0, 6.0, np.nan, 8.0]),
    "ints_whole": objects(list(range(N))),
    "bools_and_na": objects([True, pd.NA, False, True, False, True, None, False]),
    "string_python": pd.Series(pd.array(["a", None, "b", "c", None, "d", "e", "f"], dtype="string[python]")),
    "string_pyarrow": pd.Series(pd.array(["a", None, "b", "c", None, "d", "e", "f"], dtype="string[pyarrow]")),
}


def registered(frame, name="m"):
    d = DataSetBase(name=name)
    d._init_mlflow_settings()
    d.load_dataframe(frame)
    return d


def reloaded(name="m"):
    e = DataSetBase()
    e.load_registered_data(name)
    return e


@pytest.mark.parametrize("column", list(COLUMNS))
def test_a_column_loads_back_as_registered(home, column):
    frame = pd.DataFrame({"x": np.arange(N, dtype=float), "c": COLUMNS[column], "y": np.arange(N) % 2})
    d = registered(frame)
    d.register(name="m")
    e = reloaded()
    assert_same_frame(e.raw_data, frame)
    assert_same_frame(e.data, frame)


def test_working_data_extras_and_raw_keep_their_own_markers(home):
    # The raw and working frames equal up to their markers are both kept; extras keep theirs.
    frame = pd.DataFrame({"c": text([1, 4], np.nan), "y": np.arange(N) % 2})
    d = registered(frame)
    working = frame.copy()
    working["c"] = text([1, 4], None)
    d._set_data(working)
    extra_raw = pd.DataFrame({"c": mixed(), "y": np.arange(N) % 2})
    d.set_raw_extra_data(data=extra_raw, name="later")
    d.register(name="m")
    e = reloaded()
    assert_same_frame(e.raw_data, frame)
    assert_same_frame(e.data, working)
    assert_same_frame(e.raw_extra_data["later"], extra_raw)
    assert_same_frame(e.extra_data["later"], d.extra_data["later"])


def test_an_earlier_registration_still_loads(home):
    # Written before the cell notes: text cells come back as the file holds them.
    frame = pd.DataFrame({"c": text([1], np.nan), "y": np.arange(N) % 2})
    registered(frame).register(name="m")
    (meta_path,) = list((home / "mlruns").rglob("m.json"))
    meta = json.loads(meta_path.read_text())
    del meta["cells"]
    meta_path.write_text(json.dumps(meta))
    e = reloaded()
    assert e.raw_data["c"].tolist() == ["b", None, "b", "a", "b", "a", "b", "a"]


def test_text_reloaded_is_imputed(home):
    # The case of the dashboard: NaN in a text column, registered, reloaded, imputed with the NaN marker.
    frame = pd.DataFrame({"c": text([1, 5], np.nan), "x": np.arange(N, dtype=float), "y": np.arange(N) % 2})
    d = TabularDataSet(name="m")
    d.load_dataframe(frame)
    d.register(name="m")
    e = TabularDataSet(name="other")
    e.load_registered_data("m")
    assert e.raw_data["c"].isna().sum() == 2
    e.impute_missing(features="c", method="constant", fill_value="missing_value")
    e.preprocess()
    want = frame["c"].fillna("missing_value")
    assert e.data["c"].tolist() == want.tolist()


TAMPERED = {
    "position_past_the_end": 'meta["cells"][".data.parquet"][0]["missing"]["none"] = [10**12]',
    "negative_position": 'meta["cells"][".data.parquet"][0]["missing"]["none"] = [-1]',
    "position_not_int": 'meta["cells"][".data.parquet"][0]["missing"]["none"] = ["1"]',
    "unknown_marker": 'meta["cells"][".data.parquet"][0]["missing"]["zero"] = [1]',
    "unknown_default": 'meta["cells"][".data.parquet"][0]["missing"]["default"] = "zero"',
    "missing_not_dict": 'meta["cells"][".data.parquet"][0]["missing"] = [1]',
    "unknown_column": 'meta["cells"][".data.parquet"][0]["column"] = "zz"',
    "column_not_text": 'meta["cells"][".data.parquet"][0]["column"] = 0',
    "unknown_dtype": 'meta["cells"][".data.parquet"][0]["dtype"] = "int8"',
    "string_note_on_object": 'meta["cells"][".data.parquet"][0].update(dtype="string", storage="python")',
    "note_not_dict": 'meta["cells"][".data.parquet"][0] = 5',
    "notes_not_list": 'meta["cells"][".data.parquet"] = {"c": 1}',
    "cells_not_dict": 'meta["cells"] = [1]',
}


def test_tampered_cell_notes_are_refused(tmp_path):
    # One child for the table: every case must be refused as unreadable, leaving the object unchanged.
    code = f"""
import json, pathlib
from lorimet.data.base import DataSetBase
frame = pd.DataFrame({{"c": ["a", None, np.nan, "b"], "y": [0, 1, 0, 1]}})
out = []
for name, edit in {TAMPERED!r}.items():
    d = DataSetBase(name=name)
    d._init_mlflow_settings()
    d.load_dataframe(frame)
    d.register(name=name)
    (path,) = list(pathlib.Path(os.environ["MLFLOW_HOME"]).rglob(name + ".json"))
    meta = json.loads(path.read_text())
    exec(edit)
    path.write_text(json.dumps(meta))
    e = DataSetBase()
    try:
        e.load_registered_data(name)
        out.append(name + ":loaded")
    except ValueError as exc:
        if "not in a format" not in str(exc) or e.data is not None:
            out.append(name + ":" + str(exc))
print(out)
"""
    assert run_case(code, tmp_path, timeout=240) == "[]"

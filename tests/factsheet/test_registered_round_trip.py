"""Registered results come back as registered: odd tables and odd values, and files of the earlier encoding."""
import json
import math

import numpy as np
import pandas as pd
import pytest

from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.utils.results import ValidationResult


@pytest.fixture(scope="module")
def suite(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("round") / "mlflow"))
    yield ValidationSuite(name="round-trip")
    mp.undo()


def round_trip(suite, name, result):
    suite.register(name, result)
    return suite.load_registered_test(name)


def mixed_dtypes():
    return pd.DataFrame({
        "category": pd.Categorical(["b", None, "a"], categories=["b", "a", "c"], ordered=True),
        "nullable int": pd.array([1, None, 3], dtype="Int64"),
        "nullable bool": pd.array([True, None, False], dtype="boolean"),
        "text": pd.array(["x", None, "z"], dtype="string"),
        "when": pd.to_datetime(["2020-01-01 10:00", None, "2021-06-30 00:00"]),
        "when utc": pd.to_datetime(["2020-01-01", None, "2021-01-01"]).tz_localize("Europe/Paris"),
        "span": pd.to_timedelta([1, None, 3], unit="s"),
        "u64": np.array([2**64 - 1, 0, 7], dtype="uint64"),
        "i8": np.array([-128, 0, 127], dtype="int8"),
        "f32": np.array([0.1, np.inf, np.nan], dtype="float32"),
        "flag": [True, False, True],
        "objects": [(1, "a"), None, float("nan")],
        "marker-like cells": [{"__float__": "NaN"}, {"__tuple__": [1]}, [1, {"__frame__": {}}]],
        "numbers as objects": pd.Series([1, 2.5, "3"], dtype=object),
    })


TABLES = {
    "repeated index labels": pd.DataFrame({"a": [1, 2, 3]}, index=["r", "r", "s"]),
    "two same-named columns": pd.DataFrame([[1, 2.5]], columns=["c", "c"]),
    "separator in a plain label": pd.DataFrame({"a_-_-_b": [1.5], "c": ["x"]}),
    "float Cutoffs index": pd.DataFrame({"AIR": [0.8, np.nan], "Favorable": ["Yes", "No"]},
                                        index=pd.Index([0.25, 0.5], name="Cutoffs")),
    "integer labels": pd.DataFrame({0: [1.0], 7: [2.0]}, index=pd.Index([10], name=3)),
    "multi-level columns with numbers and names": pd.DataFrame(
        [[1, 2, 3]], columns=pd.MultiIndex.from_tuples([("s", 1), ("s", 2), ("t", 1)], names=["part", None])),
    "multi-level rows with repeats and a gap": pd.DataFrame(
        {"v": [1, 2, 3]}, index=pd.MultiIndex.from_arrays([["x", "x", None], [1.0, 1.0, np.nan]], names=["k", "n"])),
    "range index with a step and a name": pd.DataFrame({"a": [1, 2]}, index=pd.RangeIndex(10, 14, 2, name="row")),
    "empty": pd.DataFrame(),
    "no rows, typed columns": pd.DataFrame({"a": pd.Series([], dtype="int32"), "b": pd.Series([], dtype="category")}),
    "missing and odd labels": pd.DataFrame({None: [1, 2], "NaN": [3, 4]}, index=pd.Index([None, np.nan], dtype=object)),
    "boolean, categorical and date indexes": pd.DataFrame(
        {"a": [1, 2]}, index=pd.CategoricalIndex(["p", "q"], name="cat")).set_index(
        pd.Index([True, False]), append=True).set_index(pd.DatetimeIndex(["2020-01-01", "NaT"]), append=True),
    "tuple labels in a flat index": pd.DataFrame({"a": [1, 2]}, index=pd.Index([("a", 1), ("b", 2)], tupleize_cols=False)),
    "mixed dtypes": mixed_dtypes(),
}


def object_cell_types(frame):
    """The Python type of every object cell and label: tuples must stay tuples, numbers numbers."""
    out = [type(v) for v in frame.index] + [type(v) for v in frame.columns]
    for i in range(frame.shape[1]):
        if frame.dtypes.iloc[i] == object:
            out += [type(v) for v in frame.iloc[:, i]]
    return out


@pytest.mark.parametrize("table", list(TABLES.values()), ids=list(TABLES))
def test_tables_come_back_exactly(suite, table):
    loaded = round_trip(suite, "table", ValidationResult("k", table=table))["table"]
    pd.testing.assert_frame_equal(loaded, table, check_exact=True, check_index_type=True, check_column_type=True,
                                  check_categorical=True, check_freq=False)
    assert list(loaded.dtypes.astype(str)) == list(table.dtypes.astype(str))
    assert object_cell_types(loaded) == object_cell_types(table)
    assert type(loaded.index) is type(table.index) and type(loaded.columns) is type(table.columns)


def test_tables_per_model_come_back_exactly(suite):
    tables = {"forest": TABLES["float Cutoffs index"], "linear": TABLES["repeated index labels"], "none": None}
    loaded = round_trip(suite, "keyed", ValidationResult("k", model=["forest", "linear"], table=tables))["table"]
    assert list(loaded) == ["forest", "linear", "none"] and loaded["none"] is None
    for key in ("forest", "linear"):
        pd.testing.assert_frame_equal(loaded[key], tables[key], check_exact=True)


NAN = float("nan")

# (registered value, what comes back): JSON's own form (tuples as lists, keys as text), and user
# dictionaries that look like the file's tags come back as themselves.
VALUES = [
    ({"__float__": "NaN"}, {"__float__": "NaN"}),
    ({"__float__": "Infinity"}, {"__float__": "Infinity"}),
    ({"__float__": NAN}, {"__float__": NAN}),
    ({"__escaped__": {"__float__": "NaN"}}, {"__escaped__": {"__float__": "NaN"}}),
    ({"__frame__": {"index": 1, "columns": 2, "data": []}}, {"__frame__": {"index": 1, "columns": 2, "data": []}}),
    ({"__tuple__": [1, 2]}, {"__tuple__": [1, 2]}),
    ([{"__float__": "-Infinity"}, -math.inf, NAN], [{"__float__": "-Infinity"}, -math.inf, NAN]),
    ({"a": {"__escaped__": [1]}, "b": (1, 2)}, {"a": {"__escaped__": [1]}, "b": [1, 2]}),
    (np.array([np.nan, 1.0]), [NAN, 1.0]),
    ({1: "a", None: np.int64(3)}, {"1": "a", "null": 3}),
]


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or a == b
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("value, expected", VALUES, ids=[repr(v)[:40] for v, _ in VALUES])
def test_values_come_back_as_registered(suite, value, expected):
    result = ValidationResult("k", inputs={"x": value}, value=value, options={"tree": value},
                              table={"__float__": value} if isinstance(value, dict) else None)
    loaded = round_trip(suite, "value", result)
    assert same(loaded["value"], expected)
    assert same(loaded["inputs"], {"x": expected})
    assert same(loaded["options"], {"tree": expected})
    if isinstance(value, dict):
        assert same(loaded["table"], {"__float__": expected})


def test_the_file_keeps_its_keys_and_is_strict_json(suite):
    table = TABLES["mixed dtypes"].drop(columns=["when utc"])
    suite.register("strict", ValidationResult("k", value=[NAN], table=table))
    run = suite.mlflow_client.get_run(suite.list_registered_tests("strict")["Id"][0]).info
    from lorimet.utils.mlflow import get_mlflow_config

    text = open(f"{get_mlflow_config()[2]}/{run.experiment_id}/{run.run_id}/artifacts/strict.json", "rb").read()
    doc = json.loads(text, parse_constant=lambda c: pytest.fail(f"bare {c} in the file"))
    assert list(doc)[:7] == ["key", "inputs", "model", "data", "value", "options", "table"]
    assert doc["value"] == [{"__float__": "NaN"}]


# Files as the earlier encoding wrote them, and what loading them gave then and still gives.
EARLIER = {
    "column form": (
        '{"key": "k", "inputs": {"a": {"__float__": "NaN"}}, "model": "m", "data": "d", "value": [{"__float__": "Infinity"}],'
        ' "options": null, "table": {"score_-_-_mean": {"0": 0.5, "1": {"__float__": "NaN"}}, "name": {"0": "a", "1": "b"}}}',
        {"inputs": {"a": NAN}, "value": [math.inf]},
        pd.DataFrame({("score", "mean"): {"0": 0.5, "1": NAN}, "name": {"0": "a", "1": "b"}}),
    ),
    "one table per model": (
        '{"key": "k", "inputs": {}, "model": ["f"], "data": "d", "value": null, "options": null,'
        ' "table": {"f": {"ACC": {"train": 0.8, "test": {"__float__": "-Infinity"}}}, "g": null}, "table_form": "per_key"}',
        {"inputs": {}, "value": None},
        {"f": pd.DataFrame({"ACC": {"train": 0.8, "test": -math.inf}}), "g": None},
    ),
    "bare non-finite tokens": (
        '{"key": "k", "inputs": {}, "model": "m", "data": "d", "value": [NaN, -Infinity], "options": null, "table": null}',
        {"value": [NAN, -math.inf]},
        None,
    ),
}


@pytest.mark.parametrize("text, values, table", list(EARLIER.values()), ids=list(EARLIER))
def test_results_of_the_earlier_encoding_still_load(suite, text, values, table):
    from lorimet.utils.mlflow import get_mlflow_config

    suite.register("earlier", ValidationResult("k"))
    run = suite.mlflow_client.get_run(suite.list_registered_tests("earlier")["Id"][0]).info
    with open(f"{get_mlflow_config()[2]}/{run.experiment_id}/{run.run_id}/artifacts/earlier.json", "w") as fh:
        fh.write(text)
    loaded = suite.load_registered_test("earlier")
    assert list(loaded) == ["key", "inputs", "model", "data", "value", "options", "table", "name"]
    for k, v in values.items():
        assert same(loaded[k], v)
    if table is None:
        assert loaded["table"] is None
    elif isinstance(table, dict):
        assert list(loaded["table"]) == list(table) and loaded["table"]["g"] is None
        pd.testing.assert_frame_equal(loaded["table"]["f"], table["f"])
    else:
        pd.testing.assert_frame_equal(loaded["table"], table)


def column(kind, dtype, values, **more):
    return {"kind": kind, "dtype": dtype, "values": values, **more}


def frame_file(data, rows=1, columns=None):
    columns = columns or {"names": [None], "levels": [column("object", "object", ["a"] * len(data))], "multi": False}
    table = {"__frame__": {"index": {"names": [None], "range": [0, rows, 1]}, "columns": columns, "data": data}}
    return json.dumps({"key": "k", "inputs": {}, "model": None, "data": None, "value": None, "options": None,
                       "table": table, "table_form": "frame"})


# Files changed after registration (by hand or by someone else): a clear error, never a huge
# allocation or a crash.
DAMAGED = {
    "ten-gigabyte elements": (frame_file([column("number", "V10000000000", [1])]), "ValueError: The registered table"),
    "object dtype as a number": (frame_file([column("number", "object", [1])]), "ValueError: The registered table"),
    "unknown kind": (frame_file([column("blob", "int64", [1])]), "ValueError: The registered table"),
    "length differs from the index": (frame_file([column("number", "int64", [1, 2])]), "ValueError: The registered table"),
    "values not a list": (frame_file([column("number", "int64", 1)]), "ValueError: The registered table"),
    "dtype not text": (frame_file([column("number", 5, [1])]), "ValueError: The registered table"),
    "fewer columns than labels": (frame_file([], columns={"names": [None], "levels": [column("object", "object", ["a"])],
                                                          "multi": False}), "ValueError: The registered table"),
    "numpy dtype as an extension": (frame_file([column("extension", "float64", [1.0])]), "ValueError: The registered table"),
    "category code out of range": (frame_file([column("category", "category", [5], categories=column("object", "object", ["a"]))]),
                                   "ValueError"),
    "huge range, no columns": (frame_file([], rows=10**18, columns={"names": [None], "range": [0, 0, 1]}), "loaded"),
    "deep nesting": ('{"key": ' + "[" * 100000 + "]" * 100000 + "}", "RecursionError"),
}


def test_damaged_files_fail_cleanly_in_a_child(tmp_path):
    from tests.native.hostile_child import run_case

    cases = tmp_path / "cases.json"
    cases.write_text(json.dumps({name: text for name, (text, _) in DAMAGED.items()}))
    out = run_case(f"""
        import json, resource
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        from lorimet.factsheet.validation_suite import ValidationSuite
        from lorimet.utils.results import ValidationResult
        from lorimet.utils.mlflow import get_mlflow_config
        suite = ValidationSuite(name="damaged")
        suite.register("t", ValidationResult("k"))
        run = suite.mlflow_client.get_run(suite.list_registered_tests("t")["Id"][0]).info
        path = f"{{get_mlflow_config()[2]}}/{{run.experiment_id}}/{{run.run_id}}/artifacts/t.json"
        seen = {{}}
        for name, text in json.load(open({str(cases)!r})).items():
            with open(path, "w") as fh:
                fh.write(text)
            try:
                suite.load_registered_test("t")
                seen[name] = "loaded"
            except Exception as exc:
                seen[name] = f"{{type(exc).__name__}}: {{exc}}"
        print(json.dumps(seen))
    """, tmp_path, timeout=300)
    seen = json.loads(out)
    for name, (_, expected) in DAMAGED.items():
        assert seen[name].startswith(expected), (name, seen[name])


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_a_fair_thresholding_result_keeps_its_cutoffs(suite):
    from sklearn.linear_model import LogisticRegression

    from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding
    from tests.factsheet.diagnose.fakes import CLASSIFICATION, GROUPS, FakeData, classification, fitted

    X, y, prot = classification(300, seed=1)
    result = FairThresholding(FakeData(X, y, task=CLASSIFICATION, protected=prot),
                              fitted(LogisticRegression(), X, y, "logit")).run(GROUPS, proba_cutoff=[0.3, 0.5, 0.7])
    assert result.table.index.name == "Cutoffs"
    loaded = round_trip(suite, "fair", result)["table"]
    pd.testing.assert_frame_equal(loaded, result.table, check_exact=True, check_index_type=True)

"""The suite's test registry: register, list, load (also in a new process) and delete results."""
import json
import math
import os
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import orjson
import pandas as pd
import pytest
from mlflow.entities import ViewType

import lorimet.factsheet.validation_suite as vs
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.utils.results import ValidationResult

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def home(tmp_path, monkeypatch):
    h = tmp_path / "mlflow"
    monkeypatch.setenv("MLFLOW_HOME", str(h))
    return h


def single_result():
    table = pd.DataFrame({("score", "mean"): [0.5, np.nan], "level": [0.1, np.inf], "name": ["a", "NaN"]})
    return ValidationResult(
        "diagnose_robustness", data="CardDefault", model="forest",
        inputs={"noise_levels": (0.1, 0.2), "dataset": "test"},
        value={"scores": np.array([[1.0, -np.inf], [np.nan, 2.5]]), "n": np.int64(3)},
        table=table, func=len,
        options={"box": {"chart_id": "c1", "series": [{"data": [1, 2]}]}, "none": None})


def comparison_result():
    tables = {"forest": pd.DataFrame({"ACC": [0.8, 0.7]}, index=["train", "test"]),
              "linear": pd.DataFrame({"ACC": [0.75, np.nan]}, index=["train", "test"])}
    return ValidationResult("compare_accuracy_table", data="CardDefault", model=["forest", "linear"],
                            inputs={"metric": None}, value={"forest": {"test": {"ACC": 0.7}}, "linear": {"test": {"ACC": None}}},
                            table=tables, options=None)


def same(a, b):
    """Equal, NaN equal to NaN."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def plain(loaded):
    """A loaded result with its tables in column form, for comparison across processes."""
    out = dict(loaded)
    t = out["table"]
    if isinstance(t, pd.DataFrame):
        out["table"] = {"|".join(c) if isinstance(c, tuple) else c: t[c].to_dict() for c in t.columns}
    elif isinstance(t, dict):
        out["table"] = {k: v.to_dict() for k, v in t.items()}
    return out


def artifact(home, suite, run_id, name):
    return home / "mlruns" / suite.experiment_id / run_id / "artifacts" / f"{name}.json"


@pytest.mark.parametrize("make", [single_result, comparison_result], ids=["single", "comparison"])
def test_register_list_load_in_new_process_delete(home, make):
    suite = ValidationSuite(name="registry")
    result = make()
    suite.register("first", result, tags={"owner": "me"})
    listing = suite.list_registered_tests()
    assert list(listing.columns)[1:] == ["Id", "Name", "Start Time", "Tags"]
    assert list(listing["Name"]) == ["first"] and listing["Tags"][0] == {"owner": "me"}
    run_id = listing["Id"][0]

    # The file is plain JSON that strict parsers read.
    text = artifact(home, suite, run_id, "first").read_bytes()
    orjson.loads(text)
    doc = json.loads(text, parse_constant=lambda c: pytest.fail(f"bare {c} in the file"))
    assert list(doc)[:7] == ["key", "inputs", "model", "data", "value", "options", "table"]

    loaded = suite.load_registered_test("first")
    assert list(loaded)[:7] == ["key", "inputs", "model", "data", "value", "options", "table"]
    assert list(loaded)[-1] == "name"
    start = suite.mlflow_client.get_run(run_id).info.start_time
    assert loaded["name"] == f"first-{start}"
    assert loaded["key"] == result.key and loaded["model"] == result.model and loaded["data"] == result.data
    if make is single_result:
        assert same(loaded["value"], {"scores": [[1.0, -math.inf], [math.nan, 2.5]], "n": 3})
        assert loaded["inputs"] == {"noise_levels": [0.1, 0.2], "dataset": "test"}
        pd.testing.assert_frame_equal(loaded["table"], result.table, check_exact=True)
        assert loaded["table"]["name"][1] == "NaN"  # a text stays a text
    else:
        assert set(loaded["table"]) == {"forest", "linear"}
        pd.testing.assert_frame_equal(loaded["table"]["forest"], result.table["forest"])
        assert math.isnan(loaded["table"]["linear"]["ACC"]["test"])
        assert loaded["options"] is None

    script = textwrap.dedent("""
        import json, sys, pickle
        from lorimet.factsheet.validation_suite import ValidationSuite
        loaded = ValidationSuite(name="registry").load_registered_test("first")
        sys.stdout.buffer.write(pickle.dumps(loaded))
    """)
    out = subprocess.run([sys.executable, "-c", script], cwd=ROOT, capture_output=True, env=dict(os.environ), check=True)
    import pickle

    other = pickle.loads(out.stdout)
    assert same(plain(other), plain(loaded))

    suite.delete_registed_test("first")
    assert suite.load_registered_test("first") is None
    assert suite.list_registered_tests().empty
    assert not (home / "mlruns" / suite.experiment_id / run_id).exists()


def test_failed_upload_leaves_no_run(home, monkeypatch):
    suite = ValidationSuite(name="failing")
    client = suite.mlflow_client

    def broken(run_id, path):
        raise OSError("disk full")

    monkeypatch.setattr(client, "log_artifact", broken)
    with pytest.raises(OSError, match="disk full"):
        suite.register("t", single_result())
    monkeypatch.undo()
    assert client.search_runs([suite.experiment_id], run_view_type=ViewType.ALL) == []
    assert suite.load_registered_test("t") is None
    assert not list((home / "mlruns").rglob("t.json"))


@pytest.mark.parametrize("bad", [
    ValidationResult("k", table=pd.DataFrame({"a": [1 + 2j]})),
    ValidationResult("k", table=pd.DataFrame({"a": [object()]})),
    ValidationResult("k", value={("a", 1): 2}),
], ids=["complex cells", "object cells", "tuple key"])
def test_result_that_cannot_be_written_creates_no_run(home, bad):
    suite = ValidationSuite(name="unwritable")
    with pytest.raises(TypeError):
        suite.register("t", bad)
    assert suite.mlflow_client.search_runs([suite.experiment_id], run_view_type=ViewType.ALL) == []


def test_newest_of_a_name_and_run_ids(home):
    suite = ValidationSuite(name="versions")
    r1, r2 = single_result(), single_result()
    r2.key = "second"
    suite.register("t", r1)
    time.sleep(0.01)
    suite.register("t", r2)
    ids = list(suite.list_registered_tests("t")["Id"])
    assert len(ids) == 2
    assert suite.load_registered_test("t")["key"] == "second"
    assert suite.load_registered_test("t", run_id=ids[1])["key"] == "diagnose_robustness"
    assert suite.load_registered_test("t", run_id="x' or '1'='1") is None
    suite.delete_registed_test("t")
    assert suite.load_registered_test("t")["key"] == "diagnose_robustness"
    suite.delete_registed_test("never")  # nothing to delete: no error


def test_register_details(home):
    suite = ValidationSuite(name="details")
    suite.register("plain", ValidationResult("k", value=[1, 2]))
    loaded = suite.load_registered_test("plain")
    assert loaded["table"] is None and loaded["value"] == [1, 2]
    # register_name names both the run and the file; a given run receives the artifact.
    suite.register("shown", ValidationResult("k2"), register_name="stored")
    assert suite.load_registered_test("shown") is None
    assert suite.load_registered_test("stored")["key"] == "k2"
    run_id = suite.list_registered_tests("stored")["Id"][0]
    suite.register("extra", ValidationResult("k3"), run_id=run_id)
    assert (Path(str(home)) / "mlruns" / suite.experiment_id / run_id / "artifacts" / "extra.json").is_file()
    tags = {"n": 1, "l": [1, 2]}
    suite.register("tagged", ValidationResult("k4"), tags=tags)
    assert suite.list_registered_tests("tagged")["Tags"][0] == {"n": "1", "l": "[1, 2]"}
    assert tags == {"n": 1, "l": [1, 2]}
    # A description is accepted and kept nowhere (a model version keeps its own, unlike a test result).
    suite.register("described", ValidationResult("k5"), description="a note kept nowhere")
    run = suite.mlflow_client.get_run(suite.list_registered_tests("described")["Id"][0])
    kept = [run.data.tags, run.data.params, run.info.run_name,
            (Path(str(home)) / "mlruns" / suite.experiment_id / run.info.run_id / "artifacts" / "described.json").read_text()]
    assert "a note kept nowhere" not in repr(kept)
    with pytest.raises(TypeError, match="Argument 'tags' has incorrect type"):
        suite.register("t", ValidationResult("k"), tags=["a"])
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        suite.register(None, ValidationResult("k"))


def test_display_test_results_returns_the_report_page(home, monkeypatch):
    from lorimet.dashboard.report_layout import ReportLayout

    suite = ValidationSuite(name="shown")
    suite.register("one", single_result())
    suite.register("two", comparison_result())
    drawn = []
    monkeypatch.setattr("lorimet.skorvi.render.utils.skorvi_plot", lambda chart: drawn.append(chart["chart_id"]))
    built = []
    real = ReportLayout.show_panel
    monkeypatch.setattr(ReportLayout, "show_panel", lambda self, component_list: built.append((self, component_list)) or real(self, component_list))

    page = suite.display_test_results("shown")
    layout, names = built[-1]
    # A new suite of that name; the listing's names, newest first.
    assert layout.ts is not suite and layout.ts.name == "shown" and names == ["two", "one"]
    assert page is layout.whole_panel and type(page).__name__ == "Card"
    headings = [w.children[0].children[0] for w in page.children[0].children[0].children[0].children[2].children
                if getattr(w, "children", None) and getattr(w.children[0], "tag", None) == "h3"]
    assert headings == ["two", "one"] and drawn == ["c1"]

    suite.display_test_results("shown", [{"name": "one", "display_table": False, "display_plot": True}])
    assert built[-1][1] == [{"name": "one", "display_table": False, "display_plot": True}] and drawn == ["c1", "c1"]
    with pytest.raises(ValueError, match="No registered factsheet missing"):
        suite.display_test_results("shown", ["one", "missing"])


def test_display_test_results_without_the_report_module(home, monkeypatch):
    monkeypatch.setattr(vs, "ReportLayout", None)
    monkeypatch.setitem(sys.modules, "lorimet.dashboard.report_layout", None)
    with pytest.raises(NotImplementedError, match="lorimet.dashboard.report_layout"):
        ValidationSuite(name="shown").display_test_results("shown")


def test_hostile_results_fail_cleanly_in_a_child(home):
    script = textwrap.dedent("""
        import sys
        from lorimet.factsheet.validation_suite import ValidationSuite
        from lorimet.utils.results import ValidationResult
        suite = ValidationSuite(name="hostile")
        deep = []
        for _ in range(200000):
            deep = [deep]
        loop = {}
        loop["self"] = loop
        for value in (deep, loop, {("a", 1): 2}, object()):
            try:
                suite.register("h", ValidationResult("k", value=value))
            except (RecursionError, ValueError, TypeError) as e:
                print(type(e).__name__)
        print(len(suite.list_registered_tests()))
    """)
    out = subprocess.run([sys.executable, "-c", script], cwd=ROOT, capture_output=True, text=True, env=dict(os.environ))
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["RecursionError", "ValueError", "TypeError", "TypeError", "0"]

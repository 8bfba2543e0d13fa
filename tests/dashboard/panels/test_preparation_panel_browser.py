"""The data preparation panel in a real notebook: JupyterLab on loopback opens data_process() on Demo-LoanSynth,
whose 15 columns fill more than one page of the feature table. Chromium ticks the table's "select all" box,
sees the rows of the second page ticked too and the encoding dialog offering the categorical features of both
pages, runs Process and Run, and the registered data set holds every feature; no script error."""
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path("/tmp/shots/preparation")

CELLS = ["""from lorimet.dashboard.experiment import Experiment
exp = Experiment("prep-browser")
exp.data_load("Demo-LoanSynth")
columns = list(exp.ds.all_feature_names)
exp.data_process()"""]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"prep": notebook(CELLS)}, pythonpath=ROOT, charts=False) as lab:
        yield lab


def types(table):
    """(name, type) of the rows of the page shown."""
    return table.locator("tbody tr").evaluate_all(
        "(rows) => rows.map(r => [r.querySelectorAll('td')[1].innerText.trim(), r.querySelectorAll('td')[2].innerText.trim()])")


def ticked(table):
    """Names of the rows of the page shown whose box is ticked."""
    return table.locator("tbody tr").evaluate_all(
        "(rows) => rows.filter(r => r.querySelector('.v-simple-checkbox .mdi-checkbox-marked'))"
        ".map(r => r.querySelectorAll('td')[1].innerText.trim())")


def test_select_all_keeps_every_page_and_the_run_registers_every_feature(lab, new_page, monkeypatch):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, lab.url("prep"), width=1500, height=1100)

    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Data Processing").wait_for(timeout=180000)
    table = out.locator(".v-data-table")
    table.locator("tbody tr").first.wait_for(timeout=60000)
    assert table.locator("tbody tr").count() == 10
    assert "1-10 of 15" in table.locator(".v-data-footer").inner_text()
    first_page = [r.strip() for r in table.locator("tbody tr td:nth-child(2)").all_inner_texts()]
    kinds = types(table)

    table.locator("thead .v-simple-checkbox").click()
    page.wait_for_function("(n) => document.querySelectorAll('.jp-OutputArea-output .v-data-table tbody "
                           ".mdi-checkbox-marked').length === n", arg=10, timeout=30000)
    assert ticked(table) == first_page
    table.locator(".v-data-footer__icons-after button").click()
    table.get_by_text("11-15 of 15").wait_for(timeout=10000)
    second_page = [r.strip() for r in table.locator("tbody tr td:nth-child(2)").all_inner_texts()]
    assert len(second_page) == 5 and ticked(table) == second_page
    kinds += types(table)
    page.screenshot(path=str(SHOTS / "select_all_second_page.png"))

    # The step widgets draw, and are offered the selected features of every page.
    dialog = page.locator(".v-dialog--active")
    out.get_by_role("button", name="Encoding").click()
    dialog.locator("tbody tr").first.wait_for(timeout=30000)
    offered = [r.strip() for r in dialog.locator("tbody tr td:nth-child(1)").all_inner_texts()]
    assert offered == [n for n, t in kinds if t == "categorical"] and len(offered) > 1
    page.screenshot(path=str(SHOTS / "encoding_dialog.png"))
    dialog.get_by_role("button", name="Cancel").click()
    dialog.wait_for(state="detached", timeout=10000)

    out.get_by_role("button", name="Process").click()
    dialog.get_by_text("Sample, split and register").wait_for(timeout=30000)
    dialog.get_by_role("button", name="Run").click()
    out.locator(".v-chip", has_text="Registered").wait_for(timeout=180000)
    page.screenshot(path=str(SHOTS / "registered.png"))

    from lorimet.data.tabular_dataset import TabularDataSet
    monkeypatch.setenv("MLFLOW_HOME", str(lab.root / ".mlflow"))
    back = TabularDataSet()
    back.load_registered_data("Demo-LoanSynth_md_prep-browser")
    columns = first_page + second_page
    target = columns[-1]
    assert sorted(back.feature_names) == sorted(c for c in columns if c != target)
    pre = back.column_schema.tags["preprocessing"]
    assert pre["global_settings"]["target_feature"] == target and set(pre["global_settings"]["active"]) == set(columns)
    assert [r["name"] for r in pre["features"]] == columns

    assert not dialogs, dialogs
    assert not page.errors, page.errors

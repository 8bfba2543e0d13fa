"""The tuning panel in a real notebook: JupyterLab on loopback loads Demo-CardDefault, processes and splits it through
the preparation panel's handlers and opens model_tune(); Chromium adds a tuning row, sets the integer parameter's
range to 2 to 4 in 3 points and clicks "Tune": the parallel chart is drawn and the leaderboard shows 3 rows, each
with its register icon. Minimum 5 and maximum 2 then show the builder's message in a red alert; no script error.
Screenshots go to /tmp/shots/tuning/."""
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import inked, notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path("/tmp/shots/tuning")

CELLS = ["""from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.preparation_panel import PreparationPanel
exp = Experiment("tuning-browser")
exp.data_load("Demo-CardDefault")
prep = PreparationPanel(experiment=exp, data_select_disable=False)
prep.show_panel()
prep.dp.vue_select_features(list(prep.dp.used_rows))
prep._set_preprocess_("imputation", {"EDUCATION": "Most_frequent", "MARRIAGE": "Most_frequent"})
prep._split_({"sample": {"method": "Random", "ratio": "0.05", "random_state": "0"},
              "split": {"ratio": "0.25", "random_state": "0"}, "register": {"name": "Demo-CardDefault_md"}})
assert prep.dp.status == "success", prep.dp.message""", "exp.model_tune()"]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"tune": notebook(CELLS)}, pythonpath=ROOT) as lab:
        yield lab.url("tune")


def set_field(out, label, value):
    field = out.locator(".v-text-field", has=out.page.locator("label", has_text=label)).last.locator("input")
    field.fill(value)


def test_tuning_tab_in_a_real_notebook(lab, new_page, wait_drawn):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, lab, width=1600, height=1300)

    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Model Tuning").wait_for(timeout=240000)
    page.wait_for_selector("text=| Idle", timeout=240000)
    out.locator("button", has_text="ADD").first.click()
    row = out.locator(".row", has=page.locator("label", has_text="Parameter: Integer")).last
    row.wait_for(timeout=60000)
    assert "n_estimators" in row.inner_text()
    for label, value in (("Min", "2"), ("Max", "4"), ("Count", "3")):
        set_field(row, label, value)
    out.locator("button", has_text="Tune").click()

    chart = out.locator("div[id^=skorvi_]").first
    chart.locator("canvas").first.wait_for(timeout=180000)
    wait_drawn(page, chart.element_handle())
    assert inked(chart) > 3000, "the parallel chart is blank"
    board = out.locator(".v-data-table")
    board.locator("tbody tr").nth(2).wait_for(timeout=60000)
    rows = board.locator("tbody tr")
    assert rows.count() == 3
    assert board.locator("tbody .mdi-file-edit-outline").count() == 3
    assert [t.strip() for t in board.locator("thead th").all_text_contents()][:2] == ["index", "n_estimators"]
    page.screenshot(path=str(SHOTS / "tuned.png"), full_page=True)
    # The notebook scrolls inside its own panel: the leaderboard needs a shot of its own.
    board.scroll_into_view_if_needed()
    page.screenshot(path=str(SHOTS / "leaderboard.png"))

    # Minimum above maximum: the builder's message as a red alert, no search.
    set_field(row, "Min", "5")
    set_field(row, "Max", "2")
    out.locator("button", has_text="Tune").click()
    alert = out.locator(".v-alert.error", has_text="Min value cannot be larger than max value")
    alert.wait_for(timeout=60000)
    assert "Traceback" not in out.last.inner_text()
    alert.scroll_into_view_if_needed()
    page.screenshot(path=str(SHOTS / "min_above_max.png"))

    assert not dialogs, dialogs
    assert not page.errors, page.errors

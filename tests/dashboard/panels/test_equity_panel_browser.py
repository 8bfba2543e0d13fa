"""The fairness panel in a real notebook: JupyterLab on loopback loads the demo loans data, trains and registers
an XGBoost model and opens test_fairness(); in Chromium, Disparity Metrics before any group shows the red alert
"Please set protected feature first", a Gender group added on the Settings tab shows as a row, and Disparity
Metrics then draws a bar chart, with no script error and no traceback."""
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path("/tmp/shots/equity_panel")

CELLS = ["""from lorimet.dashboard.experiment import Experiment
from lorimet.models import LoXGBClassifier, ModelCollection
exp = Experiment("fairness-browser")
exp.data_load("Demo-LoanSynth")
exp.ds.set_random_split(test_ratio=0.3, random_state=0)
zoo = ModelCollection(exp.ds)
zoo.add_model(LoXGBClassifier(name="xgb", n_estimators=30, max_depth=3))
zoo.train("xgb")
exp.register_model("xgb", modelzoo=zoo)
exp.test_fairness()"""]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"fairness": notebook(CELLS)}, pythonpath=ROOT) as lab:
        yield lab.url("fairness")


def test_fairness_panel_in_a_real_notebook(lab, new_page, wait_drawn):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, lab, width=1600, height=1100)

    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Model Fairness").wait_for(timeout=240000)
    assert [t.strip() for t in out.locator(".v-tab").all_text_contents()] == [
        "Settings", "Disparity Metrics", "Diagnose", "Two Sample Test", "Bias Mitigation-Thresholding", "Bias Mitigation-Binning"]
    out.get_by_text("Fairness Settings").wait_for(timeout=60000)

    # Before any group: the red alert, no chart.
    out.locator(".v-tab", has_text="Disparity Metrics").click()
    alert = out.locator(".v-alert.error", has_text="Please set protected feature first")
    alert.wait_for(timeout=60000)
    assert out.locator("div[id^=skorvi_]").count() == 0
    page.screenshot(path=str(SHOTS / "no_group_alert.png"))

    # A Gender group from the Settings tab.
    out.locator(".v-tab", has_text="Settings").click()
    feature = out.locator(".v-select", has_text="Feature").first
    feature.wait_for(timeout=60000)
    feature.locator(".v-select__slot").click()
    page.locator(".menuable__content__active .v-list-item", has_text="Gender").click()
    out.locator(".v-select", has_text="Protected Category").get_by_text("Female").wait_for(timeout=60000)
    out.get_by_role("button", name="ADD").click()
    row = out.get_by_text("Protected: Female")
    row.wait_for(timeout=60000)
    assert out.get_by_text("Reference: Male").count() == 1
    page.screenshot(path=str(SHOTS / "gender_group.png"))

    # Disparity Metrics now draws the fairness bar chart of the group.
    out.locator(".v-tab", has_text="Disparity Metrics").click()
    chart = out.locator(".v-card--outlined div[id^=skorvi_]").first
    chart.locator("canvas").first.wait_for(timeout=180000)
    wait_drawn(page, chart.element_handle())
    kinds = chart.evaluate("(el) => echarts.getInstanceByDom(el).getOption().series.map(s => s.type)")
    bars = chart.evaluate("(el) => echarts.getInstanceByDom(el).getOption().series[0].data.length")
    assert kinds[0] == "bar" and bars == 1
    assert out.locator(".v-alert.error").count() == 0
    page.screenshot(path=str(SHOTS / "disparity_metrics.png"))

    assert "Traceback" not in out.first.inner_text()
    assert not dialogs, dialogs
    assert not page.errors, page.errors

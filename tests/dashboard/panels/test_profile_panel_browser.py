"""The data summary panel in a real notebook: JupyterLab on loopback opens data_summary() on Demo-CycleRent,
Demo-LoanSynth and Demo-HomeValue and on a data set with 40 long category names; Chromium sees CycleRent's seasons
named 1 to 4 in the Categorical table and on the bars, LoanSynth's 6 loan purposes as 6 bars with every label and
no slider at the panel's width, HomeValue's Categorical tab saying that there is no categorical feature, and the
40 categories behind a slider that stands below the axis name; no script error and no traceback."""
import os
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import inked, notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path(os.environ.get("LORIMET_SHOTS", "/tmp/shots")) / "profile_panel"

CELLS = ["""import numpy as np
import pandas as pd
from lorimet.dashboard.experiment import Experiment
from lorimet.data.tabular_dataset import TabularDataSet""",
         """cycle = Experiment("summary-cycle")
cycle.data_load("Demo-CycleRent")
cycle.data_summary()""",
         """loan = Experiment("summary-loan")
loan.data_load("Demo-LoanSynth")
loan.data_summary()""",
         """home = Experiment("summary-home")
home.data_load("Demo-HomeValue")
home.data_summary()""",
         """ds = TabularDataSet(name="districts")
ds.load_dataframe(pd.DataFrame({"district": [f"district {i % 40}" for i in range(400)], "y": np.arange(400.0)}))
ds.set_feature_type("district", "categorical")
many = Experiment("summary-many")
many.data_load(ds, register_name="districts")
many.data_summary()"""]

OPTION = "(el) => echarts.getInstanceByDom(el).getOption()"
# The labels the category axis shows, and the axis name's box on the canvas with the canvas height.
SHOWN_LABELS = "(el) => echarts.getInstanceByDom(el).getModel().getComponent('xAxis', 0).axis.getViewLabels().map(l => l.formattedLabel)"
NAME_BOX = """(el, name) => { const c = echarts.getInstanceByDom(el);
  const t = c.getZr().storage.getDisplayList(true).find(e => e.style && e.style.text === name);
  if (!t) return null;
  const r = t.getBoundingRect().clone(); r.applyTransform(t.getComputedTransform());
  return {top: r.y, bottom: r.y + r.height, height: c.getHeight()}; }"""


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"summary": notebook(CELLS)}, pythonpath=ROOT) as lab:
        yield lab


def bring(cell):
    """The cell scrolled into view: the notebook does not lay out cells far outside it."""
    cell.scroll_into_view_if_needed()
    cell.locator(".v-tab").first.wait_for(timeout=60000)
    return cell


def categorical_chart(page, cell, wait_drawn, feature=None):
    """Opens the Categorical tab of the panel in `cell` (clicking the row of `feature` if given); its chart element."""
    bring(cell).locator(".v-tab", has_text="Categorical").click()
    cards = cell.locator(".v-card--outlined")
    chart = cards.nth(1).locator("div[id^=skorvi_]")
    chart.locator("canvas").first.wait_for(timeout=120000)
    if feature is not None:
        cards.nth(0).locator("tbody tr", has_text=feature).first.click()
        # The click draws a new chart element in the card: looked up again until it is the feature's.
        page.wait_for_function("(cell) => Array.from(cell.querySelectorAll('div[id^=skorvi_]')).some(el => "
                               "echarts.getInstanceByDom(el) && echarts.getInstanceByDom(el).getOption().xAxis[0].name === '"
                               + feature + "')", arg=cell.element_handle(), timeout=60000)
    chart.locator("canvas").first.wait_for(timeout=60000)
    wait_drawn(page, chart.element_handle())
    return chart


def test_summary_panels_in_a_real_notebook(lab, new_page, wait_drawn):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, lab.url("summary"), width=1600, height=1100)
    cells = page.locator(".jp-Notebook .jp-CodeCell")
    for i in range(1, 5):
        cells.nth(i).locator(".v-tab").first.wait_for(state="attached", timeout=240000)

    # CycleRent: seasons are whole numbers, in the table and on the bars.
    cycle = cells.nth(1)
    chart = categorical_chart(page, cycle, wait_drawn)
    season = cycle.locator(".v-card--outlined").nth(0).locator("tbody tr").nth(0).locator("td").all_inner_texts()
    assert [t.strip() for t in season] == ["season", "0", "4", "3: 4365", "2: 4355", "4: 4312"]
    assert chart.evaluate(OPTION)["xAxis"][0]["data"] == ["1", "2", "3", "4"]
    assert chart.evaluate(SHOWN_LABELS) == ["1", "2", "3", "4"]
    cycle.locator(".v-card--outlined").nth(1).screenshot(path=str(SHOTS / "cycle_season.png"))

    # LoanSynth: the 6 loan purposes are 6 bars, every label shown, no slider at the panel's width.
    loan = cells.nth(2)
    chart = categorical_chart(page, loan, wait_drawn, feature="LoanPurpose")
    purposes = ["Auto", "Business", "CreditCard", "DebtConsolidation", "HomeImprovement", "Medical"]
    assert chart.evaluate(SHOWN_LABELS) == purposes
    assert not chart.evaluate(OPTION).get("dataZoom")
    loan.locator(".v-card--outlined").nth(1).screenshot(path=str(SHOTS / "loan_purpose.png"))

    # HomeValue: no categorical feature, and the tab says so instead of an empty table and chart.
    home = bring(cells.nth(3))
    home.locator(".v-tab", has_text="Categorical").click()
    note = home.locator(".v-alert", has_text="no categorical features")
    note.wait_for(timeout=60000)
    assert note.inner_text().strip() == 'The split "main" has no categorical features: there is no categorical summary or chart to show.'
    assert home.locator("div[id^=skorvi_]").count() == 0
    home.screenshot(path=str(SHOTS / "home_categorical.png"))

    # 40 long names: a window of them with a slider, which stands below the axis name, not over it.
    many = cells.nth(4)
    chart = categorical_chart(page, many, wait_drawn)
    option = chart.evaluate(OPTION)
    slider = [z for z in option["dataZoom"] if z["type"] == "slider"][0]
    shown = slider["endValue"] - slider["startValue"] + 1
    assert 1 < shown < 40 and len(chart.evaluate(SHOWN_LABELS)) == shown
    box = chart.evaluate(NAME_BOX, "district")
    assert box is not None and box["bottom"] <= box["height"] - slider["bottom"] - slider["height"], (box, slider)
    assert inked(chart) > 3000
    many.locator(".v-card--outlined").nth(1).screenshot(path=str(SHOTS / "many_slider.png"))

    text = page.locator(".jp-OutputArea-output").all_inner_texts()
    assert not any("Traceback" in t for t in text)
    assert not page.errors, page.errors
    assert not dialogs, dialogs

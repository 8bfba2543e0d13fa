"""The fairness panel in a real notebook: JupyterLab on loopback opens test_fairness() on three built-in data sets,
each with an XGBoost model registered. In Chromium, LoanSynth and CardDefault open on the group their settings
show (no error alert), Disparity Metrics draws that group's bar and Bias Mitigation-Binning its chart pair at the
panel's size, whose value axes' numbers keep clear of each other and whose feature names have a row each, and every setting of that tab shows the value its
run used (the favourable label the choice "1"; choosing "0" on the page runs it again and shows "0"); CycleRentals, which holds no person's protected
attribute, says on its Settings tab and on every result tab how to mark protected features, in a plain (not an
error) message. No script error and no traceback."""
import re
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path("/tmp/shots/equity_panel")

ROAD = """from lorimet.dashboard.experiment import Experiment
from lorimet.models import LoXGBClassifier, LoXGBRegressor, ModelCollection
exp_{i} = Experiment("fairness-browser-{i}")
exp_{i}.data_load("{name}")
exp_{i}.ds.set_random_split(test_ratio=0.3, random_state=0)
zoo = ModelCollection(exp_{i}.ds)
kind = LoXGBClassifier if exp_{i}.ds.task_type == "Classification" else LoXGBRegressor
zoo.add_model(kind(name="xgb-{i}", n_estimators=20, max_depth=3))
zoo.train("xgb-{i}")
exp_{i}.register_model("xgb-{i}", modelzoo=zoo)
exp_{i}.test_fairness()"""
DATA = ["Demo-LoanSynth", "Demo-CardDefault", "Demo-CycleRent"]

# The numbers each value x axis of a chart draws: [text, left, right] in pixels. Hidden end labels are left out,
# and so is a label the library hides for overlapping the one drawn before it (hideOverlap).
AXIS_NUMBERS = """(el) => {
  const chart = echarts.getInstanceByDom(el), out = [];
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = '12px sans-serif';
  chart.getModel().eachComponent('xAxis', (comp) => {
    const axis = comp.axis;
    if (axis.type !== 'value') return;
    const [lo, hi] = axis.scale.getExtent(), drawn = [];
    axis.getViewLabels().forEach((l) => {
      if ((l.tickValue === lo && comp.get(['axisLabel', 'showMinLabel']) === false) ||
          (l.tickValue === hi && comp.get(['axisLabel', 'showMaxLabel']) === false)) return;
      const x = axis.toGlobalCoord(axis.dataToCoord(l.tickValue)), half = ctx.measureText(l.formattedLabel).width / 2;
      if (drawn.length && comp.get(['axisLabel', 'hideOverlap']) && x - half < drawn[drawn.length - 1][2]) return;
      drawn.push([l.formattedLabel, x - half, x + half]);
    });
    out.push(drawn);
  });
  return out; }"""

# Each y axis's drawn category labels and its plot's height in pixels.
Y_ROWS = """(el) => { const m = echarts.getInstanceByDom(el).getModel(), out = [];
  m.eachComponent('yAxis', (comp) => { if (comp.axis.type !== 'category') return;
    out.push({labels: comp.axis.getViewLabels().map(l => l.formattedLabel),
              height: comp.axis.grid.getRect().height}); });
  return out; }"""


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    cells = [ROAD.format(i=i, name=name) for i, name in enumerate(DATA)]
    with notebook_lab(tmp_path_factory, {"fairness": notebook(cells)}, pythonpath=ROOT) as lab:
        yield lab.url("fairness")


def panel_of(page, i):
    # The cell may also print warnings (the chart server's port, when another kernel holds 5001): the
    # panel is the output that holds its title.
    out = page.locator(".jp-Cell").nth(i).locator(".jp-OutputArea-output").filter(has_text="Model Fairness")
    out.get_by_text("Model Fairness").wait_for(timeout=300000)
    out.get_by_text("Fairness Settings").wait_for(timeout=60000)
    out.scroll_into_view_if_needed()
    return out


def first_chart(page, out, wait_drawn, other=""):
    """The shown tab's first chart, once drawn."""
    chart = out.locator(f".v-card--outlined div[id^=skorvi_]{other}").first
    chart.locator("canvas").first.wait_for(timeout=300000)
    wait_drawn(page, chart.element_handle())
    return chart


def setting_select(page, out, label):
    return out.locator(".v-select").filter(has=page.locator("label", has_text=re.compile(f"^{label}$")))


def shown_settings(page, out):
    """What each setting of the shown tab shows: the select's chosen item, or the number field's text."""
    shown = {}
    for label in ("Favorable Label", "Performance Metric", "Metric", "Binning Method"):
        shown[label] = setting_select(page, out, label).locator(".v-select__selection").all_inner_texts()
    bins = out.locator(".v-text-field").filter(has=page.locator("label", has_text=re.compile("^Num of Bins$")))
    shown["Num of Bins"] = bins.locator("input").input_value()
    return shown


def test_fairness_panel_on_the_builtin_data_sets(lab, new_page, wait_drawn):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, lab, width=1600, height=1100)

    for i, (name, feature) in enumerate([("LoanSynth", "Race"), ("CardDefault", "SEX")]):
        out = panel_of(page, i)
        assert [t.strip() for t in out.locator(".v-tab").all_text_contents()] == [
            "Settings", "Disparity Metrics", "Diagnose", "Two Sample Test", "Bias Mitigation-Thresholding", "Bias Mitigation-Binning"]
        # The group the editor shows is on the page from the start.
        row = out.get_by_text("Protected: ")
        row.wait_for(timeout=60000)
        assert row.count() == 1 and out.get_by_text("Reference: ").count() == 1
        assert out.locator(".v-alert >> visible=true").count() == 0
        page.screenshot(path=str(SHOTS / f"{name}_opened.png"))

        # Disparity Metrics draws the bar of that group.
        out.locator(".v-tab", has_text="Disparity Metrics").click()
        chart = first_chart(page, out, wait_drawn)
        kinds, bars, names = chart.evaluate("(el) => { const o = echarts.getInstanceByDom(el).getOption(); "
                                            "return [o.series.map(s => s.type), o.series[0].data.length, "
                                            "o.xAxis.concat(o.yAxis).map(a => a.data || []).flat()]; }")
        assert kinds[0] == "bar" and bars == 1 and feature in names
        assert out.locator(".v-alert >> visible=true").count() == 0
        page.screenshot(path=str(SHOTS / f"{name}_disparity.png"))

        # Bias Mitigation-Binning: a chart pair per group at the panel's size; the numbers of its short value
        # axes do not run into each other.
        out.locator(".v-tab", has_text="Bias Mitigation-Binning").click()
        pair = first_chart(page, out, wait_drawn)
        box = pair.bounding_box()
        assert round(box["height"]) == 220
        for numbers in pair.evaluate(AXIS_NUMBERS):
            assert numbers, "a value axis without a number"
            for (_, _, a_right), (_, b_left, _) in zip(numbers, numbers[1:]):
                assert b_left - a_right >= 4, (name, numbers)
        # Each feature name shown has a row of its own, and both plots show the same features.
        rows = pair.evaluate(Y_ROWS)
        assert rows[0]["labels"] == rows[1]["labels"] and rows[0]["height"] / len(rows[0]["labels"]) >= 16, rows
        assert out.locator(".v-alert >> visible=true").count() == 0
        pair.screenshot(path=str(SHOTS / f"{name}_binning_chart.png"))
        page.screenshot(path=str(SHOTS / f"{name}_binning.png"))
        # Every setting of the tab shows the value its run used: the favourable label as the choice "1".
        assert shown_settings(page, out) == {"Favorable Label": ["1"], "Performance Metric": ["ACC"], "Metric": ["AIR"],
                                             "Binning Method": ["Auto-XGB1"], "Num of Bins": "10"}
        if i == 0:
            # Another label chosen on the page runs the tab again with it (new charts) and shows it.
            before = pair.get_attribute("id")
            setting_select(page, out, "Favorable Label").locator(".v-select__slot").click()
            page.locator(".v-menu__content.menuable__content__active .v-list-item", has_text=re.compile("^0$")).first.click()
            pair = first_chart(page, out, wait_drawn, f":not([id='{before}'])")
            assert shown_settings(page, out)["Favorable Label"] == ["0"]
            assert out.locator(".v-alert >> visible=true").count() == 0
            page.screenshot(path=str(SHOTS / f"{name}_binning_label0.png"))

    # CycleRentals: no protected feature, and a plain message that says how to mark them, on every tab.
    out = panel_of(page, 2)
    message = out.locator(".v-alert.info--text", has_text="has no protected features")
    message.wait_for(timeout=60000)
    assert "set_protected_features" in message.inner_text()
    assert out.locator(".v-select", has_text="Feature").count() == 0
    page.screenshot(path=str(SHOTS / "CycleRentals_opened.png"))
    for tab in ("Disparity Metrics", "Bias Mitigation-Binning"):
        out.locator(".v-tab", has_text=tab).click()
        out.locator(".v-alert.info--text", has_text="has no protected features").wait_for(timeout=60000)
        assert out.locator(".v-alert.error").count() == 0
    page.screenshot(path=str(SHOTS / "CycleRentals_tab.png"))

    assert "Traceback" not in page.locator(".jp-Notebook").inner_text()
    assert not dialogs, dialogs
    assert not page.errors, page.errors

"""The weakness panel in a real notebook: JupyterLab on loopback trains an XGBoost and a forest model on the loan
demo data, registers both and opens test_weakness(); Chromium sees the segment table (categorical segments by
name) and the first segment's chart, clicks the fourth row and sees that row marked and the chart redrawn for
its segment, clicks a categorical segment and sees its chart titled and ticked by name, then picks the
"train" split and "Overfit" and sees the alert in place of the table, with no script error and no traceback."""
import os
import re
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import inked, notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path(os.environ.get("LORIMET_SHOTS", "/tmp/shots/weakness_panel"))

CELLS = ["""from sklearn.ensemble import RandomForestClassifier
from lorimet.dashboard.experiment import Experiment
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.models import LoSKLearnClassifier, LoXGBClassifier, ModelCollection
ds = TabularDataSet(name="loans")
ds.load_dataframe(load_builtin_data("LoanSynth").head(3000))
ds.set_random_split(test_ratio=0.25, random_state=0)
exp = Experiment("model-weakness")
exp.data_load(ds, register_name="loans")
mz = ModelCollection(exp.ds)
mz.add_model(LoXGBClassifier(n_estimators=30, max_depth=3, n_jobs=1, name="xgb"))
mz.add_model(LoSKLearnClassifier(RandomForestClassifier(n_estimators=30, max_depth=5, random_state=0, n_jobs=1), name="forest"))
for m in ("xgb", "forest"):
    mz.train(m)
    exp.register_model(m, modelzoo=mz)""", "exp.test_weakness()"]

TITLE = "(el) => echarts.getInstanceByDom(el).getOption().title[0].text"
CATEGORIES = {"Gender": {"Female", "Male"}, "Race": {"Asian", "Black", "Hispanic", "White", "Other"}, "LoanTerm": {"36", "60"},
              "HomeOwnership": {"Own", "Rent", "Mortgage", "Other"},
              "LoanPurpose": {"DebtConsolidation", "HomeImprovement", "CreditCard", "Auto", "Business", "Medical", "Other"}}


# Each plot of the drawn chart: its height, and its y-axis labels (text, middle of the line, font size) as drawn.
PLOTS = """(el) => {
  const chart = echarts.getInstanceByDom(el), model = chart.getModel();
  const out = [];
  model.eachComponent('grid', (g, i) => {
    const labels = [];
    model.eachComponent('yAxis', (a) => {
      if (a.getCoordSysModel() !== g) return;
      chart.getViewOfComponentModel(a).group.traverse((e) => {
        if (e.type !== 'text' || e.ignore || !e.style || !e.style.text || e.anid.indexOf('label') < 0) return;
        const m = e.getComputedTransform() || [1, 0, 0, 1, e.x, e.y];
        labels.push([e.style.text, m[5], e.style.fontSize || parseFloat(e.style.font) || 12]);
      });
    });
    out.push({ height: g.coordinateSystem.getRect().height, labels });
  });
  return out;
}"""


def readable_plots(chart):
    """Every plot of a chart at its card's size has room to draw in and y-axis labels clear of each other."""
    for plot in chart.evaluate(PLOTS):
        assert plot["height"] >= 18, plot
        labels = sorted(plot["labels"], key=lambda l: l[1])
        assert all(b[1] - a[1] >= max(a[2], b[2]) for a, b in zip(labels, labels[1:])), labels


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"weakness": notebook(CELLS)}, pythonpath=ROOT) as lab:
        yield lab.url("weakness")


def pick(page, out, select_label, item):
    label = page.locator("label", has_text=re.compile(f"^{select_label}$"))
    out.locator(".v-select").filter(has=label).locator(".v-select__slot").click()
    page.locator(".v-menu__content.menuable__content__active .v-list-item", has_text=item).first.click()


def test_weak_segments_a_row_click_and_the_overfit_alert(lab, new_page, wait_drawn):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, lab, width=1600, height=1100)

    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Model Weakness").wait_for(timeout=240000)
    cards = out.locator(".v-card--outlined")
    table, chart_card = cards.nth(0), cards.nth(1)
    rows = table.locator("tbody tr")
    rows.nth(9).wait_for(timeout=180000)
    assert rows.count() == 10
    assert [h.strip() for h in table.locator("th").all_inner_texts()] == ["Feature", "Segment", "Size", "ACC"]
    chart = chart_card.locator("div[id^=skorvi_]")
    chart.locator("canvas").first.wait_for(timeout=120000)
    wait_drawn(page, chart.element_handle())
    first_feature = rows.nth(0).locator("td").first.inner_text().strip()
    assert chart.evaluate(TITLE).startswith(first_feature + ": segment ")
    assert inked(chart_card) > 5000, "the segment chart is blank"
    # A categorical feature's segments show the category's name, never its code.
    shown = [[c.strip() for c in rows.nth(i).locator("td").all_inner_texts()[:2]] for i in range(10)]
    named = [seg for f, seg in shown if f in CATEGORIES]
    assert named and all(seg in CATEGORIES[f] for f, seg in shown if f in CATEGORIES), shown
    page.screenshot(path=str(SHOTS / "table_and_chart.png"))
    chart_card.screenshot(path=str(SHOTS / "segment_chart.png"))
    readable_plots(chart)   # the counts strip under the scores too

    # A click on the fourth row marks it and charts its segment.
    fourth = rows.nth(3)
    feature, segment = [c.strip() for c in fourth.locator("td").all_inner_texts()[:2]]
    fourth.click()
    page.wait_for_function("(t) => { const el = [...document.querySelectorAll('.jp-OutputArea-output div[id^=skorvi_]')].pop();"
                           " const c = el && echarts.getInstanceByDom(el); return c && c.getOption().title[0].text.startsWith(t); }",
                           arg=feature + ": segment ", timeout=60000)
    chart = cards.nth(1).locator("div[id^=skorvi_]")
    wait_drawn(page, chart.element_handle())
    assert chart.evaluate(TITLE).endswith(segment), chart.evaluate(TITLE)
    assert "selected" in (rows.nth(3).get_attribute("class") or "")
    assert inked(cards.nth(1)) > 5000, "the redrawn chart is blank"
    page.screenshot(path=str(SHOTS / "fourth_row.png"))

    # A categorical segment's chart is titled and ticked by category name.
    at = next(i for i, (f, _) in enumerate(shown) if f in CATEGORIES)
    feature, segment = shown[at]
    rows.nth(at).click()
    page.wait_for_function("(t) => { const el = [...document.querySelectorAll('.jp-OutputArea-output div[id^=skorvi_]')].pop();"
                           " const c = el && echarts.getInstanceByDom(el); return c && c.getOption().title[0].text.startsWith(t); }",
                           arg=feature + ": segment ", timeout=60000)
    chart = cards.nth(1).locator("div[id^=skorvi_]")
    wait_drawn(page, chart.element_handle())
    assert chart.evaluate(TITLE).endswith(" " + segment), chart.evaluate(TITLE)
    ticks = chart.evaluate("(el) => echarts.getInstanceByDom(el).getOption().xAxis.filter(a => a.type === 'category')"
                           ".map(a => a.data.map(d => typeof d === 'object' ? d.value : d))")
    assert ticks and all(set(t) <= CATEGORIES[feature] for t in ticks), ticks
    cards.nth(1).screenshot(path=str(SHOTS / "categorical_row.png"))
    readable_plots(chart)

    # Overfit on the train split: the alert takes the table's place, the chart area is emptied.
    pick(page, out, "Data", "train")
    rows.nth(0).wait_for(timeout=120000)
    pick(page, out, "Weakness Type", "Overfit")
    alert = out.locator(".v-alert", has_text='Overfit does not support data "train"')
    alert.wait_for(timeout=120000)
    assert "error" in alert.get_attribute("class")
    page.wait_for_function("() => ![...document.querySelectorAll('.jp-OutputArea-output .v-card--outlined')][1]"
                           ".querySelector('div[id^=skorvi_]')", timeout=60000)
    assert "Traceback" not in out.first.inner_text()
    page.screenshot(path=str(SHOTS / "overfit_train.png"))

    assert not dialogs, dialogs
    assert not page.errors, page.errors

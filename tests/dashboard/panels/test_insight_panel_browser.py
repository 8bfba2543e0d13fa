"""The explanation panel in a real notebook: JupyterLab on loopback runs an experiment on the demo LoanSynth data
with two registered models and opens test_explainability(); Chromium sees the Global tab draw the importance
chart and the effect of its most important feature, clicks the bar of another feature and sees that feature's
effect drawn in its place, registers through the pop-up (the stored result carries that feature), and on the
Local tab reads the sample's categories by name and, for a sample beyond the split, sees the alert that names
the split's size. Then the logistic regression (the data's gaps filled first): its Local tab is one chart of its
one-sample linear importance across the row, its Global tab its coefficients (category levels by name) beside
the coefficients of the largest one's feature, with no red alert; no script error, no traceback. Screenshots go
to LORIMET_SHOTS (default /tmp/shots/insight)."""
import os
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path(os.environ.get("LORIMET_SHOTS", "/tmp/shots/insight"))

CELLS = ["""from lorimet.dashboard.experiment import Experiment
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.models import ModelCollection, LoXGBClassifier, LoBaggedTreesClassifier, LoLogisticRegression
ds = TabularDataSet(name="loans")
ds.load("LoanSynth")
ds.set_random_split()
ds.impute_missing(features=["EmploymentYears", "CreditScore"], method="median")
ds.preprocess()
exp = Experiment("insight")
exp.data_load(ds, register_name="loans")
mz = ModelCollection(ds)
glm = LoLogisticRegression(name="glm", feature_names=ds.feature_names, feature_types=ds.feature_types, max_iter=1000)
for m in [LoXGBClassifier(name="xgb", n_estimators=30, max_depth=2), LoBaggedTreesClassifier(name="forest", n_estimators=10, max_depth=2), glm]:
    mz.add_model(m)
    mz.train(m.name)
    exp.register_model(m.name, modelzoo=mz)""", "exp.test_explainability()"]

# The option of the chart drawn in a card's visible chart element.
OPTION = """(card) => {
  const els = Array.from(card.querySelectorAll('[_echarts_instance_]')).filter(e => e.offsetParent !== null);
  const chart = echarts.getInstanceByDom(els[els.length - 1]);
  const o = chart.getOption();
  return {title: o.title && o.title[0] ? o.title[0].text : null, series: o.series.length,
          points: o.series.reduce((n, s) => n + (s.data ? s.data.length : 0), 0)};
}"""


# The names and the values beside them of the one-sample chart drawn in a card.
SAMPLE = """(card) => {
  const els = Array.from(card.querySelectorAll('[_echarts_instance_]')).filter(e => e.offsetParent !== null);
  const o = echarts.getInstanceByDom(els[els.length - 1]).getOption();
  return {title: o.title[0].text, names: o.yAxis[0].data, values: o.yAxis[1].data};
}"""

CATEGORIES = {"Gender": {"Female", "Male"}, "Race": {"Asian", "Black", "Other", "White"}, "HomeOwnership": {"Mortgage", "Own", "Rent"},
              "LoanPurpose": {"Auto", "Business", "CreditCard", "DebtConsolidation", "HomeImprovement", "Medical"}}


def named(sample):
    """The categorical features of a one-sample chart, each with the category name it shows."""
    shown = dict(zip(sample["names"], sample["values"]))
    assert all(shown[f] in CATEGORIES[f] for f in CATEGORIES if f in shown), shown
    return [f for f in CATEGORIES if f in shown]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"insight": notebook(CELLS)}, pythonpath=ROOT) as lab:
        yield lab, lab.root


def shot(page, name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page.screenshot(path=str(SHOTS / name))


def test_explanation_panel_in_a_real_notebook(lab, new_page, wait_drawn, monkeypatch):
    lab, root = lab
    page, dialogs = run_page(new_page, lab.url("insight"), width=1600, height=1200)

    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Model Explainability").wait_for(timeout=300000)
    assert [t.strip() for t in out.locator(".v-tab").all_text_contents()] == ["Global", "Local"]
    cards = out.locator(".v-card--outlined")
    page.wait_for_function("() => document.querySelectorAll('.jp-OutputArea-output .v-card--outlined [_echarts_instance_] canvas').length >= 2",
                           timeout=180000)
    importance, effect = cards.nth(0), cards.nth(1)
    wait_drawn(page, importance.locator("div[id^=skorvi_]").first.element_handle())
    bars = importance.locator("div[id^=skorvi_]").first.evaluate(
        "(el) => echarts.getInstanceByDom(el).getOption().series[0].data.map(d => d.value)")
    top, other = bars[-1], bars[-2]
    drawn = effect.evaluate(OPTION)
    assert drawn["title"] == top[1] and drawn["points"] > 0, drawn
    wait_drawn(page, effect.locator("div[id^=skorvi_]").last.element_handle())
    shot(page, "global.png")

    # A click on the bar of the second feature draws its effect in place of the first.
    chart = importance.locator("div[id^=skorvi_]").first
    x, y = chart.evaluate("(el, v) => echarts.getInstanceByDom(el).convertToPixel({seriesIndex: 0}, [v[0] / 2, v[1]])", other)
    box = chart.bounding_box()
    page.mouse.click(box["x"] + x, box["y"] + y)
    page.wait_for_function("""([card, name]) => {
        const els = Array.from(card.querySelectorAll('[_echarts_instance_]')).filter(e => e.offsetParent !== null);
        if (!els.length) return false;
        const o = echarts.getInstanceByDom(els[els.length - 1]).getOption();
        return o.title && o.title[0] && o.title[0].text === name;
    }""", arg=[effect.element_handle(), other[1]], timeout=60000)
    redrawn = effect.evaluate(OPTION)
    assert redrawn["title"] == other[1] and redrawn["points"] > 0, redrawn
    visible = effect.evaluate_handle("(c) => Array.from(c.querySelectorAll('[_echarts_instance_]')).filter(e => e.offsetParent !== null)")
    assert visible.evaluate("(els) => els.length") == 1, "the first effect chart should give way to the clicked one"
    wait_drawn(page, visible.evaluate_handle("(els) => els[0]").as_element())
    shot(page, "global_clicked.png")

    # Registering through the pop-up stores that feature with the Global result.
    out.locator("button", has_text="Register").first.click()
    dialog = page.locator(".v-dialog--active")
    dialog.locator("input").fill("global-click")
    dialog.locator("button", has_text="Register").click()
    out.get_by_text('Registered as "global-click".').wait_for(timeout=60000)
    shot(page, "registered.png")
    monkeypatch.setenv("MLFLOW_HOME", str(root / ".mlflow"))
    from lorimet.dashboard.experiment import Experiment
    stored = Experiment("insight").fs.load_registered_test("global-click")
    assert stored["key"] == "explain_global" and stored["inputs"]["feature"] == other[1]
    assert stored["options"]["result2"]["title"]["text"] == other[1]

    # The Local tab: a sample beyond the split shows the alert naming its size.
    out.locator(".v-tab", has_text="Local").click()
    page.wait_for_function("() => document.querySelectorAll('.jp-OutputArea-output .v-card--outlined [_echarts_instance_] canvas').length >= 2",
                           timeout=120000)
    local = out.locator(".v-card--outlined:visible")
    wait_drawn(page, local.nth(0).locator("div[id^=skorvi_]").last.element_handle())
    # The sample's categories by name beside its bars, not their codes.
    assert named(local.nth(0).evaluate(SAMPLE)) == list(CATEGORIES)
    local.nth(0).scroll_into_view_if_needed()
    shot(page, "local.png")
    field = out.locator(".v-text-field", has_text="Sample Index").locator("input")
    field.click()
    field.fill("")
    page.keyboard.type("9999")
    page.keyboard.press("Enter")
    alert = out.locator(".v-alert.error")
    alert.first.wait_for(timeout=60000)
    text = alert.first.inner_text()
    assert "sample_idx 9999 is out of range: the 'test' split has 2000 samples; choose an index from 0 to 1999." in text, text
    assert "Traceback" not in out.first.inner_text()
    shot(page, "local_alert.png")

    # The logistic regression under its own interpretation, from the first sample on.
    field.click()
    field.fill("")
    page.keyboard.type("0")
    page.keyboard.press("Enter")
    alert.first.wait_for(state="detached", timeout=60000)
    out.locator(".v-select", has_text="Model").click()
    page.locator(".v-menu__content.menuable__content__active .v-list-item", has_text="glm").click()
    page.wait_for_function("""() => {
        const cards = Array.from(document.querySelectorAll('.jp-OutputArea-output .v-card--outlined')).filter(c => c.offsetParent);
        if (cards.length !== 1 || !cards[0].querySelector('[_echarts_instance_] canvas')) return false;
        const o = echarts.getInstanceByDom(cards[0].querySelector('[_echarts_instance_]')).getOption();
        return o.series.length > 2;
    }""", timeout=120000)
    wide = out.locator(".v-card--outlined:visible")
    assert wide.count() == 1
    wait_drawn(page, wide.first.locator("div[id^=skorvi_]").last.element_handle())
    sample = wide.first.evaluate(SAMPLE)
    assert sample["title"].startswith("Predicted: ") and named(sample) == list(CATEGORIES)
    assert sorted(sample["names"]) == sorted(["Gender", "Race", "Age", "Income", "EmploymentYears", "CreditScore", "DebtToIncome",
                                              "LoanAmount", "LoanTerm", "OpenCreditLines", "Delinquencies2y", "RevolvingUtil",
                                              "HomeOwnership", "LoanPurpose"])
    assert out.locator(".v-alert.error").count() == 0
    wide.first.scroll_into_view_if_needed()
    shot(page, "local_glm.png")

    out.locator(".v-tab", has_text="Global").click()
    page.wait_for_function("""() => {
        const cards = Array.from(document.querySelectorAll('.jp-OutputArea-output .v-card--outlined')).filter(c => c.offsetParent);
        return cards.length === 2 && cards.every(c => c.querySelector('[_echarts_instance_] canvas')) &&
            echarts.getInstanceByDom(cards[0].querySelector('[_echarts_instance_]')).getOption().title[0].text === 'Coefficients';
    }""", timeout=120000)
    cards = out.locator(".v-card--outlined:visible")
    importance, effect = cards.nth(0), cards.nth(1)
    wait_drawn(page, importance.locator("div[id^=skorvi_]").first.element_handle())
    bars = importance.locator("div[id^=skorvi_]").first.evaluate(
        "(el) => echarts.getInstanceByDom(el).getOption().series[0].data.map(d => d.value[1])")
    levels = [b for b in bars if b.split("_")[0] in CATEGORIES]
    assert {f"{f}_{c}" for f, cs in CATEGORIES.items() for c in cs} == set(levels), bars
    drawn = effect.evaluate(OPTION)
    assert bars[-1] == drawn["title"] or bars[-1].startswith(drawn["title"] + "_"), (bars[-1], drawn)
    assert drawn["points"] > 0
    wait_drawn(page, effect.locator("div[id^=skorvi_]").last.element_handle())
    assert out.locator(".v-alert.error").count() == 0
    importance.scroll_into_view_if_needed()
    shot(page, "global_glm.png")

    assert not dialogs, dialogs
    assert not page.errors, page.errors
    page.wait_for_selector("text=| Idle", timeout=90000)

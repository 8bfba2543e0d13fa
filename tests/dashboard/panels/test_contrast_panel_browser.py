"""The model comparison panel in a real notebook: JupyterLab on loopback trains an XGBoost and a forest model on the
loan demo data, registers both and opens model_compare(); Chromium sees the alert asking to choose the models
in the Models select (not to register one), picks both
models in the select and sees the Performance chart drawn with both models on its axis, then the charts of the
other three comparisons, with no script error and no traceback."""
import os
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import inked, notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path(os.environ.get("LORIMET_SHOTS", "/tmp/shots/contrast_panel"))

CELLS = ["""from sklearn.ensemble import RandomForestClassifier
from lorimet.dashboard.experiment import Experiment
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.models import LoSKLearnClassifier, LoXGBClassifier, ModelCollection
ds = TabularDataSet(name="loans")
ds.load_dataframe(load_builtin_data("LoanSynth").head(3000))
ds.set_random_split(test_ratio=0.25, random_state=0)
exp = Experiment("model-compare")
exp.data_load(ds, register_name="loans")
mz = ModelCollection(exp.ds)
mz.add_model(LoXGBClassifier(n_estimators=30, max_depth=3, n_jobs=1, name="xgb"))
mz.add_model(LoSKLearnClassifier(RandomForestClassifier(n_estimators=30, max_depth=5, random_state=0, n_jobs=1), name="forest"))
for m in ("xgb", "forest"):
    mz.train(m)
    exp.register_model(m, modelzoo=mz)""", "exp.model_compare()"]


# The ids of the drawn charts in the cards on show.
SHOWN_CHARTS = """() => [...document.querySelectorAll('.jp-OutputArea-output .v-card--outlined')]
  .filter(c => c.offsetParent).map(c => c.querySelector('div[id^=skorvi_]'))
  .filter(d => d && d.querySelector('canvas')).map(d => d.id)"""


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"compare": notebook(CELLS)}, pythonpath=ROOT) as lab:
        yield lab.url("compare")


def test_two_models_in_the_performance_chart(lab, new_page, wait_drawn):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, lab, width=1600, height=1100)

    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Model Comparison").wait_for(timeout=240000)
    assert [t.strip() for t in out.locator(".v-tab").all_text_contents()] == ["Performance", "Reliability", "Robustness", "Resilience"]
    out.locator(".v-alert", has_text="No model is selected").wait_for(timeout=60000)
    assert out.locator(".v-alert:visible").all_inner_texts() == [
        "No model is selected: choose the models to compare in the Models select."], out.locator(".v-alert:visible").all_inner_texts()
    assert out.locator(".v-alert.error").count() == 0
    page.screenshot(path=str(SHOTS / "no_model.png"))

    # Pick both models in the select.
    out.locator(".v-select", has_text="Models").click()
    menu = page.locator(".v-menu__content.menuable__content__active")
    for name in ("xgb", "forest"):
        menu.locator(".v-list-item", has_text=name).click()
    page.keyboard.press("Escape")

    card = out.locator(".v-card--outlined").first
    chart = card.locator("div[id^=skorvi_]")
    chart.locator("canvas").first.wait_for(timeout=120000)
    wait_drawn(page, chart.element_handle())
    option = chart.evaluate("(el) => { const o = echarts.getInstanceByDom(el).getOption();"
                            " return {x: o.xAxis[0].data, series: o.series.map(s => [s.name, s.data.length])}; }")
    assert sorted(option["x"]) == ["forest", "xgb"], option
    assert option["series"] and all(n == 2 for _, n in option["series"]), option
    assert inked(card) > 5000, "the performance card is blank"
    assert "Traceback" not in card.inner_text()
    assert out.locator(".v-alert", has_text="No model is selected").count() == 0
    card.scroll_into_view_if_needed()
    page.screenshot(path=str(SHOTS / "performance.png"))

    # The other three comparisons draw in their cards: two side by side for reliability.
    for tab, count in (("Reliability", 2), ("Robustness", 1), ("Resilience", 1)):
        before = page.evaluate(SHOWN_CHARTS)
        out.locator(".v-tab", has_text=tab).click()
        page.wait_for_function(f"([n, before]) => ({SHOWN_CHARTS})().filter(id => !before.includes(id)).length >= n",
                               arg=[count, before], timeout=180000)
        cards = out.locator(".v-card--outlined:visible")
        assert cards.count() == count, tab
        for i in range(count):
            wait_drawn(page, cards.nth(i).locator("div[id^=skorvi_]").element_handle())
            assert inked(cards.nth(i)) > 3000, f"{tab} card {i} is blank"
            assert "Traceback" not in cards.nth(i).inner_text()
        assert out.locator(".v-alert.error").count() == 0, out.locator(".v-alert.error").all_inner_texts()
        cards.first.scroll_into_view_if_needed()
        page.screenshot(path=str(SHOTS / f"{tab.lower()}.png"))

    assert not dialogs, dialogs
    assert not page.errors, page.errors

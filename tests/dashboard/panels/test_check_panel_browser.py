"""The model test panel in a real notebook: JupyterLab on loopback loads Demo-LoanSynth, splits it, trains and
registers an XGBoost model and opens model_test(); Chromium sees the performance chart, opens Robustness (three
charts holding series), clicks a PSI bar (that feature's densities replace the first feature's in the linked
slot), registers through the pop-up, and the stored result carries the clicked feature in its inputs; no
script error and no traceback on the page. On Demo-CardDefault, the answer of a registration on the Performance
tab does not follow the user to the Reliability tab, whose PSI bars of 23 features give every shown label a row
of its own at the panel's 220 px, the rest behind a slider."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_all

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path(os.environ.get("LORIMET_SHOTS", "/tmp/shots")) / "check_panel"

def model_test_cells(experiment, data, split, model, prelude="", trees="n_estimators=30, max_depth=3"):
    """A notebook that registers a split of a registered data set (`prelude` may make one) and an XGBoost model
    on it, then opens the model test panel."""
    return [f"""from lorimet.dashboard.experiment import Experiment
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.models import ModelCollection
from lorimet.models.wrappers.xgb import LoXGBClassifier
{prelude}exp = Experiment("{experiment}")
exp.data_load("{data}")
ds = TabularDataSet()
ds.load_registered_data("{data}")
ds.set_random_split()
ds.register(name="{split}")
ds = TabularDataSet()
ds.load_registered_data("{split}")
mz = ModelCollection(ds)
mz.add_model(LoXGBClassifier({trees}), name="{model}")
mz.train("{model}")
exp.register_model("{model}", modelzoo=mz)
exp.link_dataset("{split}", md=True)""", "exp.model_test()"]


CELLS = model_test_cells("model-test", "Demo-LoanSynth", "loan-split", "xgb-model")

# A data set whose target has three classes and an XGBoost model trained on it.
THREE = model_test_cells("three-classes", "risk-three", "risk-split", "xgb-three", trees="n_estimators=20, max_depth=2",
                         prelude="""import numpy as np, pandas as pd
rng = np.random.default_rng(0)
df = pd.DataFrame({"Income": rng.normal(50, 10, 600), "Age": rng.integers(20, 70, 600).astype(float)})
df["Risk"] = np.digitize(df.Income + 5 * rng.normal(size=600), [45, 55])
src = TabularDataSet(name="risk-three")
src.load_dataframe(df)
src.register(name="risk-three")
""")

OPTION = "(el) => echarts.getInstanceByDom(el).getOption()"
# The lower end of the chart's first AXIS as drawn, then its labelled ticks (those inside its ends).
AXIS_TICKS = """(el) => { const a = echarts.getInstanceByDom(el).getModel().getComponent('AXIS', 0).axis;
  const [lo, hi] = a.scale.getExtent();
  return [lo].concat(a.scale.getTicks().map(t => t.value).filter(v => v > lo && v < hi)); }"""
# ids of the drawn charts in the panel's cards that a user sees (hidden placeholders left out), in page order
VISIBLE = """() => Array.from(document.querySelectorAll('.jp-OutputArea-output .v-card--outlined div[id^=skorvi_]'))
    .filter(el => el.offsetParent !== null && echarts.getInstanceByDom(el)
            && (echarts.getInstanceByDom(el).getOption().series || []).length > 0).map(el => el.id)"""


CARD_CELLS = model_test_cells("model-test-card", "Demo-CardDefault", "card-split", "xgb-card")


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    books = {"check": notebook(CELLS), "three": notebook(THREE), "card": notebook(CARD_CELLS, prefix="k")}
    with notebook_lab(tmp_path_factory, books, pythonpath=ROOT) as lab:
        yield lab, lab.root


def register(page, out, name):
    """Registers the shown tab's result under `name` through the pop-up; the answer the panel shows."""
    out.locator(".v-btn", has_text="Register").first.click()
    dialog = page.locator(".v-dialog--active")
    dialog.locator("input").fill(name)
    dialog.locator(".v-btn", has_text="Register").click()
    done = out.get_by_text(f'Registered as "{name}".')
    done.wait_for(timeout=60000)
    page.locator(".v-dialog--active").wait_for(state="detached", timeout=30000)
    done.scroll_into_view_if_needed()
    return done


def test_model_test_panel_in_a_real_notebook(lab, new_page, wait_drawn):
    lab, root = lab
    SHOTS.mkdir(parents=True, exist_ok=True)
    page = new_page(width=1600, height=1200)
    run_all(page, lab.url("check"))
    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Model Test").wait_for(timeout=240000)
    assert [t.strip() for t in out.locator(".v-tab").all_text_contents()] == ["Performance", "Reliability", "Robustness", "Resilience"]

    # Performance: the accuracy table and the residual chart.
    cards = out.locator(".v-card--outlined")
    cards.nth(1).locator("div[id^=skorvi_] canvas").first.wait_for(timeout=120000)
    wait_drawn(page, cards.nth(1).locator("div[id^=skorvi_]").element_handle())
    assert "AUC" in cards.nth(0).inner_text()
    page.screenshot(path=str(SHOTS / "performance.png"))

    # Robustness: distance bars, the first feature's densities in place of the link's placeholder, the box chart.
    out.locator(".v-tab", has_text="Robustness").click()
    page.wait_for_function(f"() => ({VISIBLE})().length >= 3", timeout=180000)
    page.wait_for_timeout(500)
    ids = page.evaluate(VISIBLE)
    assert len(ids) == 3, ids
    charts = [page.locator(f"#{i}") for i in ids]
    for c in charts:
        wait_drawn(page, c.element_handle())
        opt = c.evaluate(OPTION)
        assert opt["series"] and any(len(s.get("data") or []) > 0 for s in opt["series"])
    distance, density, summary = charts
    placeholder = page.locator(".jp-OutputArea-output [data-lorimet-placeholder]")
    assert placeholder.count() == 1 and not placeholder.is_visible()
    first_title = density.evaluate(OPTION)["title"][0]["text"]
    cats = distance.evaluate(OPTION)["yAxis"][0]["data"]
    top, picked = cats[-1], cats[-2]   # the largest distance is drawn on top; the click takes the next one
    assert first_title.startswith(top + ": ")
    page.screenshot(path=str(SHOTS / "robustness.png"))

    # A click on the second bar, halfway along it: that feature's densities take the first one's place.
    item = distance.evaluate(OPTION)["series"][0]["data"][len(cats) - 2]
    value = item["value"] if isinstance(item, dict) else item
    value = value[0] if isinstance(value, list) else value
    xx, yy = distance.evaluate("(el, v) => echarts.getInstanceByDom(el).convertToPixel({seriesIndex: 0}, v)", [value / 2, picked])
    box = distance.bounding_box()
    page.mouse.click(box["x"] + xx, box["y"] + yy)
    titles = f"() => ({VISIBLE})().map(i => echarts.getInstanceByDom(document.getElementById(i)).getOption().title[0].text)"
    page.wait_for_function(f"(f) => ({titles})().some(t => t.startsWith(f + ': '))", arg=picked, timeout=30000)
    page.wait_for_timeout(500)
    shown = page.evaluate(titles)
    assert len(shown) == 3 and shown[1].startswith(picked + ": "), shown   # replaced in place, not added
    wait_drawn(page, page.locator(f"#{page.evaluate(VISIBLE)[1]}").element_handle())
    page.screenshot(path=str(SHOTS / "robustness_clicked.png"))

    # Register through the pop-up.
    done = register(page, out, "robust-picked")
    page.screenshot(path=str(SHOTS / "registered.png"))

    # Reliability of the classifier: the distance bars start at 0, and the prediction sets hold 1 or 2
    # classes, ticked at whole numbers only.
    out.locator(".v-tab", has_text="Reliability").click()
    page.wait_for_function(f"() => ({VISIBLE})().length >= 3", timeout=180000)
    page.wait_for_timeout(500)
    distance, _, summary = [page.locator(f"#{i}") for i in page.evaluate(VISIBLE)]
    for c in (distance, summary):
        wait_drawn(page, c.element_handle())
    page.screenshot(path=str(SHOTS / "reliability.png"))
    summary.screenshot(path=str(SHOTS / "reliability_widths.png"))
    assert distance.evaluate(AXIS_TICKS.replace("AXIS", "xAxis"))[0] <= 0
    widths = summary.evaluate(AXIS_TICKS.replace("AXIS", "yAxis"))[1:]
    assert widths and all(float(t).is_integer() for t in widths), widths

    assert "Traceback" not in out.first.inner_text()
    assert not page.errors, page.errors

    # Read back in a child interpreter on the notebook's tracking store.
    code = ("import json; from lorimet.dashboard.experiment import Experiment; "
            "r = Experiment('model-test').fs.load_registered_test(name='robust-picked'); "
            "print(json.dumps([r['key'], r['inputs'].get('feature'), list(r['options']), "
            "r['options']['distribution_shift']['title']['text']]))")
    env = dict(os.environ, MLFLOW_HOME=str(root / ".mlflow"), PYTHONPATH=str(ROOT))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=300, cwd=root)
    assert done.returncode == 0, done.stderr[-3000:]
    key, feature, options, title = json.loads(done.stdout.strip().splitlines()[-1])
    assert key == "diagnose_robustness" and feature == picked
    assert options == ["summary", "distance", "distribution_shift"] and title.startswith(picked + ": ")


def test_a_model_of_three_classes_gets_the_refusal_as_an_alert(lab, new_page):
    # The performance tab runs at once: its alert names the test and the classes, and nothing is drawn.
    lab, _ = lab
    page = new_page(width=1600, height=1000)
    run_all(page, lab.url("three"))
    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Model Test").wait_for(timeout=240000)
    alert = out.locator(".v-alert.error")
    alert.first.wait_for(timeout=120000)
    text = alert.first.inner_text()
    assert "diagnose_accuracy_table tests binary classifiers only" in text and "model 'xgb-three' has 3 classes" in text
    assert out.locator(".v-card--outlined div[id^=skorvi_] canvas").count() == 0
    SHOTS.mkdir(parents=True, exist_ok=True)
    alert.first.scroll_into_view_if_needed()
    page.screenshot(path=str(SHOTS / "three_classes.png"))
    assert "Traceback" not in out.first.inner_text()
    assert not page.errors, page.errors


# The category window of a drawn horizontal bar chart: shown labels, and the plot's height in pixels.
Y_WINDOW = """(el) => { const c = echarts.getInstanceByDom(el);
  const axis = c.getModel().getComponent('yAxis', 0).axis;
  return {labels: axis.getViewLabels().map(l => l.formattedLabel),
          height: c.getModel().getComponent('grid', 0).coordinateSystem.getRect().height}; }"""


def test_an_answer_stays_with_its_tab_and_psi_labels_have_room(lab, new_page, wait_drawn):
    lab, _ = lab
    SHOTS.mkdir(parents=True, exist_ok=True)
    page = new_page(width=1600, height=1200)
    run_all(page, lab.url("card"))
    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Model Test").wait_for(timeout=240000)
    cards = out.locator(".v-card--outlined")
    cards.nth(1).locator("div[id^=skorvi_] canvas").first.wait_for(timeout=180000)

    # Performance: registered; the answer shows there.
    done = register(page, out, "card-performance")
    page.screenshot(path=str(SHOTS / "card_registered.png"))

    # Reliability: its own charts, and no answer of the Performance tab's action.
    out.locator(".v-tab", has_text="Reliability").click()
    page.wait_for_function(f"() => ({VISIBLE})().length >= 3", timeout=300000)
    page.wait_for_timeout(500)
    assert not done.is_visible()
    out.locator(".v-tab--active").first.scroll_into_view_if_needed()
    ids = page.evaluate(VISIBLE)
    distance = page.locator(f"#{ids[0]}")
    wait_drawn(page, distance.element_handle())
    option = distance.evaluate(OPTION)
    features = option["yAxis"][0]["data"]
    assert len(features) == 23
    slider = [z for z in option["dataZoom"] if z["type"] == "slider"][0]
    shown = slider["endValue"] - slider["startValue"] + 1
    drawn = distance.evaluate(Y_WINDOW)
    # Each shown feature has a row of at least 16 px (its 12 px label and a gap); the largest distances on top.
    assert drawn["labels"] == features[slider["startValue"]:slider["endValue"] + 1] and slider["endValue"] == 22
    assert drawn["height"] / shown >= 16 and shown < 23, (drawn, shown)
    distance.screenshot(path=str(SHOTS / "card_psi.png"))
    page.screenshot(path=str(SHOTS / "card_reliability.png"))
    assert "Traceback" not in out.first.inner_text()
    assert not page.errors, page.errors

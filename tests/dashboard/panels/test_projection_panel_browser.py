"""The multivariate exploration panel in a real notebook: JupyterLab on loopback runs an experiment on the demo
data and opens eda_multivariate() with port 5001 taken; Chromium sees the correlation heatmap drawn, opens the
PCA tab (loadings and 3-D scatter drawn, the chart server's port warning under the cell and not inside a card),
sets "Num of Components" to 2 and sees the loadings kept and the alert about PC3 in the right card, with no
script error. On 1,500 rows, opening UMAP after Correlation shows a progress indicator in place of the heatmap,
then the tab's own 3-D scatter."""
import os
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import inked, notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]

# Port 5001 held first (it may be another kernel's already): the chart server starts elsewhere, with a warning.
CELLS = ["""import socket
hold = socket.socket()
try:
    hold.bind(("127.0.0.1", 5001))
    hold.listen(1)
except OSError:
    pass
from lorimet.dashboard.experiment import Experiment
exp = Experiment("eda-multivariate")
exp.data_load("Demo-HomeValue")
exp.eda_multivariate()"""]

# 1,500 rows keep the embedding short enough for a test, and long enough to be seen computing.
UMAP_CELLS = ["""from lorimet.dashboard.experiment import Experiment
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
ds = TabularDataSet(name="homes1500")
ds.load_dataframe(load_builtin_data("HomeValues").head(1500))
exp = Experiment("eda-umap")
exp.data_load(ds, register_name="homes1500")
exp.eda_multivariate()"""]

# The widest demo data: 24 features (23 and the target) down the heatmap's rows and the loadings' rows.
CARD_CELLS = ["""from lorimet.dashboard.experiment import Experiment
exp = Experiment("eda-card")
exp.data_load("Demo-CardDefault")
exp.eda_multivariate()"""]

SHOTS = Path(os.environ.get("LORIMET_SHOTS", "/tmp/shots")) / "projection"

# The y-axis labels a heat map draws (its grid's row names): text, the middle of its line, its font size and
# its rectangle's left, top and height, as drawn; and the rectangles of the colour scales shown.
ROW_LABELS = """(el) => {
  const chart = echarts.getInstanceByDom(el), model = chart.getModel();
  const rect = (e) => { const r = e.getBoundingRect().clone(); r.applyTransform(e.getComputedTransform()); return r; };
  const heat = model.getSeriesByType('heatmap')[0];
  const axisModel = heat.getReferringComponents('yAxis', { useDefault: true }).models[0];
  const rows = [];
  chart.getViewOfComponentModel(axisModel).group.traverse((e) => {
    if (e.type === 'text' && !e.ignore && e.style && e.style.text) {
      const r = rect(e), m = e.getComputedTransform() || [1, 0, 0, 1, e.x, e.y];
      rows.push([e.style.text, m[5], e.style.fontSize || parseFloat(e.style.font) || 12, r.x, r.y, r.height]);
    }
  });
  const scales = [];
  model.eachComponent('visualMap', (c) => { const v = chart.getViewOfComponentModel(c); if (v && c.get('show')) scales.push(rect(v.group)); });
  return { rows, categories: axisModel.getCategories().length, scales: scales.map((r) => [r.x, r.y, r.width, r.height]) };
}"""


def rows_clear(drawn):
    """Every row name drawn, none over its neighbour, none under a colour scale."""
    rows = sorted(drawn["rows"], key=lambda r: r[1])
    assert len(rows) == drawn["categories"], [r[0] for r in rows]
    for a, b in zip(rows, rows[1:]):
        assert b[1] - a[1] >= max(a[2], b[2]), rows          # a line of its font's height each
    for x, y, w, h in drawn["scales"]:
        assert not [r for r in rows if r[3] < x + w and y < r[4] + r[5] and r[4] < y + h], (drawn["scales"], rows)


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    notebooks = {"eda": notebook(CELLS), "umap": notebook(UMAP_CELLS, prefix="u"), "card": notebook(CARD_CELLS, prefix="k")}
    with notebook_lab(tmp_path_factory, notebooks, pythonpath=ROOT) as lab:
        yield lab


def test_multivariate_panel_in_a_real_notebook(lab, tmp_path, new_page, wait_drawn):
    page, dialogs = run_page(new_page, lab.url("eda"), width=1600, height=1100)   # a notebook as wide as the panel sizes its charts for

    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("EDA Multivariate").wait_for(timeout=180000)
    assert [t.strip() for t in out.locator(".v-tab").all_text_contents()] == ["Correlation", "PCA", "UMAP"]
    cards = out.locator(".v-card--outlined")

    # The correlation heatmap is drawn in its card.
    heat = cards.nth(0).locator("div[id^=skorvi_]")
    heat.locator("canvas").first.wait_for(timeout=120000)
    wait_drawn(page, heat.element_handle())
    assert inked(cards.nth(0)) > 5000, "the heatmap card is blank"
    page.screenshot(path=str(tmp_path / "correlation.png"))

    # PCA: the loadings on the left, the 3-D scatter on the right.
    out.locator(".v-tab", has_text="PCA").click()
    page.wait_for_function("() => document.querySelectorAll('.jp-OutputArea-output .v-card--outlined div[id^=skorvi_] canvas').length >= 2",
                           timeout=120000)
    assert cards.count() == 2
    left, right = cards.nth(0), cards.nth(1)
    wait_drawn(page, left.locator("div[id^=skorvi_]").element_handle())
    page.wait_for_timeout(1500)   # the 3-D scatter draws on WebGL frames
    assert inked(left) > 5000, "the loadings card is blank"
    assert inked(right) > 3000, "the scatter card is blank"
    SHOTS.mkdir(parents=True, exist_ok=True)
    page.screenshot(path=str(SHOTS / "pca.png"))
    # The chart server's port warning: under the cell, outside the panel's cards (it was inside the loadings' card).
    assert not [t for t in cards.all_inner_texts() if "is taken" in t]
    warned = page.locator(".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']")
    assert warned.count() == 1 and "chart server runs on port" in warned.inner_text()

    # Two components: the loadings stay, the right card shows the alert about PC3.
    field = out.locator(".v-text-field", has_text="Num of Components").locator("input")
    field.click()
    field.fill("")
    page.keyboard.type("2")
    page.keyboard.press("Enter")
    alert = right.locator(".v-alert.error")
    alert.wait_for(timeout=60000)
    text = alert.inner_text()
    assert "PC3" in text and "2 components" in text, text
    assert "Traceback" not in right.inner_text()
    wait_drawn(page, left.locator("div[id^=skorvi_]").element_handle())
    assert inked(left) > 5000, "the loadings card is blank after the change"
    bars = left.locator("div[id^=skorvi_]").evaluate(
        "(el) => echarts.getInstanceByDom(el).getOption().series.filter(s => s.type === 'bar')[0].data.length")
    assert bars == 2
    out.locator(".v-tab--active").first.evaluate("(t) => t.scrollIntoView()")
    page.screenshot(path=str(tmp_path / "pca_alert.png"))
    assert out.locator(".v-tab--active").inner_text() == "PCA"

    assert not dialogs, dialogs
    assert not page.errors, page.errors


# Notes, from the first moment the page shows the tab's progress indicator, how many cards the content area
# still holds (another tab's cards would be drawn under the chosen tab's name).
WATCH = """() => { window.lorimetSeen = null;
  const look = () => { if (window.lorimetSeen !== null) return;
    const p = document.querySelector('.jp-OutputArea-output .lorimet-tab-progress');
    if (p) window.lorimetSeen = {cards: document.querySelectorAll('.jp-OutputArea-output .v-card--outlined').length,
                                 text: p.innerText}; };
  new MutationObserver(look).observe(document.body, {subtree: true, childList: true, attributes: true}); }"""

SERIES_TYPES = "(el) => echarts.getInstanceByDom(el).getOption().series.map(s => s.type)"


def opened(new_page, wait_drawn, url):
    """The notebook at `url` run in a 1600 x 1100 page until the panel's first card (the correlation heatmap) is
    drawn: the page, its dialogs, the output areas, the cards and the heatmap's chart element."""
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, url, width=1600, height=1100)
    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("EDA Multivariate").wait_for(timeout=180000)
    cards = out.locator(".v-card--outlined")
    heat = cards.nth(0).locator("div[id^=skorvi_]")
    heat.locator("canvas").first.wait_for(timeout=180000)
    wait_drawn(page, heat.element_handle())
    return page, dialogs, out, cards, heat


def test_twenty_four_rows_read_at_the_cards_size(lab, new_page, wait_drawn):
    """Demo-CardDefault: the correlation card holds all 24 row names without one over another, and the PCA
    loadings show their colour scale (clear of the names) and their 24 rows alike."""
    page, dialogs, out, cards, heat = opened(new_page, wait_drawn, lab.url("card"))
    cards.nth(0).screenshot(path=str(SHOTS / "card_correlation.png"))
    rows_clear(heat.evaluate(ROW_LABELS))

    out.locator(".v-tab", has_text="PCA").click()
    page.wait_for_function("() => document.querySelectorAll('.jp-OutputArea-output .v-card--outlined div[id^=skorvi_] canvas').length >= 2",
                           timeout=180000)
    loadings = cards.nth(0).locator("div[id^=skorvi_]")
    wait_drawn(page, loadings.element_handle())
    cards.nth(0).screenshot(path=str(SHOTS / "card_loadings.png"))
    drawn = loadings.evaluate(ROW_LABELS)
    assert len(drawn["scales"]) == 1, "the loadings have no colour scale"
    rows_clear(drawn)
    assert not dialogs, dialogs
    assert not page.errors, page.errors


def test_umap_tab_shows_progress_then_its_own_chart(lab, new_page, wait_drawn):
    page, dialogs, out, cards, heat = opened(new_page, wait_drawn, lab.url("umap"))
    assert heat.evaluate(SERIES_TYPES) == ["heatmap"]

    # UMAP opened after Correlation: a progress indicator in place of the heatmap while the embedding runs.
    page.evaluate(WATCH)
    out.locator(".v-tab", has_text="UMAP").click()
    page.wait_for_function("() => window.lorimetSeen !== null", timeout=60000)
    seen = page.evaluate("() => window.lorimetSeen")
    assert seen["cards"] == 0 and "Computing UMAP" in seen["text"], seen
    page.screenshot(path=str(SHOTS / "umap_computing.png"))

    # Then the tab's own card with its 3-D scatter, and no heatmap anywhere.
    page.wait_for_function("() => document.querySelectorAll('.jp-OutputArea-output .v-card--outlined div[id^=skorvi_] canvas').length >= 1"
                           " && !document.querySelector('.jp-OutputArea-output .lorimet-tab-progress')", timeout=600000)
    assert cards.count() == 1
    chart = cards.nth(0).locator("div[id^=skorvi_]")
    assert set(chart.evaluate(SERIES_TYPES)) == {"scatter3D"}
    page.wait_for_timeout(1500)   # the 3-D scatter draws on WebGL frames
    assert inked(cards.nth(0)) > 3000, "the UMAP card is blank"
    page.screenshot(path=str(SHOTS / "umap_drawn.png"))
    assert out.locator(".v-tab--active").inner_text() == "UMAP"

    # Back to Correlation and to UMAP again: each tab its own chart (the embedding is kept).
    out.locator(".v-tab", has_text="Correlation").click()
    page.wait_for_function("() => { const d = document.querySelector('.jp-OutputArea-output .v-card--outlined div[id^=skorvi_]');"
                           " return d && echarts.getInstanceByDom(d) &&"
                           " echarts.getInstanceByDom(d).getOption().series[0].type === 'heatmap'; }", timeout=120000)
    out.locator(".v-tab", has_text="UMAP").click()
    page.wait_for_function("() => { const d = document.querySelector('.jp-OutputArea-output .v-card--outlined div[id^=skorvi_]');"
                           " return d && echarts.getInstanceByDom(d) &&"
                           " echarts.getInstanceByDom(d).getOption().series[0].type === 'scatter3D'; }", timeout=120000)

    assert not dialogs, dialogs
    assert not page.errors, page.errors

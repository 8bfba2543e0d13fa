"""A real notebook: JupyterLab on loopback runs a notebook that applies the style sheet and shows a panel frame
with a row-selectable table, a number field and a data-set select, and a report page of registered results;
Chromium clicks, types and picks through it and looks at what is drawn."""
import json
import os
import re
import secrets
import subprocess
import sys
import time
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.conftest import CHART_JS
from tests.skorvi.render.test_notebook import free_port

ROOT = Path(__file__).resolve().parents[2]
MARKUP = "<img src=x onerror=alert(1)>"

CELLS = [
    # The style sheet and the widgets.
    """import ipyvuetify as v
from lorimet.dashboard.panels.css import apply_css
from lorimet.dashboard.custom_widgets import PanelContainerWidget, LorimetRowSelectableTable, LorimetNumberField
from lorimet.data.utils.loading import BUILTIN_DATASETS, load_builtin_data
apply_css()""",
    # A suite holding the PCA result and a colour-scaled chart of the demo data.
    """import lorimet.skorvi as sk
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.utils.results import ValidationResult
ds = TabularDataSet(name="CardDefault")
ds.load("CardDefault")
features = [f for f in ds.all_feature_names if not ds.data[f].isna().any()][:6]
suite = ValidationSuite(name="demo")
suite.register("pca", ds.explore_pca(features=features, n_components=3, sample_size=300))
part = ds.data.head(300)
fig = sk.scatter_chart(x=part["AGE"].to_numpy(), y=part["LIMIT_BAL"].to_numpy(), colors=part["PAY_1"].to_numpy())
fig.set_title("Age, limit and repayment status")
summary = part[["AGE", "LIMIT_BAL", "PAY_1"]].describe().T
suite.register("colour", ValidationResult("scatter", data="CardDefault", model="none", inputs={"rows": 300},
                                          table=summary, options={"scatter": fig.render()}))""",
    # The panel.
    """df = load_builtin_data("CardDefault")
summary = df.describe().T.round(3).reset_index().head(8)
rows = summary.values.tolist()
rows[0][0] = "%s"
table = LorimetRowSelectableTable(headers=list(summary.columns), desserts=rows)
table.on_click(lambda idx: setattr(table, "selected_idx", idx))
alert = v.Alert(type="error", children=["Enter a number between 0 and 1"])
alert_box = v.Html(tag="div", children=[])

def check(widget, event, data):
    try:
        ok = 0 <= float(data) <= 1
    except (TypeError, ValueError):
        ok = False
    alert_box.children = [] if ok else [alert]

number = LorimetNumberField(label="Threshold", v_model="0.5", class_="threshold")
number.on_event("change", check)
chosen = v.Html(tag="div", class_="chosen", children=["Data set: none"])
table_page = v.Html(tag="div", children=[chosen, number, alert_box, table])
frame = PanelContainerWidget(title="Demo panel", datasets=list(BUILTIN_DATASETS),
                             menus=[{"icon": "mdi-table", "text": "Table"}, {"icon": "mdi-file-chart", "text": "Report"}],
                             logo_widget=v.Icon(children=["mdi-chart-bar"], color="primary"), right_widget=table_page,
                             navigator_height="1400px")
frame.handle_select_dataset_func = lambda name: setattr(chosen, "children", ["Data set: " + name])

def switch(idx):
    frame.right_widget = table_page if idx == 0 else suite.display_test_results("demo")

frame.handle_switch_tab = switch
frame""" % MARKUP,
]

# Pixels of the element's canvas that are drawn (not transparent, not white).
INKED = """(el) => { const c = el.querySelector('canvas'); if (!c) return -1;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && (d[i] < 245 || d[i + 1] < 245 || d[i + 2] < 245)) n++;
  return n; }"""


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    if not (CHART_JS / "echarts.min.js").exists():
        pytest.skip("needs the chart library files")
    root = tmp_path_factory.mktemp("lab")
    nb = {"cells": [{"cell_type": "code", "execution_count": None, "id": f"c{i}", "metadata": {}, "outputs": [], "source": src}
                    for i, src in enumerate(CELLS)],
          "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3", "language": "python"}},
          "nbformat": 4, "nbformat_minor": 5}
    (root / "panel.ipynb").write_text(json.dumps(nb))
    port, token = free_port(), secrets.token_hex(16)
    env = dict(os.environ, PYTHONPATH=str(ROOT), JUPYTER_CONFIG_DIR=str(root / ".cfg"), JUPYTER_RUNTIME_DIR=str(root / ".run"),
               JUPYTER_DATA_DIR=str(root / ".data"), IPYTHONDIR=str(root / ".ipython"), MLFLOW_HOME=str(root / ".mlflow"))
    log = open(root / "lab.log", "w")
    proc = subprocess.Popen([sys.executable, "-m", "jupyterlab", "--no-browser", "--ip=127.0.0.1", f"--port={port}",
                             f"--IdentityProvider.token={token}", f"--ServerApp.root_dir={root}", "--allow-root",
                             f"--LabApp.workspaces_dir={root / '.ws'}", "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate"],
                            stdout=log, stderr=subprocess.STDOUT, env=env, cwd=root)
    try:
        deadline = time.monotonic() + 90
        while not re.search(rf"http://127\.0\.0\.1:{port}/lab", (root / "lab.log").read_text()):
            if proc.poll() is not None or time.monotonic() > deadline:
                pytest.fail("JupyterLab did not start:\n" + (root / "lab.log").read_text()[-3000:])
            time.sleep(0.2)
        yield f"http://127.0.0.1:{port}/lab/workspaces/panel/tree/panel.ipynb?reset&token={token}"
    finally:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()


def test_panel_and_report_in_a_real_notebook(lab, tmp_path, new_page, wait_drawn):
    page = new_page(width=1400, height=1300)
    dialogs = []
    page.on("dialog", lambda d: (dialogs.append(d.message), d.dismiss()))
    page.goto(lab)
    page.wait_for_selector(".jp-Notebook", timeout=60000)
    page.wait_for_selector("text=| Idle", timeout=90000)
    try:  # JupyterLab's question about news would cover the screenshots
        page.locator(".jp-toast-button", has_text="No").click(timeout=5000)
    except Exception:
        pass
    page.locator(".lm-MenuBar-itemLabel", has_text="Run").click()
    page.locator(".lm-Menu-itemLabel", has_text="Run All Cells").first.click()

    frame = page.wait_for_selector(".v-navigation-drawer", timeout=180000)
    drawer = page.locator(".v-navigation-drawer")
    drawer.get_by_text("Demo panel").wait_for()
    assert drawer.locator(".v-list-item-group .v-list-item").all_inner_texts() == ["Table", "Report"]
    assert drawer.locator(".v-avatar .v-icon").count() == 1  # the logo widget
    assert drawer.get_by_text("Dataset", exact=True).count() == 1

    # The markup cell reads as text, and nothing it holds ran.
    rows = page.locator(".jp-OutputArea-output tbody tr")
    rows.nth(2).wait_for()
    assert rows.nth(0).locator("td").first.inner_text() == MARKUP
    assert page.locator(".jp-OutputArea-output tbody img").count() == 0

    # The third row, clicked, turns grey.
    rows.nth(2).locator("td").nth(1).click()
    page.wait_for_function("() => document.querySelectorAll('.jp-OutputArea-output tbody tr')[2].classList.contains('selected')",
                           timeout=20000)
    page.mouse.move(5, 500)  # off the table: a row under the pointer shows the hover colour
    page.wait_for_timeout(300)
    assert rows.nth(2).evaluate("(r) => getComputedStyle(r).backgroundColor") == "rgb(187, 187, 187)"
    assert "selected" not in (rows.nth(0).get_attribute("class") or "")

    # Text that is no number in [0, 1]: the red alert shows.
    field = page.locator(".threshold input")
    field.click()
    field.fill("")
    page.keyboard.type("abc")
    page.keyboard.press("Enter")
    alert = page.wait_for_selector(".v-alert.error", timeout=20000)
    assert "Enter a number between 0 and 1" in alert.inner_text()
    assert alert.evaluate("(a) => getComputedStyle(a).backgroundColor") not in ("rgba(0, 0, 0, 0)", "rgb(255, 255, 255)")

    # A data set picked in the drawer's select reaches the handler.
    drawer.locator(".v-select").click()
    options = page.locator(".v-menu__content .v-list-item")
    options.first.wait_for()
    assert options.all_inner_texts() == ["CycleRentals", "CardDefault", "LoanSynth", "HomeValues"]
    options.nth(2).click()
    page.wait_for_selector(".chosen:has-text('Data set: LoanSynth')", timeout=20000)
    page.wait_for_timeout(500)
    panel = page.locator(".jp-OutputArea-output .v-card").first
    panel.evaluate("(c) => c.scrollIntoView()")
    page.screenshot(path=str(tmp_path / "table.png"))

    # The report swapped in: headings, rows and tables, and every chart cell drawn.
    drawer.locator(".v-list-item-group .v-list-item", has_text="Report").click()
    page.wait_for_selector("h2:has-text('Factsheet-generated Report: demo')", timeout=120000)
    report = page.locator(".jp-OutputArea-output h2").locator("xpath=ancestor::div[contains(@class,'v-card')][1]")
    assert report.locator("h3").all_inner_texts() == ["colour", "pca"]
    text = report.inner_text()
    for piece in ("Data:", "Model:", "Inputs:", "CardDefault", "{'rows': 300}"):
        assert piece in text
    assert report.locator("table").count() == 2
    assert report.locator(".v-data-table--dense").count() == 2
    cells = report.locator(".d-flex.py-0")
    assert cells.count() == 2
    for i in range(cells.count()):
        chart = cells.nth(i).locator("div[id^=skorvi_]")
        chart.locator("canvas").first.wait_for(timeout=60000)
        wait_drawn(page, chart.element_handle())
        assert cells.nth(i).evaluate(INKED) > 1000, f"chart cell {i} is blank"
    report.evaluate("(c) => c.scrollIntoView()")
    page.screenshot(path=str(tmp_path / "report.png"))
    cells.nth(0).evaluate("(c) => c.scrollIntoView()")
    page.screenshot(path=str(tmp_path / "charts.png"))
    cells.nth(1).evaluate("(c) => c.scrollIntoView()")
    page.screenshot(path=str(tmp_path / "pca.png"))
    page.wait_for_timeout(300)

    assert not dialogs, dialogs
    assert not page.errors, page.errors

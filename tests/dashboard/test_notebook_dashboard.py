"""A real notebook: JupyterLab on loopback runs a notebook that applies the style sheet and shows a panel frame
with a row-selectable table, a number field and a data-set select, and a report page of registered results;
Chromium clicks, types and picks through it and looks at what is drawn. A second notebook builds an experiment
with two registered results, shows its report, exports it and browses the catalog: its experiment pages, and
uploads refused and accepted; the exported page is then opened offline."""
import json
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_page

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
# The experiment notebook: two results (one colour-scaled, one whose inputs carry markup), the report, the
# exported page and the catalog.
HOSTILE = "</script><img src=x onerror=alert(1)>"
CATALOG_CELLS = [
    """import lorimet.skorvi as sk
from lorimet.dashboard.experiment import Experiment
from lorimet.utils.results import ValidationResult
exp = Experiment("browser")
exp.data_load("Demo-CardDefault")
part = exp.ds.data.head(300)
fig = sk.scatter_chart(x=part["AGE"].to_numpy(), y=part["LIMIT_BAL"].to_numpy(), colors=part["BILL_AMT1"].to_numpy(),
                       allow_large=False)
fig.set_color_scale(title="BILL_AMT1", map_min=float(part["BILL_AMT1"].min()), map_max=float(part["BILL_AMT1"].max()),
                    calculable=True)
fig.set_title("Age, limit and bill")
exp.register_factsheet("colour", ValidationResult("scatter", data="Demo-CardDefault", model="none",
                                                  inputs={"note": %r}, options={"scatter": fig.render()}))
bars = sk.bar_chart(["alpha", "beta", "gamma"], [1.0, 3.0, 2.0])
bars.set_title("Counts")
exp.register_factsheet("bars", ValidationResult("bars", data="Demo-CardDefault", model="none", inputs={"rows": 3},
                                                table=part[["AGE", "LIMIT_BAL"]].describe().T, options={"bars": bars.render()}))""" % HOSTILE,
    "exp.report()",
    """exp.export_report("report.html")
print("exported")""",
    """from lorimet.dashboard.panels.catalog_panel import CatalogPanel
CatalogPanel().show_panel()""",
]

INKED = """(el) => { const c = el.querySelector('canvas'); if (!c) return -1;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && (d[i] < 245 || d[i + 1] < 245 || d[i + 2] < 245)) n++;
  return n; }"""


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    notebooks = {"panel": notebook(CELLS), "catalog": notebook(CATALOG_CELLS, prefix="k")}
    with notebook_lab(tmp_path_factory, notebooks, pythonpath=ROOT) as lab:
        yield lab


def test_panel_and_report_in_a_real_notebook(lab, tmp_path, new_page, wait_drawn):
    page, dialogs = run_page(new_page, lab.url("panel"), width=1400, height=1300)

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


# Per chart element of the exported page: [canvas width, height, non-blank pixels] once its canvas has drawn.
PIXELS = """() => Array.from(document.querySelectorAll('div.chart')).map((d) => {
  const c = d.querySelector('canvas'); if (!c) return null;
  const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;
  for (let i = 3; i < px.length; i += 4) if (px[i]) n++;
  return [c.width, c.height, n]; })"""


def choose_file(page, name, content):
    page.locator(".v-dialog--active input[type=file]").set_input_files({"name": name, "mimeType": "text/csv", "buffer": content})


def snack(page, text):
    return page.wait_for_selector(f".v-snack:visible .v-snack__content:has-text({json.dumps(text)})", timeout=30000)


def test_experiment_report_and_catalog_in_a_real_notebook(lab, tmp_path, new_page, wait_drawn, browser):
    page, dialogs = run_page(new_page, lab.url("catalog"), width=1400, height=1300)

    # The report cell: both results with their charts drawn, the markup of the inputs as text.
    page.wait_for_selector("h2:has-text('Factsheet-generated Report: browser')", timeout=180000)
    report = page.locator(".jp-OutputArea-output h2").locator("xpath=ancestor::div[contains(@class,'v-card')][1]")
    assert sorted(report.locator("h3").all_inner_texts()) == ["bars", "colour"]
    assert HOSTILE in report.inner_text() and report.locator("img").count() == 0
    cells = report.locator(".d-flex.py-0")
    assert cells.count() == 2
    for i in range(2):
        chart = cells.nth(i).locator("div[id^=skorvi_]")
        chart.locator("canvas").first.wait_for(timeout=60000)
        wait_drawn(page, chart.element_handle())
        assert cells.nth(i).evaluate(INKED) > 1000, f"report chart {i} is blank"
    report.evaluate("(c) => c.scrollIntoView()")
    page.screenshot(path=str(tmp_path / "report.png"))
    cells.nth(0).evaluate("(c) => c.scrollIntoView()")
    page.screenshot(path=str(tmp_path / "report-charts.png"))
    page.wait_for_selector(".jp-OutputArea-output:has-text('exported')", timeout=60000)

    # The catalog: "browser" listed with its test results enabled; they list both; "All" returns.
    hub = page.locator(".jp-OutputArea-output .v-card", has_text="Registry Hub").first
    hub.wait_for(timeout=120000)
    hub.evaluate("(c) => c.scrollIntoView()")
    hub.locator(".v-tab", has_text="Experiment").click()
    row = hub.locator("tbody tr", has_text="browser")
    row.wait_for(timeout=30000)
    assert row.locator("td").first.inner_text() == "browser"
    assert "Demo-CardDefault" in row.inner_text()
    factsheet = row.locator("button:has(.mdi-file-chart)")
    assert factsheet.is_enabled()
    assert row.locator("button:has(.mdi-table-eye)").is_disabled() and row.locator("button:has(.mdi-cube-outline)").is_disabled()
    page.screenshot(path=str(tmp_path / "index.png"))
    factsheet.click()
    hub.locator(".v-card__title", has_text="Factsheet").wait_for(timeout=30000)
    names = hub.locator("tbody tr td:first-child")
    names.nth(1).wait_for()
    assert sorted(names.all_inner_texts()) == ["bars", "colour"]
    page.screenshot(path=str(tmp_path / "factsheet.png"))
    hub.locator(".v-breadcrumbs li", has_text="All").click()
    hub.locator("thead th", has_text="Processing").wait_for(timeout=30000)
    hub.locator("tbody tr", has_text="browser").wait_for()

    # Uploads: text that is not UTF-8, then a good table under a name that changes a path, then "uploaded".
    hub.locator(".v-tab", has_text="DataSet").click()
    hub.locator("button", has_text="Upload Data").click()
    page.wait_for_selector(".v-dialog--active", timeout=30000)
    register = page.locator(".v-dialog--active button", has_text="Register")
    choose_file(page, "bad.csv", b"a,b\n\xff\xfe,1\n")
    page.locator(".v-dialog--active button:not([disabled])", has_text="Register").wait_for(timeout=30000)
    register.click()
    error = snack(page, "The file 'bad.csv' is not UTF-8 text: byte 0xff on line 2")
    assert "error" in error.evaluate("(e) => e.closest('.v-snack__wrapper').className")
    page.screenshot(path=str(tmp_path / "dialog-error.png"))
    choose_file(page, "good.csv", b"a,b\n1,2\n3,4\n")
    name = page.locator(".v-dialog--active .v-text-field", has=page.locator("label", has_text="Data Name")).locator("input")
    page.wait_for_function("(el) => el.value === 'good'", arg=name.element_handle(), timeout=30000)
    name.fill("../x")
    page.wait_for_timeout(500)  # the typed name reaches the kernel
    register.click()
    snack(page, "Invalid register name '../x'")
    name.fill("uploaded")
    page.wait_for_timeout(500)
    register.click()
    snack(page, "Data Registered")
    page.keyboard.press("Escape")
    hub.locator("tbody tr", has_text="uploaded").wait_for(timeout=30000)
    assert hub.locator("tbody tr td:first-child", has_text="uploaded").count() == 1
    assert not dialogs, dialogs
    assert not page.errors, page.errors

    # The exported page opened offline: every chart drawn, nothing run that the data carried.
    context = browser.new_context(offline=True, viewport={"width": 1000, "height": 900})
    offline = context.new_page()
    errors = []
    offline.on("pageerror", lambda e: errors.append(str(e)))
    offline.on("dialog", lambda d: (errors.append("dialog: " + d.message), d.dismiss()))
    offline.on("request", lambda r: errors.append("request: " + r.url) if not r.url.startswith("file:") else None)
    offline.goto((lab.root / "report.html").as_uri())
    for el in offline.query_selector_all("div.chart"):
        wait_drawn(offline, el)
    drawn = offline.evaluate(PIXELS)
    assert len(drawn) == 2 and all(d and d[2] > 1000 for d in drawn), drawn
    assert errors == []
    assert offline.evaluate("() => document.querySelectorAll('img').length") == 0
    assert HOSTILE in offline.evaluate("() => document.body.innerText")
    offline.screenshot(path=str(tmp_path / "exported.png"), full_page=True)
    context.close()

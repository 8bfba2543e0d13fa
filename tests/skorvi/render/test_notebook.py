"""A real notebook: JupyterLab on loopback with a fresh kernel, started in a folder outside the checkout and
without PYTHONPATH (the set-up puts the package on the environment's path), runs a cell that plots a result;
the chart is drawn in the cell's output, again after the outputs are cleared, and again after the page is
reloaded. A notebook of twenty charts stays small when saved, and every chart and its pop-out draw after
the kernel restarts and after the notebook is reopened offline."""
import json
import socket
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
try:
    import jupyterlab  # noqa: F401
except ImportError:
    # The skip names the browser, so that under CI it fails (tests/conftest.py) instead of passing unseen.
    pytest.skip("notebook browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, open_notebook

CELL = """import numpy as np
import lorimet.skorvi as sk
from lorimet.utils.results import ValidationResult
fig = sk.bar_chart(["alpha", "beta", "gamma"], [1.0, 3.0, 2.0])
fig.set_title("Drawn in the notebook")
ValidationResult("demo", options={"bars": fig.render()}).plot(canvas_size=(6, 4))"""

TWENTY = """import numpy as np
import lorimet.skorvi as sk
rng = np.random.default_rng(0)
for i in range(20):
    if i % 4 == 0:
        fig = sk.bar_chart(["alpha", "beta", "gamma"], rng.random(3))
    elif i % 4 == 1:
        fig = sk.line_chart(np.arange(12), rng.random(12).cumsum())
    elif i % 4 == 2:
        fig = sk.scatter_chart(rng.normal(size=80), rng.normal(size=80))
    else:
        fig = sk.histplot(rng.normal(size=300), bins=12)
    fig.set_title(f"Chart {i}")
    fig.set_toolbox()
    fig.show()"""

CHART = ".jp-OutputArea-output div[id^=skorvi_]"
TITLE = "(el) => echarts.getInstanceByDom(el).getOption().title[0].text"


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    # No PYTHONPATH and a working folder outside the checkout: the kernel finds the package as a user's would.
    with notebook_lab(tmp_path_factory, {"charts": notebook([CELL]), "twenty": notebook([TWENTY])}, charts=False) as lab:
        yield lab


def run_cell(page):
    page.locator(".jp-InputArea-editor >> visible=true").first.click()
    page.keyboard.press("Shift+Enter")


def test_plot_draws_in_a_real_notebook(lab, tmp_path, new_page, wait_drawn):
    page = new_page(width=1200, height=900)
    open_notebook(page, lab.url("charts"))
    run_cell(page)
    chart = page.wait_for_selector(CHART + " canvas", timeout=120000)
    el = page.query_selector(CHART)
    wait_drawn(page, el)
    assert page.evaluate(TITLE, el) == "Drawn in the notebook"
    el.screenshot(path=str(tmp_path / "first.png"))

    # Outputs cleared, the cell run again: the new output draws on its own.
    page.locator(".lm-MenuBar-itemLabel", has_text="Edit").click()
    page.locator(".lm-Menu-itemLabel", has_text="Clear Outputs of All Cells").click()
    page.wait_for_selector(CHART, state="detached", timeout=20000)
    run_cell(page)
    page.wait_for_selector(CHART + " canvas", timeout=60000)
    page.wait_for_timeout(500)
    assert page.evaluate(TITLE, page.query_selector(CHART)) == "Drawn in the notebook"

    # Saved and reloaded: the output, made in this session, draws without any earlier output.
    page.keyboard.press("Control+s")
    page.wait_for_timeout(1500)
    page.reload()
    page.wait_for_selector(".jp-Notebook", timeout=60000)
    page.wait_for_selector(CHART + " canvas", timeout=60000)
    assert page.evaluate(TITLE, page.query_selector(CHART)) == "Drawn in the notebook"
    assert not [e for e in page.errors if "echarts" in e.lower() or "option" in e.lower()], page.errors


DRAWN = """() => [...document.querySelectorAll('.jp-OutputArea-output div[id^=skorvi_]')]
    .filter((el) => { const c = window.echarts && echarts.getInstanceByDom(el); return c && c.getOption().series.length > 0; })
    .map((el) => echarts.getInstanceByDom(el).getOption().title[0].text)"""

POP_OUT = """(i) => { const el = document.querySelectorAll('.jp-OutputArea-output div[id^=skorvi_]')[i];
    echarts.getInstanceByDom(el).getOption().toolbox[0].feature.myPopup.onclick(); }"""


def pop_out_title(page, i):
    page.evaluate(POP_OUT, i)
    frame = page.wait_for_selector(".jp-OutputArea-output iframe, body > div iframe", timeout=20000).content_frame()
    frame.wait_for_selector("canvas", timeout=20000)
    title = frame.evaluate("() => echarts.getInstanceByDom(document.querySelector('div[id^=skorvi_]')).getOption().title[0].text")
    page.keyboard.press("Escape")
    return title


def saved_outputs(path):
    try:
        cells = json.loads(path.read_text())["cells"]
    except json.JSONDecodeError:  # caught while the server writes it
        return []
    return [o for c in cells for o in c.get("outputs", []) if "text/html" in o.get("data", {})]


def test_twenty_charts_stay_small_and_draw_after_restart_and_offline_reopening(lab, new_page):
    page = new_page(width=1200, height=900)
    page.on("console", lambda m: page.errors.append(m.text) if m.type == "error" else None)
    open_notebook(page, lab.url("twenty"))
    run_cell(page)
    titles = [f"Chart {i}" for i in range(20)]
    page.wait_for_function(f"() => ({DRAWN})().length === 20", timeout=180000)
    assert page.evaluate(DRAWN) == titles
    chart_port = page.evaluate("() => echarts.getInstanceByDom(document.querySelector('.jp-OutputArea-output div[id^=skorvi_]'))"
                               ".getOption().port")

    # Saved: each output carries only what its chart needs, compressed.
    path = lab.root / "twenty.ipynb"
    page.locator(".jp-InputArea-editor >> visible=true").first.click()
    page.keyboard.press("Control+s")
    deadline = time.monotonic() + 60
    while len(saved_outputs(path)) < 20:
        assert time.monotonic() < deadline, "the notebook was not saved"
        time.sleep(0.5)
    size = path.stat().st_size
    largest = max(len(json.dumps(o)) for o in saved_outputs(path))
    assert size < 10e6 and largest < 0.5e6, (size, largest)

    # The kernel restarts: its chart server ends with it, and the pop-out still draws.
    kernel = next(s["kernel"]["id"] for s in lab.api("/api/sessions") if s["path"].endswith("twenty.ipynb"))
    lab.api(f"/api/kernels/{kernel}/restart", method="POST")
    with socket.socket() as s:
        assert s.connect_ex(("127.0.0.1", int(chart_port))) != 0, "the old kernel's chart server still answers"
    assert pop_out_title(page, 0) == "Chart 0"

    # Reopened offline: nothing but the notebook server is reachable; every chart and a pop-out draw.
    outside = []

    def only_the_lab(route):
        if route.request.url.startswith(lab.base):
            route.continue_()
        else:
            outside.append(route.request.url)
            route.abort()

    page.route("**/*", only_the_lab)
    page.reload()
    page.wait_for_selector(".jp-Notebook", timeout=60000)
    page.wait_for_function(f"() => ({DRAWN})().length === 20", timeout=120000)
    assert page.evaluate(DRAWN) == titles
    assert pop_out_title(page, 5) == "Chart 5"
    assert not [u for u in outside if "127.0.0.1" in u or "jsdelivr" in u], outside
    assert not [e for e in page.errors if "echarts" in e.lower() or "lorimet" in e.lower() or "refused" in e.lower()], page.errors

"""The multivariate exploration panel in a real notebook: JupyterLab on loopback runs an experiment on the demo
data and opens eda_multivariate(); Chromium sees the correlation heatmap drawn, opens the PCA tab (loadings
and 3-D scatter drawn), sets "Num of Components" to 2 and sees the loadings kept and the alert about PC3 in the
right card, with no script error."""
import io
import json
import os
import re
import secrets
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.conftest import CHART_JS
from tests.skorvi.render.test_notebook import free_port

ROOT = Path(__file__).resolve().parents[3]

CELLS = ["""from lorimet.dashboard.experiment import Experiment
exp = Experiment("eda-multivariate")
exp.data_load("Demo-HomeValue")
exp.eda_multivariate()"""]


def inked(element):
    """Pixels of an element's screenshot that are not background (white or nearly): works for 2-D and WebGL charts."""
    from PIL import Image
    im = np.asarray(Image.open(io.BytesIO(element.screenshot())).convert("L"))
    return int((im < 235).sum())


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    if not (CHART_JS / "echarts.min.js").exists():
        pytest.skip("needs the chart library files")
    root = tmp_path_factory.mktemp("lab")
    nb = {"cells": [{"cell_type": "code", "execution_count": None, "id": f"c{i}", "metadata": {}, "outputs": [], "source": src}
                    for i, src in enumerate(CELLS)],
          "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3", "language": "python"}},
          "nbformat": 4, "nbformat_minor": 5}
    (root / "eda.ipynb").write_text(json.dumps(nb))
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
        yield f"http://127.0.0.1:{port}/lab/workspaces/eda/tree/eda.ipynb?reset&token={token}"
    finally:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()


def test_multivariate_panel_in_a_real_notebook(lab, tmp_path, new_page, wait_drawn):
    page = new_page(width=1600, height=1100)   # a notebook as wide as the panel sizes its charts for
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
    page.screenshot(path=str(tmp_path / "pca.png"))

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

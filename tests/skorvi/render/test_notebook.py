"""A real notebook: JupyterLab on loopback with a fresh kernel runs a cell that plots a result; the chart is
drawn in the cell's output, again after the outputs are cleared, and again after the page is reloaded."""
import json
import os
import re
import secrets
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
pytest.importorskip("jupyterlab")

CELL = """import numpy as np
import lorimet.skorvi as sk
from lorimet.utils.results import ValidationResult
fig = sk.bar_chart(["alpha", "beta", "gamma"], [1.0, 3.0, 2.0])
fig.set_title("Drawn in the notebook")
ValidationResult("demo", options={"bars": fig.render()}).plot(canvas_size=(6, 4))"""

CHART = ".jp-OutputArea-output div[id^=skorvi_]"
TITLE = "(el) => echarts.getInstanceByDom(el).getOption().title[0].text"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    root = tmp_path_factory.mktemp("lab")
    nb = {"cells": [{"cell_type": "code", "execution_count": None, "id": "c1", "metadata": {}, "outputs": [], "source": CELL}],
          "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3", "language": "python"}},
          "nbformat": 4, "nbformat_minor": 5}
    (root / "charts.ipynb").write_text(json.dumps(nb))
    port, token = free_port(), secrets.token_hex(16)
    env = dict(os.environ, PYTHONPATH=str(ROOT), JUPYTER_CONFIG_DIR=str(root / ".cfg"), JUPYTER_RUNTIME_DIR=str(root / ".run"),
               JUPYTER_DATA_DIR=str(root / ".data"),
               IPYTHONDIR=str(root / ".ipython"), MLFLOW_HOME=str(root / ".mlflow"))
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
        yield f"http://127.0.0.1:{port}/lab/workspaces/charts/tree/charts.ipynb?reset&token={token}"
    finally:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()


def run_cell(page):
    page.locator(".jp-InputArea-editor >> visible=true").first.click()
    page.keyboard.press("Shift+Enter")


def test_plot_draws_in_a_real_notebook(lab, tmp_path, new_page, wait_drawn):
    page = new_page(width=1200, height=900)
    page.goto(lab)
    page.wait_for_selector(".jp-Notebook", timeout=60000)
    page.wait_for_selector("text=| Idle", timeout=90000)  # the kernel is up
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

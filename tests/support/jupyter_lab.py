"""A JupyterLab server on loopback for the browser tests that run real notebooks, and the page steps they share."""
import io
import json
import os
import re
import secrets
import socket
import subprocess
import sys
import time
from contextlib import contextmanager

import numpy as np
import pytest


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def notebook(sources, prefix="c"):
    """An nbformat-4 notebook of code cells, one a source, on the python3 kernel."""
    return {"cells": [{"cell_type": "code", "execution_count": None, "id": f"{prefix}{i}", "metadata": {}, "outputs": [],
                       "source": src} for i, src in enumerate(sources)],
            "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3", "language": "python"}},
            "nbformat": 4, "nbformat_minor": 5}


class Lab:
    def __init__(self, root, port, token):
        self.root, self.base, self.token = root, f"http://127.0.0.1:{port}", token

    def url(self, name):
        return f"{self.base}/lab/workspaces/{name}/tree/{name}.ipynb?reset&token={self.token}"

    def api(self, path, method="GET"):
        import urllib.request
        req = urllib.request.Request(self.base + path, method=method, data=b"" if method == "POST" else None,
                                     headers={"Authorization": f"token {self.token}"})
        with urllib.request.urlopen(req, timeout=60) as r:
            body = r.read()
        return json.loads(body) if body else None


@contextmanager
def jupyter_lab(root, pythonpath=None):
    """JupyterLab serving `root`, with its config, runtime and tracking homes inside it; the kernel sees
    `pythonpath` as PYTHONPATH, or none at all when it is None."""
    port, token = free_port(), secrets.token_hex(16)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    if pythonpath is not None:
        env["PYTHONPATH"] = str(pythonpath)
    env.update(JUPYTER_CONFIG_DIR=str(root / ".cfg"), JUPYTER_RUNTIME_DIR=str(root / ".run"), JUPYTER_DATA_DIR=str(root / ".data"),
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
        yield Lab(root, port, token)
    finally:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()


@contextmanager
def notebook_lab(tmp_path_factory, notebooks, pythonpath=None, charts=True):
    """JupyterLab (see jupyter_lab) serving a fresh folder that holds `notebooks`, {name: notebook}, each as
    name.ipynb; with `charts`, the test skips first where the chart library files are missing."""
    if charts:
        from tests.conftest import CHART_JS
        if not (CHART_JS / "echarts.min.js").exists():
            pytest.skip("needs the chart library files")
    root = tmp_path_factory.mktemp("lab")
    for name, book in notebooks.items():
        (root / f"{name}.ipynb").write_text(json.dumps(book))
    with jupyter_lab(root, pythonpath=pythonpath) as lab:
        yield lab


def open_notebook(page, url):
    """Opens the notebook and waits for its kernel to be idle."""
    page.goto(url)
    page.wait_for_selector(".jp-Notebook", timeout=60000)
    page.wait_for_selector("text=| Idle", timeout=90000)


def run_all(page, url):
    open_notebook(page, url)
    try:  # JupyterLab's question about news would cover the screenshots
        page.locator(".jp-toast-button", has_text="No").click(timeout=5000)
    except Exception:
        pass
    page.locator(".lm-MenuBar-itemLabel", has_text="Run").click()
    page.locator(".lm-Menu-itemLabel", has_text="Run All Cells").first.click()


def run_page(new_page, url, width, height):
    """A new page of that size that runs every cell of the notebook at `url`, and the list in which the
    messages of its dialogs (each dismissed) collect."""
    page = new_page(width=width, height=height)
    dialogs = []
    page.on("dialog", lambda d: (dialogs.append(d.message), d.dismiss()))
    run_all(page, url)
    return page, dialogs


def inked(element):
    """Pixels of an element's screenshot that are not background (white or nearly): works for 2-D and WebGL charts."""
    from PIL import Image
    im = np.asarray(Image.open(io.BytesIO(element.screenshot())).convert("L"))
    return int((im < 235).sum())

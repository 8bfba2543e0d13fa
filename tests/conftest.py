"""Fixtures shared by the whole suite, the rule that browser tests do not skip silently in CI, and what
parallel runs (pytest-xdist) need."""
import os
import shutil
from pathlib import Path

# A pytest-xdist worker shares the CPUs with the other workers: numerical libraries (OpenMP in the model
# libraries, BLAS) and lorimet's own kernels run on one thread there, or the workers would fight for cores.
# Set before numpy is imported, as BLAS reads it once when it loads; a test that sets its own wins.
WORKER = os.environ.get("PYTEST_XDIST_WORKER")
if WORKER:
    for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMEXPR_NUM_THREADS",
                  "LORIMET_NUM_THREADS"):
        os.environ.setdefault(_name, "1")

import numpy as np  # noqa: E402
import pytest  # noqa: E402


# ---- lazily resolved names ---------------------------------------------------------------------------

@pytest.fixture(autouse=True)
def _fresh_chart_names():
    """monkeypatch undoes a replaced `sk.<chart>` by writing the original into the package's namespace,
    where it would shadow the lazy lookup for every later test; drop what a test left there."""
    yield
    import sys

    sk = sys.modules.get("lorimet.skorvi")
    if sk is not None:
        for name in list(getattr(sk, "_HOMES", ())):
            vars(sk).pop(name, None)


# ---- tracking store --------------------------------------------------------------------------------

@pytest.fixture
def home(tmp_path, monkeypatch):
    """A tracking home of its own for the test (MLFLOW_HOME), never the user's."""
    h = tmp_path / "mlflow"
    monkeypatch.setenv("MLFLOW_HOME", str(h))
    return h


# ---- chart series ----------------------------------------------------------------------------------

@pytest.fixture
def lim_recorder(monkeypatch):
    """lim_recorder(result) replaces auto_lim by a recorder of (values, keywords) that returns
    result() - a pair by default - so that the axis logic of a series is checked on its own."""
    import lorimet.skorvi.plot.utils as utils

    def install(result=lambda: (-1, 99)):
        calls = []

        def fake(values, **kw):
            calls.append((np.asarray(values).tolist(), kw))
            return result()

        monkeypatch.setattr(utils, "auto_lim", fake)
        return calls

    return install


@pytest.fixture
def lim_calls(lim_recorder):
    """The calls made to auto_lim, which answers (-1, 99)."""
    return lim_recorder()


@pytest.fixture
def base_calls(monkeypatch):
    """The calls made to SeriesBase.__init__ (positional arguments, keyword items in order); the real
    initialiser still runs."""
    from lorimet.skorvi.plot.series.base import SeriesBase

    calls = []
    real = SeriesBase.__init__

    def spy(self, *args, **kwargs):
        calls.append((args, list(kwargs.items())))
        real(self, *args, **kwargs)

    monkeypatch.setattr(SeriesBase, "__init__", spy)
    return calls


# ---- headless browser ------------------------------------------------------------------------------

CHART_JS = Path(__file__).resolve().parents[1] / "lorimet" / "skorvi" / "render" / "frontend" / "dist" / "js"
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

# Draws option tree o into #c with animation off: [shapes drawn, series kept] or the error's text.
DRAW = """(o) => { try { const old = echarts.getInstanceByDom(document.getElementById('c')); if (old) old.dispose();
                      const c = echarts.init(document.getElementById('c'));
                      o.animation = false; (o.series || []).forEach((x) => { x.animation = false; });
                      c.setOption(o, true);
                      return [c.getZr().storage.getDisplayList().length, c.getOption().series.length]; }
                catch (e) { return String(e); } }"""


@pytest.fixture(scope="module")
def browser():
    """A headless Chromium for the test module; skips without Chromium or Playwright."""
    sync_api = pytest.importorskip("playwright.sync_api")
    if not CHROMIUM:
        pytest.skip("needs Chromium")
    with sync_api.sync_playwright() as p:
        b = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox", "--disable-background-networking"])
        try:
            yield b
        finally:
            b.close()


@pytest.fixture(scope="module")
def new_page(browser):
    """new_page(html=None, width=900, height=800, console=False): a page whose script errors (and, with
    console, console errors) collect in page.errors."""
    def make(html=None, width=900, height=800, console=False):
        page = browser.new_page(viewport={"width": width, "height": height})
        page.errors = []
        page.on("pageerror", lambda e: page.errors.append(str(e)))
        if console:
            page.on("console", lambda m: page.errors.append(m.text) if m.type == "error" else None)
        if html is not None:
            page.set_content(html)
        return page

    return make


# Resolves true once the chart in element el has finished drawing (its animations included): the
# chart library fires "finished" after a frame in which nothing is left to draw. A repaint is asked for
# so that a chart already at rest fires it too; false after 10 s.
FINISHED = """(el) => new Promise((resolve) => {
  const c = echarts.getInstanceByDom(el); if (!c) { resolve(false); return; }
  const timer = setTimeout(() => resolve(false), 10000);
  c.on('finished', () => { clearTimeout(timer); resolve(true); });
  c.getZr().refresh(); })"""


@pytest.fixture(scope="session")
def wait_drawn():
    """wait_drawn(page, el): wait until the chart in element el (a handle, or a selector) has finished
    drawing, instead of waiting a fixed time before a screenshot."""
    def wait(page, el):
        if isinstance(el, str):
            el = page.wait_for_selector(el)
        assert page.evaluate(FINISHED, el), "the chart did not finish drawing"

    return wait


@pytest.fixture(scope="module")
def chart_page(new_page):
    """A page holding the chart libraries and a 700 x 600 element #c; page.draw(option) draws an option
    tree there (see DRAW). Skips without the chart library files."""
    if not (CHART_JS / "echarts.min.js").exists():
        pytest.skip("needs the chart library files")
    scripts = "".join(f"<script>{(CHART_JS / n).read_text()}</script>"
                      for n in ("echarts.min.js", "echarts-gl.min.js", "echarts-wordcloud.min.js") if (CHART_JS / n).exists())
    page = new_page(f"<html><body style='margin:0'><div id='c' style='width:700px;height:600px'></div>{scripts}</body></html>",
                    width=700, height=600)
    page.draw = lambda option: page.evaluate(DRAW, option)
    return page


# ---- browser tests under CI ------------------------------------------------------------------------
# Browser tests skip where Chromium, Playwright or the chart library files are missing. On a developer's
# machine that is a skip (printed by the test command's -rs); under CI it is a failure, so a runner
# without a browser cannot pass the suite by skipping it.

_BROWSER_WORDS = ("chromium", "playwright", "chart library", "browser")


def _in_ci():
    return os.environ.get("CI", "").strip().lower() in ("1", "true", "yes")


def _skip_reason(rep):
    longrepr = rep.longrepr
    if isinstance(longrepr, tuple) and len(longrepr) == 3:
        return str(longrepr[2])
    return str(longrepr)


def _fail_browser_skip(rep):
    if rep.skipped and _in_ci():
        reason = _skip_reason(rep)
        if any(w in reason.lower() for w in _BROWSER_WORDS):
            rep.outcome = "failed"
            rep.longrepr = f"browser test cannot run under CI: {reason}"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    _fail_browser_skip(outcome.get_result())


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    outcome = yield
    _fail_browser_skip(outcome.get_result())


# ---- parallel runs ---------------------------------------------------------------------------------

@pytest.fixture(scope="session", autouse=True)
def _worker_tracking_home(tmp_path_factory):
    """Under pytest-xdist, a tracking home for each worker where a test sets none: the workers would
    otherwise write one SQLite store at once."""
    if not WORKER or "MLFLOW_HOME" in os.environ:
        yield
        return
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("mlflow-home")))
        yield


_SHARED_SCOPES = ("class", "module", "package")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    """Under pytest-xdist (--dist loadgroup), a module whose tests share a module fixture (a JupyterLab
    server, a browser, a fitted model) runs on one worker, in its order: the fixture is made once, and a
    test that asks for it by name (request.getfixturevalue) finds it as in a single process."""
    if not config.pluginmanager.hasplugin("xdist"):
        return

    def module_of(item):
        return item.nodeid.split("::", 1)[0]

    def shares(item):
        infos = getattr(item, "_fixtureinfo", None)
        return infos is not None and any(d and d[-1].scope in _SHARED_SCOPES for d in infos.name2fixturedefs.values())

    shared = {module_of(item) for item in items if shares(item)}
    for item in items:
        if module_of(item) in shared and not item.get_closest_marker("xdist_group"):
            item.add_marker(pytest.mark.xdist_group(module_of(item)))

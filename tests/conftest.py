"""Fixtures shared by the whole suite, and the rule that browser tests do not skip silently in CI."""
import os

import numpy as np
import pytest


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

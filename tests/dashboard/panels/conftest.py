"""Output areas that keep what a panel shows in them, outside a notebook kernel: each `widgets.Output()` a
panel makes records the widgets displayed while it captures, `clear_output` empties the capturing area,
and a drawn chart is kept as ("chart", options); and the chart server as it starts when its port is taken."""
import warnings

import IPython.display
import ipywidgets
import pytest

import lorimet.skorvi as sk
from lorimet.skorvi.render.local_server import utils as chart_server


class Areas:
    def __init__(self):
        self.stack = []
        self.charts = []

    def display(self, *objs, **kw):
        if self.stack:
            self.stack[-1].shown.extend(objs)

    def clear_output(self, wait=False):
        if self.stack:
            self.stack[-1].shown.clear()

    @staticmethod
    def alerts(area):
        """The texts of the alerts an area shows."""
        return [w.children[0] for w in area.shown if type(w).__name__ == "Alert"]

    def plot(self, options):
        self.charts.append(options)
        if self.stack:
            self.stack[-1].shown.append(("chart", options))


@pytest.fixture
def areas(monkeypatch):
    rec = Areas()

    class Area(ipywidgets.Output):
        def __init__(self, **kw):
            super().__init__(**kw)
            self.shown = []

        def __enter__(self):
            rec.stack.append(self)
            return self

        def __exit__(self, *exc):
            rec.stack.pop()
            return None

    monkeypatch.setattr(ipywidgets, "Output", Area)
    monkeypatch.setattr(IPython.display, "display", rec.display)
    monkeypatch.setattr(IPython.display, "clear_output", rec.clear_output)
    monkeypatch.setattr(sk, "skorvi_plot", rec.plot)
    return rec



@pytest.fixture
def taken_port(monkeypatch):
    """The chart server as it starts when port 5001 is taken: it warns and takes another port. The state keeps
    the number of starts, and "on_start" (set by a test) runs at each start, before the warning."""
    state = {"port": None, "calls": 0, "on_start": lambda: None}

    def start_server(port=None):
        if state["port"] is not None:      # running: kept, as the real server does, without a word
            return state["port"]
        state["calls"] += 1
        state["on_start"]()
        warnings.warn("Port 5001 on 127.0.0.1 is taken (another kernel's chart server, perhaps), so lorimet's chart server "
                      "runs on port 5002 instead.", RuntimeWarning)
        state["port"] = 5002
        return 5002

    monkeypatch.setattr(chart_server, "start_server", start_server)
    monkeypatch.setattr(chart_server, "server_port", lambda: state["port"])
    return state

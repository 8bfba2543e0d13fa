"""Output areas that keep what a panel shows in them, outside a notebook kernel: each `widgets.Output()` a
panel makes records the widgets displayed while it captures, `clear_output` empties the capturing area,
and a drawn chart is kept as ("chart", options)."""
import IPython.display
import ipywidgets
import pytest

import lorimet.skorvi as sk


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


"""Rendered option trees are accepted by the chart library in a headless browser."""
import shutil
from pathlib import Path

import pytest

from lorimet.skorvi.plot.result import Figure, Figure3D, SubPlots

JS = Path(__file__).resolve().parents[3] / "lorimet" / "skorvi" / "render" / "frontend" / "dist" / "js"
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
playwright = pytest.importorskip("playwright.sync_api")
pytestmark = pytest.mark.skipif(not CHROMIUM or not (JS / "echarts.min.js").exists(), reason="needs Chromium and the chart library")


class Series:
    def __init__(self, kind, data, axis):
        self.kind, self.data, self.axis = kind, data, axis

    def get_params(self):
        return {"type": self.kind, "data": self.data, "name": self.kind}

    def get_axis(self):
        return self.axis


def charts():
    value = {"axis_type": "value", "lim": (0, 4)}
    bars = Figure(series=[Series("bar", [["a", 1], ["b", 3]], {"x": {"axis_type": "category", "data": ["a", "b"]}, "y": value})])
    bars.set_title("Bars")
    bars.set_legend(title="Legend", loc="upper right")
    bars.set_toolbox()
    bars.set_tooltip(precision=2)
    bars.set_zoom_control()
    bars.add_hline(2, line_type="dashed", color="red")
    bars.set_color_scale(map_min=0, map_max=3)
    line = Figure(series=[Series("line", [[0, 1], [1, 3]], {"x": value, "y": value})])
    line.set_xaxis("X")
    grid = SubPlots([line, bars], subplots_grid=[10, 10], subplots_position=[[[0, 6], [0, 10]], [[6.5, 9], [0, 10]]])
    grid.set_title("Both")
    cloud = Figure3D(series=[Series("scatter3D", [[0, 1, 2], [1, 3, 4]], {"x": value, "y": value, "z": value})])
    return {"bars": bars.render(), "subplots": grid.render(), "cloud": cloud.render()}


def test_chart_library_draws_rendered_trees():
    scripts = "".join(f"<script>{(JS / n).read_text()}</script>" for n in ("echarts.min.js", "echarts-gl.min.js") if (JS / n).exists())
    with playwright.sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox", "--disable-background-networking"])
        try:
            page = browser.new_page()
            errors = []
            page.on("pageerror", lambda e: errors.append(str(e)))
            page.set_content(f"<html><body><div id='c' style='width:600px;height:400px'></div>{scripts}</body></html>")
            for name, option in charts().items():
                result = page.evaluate(
                    """(o) => { try { const c = echarts.init(document.getElementById('c'));
                                      c.setOption(o, true); c.dispose(); return 'ok'; }
                                catch (e) { return String(e); } }""",
                    option,
                )
                assert result == "ok", name
            assert errors == []
        finally:
            browser.close()

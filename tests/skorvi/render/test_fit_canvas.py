"""The page helper that fits a chart into its canvas before drawing (lorimet_fit_canvas), run by node on
option trees: a legend above the grid keeps clear of the grid's top tick label, the names of a 3-D
chart's axes stand beyond their tick labels with the box and its labels inside a short canvas, and a 3-D
grid placed by its edges is drawn between them. How the drawn 3-D chart reads is checked in Chromium
(test_fit_canvas_browser.py)."""
import json
import math
import shutil
import subprocess
from pathlib import Path

import pytest

HELPERS = Path(__file__).resolve().parents[3] / "frontend" / "src" / "lorimet-helpers.js"
ECHARTS = Path(__file__).resolve().parents[3] / "lorimet" / "skorvi" / "render" / "frontend" / "dist" / "js" / "echarts.min.js"

pytestmark = pytest.mark.skipif(not shutil.which("node"), reason="needs node to run the page helpers")


def fitted(option):
    src = (f"var window = globalThis; eval(require('fs').readFileSync({json.dumps(str(HELPERS))}, 'utf8'));"
           f"process.stdout.write(JSON.stringify(window.lorimet_fit_canvas({json.dumps(option)})));")
    done = subprocess.run(["node", "-e", src], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def px(v, length):
    return length * float(v[:-1]) / 100 if isinstance(v, str) and v.endswith("%") else float(v)


def legend_option(height, names, width=500):
    # A density chart's legend and grid as the chart functions place them.
    return {"canvas_size": {"width": width, "height": height}, "grid": {"left": "10%", "top": "15%", "right": "10%", "bottom": "12%"},
            "legend": {"show": True, "left": "1%", "top": "8%", "right": "auto", "bottom": "auto", "itemHeight": 14, "padding": 5,
                       "borderWidth": 1},
            "yAxis": [{"type": "value", "nameLocation": "center"}],
            "series": [{"type": "line", "name": n} for n in names]}


@pytest.mark.parametrize("height, names, lines", [
    (300, ["train", "test"], 1),                                   # 8% and 15% of a short canvas: the legend touched
    (400, ["train", "test"], 1),
    (520, ["train", "test"], 1),
    (300, [f"a rather long group name {i}" for i in range(6)], 3),   # entries wrapping onto three lines
])
def test_legend_box_clears_the_top_tick_label(height, names, lines):
    out = fitted(legend_option(height, names))
    legend_top = px(out["legend"]["top"], height)
    legend_bottom = legend_top + lines * 14 + (lines - 1) * 10 + 2 * 5 + 2
    label_top = px(out["grid"]["top"], height) - 7                 # a 12 px tick label centred on the grid's top edge
    assert label_top > legend_bottom
    # Room that was already there is left alone.
    if height == 520:
        assert out["grid"]["top"] == "15%"


def test_legend_clears_a_y_axis_name_at_the_top_and_leaves_other_legends():
    opt = legend_option(400, ["train", "test"])
    opt["yAxis"][0].update(name="Density", nameLocation="end", nameGap=15)
    out = fitted(opt)
    assert px(out["grid"]["top"], 400) - 15 - 14 > px(out["legend"]["top"], 400) + 14 + 12
    for change in ({"bottom": "2%", "top": "auto"}, {"orient": "vertical"}, {"top": "50%"}):
        opt = legend_option(300, ["train", "test"])
        opt["legend"].update(change)
        assert fitted(opt)["grid"]["top"] == "15%"


def three_d(width, height, z_name="RevolvingUtil", z_max=100.0):
    axes = {}
    for key, name, lo, hi in (("xAxis3D", "Age", 19.3, 77.7), ("yAxis3D", "Income", 3000.0, 223000.0), ("zAxis3D", z_name, -5.0, z_max)):
        axes[key] = [{"show": True, "type": "value", "name": name, "min": lo, "max": hi, "nameGap": 20, "nameLocation": "end",
                      "axisLabel": {}}]
    return {"canvas_size": {"width": width, "height": height}, **axes, "series": [{"type": "scatter3D", "data": []}],
            "grid3D": {"show": True, "left": "0%", "top": "10%", "right": "0%", "bottom": "5%", "boxWidth": 120, "boxHeight": 120,
                       "boxDepth": 120}}


@pytest.mark.parametrize("width, height", [(1040, 220), (510, 440), (600, 600), (1500, 520)])
def test_three_d_names_clear_their_labels_and_the_box_fits(width, height):
    out = fitted(three_d(width, height))
    g = out["grid3D"]
    view = g["viewControl"]
    vp_h = height - px(g["top"], height) - px(g["bottom"], height)
    per_unit = vp_h / (2 * math.tan(math.radians(25)) * view["distance"])
    # The box, seen from the default angles, and a line of labels and names above and below it fit the height.
    assert 1.75 * 120 * per_unit + 2 * (14 + 20) <= vp_h + 1
    assert view["distance"] >= 2.6 * 120 and view["center"] == [0, -30, 0]
    for key in ("xAxis3D", "yAxis3D", "zAxis3D"):
        axis = out[key][0]
        assert 20 < axis["nameGap"] <= 60                          # beyond the labels, not off the canvas
        assert 2 <= axis["splitNumber"] <= 5


def test_three_d_settings_of_the_caller_are_kept():
    opt = three_d(600, 600)
    opt["grid3D"]["viewControl"] = {"distance": 250, "center": [1, 2, 3]}
    opt["zAxis3D"][0]["nameGap"] = 60
    opt["zAxis3D"][0]["splitNumber"] = 8
    out = fitted(opt)
    assert out["grid3D"]["viewControl"] == {"distance": 250, "center": [1, 2, 3]}
    assert out["zAxis3D"][0]["nameGap"] == 60 and out["zAxis3D"][0]["splitNumber"] == 8


# The chart library's own placement of a 3-D grid: its layout rule over the 3-D grid's defaults (at the top
# left corner, as wide and as tall as the canvas) and the options given.
GRID3D_RECT = """var echarts = require({echarts}); var g = window.lorimet_fit_canvas({option}).grid3D;
var r = echarts.helper.getLayoutRect(Object.assign({{left: 0, top: 0, width: '100%', height: '100%'}}, g), {size});
process.stdout.write(JSON.stringify([r.x, r.y, r.width, r.height]));"""


def grid3d_rect(grid, width, height):
    option = {"canvas_size": {"width": width, "height": height}, "grid3D": grid, "series": [{"type": "scatter3D", "data": []}]}
    src = (f"var window = globalThis; eval(require('fs').readFileSync({json.dumps(str(HELPERS))}, 'utf8'));"
           + GRID3D_RECT.format(echarts=json.dumps(str(ECHARTS)), option=json.dumps(option),
                                size=json.dumps({"width": width, "height": height})))
    done = subprocess.run(["node", "-e", src], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("grid, width, height, rect", [
    # The 3-D charts' own grid: 10% of the canvas above, 5% below, nothing beside.
    ({"left": "0%", "top": "10%", "right": "0%", "bottom": "5%"}, 1040, 440, [0, 44, 1040, 374]),
    ({"left": "0%", "top": "10%", "right": "0%", "bottom": "5%"}, 510, 440, [0, 44, 510, 374]),
    ({"left": 20, "top": 30, "right": "10%", "bottom": 40}, 600, 400, [20, 30, 520, 330]),
    # A size the caller gives is kept.
    ({"left": "0%", "top": "10%", "right": "0%", "bottom": "5%", "height": 200}, 600, 400, [0, 40, 600, 200]),
])
def test_three_d_grid_placed_by_its_edges_is_drawn_between_them(grid, width, height, rect):
    if not ECHARTS.exists():
        pytest.skip("needs the chart library files")
    assert grid3d_rect(grid, width, height) == pytest.approx(rect)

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

import numpy as np
import pandas as pd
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


# ---- value axes of short charts ------------------------------------------------------------------

LABEL_PX = 12 * 0.62          # the width the page helper gives a 12 px character where it cannot measure


def nice(value):
    """The chart library's rounding of a tick interval (1, 2, 3, 5 or 10 times a power of ten)."""
    exp10 = 10 ** math.floor(math.log10(value))
    f = value / exp10
    return (1 if f < 1.5 else 2 if f < 2.5 else 3 if f < 4 else 5 if f < 7 else 10) * exp10


def tick_labels(axis):
    """The numbers a value axis with fixed ends labels: the multiples of its interval inside the ends, and
    the ends themselves unless hidden."""
    lo, hi = axis["min"], axis["max"]
    step = max(nice((hi - lo) / axis.get("splitNumber", 5)), axis.get("minInterval", 0))
    ticks = [round(k * step, 12) for k in range(math.ceil(lo / step - 1e-9), math.floor(hi / step + 1e-9) + 1)]
    label = axis.get("axisLabel", {})
    ends = ([lo] if label.get("showMinLabel", True) else []) + ([hi] if label.get("showMaxLabel", True) else [])
    return sorted(set(ticks + ends))


def x_length(option, axis, width):
    """Pixels of a horizontal axis: its grid's width less the labels of the y axes of that grid."""
    grid = option["grid"][axis.get("gridIndex", 0)] if isinstance(option["grid"], list) else option["grid"]
    length = width - px(grid["left"], width) - px(grid["right"], width)
    if grid.get("containLabel"):
        for y in option["yAxis"]:
            if y.get("gridIndex", 0) == axis.get("gridIndex", 0) and y.get("data"):
                length -= max(len(str(d)) for d in y["data"]) * LABEL_PX + 8
    return length


def drawn_numbers(option, axis, width):
    """(number, left, right) in pixels of every number a horizontal value axis draws: with hideOverlap the
    library leaves out a label that would overlap the one drawn before it."""
    scale = x_length(option, axis, width) / (axis["max"] - axis["min"])
    drawn = []
    for v in tick_labels(axis):
        half = len(f"{v:g}") * LABEL_PX / 2
        x = (v - axis["min"]) * scale
        if drawn and axis.get("axisLabel", {}).get("hideOverlap") and x - half < drawn[-1][2]:
            continue
        drawn.append((v, x - half, x + half))
    return drawn


def assert_numbers_readable(option, width):
    for axis in option["xAxis"]:
        numbers = drawn_numbers(option, axis, width)
        assert numbers, (axis, "shows no number")
        for (a, _, a_right), (b, b_left, _) in zip(numbers, numbers[1:]):
            assert b_left - a_right >= 4, (a, b, numbers)


def binning_chart(width, height):
    """The mitigation-by-binning chart pair of one group as the fairness panel draws it: one bar per feature
    (fourteen long names) on a short performance axis and a short fairness axis."""
    from sklearn.linear_model import LogisticRegression

    from lorimet.factsheet.diagnose.fair_binning import FairBinning
    from tests.factsheet.diagnose.fakes import CLASSIFICATION, FakeData, fitted

    names = ["Gender", "Race", "Age", "Income", "EmploymentYears", "CreditScore", "DebtToIncome", "LoanAmount", "LoanTerm",
             "OpenCreditLines", "Delinquencies2y", "RevolvingUtil", "HomeOwnership", "LoanPurpose"]
    rng = np.random.default_rng(0)
    X = rng.normal(size=(800, len(names)))
    g = np.where(X[:, 0] > 0, "F", "M")
    y = (X[:, :4].sum(axis=1) + rng.normal(size=800) > 0).astype(int)
    data = FakeData(X, y, task=CLASSIFICATION, names=names, protected=pd.DataFrame({"Gender": g}))
    r = FairBinning(data, fitted(LogisticRegression(), X, y, "logit")).run(
        {"Gender": {"feature": "Gender", "protected": "F", "reference": "M"}}, binning_method="quantile", bins=4)
    option = r.options["Gender"]
    option["canvas_size"] = {"width": width, "height": height}
    return option


# The fairness panel's chart of two side by side (the panel 1100 x 600 px: 510 x 220), and wider ones.
@pytest.mark.parametrize("width, height", [(510, 220), (700, 300), (1040, 440)])
def test_numbers_of_a_short_value_axis_have_room(width, height):
    option = binning_chart(width, height)
    out = fitted(option)
    assert_numbers_readable(out, width)
    # An axis with room keeps what the chart asked for.
    for before, after in zip(option["xAxis"], out["xAxis"]):
        if "minInterval" not in after:
            assert after == before


@pytest.mark.parametrize("lo, hi", [(0.931, 0.939), (0.7572, 0.8144), (1.6038, 1.6417), (0.96, 1.04), (-0.5, 12.0),
                                    (1200.0, 1850.0)])
def test_a_short_value_axis_keeps_a_number(lo, hi):
    # Two short x axes beside long category names, their end labels hidden, as the binning chart has them.
    names = ["Delinquencies2y", "HomeOwnership", "EmploymentYears"]
    axis = {"type": "value", "min": lo, "max": hi, "splitNumber": 3, "axisLabel": {"showMinLabel": False, "showMaxLabel": False}}
    opt = {"canvas_size": {"width": 510, "height": 220},
           "grid": [{"left": "16.7%", "right": "48.5%", "top": "12%", "bottom": "17.8%", "containLabel": True},
                    {"left": "60.2%", "right": "5%", "top": "12%", "bottom": "17.8%", "containLabel": True}],
           "xAxis": [dict(axis, gridIndex=0), dict(axis, gridIndex=1)],
           "yAxis": [{"type": "category", "data": names, "gridIndex": 0}, {"type": "category", "data": names, "gridIndex": 1}],
           "series": [{"type": "bar", "data": [1, 2, 3]}]}
    assert_numbers_readable(fitted(opt), 510)


def test_value_axes_with_room_are_left_alone():
    opt = {"canvas_size": {"width": 900, "height": 500}, "grid": {"left": "10%", "right": "10%", "top": 60, "bottom": 60},
           "xAxis": [{"type": "value", "min": 0, "max": 1, "splitNumber": 4}], "yAxis": [{"type": "value", "min": 0, "max": 50}],
           "series": [{"type": "scatter", "data": [[0.5, 20]]}]}
    out = fitted(opt)
    assert out["xAxis"] == opt["xAxis"] and out["yAxis"] == opt["yAxis"]
    # Without a canvas size nothing is known of the axes' lengths.
    del opt["canvas_size"]
    opt["xAxis"][0]["splitNumber"] = 40
    assert fitted(opt)["xAxis"] == opt["xAxis"]
    # An interval the caller set is the caller's, and a log axis counts in powers.
    opt.update(canvas_size={"width": 200, "height": 100}, xAxis=[{"type": "value", "min": 0, "max": 1, "interval": 0.1},
                                                                  {"type": "log", "min": 1, "max": 1e6}])
    assert fitted(opt)["xAxis"] == opt["xAxis"]


# ---- charts on a dashboard panel's short canvas ------------------------------------------------------

def slicing_chart(width, height):
    """A slicing test's chart as the weakness panel sizes it: scores above, the counts strip below."""
    from lorimet.factsheet.utils.slicing_core import SlicingTestBase

    edges = np.linspace(500, 40000, 11)
    ticks = [f"[{a:.2f}, {b:.2f})" for a, b in zip(edges, edges[1:])]
    option = SlicingTestBase._visualize_1D_numerical(
        scores=np.linspace(0.8, 0.1, 10), ticks=ticks, counts=np.array([181, 224, 110, 40, 20, 6, 3, 9, 2, 1]),
        feature_name="LIMIT_BAL", name="LIMIT_BAL: segment 5", metric="AUC")
    option["canvas_size"] = {"width": width, "height": height}
    return json.loads(json.dumps(option))


def label_room(axis):
    """Pixels the labels of an x axis take inside its grid, reckoned independently: the longest label turned."""
    font, turn = 12, math.radians(abs((axis.get("axisLabel") or {}).get("rotate") or 0))
    widest = max(len(str(t)) for t in axis["data"]) * font * 0.62
    return widest * math.sin(turn) + font * 1.2 * math.cos(turn) + 8


@pytest.mark.parametrize("width, height", [(510, 220), (1040, 220), (510, 300)])
def test_subplots_keep_a_readable_counts_strip(width, height):
    before = slicing_chart(width, height)
    out = fitted(before)
    (main, strip), (main0, strip0) = out["grid"], before["grid"]
    box = lambda g: (px(g["top"], height), height - px(g["bottom"], height))
    (mt, me), (st, se) = box(main), box(strip)
    (mt0, me0), (st0, se0) = box(main0), box(strip0)
    assert se0 - st0 - label_room(before["xAxis"][1]) < 12               # the strip as placed: no plot left
    assert se - st - label_room(out["xAxis"][1]) >= 18                   # now a line of text to draw in, at least
    assert me - mt >= 0.6 * (me0 - mt0) - 1                              # the scores keep most of their height
    assert mt == pytest.approx(mt0, abs=1) and me <= st and st - me == pytest.approx(st0 - me0, abs=2)   # same order, same gap
    assert height - se >= 12 + 12 * 1.2 + 4 - 1                          # the x-axis name still has its line


def test_subplots_with_room_are_left_alone():
    before = slicing_chart(600, 600)
    assert fitted(before)["grid"] == before["grid"]


@pytest.mark.parametrize("width, height", [(510, 220), (1040, 220), (600, 600)])
def test_short_value_axes_get_fewer_ticks(width, height):
    out = fitted(slicing_chart(width, height))
    for axis, grid in zip(out["yAxis"], out["grid"]):
        tall = height - px(grid["top"], height) - px(grid["bottom"], height)
        if axis["type"] != "value":
            continue
        split = axis.get("splitNumber", 5)
        assert 1 <= split and split <= max(1, tall // 24)               # a label every 24 px at most
    if height == 600:
        assert out["yAxis"][0].get("splitNumber") is None                # a tall axis keeps the library's ticks


def correlation_chart(width, height, x_name=None):
    """A correlation heat map of 24 features as the multivariate exploration panel sizes it."""
    import lorimet.skorvi as sk

    names = ["LIMIT_BAL", "SEX", "EDUCATION", "MARRIAGE", "AGE"] + [f"PAY_{i}" for i in range(1, 7)] + \
        [f"BILL_AMT{i}" for i in range(1, 7)] + [f"PAY_AMT{i}" for i in range(1, 7)] + ["FlagDefault"]
    fig = sk.heatmap(np.corrcoef(np.random.default_rng(0).normal(size=(24, 60))), row_names=names, col_names=names,
                     map_min=-1, map_max=1)
    fig.set_xaxis(axisLabel_rotate=90, axis_name=x_name)
    fig.set_title("Correlation Heatmap")
    option = json.loads(json.dumps(fig.render()))
    option["canvas_size"] = {"width": width, "height": height}
    return option


# (canvas height, x-axis name, bottom margin given to the rows, every row on a line of its own)
@pytest.mark.parametrize("height, x_name, reclaimed, all_fit", [
    (440, None, True, True),          # the multivariate exploration panel's correlation card
    (600, None, False, True),         # room enough: left as it was
    (440, "Feature", False, False),   # the name keeps its margin; the smallest font still overlaps
    (800, "Feature", False, True),
])
def test_category_rows_fit_their_axis(height, x_name, reclaimed, all_fit):
    before = correlation_chart(1040, height, x_name)
    out = fitted(before)
    grid, axis = out["grid"], out["yAxis"][0]
    font = axis["axisLabel"].get("fontSize", 12)
    plot = height - px(grid["top"], height) - px(grid["bottom"], height) - label_room(out["xAxis"][0])
    assert 9 <= font <= 12
    assert (px(grid["bottom"], height) <= 8) is reclaimed and (grid["bottom"] == before["grid"]["bottom"]) is not reclaimed
    if all_fit:
        assert 24 * font * 1.15 <= plot + 1                              # one line per row, none drawn over another
        assert font == 12 or axis["axisLabel"]["interval"] == 0          # a smaller font shows every name
    else:
        assert font == 9 and axis["axisLabel"].get("interval") is None   # the chart library picks the names it shows


def test_rows_behind_a_zoom_window_are_left_to_it():
    import lorimet.skorvi as sk

    names = [f"feature {i}" for i in range(30)]
    option = json.loads(json.dumps(sk.bar_chart(names, np.arange(30.0), orient="horizontal").render()))
    assert option["dataZoom"]                                           # beyond the rows that fit, a zoom window
    option["canvas_size"] = {"width": 510, "height": 220}
    out = fitted(option)
    assert out["yAxis"][0]["axisLabel"] == option["yAxis"][0]["axisLabel"] and out["grid"] == option["grid"]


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

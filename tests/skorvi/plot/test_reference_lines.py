"""Reference lines stand inside their axis: a fixed axis range that leaves out a line is widened to it."""
import numpy as np
import pytest

import lorimet.skorvi as sk


def marked(option):
    """(line value, axis min, axis max) of every reference line on a value axis with a fixed range."""
    out = []
    for s in option["series"]:
        for entry in (s.get("markLine") or {}).get("data", []):
            for key in ("xAxis", "yAxis"):
                if key not in entry:
                    continue
                axes = option[key] if isinstance(option[key], list) else [option[key]]
                axis = axes[s.get(key + "Index") or 0]
                if axis.get("type") == "value":
                    out.append((entry[key], axis.get("min"), axis.get("max")))
    return out


def build(kind):
    y = np.array([0.585, 0.7, 0.843])
    if kind == "bars":
        return sk.bar_chart(x=np.array(["a", "b", "c"]), y=y)
    if kind == "horizontal bars":
        return sk.bar_chart(x=np.array(["a", "b", "c"]), y=y, orient="horizontal")
    if kind == "line":
        return sk.line_chart(x=np.arange(3.0), y=y)
    return sk.scatter_chart(x=np.arange(3.0), y=y)


@pytest.mark.parametrize("kind", ["bars", "horizontal bars", "line", "scatter"])
@pytest.mark.parametrize("value", [0.02, 0.7, 1.5, -3.0])
def test_every_line_lies_within_its_axis(kind, value):
    fig = build(kind)
    before = fig.render()
    (fig.add_vline if kind == "horizontal bars" else fig.add_hline)(value, line_type="dashed", color="red")
    if kind in ("line", "scatter"):
        fig.add_vline(10.0)
    option = fig.render()
    lines = marked(option)
    assert len(lines) == (1 if kind.endswith("bars") else 2)
    for v, lo, hi in lines:
        assert lo <= v <= hi
    # a line inside the data range leaves the axis as the data set it
    key = "xAxis" if kind == "horizontal bars" else "yAxis"
    if before[key][0]["min"] <= value <= before[key][0]["max"]:
        assert (option[key][0]["min"], option[key][0]["max"]) == (before[key][0]["min"], before[key][0]["max"])


def test_widened_ends_keep_a_margin_rounded_outward():
    fig = sk.line_chart(x=np.arange(3.0), y=np.array([0.585, 0.7, 0.843]))
    hi = fig.render()["yAxis"][0]["max"]
    fig.add_hline(0.02)
    axis = fig.render()["yAxis"][0]
    span = hi - 0.02
    assert axis["max"] == hi and 0.02 - 0.05 * span - 0.001 <= axis["min"] <= 0.02 - 0.05 * span
    assert axis["min"] == round(axis["min"], 4)


def test_subplot_lines_widen_their_own_subplots_axis():
    left = build("bars")
    left.add_hline(2.0)
    right = build("bars")
    option = sk.SubPlots([left, right], subplots_grid=[10, 10], subplots_position=[[[0, 4], [0, 9]], [[5, 9], [0, 9]]]).render()
    (v, lo, hi), = marked(option)
    assert lo <= v <= hi
    assert option["yAxis"][1]["max"] < 1  # the other subplot keeps its range


def test_log_and_self_ranged_axes_are_left_alone():
    fig = build("line")
    lo = fig.render()["yAxis"][0]["min"]
    fig.add_hline(1e-6)
    fig.yAxis[0].type = "log"  # a log axis cannot reach down to every line
    assert fig.render()["yAxis"][0]["min"] == lo
    fig.yAxis[0].type = "value"
    fig.yAxis[0].min = fig.yAxis[0].max = None  # ranged by the chart library itself
    axis = fig.render()["yAxis"][0]
    assert axis.get("min") is None and axis.get("max") is None

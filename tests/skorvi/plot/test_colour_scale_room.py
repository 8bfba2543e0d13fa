"""A colour scale beside the grid gets its room from the grid's margin on its side: the axis labels and names
of a chart never lie under it. Lower bounds are hand computed from the drawn scale: the page places a
scale left free 8 px in; its bar is itemWidth wide; a dragged scale prints its end values beside the bar
(12 px sans-serif digits are at least 6.6 px wide)."""
import json

import numpy as np
import pytest

import lorimet.skorvi as sk

DIGIT = 6.6


def scatter(**scale):
    rng = np.random.default_rng(0)
    x, y = rng.uniform(0, 1000, 50), rng.uniform(-690, 33610, 50)
    fig = sk.scatter_chart(x, y, colors=y)
    if scale:
        fig.set_color_scale(map_min=-690, map_max=33610, **scale)
    return fig


def px(v):
    assert isinstance(v, (int, float)) and not isinstance(v, bool), v
    return v


# (case, figure, side, lower bound of that grid margin in px)
ROOM = [
    # bar only: 8 + 20 and a gap
    ("plain bar", lambda: scatter(), "left", 8 + 20),
    # bar, handle labels "33610" beside it
    ("dragged", lambda: scatter(calculable=True, precision=0), "left", 8 + 20 + 5 * DIGIT),
    # two decimals print "33610.00"
    ("precision", lambda: scatter(calculable=True, precision=2), "left", 8 + 20 + 8 * DIGIT),
    # a wide bar
    ("wide bar", lambda: _wide(), "left", 8 + 60),
    # a scale placed on the right grows the right margin
    ("right", lambda: scatter(left="auto", right="auto", calculable=True, precision=0), "right", 20 + 5 * DIGIT),
    # placed 100 px in from the left
    ("placed", lambda: scatter(left=100, calculable=True, precision=0), "left", 100 + 20 + 5 * DIGIT),
]


def _wide():
    fig = scatter()
    fig.color_scale.itemWidth = 60
    return fig


@pytest.mark.parametrize("case, make, side, least", ROOM, ids=[r[0] for r in ROOM])
def test_grid_margin_holds_the_scale(case, make, side, least):
    out = make().render()
    assert px(out["grid"][side]) >= least
    other = "right" if side == "left" else "left"
    assert out["grid"][other] == "10%"


def test_named_axis_leaves_room_for_its_name():
    bare = scatter(calculable=True, precision=0)
    named = scatter(calculable=True, precision=0)
    named.set_yaxis(axis_name="Income", nameLocation="center")
    # The turned name stands beyond the labels, one line of 12 px text more.
    assert px(named.render()["grid"]["left"]) >= px(bare.render()["grid"]["left"]) + 12


def test_heatmap_and_explore_charts_leave_room():
    heat = sk.heatmap(np.arange(12.0).reshape(3, 4) / 7, row_names=list("abc"), col_names=list("defg"))
    out = heat.render()
    assert out["visualMap"]["left"] == "auto"
    assert px(out["grid"]["left"]) >= 8 + 20


@pytest.mark.parametrize("change", [
    {"show": False},
    {"orient": "horizontal"},
], ids=["hidden", "horizontal"])
def test_scale_that_takes_no_side_leaves_the_grid(change):
    fig = scatter(calculable=True)
    for k, v in change.items():
        setattr(fig.color_scale, k, v)
    assert fig.render()["grid"]["left"] == "10%"


def test_a_wide_enough_margin_is_kept():
    fig = scatter(calculable=True, precision=0)
    fig.set_grid(left=300)
    assert fig.render()["grid"]["left"] == 300


def test_the_scale_keeps_its_own_position():
    """The scale's options are as set: only the grid moves."""
    fig = scatter(calculable=True)
    before = dict(fig.color_scale.get_params())
    out = fig.render()
    for k in ("left", "top", "right", "bottom"):
        assert out["visualMap"][k] == before[k] == "auto"


@pytest.mark.parametrize("attr, value", [
    ("itemWidth", "wide"), ("min", "low"), ("max", None), ("textStyle", 5), ("text", [None, 3]), ("precision", 1e9), ("precision", -1e300), ("max", 1e308),
    ("left", "12vw"), ("padding", [1, 2]), ("splitNumber", 0), ("type", "piecewise"),
])
def test_odd_scale_settings_render(attr, value):
    fig = scatter(calculable=True)
    setattr(fig.color_scale, attr, value)
    out = fig.render()
    json.dumps(out)
    assert out["grid"]["left"] == "10%" or px(out["grid"]["left"]) >= 8

"""3-D charts fitted to their canvas and drawn in headless Chromium through the notebook page, read from the
drawn scene (tests/support/three_d.py): at the sizes the panels give them, the box, every tick label and
axis name, the legend and the colour scale stay on the canvas, no text stands on another (a name on a label,
labels of one axis, or of two axes at the corner they share), nothing covers the box, and the tick labels are
drawn whole. Set LORIMET_SCREENSHOTS to a folder to keep the screenshots."""
import json
import os

import numpy as np
import pytest

import lorimet.skorvi as sk
from lorimet.skorvi.render.utils import chart_html
from tests.support.three_d import MEASURE, box_height, cut_labels, problems

SHOTS = os.environ.get("LORIMET_SCREENSHOTS")


def scatter(kind):
    """3-D scatters as the exploration steps draw them: feature names on the axes, a 120-unit cube."""
    rng = np.random.default_rng(0)
    n = 300
    age, income, util = rng.uniform(19, 78, n), rng.uniform(3000, 227000, n), rng.uniform(-5, 105, n)
    names = ("Age", "Income", "RevolvingUtil")
    if kind == "plain":
        fig = sk.point_cloud(x=age, y=income, z=util)
    elif kind == "categorical axis":
        fig = sk.point_cloud(x=rng.choice(["Female", "Male"], n), y=income, z=util)
        names = ("Gender", "Income", "RevolvingUtil")
    elif kind == "short categories":
        fig = sk.point_cloud(x=rng.choice(["1", "2", "3", "4"], n), y=rng.integers(0, 24, n), z=rng.integers(1, 1000, n))
        names = ("season", "hr", "cnt")
    elif kind == "colour scale":
        years = rng.integers(0, 22, n).astype(float)
        fig = sk.point_cloud(x=age, y=income, z=util, colors=years)
        fig.set_color_scale(map_min=0.0, map_max=21.0, calculable=True, title="EmploymentYears", precision=0)
    else:
        fig = sk.point_cloud(x=age, y=income, z=util, label=rng.choice(["Mortgage", "Rent", "Own"], n))
        fig.set_legend(title="HomeOwnership")
    for setter, name in zip(("set_xaxis", "set_yaxis", "set_zaxis"), names):
        getattr(fig, setter)(axis_name=name, lim=None)
    if kind == "categorical axis":
        fig.set_xaxis(axis_name="Gender", axis_type="category", data=["Female", "Male"], lim=None)
    if kind == "short categories":
        fig.set_xaxis(axis_name="season", axis_type="category", data=["1", "2", "3", "4"], lim=None)
    fig.grid.boxWidth = fig.grid.boxHeight = fig.grid.boxDepth = 120
    return fig.render()


KINDS = ["plain", "categorical axis", "short categories", "colour scale", "legend"]
# The 3-D scatter panel's chart (the page's width, the content area's height) and the multivariate
# panel's component scatter (half the page's width).
SIZES = [(1040, 440), (510, 440)]


@pytest.mark.parametrize("width, height", SIZES)
@pytest.mark.parametrize("kind", KINDS)
def test_three_d_scatter_reads_at_the_panel_sizes(new_page, kind, width, height):
    option = json.loads(json.dumps(scatter(kind), allow_nan=False))
    option["canvas_size"] = {"width": width, "height": height}
    page = new_page(width=width + 40, height=height + 40, console=True)
    try:
        page.set_content(chart_html(option))
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        page.wait_for_timeout(1000)                     # the scene draws on WebGL frames
        m = page.evaluate(MEASURE, chart)
        shot = chart.screenshot()
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            with open(os.path.join(SHOTS, f"3d {kind} {width}x{height}.png"), "wb") as f:
                f.write(shot)
        assert page.errors == []
        assert (m["width"], m["height"]) == (width, height)
        assert problems(m) == []
        assert cut_labels(m, shot) == []
        assert box_height(m) > 150                         # a box to read, not a thumbnail
    finally:
        page.close()

"""SubPlots positions read [[left, right], [top, bottom]] on a [horizontal, vertical] grid, and shared axes
get one range and linked pointers."""
import json

import pytest

from lorimet.skorvi.plot.result import Figure, SubPlots
from lorimet.skorvi.plot.series import LineTrace


def pct(v):
    return float(v[:-1])


def line(points):
    return Figure(series=[LineTrace(data=points, name_="l")])


def test_position_is_horizontal_extent_then_vertical_extent():
    # A 1-wide, 10-high grid: the upper chart takes 7 units, the lower one 3, both full width.
    sp = SubPlots([line([[0, 1], [1, 2]]), line([[0, 5], [1, 6]])], subplots_grid=[1, 10],
                  subplots_position=[[[0, 1], [0, 7]], [[0, 1], [7, 10]]])
    upper, lower = sp.grid
    assert upper["left"] == lower["left"] and upper["right"] == lower["right"]
    assert pct(upper["top"]) < pct(lower["top"])
    assert pct(upper["bottom"]) > pct(lower["bottom"])
    # The upper chart ends where the lower starts: the canvas height left by both bottoms adds up.
    assert pct(upper["bottom"]) == pytest.approx(pct(lower["bottom"]) + (100 - 12 - 10) * 3 / 10)


def test_stacked_densities_overlap_vertically():
    figs = [line([[0, 1], [1, 2]]) for _ in range(3)]
    sp = SubPlots(figs, subplots_grid=[10, 5], subplots_position=[[[1, 10], [i + 1, i + 3]] for i in range(3)])
    tops = [pct(g["top"]) for g in sp.grid]
    bottoms = [pct(g["bottom"]) for g in sp.grid]
    assert tops == sorted(tops) and len(set(tops)) == 3
    # Chart i reaches below the top of chart i + 1.
    assert all(100 - bottoms[i] > tops[i + 1] for i in range(2))
    assert len({g["left"] for g in sp.grid}) == 1


def test_default_layout_places_figures_side_by_side():
    sp = SubPlots([line([[0, 1]]), line([[0, 2]])])
    a, b = sp.grid
    assert a["top"] == b["top"] and pct(a["left"]) < pct(b["left"])


@pytest.mark.parametrize("share, expected_groups", [
    (True, [[0, 1, 2]]), ("all", [[0, 1, 2]]), ("row", [[0, 1]]), ("col", [[0, 2]]), (False, []), (None, []), ("none", [])])
def test_sharey_links_the_right_subplots(share, expected_groups):
    # Two charts side by side in the upper row, one below the first.
    figs = [line([[0, 1], [1, 2]]), line([[0, 50], [1, 60]]), line([[0, -5], [1, 0]])]
    pos = [[[0, 5], [0, 5]], [[5, 10], [0, 5]], [[0, 5], [5, 10]]]
    out = SubPlots(figs, subplots_grid=[10, 10], subplots_position=pos, sharey=share).render()
    json.dumps(out)
    links = out.get("axisPointer", {}).get("link", [])
    assert [l["yAxisIndex"] for l in links] == expected_groups
    for group in expected_groups:
        ranges = {(out["yAxis"][i]["min"], out["yAxis"][i]["max"]) for i in group}
        assert len(ranges) == 1
        lo, hi = ranges.pop()
        for i in group:
            assert lo <= min(p[1] for p in figs[i].series[0].data) and hi >= max(p[1] for p in figs[i].series[0].data)
    if not expected_groups:
        assert out["yAxis"][0]["max"] < out["yAxis"][1]["min"]


def test_sharex_leaves_category_axes_alone():
    cats = Figure(series=[LineTrace(data=[["a", 1], ["b", 2]])])
    values = line([[0, 1], [3, 2]])
    out = SubPlots([cats, values], sharex=True).render()
    assert "min" not in out["xAxis"][0]
    assert out["axisPointer"]["link"] == [{"xAxisIndex": [0, 1]}]


@pytest.mark.parametrize("bad", ["rows", 1, "x"])
def test_share_refuses_unknown_modes(bad):
    with pytest.raises(ValueError, match="sharex"):
        SubPlots([line([[0, 1]])], sharex=bad)

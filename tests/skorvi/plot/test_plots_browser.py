"""Every chart kind, as the chart functions build it, is drawn by the chart library in headless Chromium
without a JavaScript error. Set LORIMET_CHART_SHOTS to a folder to keep a screenshot of each."""
import json
import os
from pathlib import Path

import networkx as nx
import numpy as np
import pytest

import lorimet.skorvi as sk

THREE_D = ("point_cloud", "surface_chart")


def charts():
    rng = np.random.default_rng(0)
    n = 400
    x, y = rng.normal(size=n), rng.normal(size=n)
    groups = rng.choice(["alpha", "beta", "gamma"], n)
    tree = {"name": "root", "children": [{"name": "a", "children": [{"name": "a1"}, {"name": "a2"}]}, {"name": "b"}]}
    G = nx.karate_club_graph()
    # A main chart with its count chart below, sharing the x range.
    main = sk.line_chart(np.arange(10), rng.normal(size=10).cumsum())
    counts = sk.bar_chart(np.arange(10), rng.integers(1, 20, 10))
    main_counts = sk.SubPlots([main, counts], subplots_grid=[1, 10], subplots_position=[[[0, 1], [0, 7]], [[0, 1], [7.5, 10]]],
                              sharex=True)
    # A joint chart: a heat map with the counts of its rows on the left and of its columns below.
    heat = sk.heatmap(rng.normal(size=(8, 6)), row_names=[f"x{i}" for i in range(8)], col_names=[f"y{j}" for j in range(6)])
    below = sk.bar_chart([f"x{i}" for i in range(8)], rng.integers(5, 30, 8), bar_width="100%")
    beside = sk.bar_chart([f"y{j}" for j in range(6)], rng.integers(5, 30, 6), orient="horizontal", bar_width="100%")
    beside.set_yaxis(axis_name="Y", nameLocation="start", nameGap=5, inverse=True)
    beside.xAxis[0].show = False
    below.yAxis[0].show = False
    joint = sk.SubPlots([heat, beside, below], subplots_grid=[10, 10],
                        subplots_position=[[[3.5, 10], [0, 6.5]], [[1, 3], [0, 6.5]], [[3.5, 10], [7, 9]]])
    return {
        "bar_chart": sk.bar_chart(["a", "b", "c", "a", "b"], [1, 3, 2, 2, 1], label=["p", "p", "p", "q", "q"], show_label="top"),
        "bar_chart_horizontal": sk.bar_chart(["a", "b", "c"], [3, 1, 2], orient="horizontal", multiple="stack"),
        "bar_chart_single": sk.bar_chart([1.5], [2.0]),
        "box_chart": sk.box_chart(x=rng.integers(0, 4, n), y=np.r_[rng.normal(size=n - 3), [6, 7, -6]], label=groups, orient="vertical"),
        "box_chart_plain": sk.box_chart(x=np.r_[rng.normal(size=50), [9.0]]),
        "line_chart": sk.line_chart(np.tile(np.arange(20), 2), rng.normal(size=40).cumsum(), label=np.repeat(["u", "v"], 20),
                                    fill_area=True),
        "heatmap": sk.heatmap(np.corrcoef(rng.normal(size=(6, 30))), clustermap=True, row_names=list("abcdef"), col_names=list("abcdef"),
                              show_label=True),
        "scatter_chart": sk.scatter_chart(np.r_[x, x + 3], np.r_[y, y + 1], label=np.repeat(["a", "b"], n), smoother_order=2,
                                          show_label="serie", sampling=True),
        "scatter_colours": sk.scatter_chart(x, y, colors=x * y, symbol_size=list(rng.integers(4, 14, n))),
        "density_chart": sk.density_chart(np.r_[x, x + 3], label=np.repeat(["a", "b"], n)),
        "histplot": sk.histplot(np.r_[x, x + 2], label=np.repeat(["a", "b"], n), bins=20),
        "stem_bars": sk.stem_bars(["f1", "f2", "f3"], [-1.0, 2.0, 0.5], stem_value0=[-2, 0.2, -0.1], stem_value1=[0.5, 3, 1],
                                  value=[0.12345, 2.5, 3.0]),
        "point_cloud": sk.point_cloud(x, y, rng.normal(size=n), label=groups, show_label=True),
        "density_stack": sk.density_stack(np.r_[x, x + 2, x - 2], np.repeat(["a", "b", "c"], n)),
        "density_map": sk.density_map(x, y),
        "parallel": sk.parallel(rng.normal(size=(20, 3)), [{"dim": i, "name": f"c{i}"} for i in range(3)]),
        "word_chart": sk.word_chart([{"name": w, "value": v} for w, v in zip(["model", "data", "test", "chart"], [9, 6, 4, 2])]),
        "tree_chart": sk.tree_chart([tree, tree]),
        "radar_chart": sk.radar_chart(["acc", "auc", "f1"] * 2, [0.8, 0.9, 0.7, 0.6, 0.95, 0.75], ["m1"] * 3 + ["m2"] * 3),
        "network_chart": sk.network_chart(G),
        "surface_chart": sk.surface_chart([[i, j, np.sin(i / 3) * np.cos(j / 3)] for i in range(15) for j in range(15)]),
        "main_with_counts": main_counts,
        "joint_chart": joint,
    }


ALL = charts()


@pytest.mark.parametrize("name", list(ALL))
def test_chart_kind_draws(chart_page, wait_drawn, name):
    page = chart_page
    option = json.loads(json.dumps(ALL[name].render(), allow_nan=False))
    result = page.draw(option)
    assert isinstance(result, list), result
    assert result[1] == len(option["series"])
    assert result[0] > 0 or name in THREE_D
    shots = os.environ.get("LORIMET_CHART_SHOTS")
    if shots:
        wait_drawn(page, "#c")
        page.screenshot(path=str(Path(shots) / f"{name}.png"))
    assert page.errors == []

"""Rendered option trees are accepted by the chart library in a headless browser."""

import pytest

from lorimet.skorvi.plot.result import Figure, Figure3D, SubPlots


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
    grid = SubPlots([line, bars], subplots_grid=[10, 10], subplots_position=[[[0, 10], [0, 6]], [[0, 10], [6.5, 9]]])
    grid.set_title("Both")
    cloud = Figure3D(series=[Series("scatter3D", [[0, 1, 2], [1, 3, 4]], {"x": value, "y": value, "z": value})])
    return {"bars": bars.render(), "subplots": grid.render(), "cloud": cloud.render()}


def test_chart_library_draws_rendered_trees(chart_page):
    for name, option in charts().items():
        result = chart_page.draw(option)
        assert isinstance(result, list) and result[1] == len(option["series"]), (name, result)
    assert chart_page.errors == []


# Figures shaped as the chart functions build them, from the real series classes.

def _bars():
    from lorimet.skorvi.plot.series import BarTrace
    series = [BarTrace(data=[{"value": [c, h], "itemStyle": {"color": color}, "visualMap": False} for c, h in zip("abc", heights)],
                       data_value=[[c, h] for c, h in zip("abc", heights)], name_=name, stack="", barGap="0", type_="bar",
                       showBackground=True, barWidth="45%", itemStyle={}, orient="vertical", x_value=list("abc"), label={})
              for name, color, heights in (("g1", "#1f77b4", [1, 3, 2]), ("g2", "#ff7f0e", [2, 1, 4]))]
    fig = Figure(series=series)
    fig.set_legend()
    fig.set_xaxis(axis_name="Items")
    fig.add_hline(2.5, line_type="dashed", color="red")
    fig.xAxis[0].splitNumber = 3
    fig.yAxis[0].axisLine = {"show": False}
    return fig


def _heatmap(shape=(3, 6), **kw):
    import numpy as np
    from lorimet.skorvi.plot.series import HeatmapTrace
    data = np.random.default_rng(0).normal(size=shape)
    cells = [[i, j, float(data[i, j])] for i in range(shape[0]) for j in range(shape[1])]
    trace = HeatmapTrace(name_="heatmap", data=cells, colsize=1, label={"show": False},
                         map_range=(float(data.min()), float(data.max())), **kw)
    return Figure(series=[trace])


def _loadings():
    bars = _bars()
    heat = _heatmap(row_names=["PC1", "PC2", "PC3"], col_names=list("abcdef"))
    grid = SubPlots([bars, heat], subplots_grid=[10, 10], subplots_position=[[[1, 10], [7, 10]], [[1, 10], [0, 6]]])
    grid.set_title("PCA Loadings")
    grid.set_toolbox(tool_list=["saveAsImage"])
    grid.set_color_scale(calculable=True)
    return grid


def _density_map():
    from lorimet.skorvi.plot.series import ScatterTrace
    fig = _heatmap((20, 20), extent=[0, 1, 0, 1], color_scale_type="piecewise")
    fig.series[0].silent = True
    overlay = Figure(series=[ScatterTrace(data=[[0.2, 0.3], [0.7, 0.9]], type_="scatter", symbolSize=8, color="black")])
    for axis in (overlay.xAxis[0], overlay.yAxis[0]):
        axis.axisTick, axis.axisLabel, axis.min, axis.max = {"show": False}, {"show": False}, 0, 1
    fig.add(overlay, yaxis_idx=1, xaxis_idx=1)
    fig.set_color_scale(type="piecewise", color=["#deebf7", "#08306b"], splitNumber=2)
    fig.color_scale.seriesIndex = 0
    return fig


def _stems():
    import copy
    from lorimet.skorvi.plot.series import BarTrace, LineTrace
    names = ["a", "b"]
    series = [BarTrace(data=[[-1.0, "a"], [0.0, "b"]], name_="effect", stack="total", color="#1f77b4", x_value=names),
              BarTrace(data=[[0.0, "a"], [2.0, "b"]], name_="effect", stack="total", color="#ff7f0e", x_value=names),
              LineTrace(data=[[0, 0], [-3, 0]], name_="weight", color="#27ae60")]
    fig = Figure(series=series)
    fig.set_xaxis(axis_type="value", lim=(-3.3, 3.3))
    fig.set_yaxis(axis_type="category", data=names, axisLabel_overflow="none", axisLabel_width=80)
    first = copy.deepcopy(fig.yAxis)
    fig.set_yaxis(axis_type="category", data=[1.5, 2.5], axis_name="", axisLabel_width=120)
    fig.yAxis = first + copy.deepcopy(fig.yAxis)
    return fig


def _others():
    from lorimet.skorvi.plot.series import (BoxSeries, GraphSeries, ParallelTrace, RadarSeries, TreeTrace, WordTrace)
    box = Figure(series=[BoxSeries(name_="box_chart", data=[[1, 2, 3, 4, 7], [0, 1, 2, 2.5, 4]], x_value=[0.0, 1.0],
                                   itemStyle={"color": "#aec7e8", "borderColor": "#1f77b4"}, orient="vertical", y_lim=(-1, 8))])
    box.set_xaxis(axis_name="Level", axis_type="category")
    tree = {"name": "root", "children": [{"name": "a"}, {"name": "b"}]}
    trees = Figure(series=[TreeTrace(data=[tree], name_="tree: 0"), TreeTrace(data=[tree], name_="tree: 1")])
    trees.set_legend(orient="horizontal")
    words = Figure(series=[WordTrace(data=[{"name": "alpha", "value": 3}, {"name": "beta", "value": 9}])])
    parallel = Figure(series=[ParallelTrace(data=[{"value": [1, 2]}, {"value": [3, 1]}])])
    parallel.parallelAxis = [{"dim": 0, "name": "a", "min": 1, "max": 3}, {"dim": 1, "name": "b", "min": 1, "max": 2}]
    parallel.xAxis, parallel.yAxis = [], []
    nodes = [{"name": n, "x": x, "y": y} for n, x, y in (("a", 0, 0), ("b", 1, 1))]
    graph = Figure(series=[GraphSeries(data=nodes, links=[{"source": "a", "target": "b"}], layout="none")])
    radar = Figure(series=[RadarSeries(data=[{"name": "m", "value": [1, 2, 3], "lineStyle": {"color": "#1f77b4"}}])])
    radar.set_radar(["acc", "auc", "f1"])
    return {"box": box, "trees": trees, "words": words, "parallel": parallel, "graph": graph, "radar": radar}


def _three_d():
    from lorimet.skorvi.plot.series import Scatter3DTrace, Surface3DTrace
    cloud = Figure3D(series=[Scatter3DTrace(data=[[0, 1, 2, 0.5], [1, 3, 4, 1.5]], name_="a")],
                     column_schema={"lim_x": (0, 1), "lim_y": (0, 4), "lim_z": (0, 5)})
    cloud.set_color_scale(map_min=0.5, map_max=1.5, calculable=True, title="v", precision=2)
    cloud.set_xaxis(axis_name="x", lim=None)
    cloud.grid.boxWidth = 120
    surface = Figure3D(series=[Surface3DTrace(data=[[x, y, x * y] for x in range(3) for y in range(3)])])
    return {"cloud": cloud, "surface": surface}


def realistic():
    figures = {"bars": _bars(), "loadings": _loadings(), "density_map": _density_map(), "stems": _stems()}
    figures.update(_others())
    figures.update(_three_d())
    return figures


@pytest.mark.parametrize("name", list(realistic()))
def test_realistic_figures_draw(chart_page, name):
    option = realistic()[name].render()
    result = chart_page.draw(option)
    assert isinstance(result, list), result
    assert result[1] == len(option["series"])
    assert result[0] > 0 or name in ("words", "surface")

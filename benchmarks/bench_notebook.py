"""Chart outputs as a saved notebook holds them: the size of one self-contained chart output (it draws
offline, after reopening and after a kernel restart) and the time to make it, against plotly's
self-contained HTML of the same chart (plotly.js inlined). Sizes are those of the output in the
notebook file (nbformat's JSON), shown in the note. All single-threaded."""
import base64
import functools
import re
import zlib
from pathlib import Path

import numpy as np

from benchmarks.common import sized

CHARTS = sized(4, 20)


def notebook_bytes(htmls):
    """The size of a notebook holding each HTML text as one cell's display output."""
    import nbformat

    cells = [nbformat.v4.new_code_cell("fig.show()", outputs=[nbformat.v4.new_output(
        "display_data", data={"text/html": h, "text/plain": "<IPython.core.display.HTML object>"})]) for h in htmls]
    return len(nbformat.writes(nbformat.v4.new_notebook(cells=cells)).encode())


@functools.cache
def figures():
    import lorimet.skorvi as sk

    bars = sk.bar_chart(["alpha", "beta", "gamma"], [3.0, 1.5, 2.2])
    bars.set_title("Scores")
    bars.set_toolbox()  # with its pop-out
    grid = np.array([[i, j, np.sin(i / 2) * j] for i in range(8) for j in range(8)], float)
    surface = sk.surface_chart(grid)
    surface.set_title("Surface")
    surface.set_toolbox()
    return bars.render(), surface.render()


@functools.cache
def density_tree():
    import lorimet.skorvi as sk

    rng = np.random.default_rng(0)
    x = rng.normal(size=2000)
    fig = sk.density_map(x, 2 * x + rng.normal(size=2000))
    fig.set_title("Density map")
    fig.set_toolbox()  # with its pop-out, as a result's chart is shown
    return fig.render()


def library_in(page, file):
    """The inflated text of a library a page carries, or None."""
    m = re.search(r'lorimet_library\("' + re.escape(file) + r'",(\d+),"([A-Za-z0-9+/=]*)"\)', page)
    return None if m is None else zlib.decompress(base64.b64decode(m.group(2)), -15)


def self_contained(page, values):
    js = Path(__file__).resolve().parents[1] / "lorimet/skorvi/render/frontend/dist/js/echarts.min.js"
    return library_in(page, "echarts.min.js") == js.read_bytes() and all(repr(v) in page for v in values)


def bench_bar_chart_output_vs_plotly_self_contained():
    import plotly.graph_objects as go

    from lorimet.skorvi.render.utils import chart_html

    bars, surface = figures()
    values = [3.0, 1.5, 2.2]
    plotly_fig = go.Figure(go.Bar(x=["alpha", "beta", "gamma"], y=values), layout={"title": "Scores"})

    def plotly_html():
        return plotly_fig.to_html(include_plotlyjs=True, full_html=False)

    ours_mb = notebook_bytes([chart_html(bars)]) / 1e6
    surface_mb = notebook_bytes([chart_html(surface)]) / 1e6
    plotly_mb = notebook_bytes([plotly_html()]) / 1e6
    many_mb = notebook_bytes([chart_html(bars) for _ in range(CHARTS)]) / 1e6
    return dict(
        ours=lambda: chart_html(bars),
        baseline=plotly_html,
        equal=lambda page, other: self_contained(page, values) and "plotly" in other and all(repr(v) in other for v in values),
        note=(f"saved output: ours {ours_mb:.3f} MB (2-D chart with pop-out), {surface_mb:.3f} MB (3-D, echarts-gl too); "
              f"plotly {plotly_mb:.3f} MB; {CHARTS} of ours in one notebook {many_mb:.2f} MB"),
    )


def bench_density_map_output_vs_plotly_self_contained():
    """A large chart: a 200 x 200 density grid and its points. Its option text is most of the output."""
    import plotly.graph_objects as go

    from lorimet.skorvi.render.utils import chart_html, option_text

    tree = density_tree()
    grid, points = tree["series"][0]["data"], tree["series"][1]["data"]
    xs, ys = tree["xAxis"][0]["data"], tree["yAxis"][0]["data"]
    z = np.zeros((len(ys), len(xs)))
    for i, j, v in grid:
        z[j, i] = v
    plotly_fig = go.Figure([go.Heatmap(x=xs, y=ys, z=z), go.Scatter(x=[p[0] for p in points], y=[p[1] for p in points],
                                                                  mode="markers")], layout={"title": "Density map"})

    def plotly_html():
        return plotly_fig.to_html(include_plotlyjs=True, full_html=False)

    ours_mb = notebook_bytes([chart_html(tree)]) / 1e6
    plotly_mb = notebook_bytes([plotly_html()]) / 1e6
    option_mb = len(option_text(tree)) / 1e6
    probe = [grid[-1][2], points[-1][0]]
    return dict(
        ours=lambda: chart_html(tree),
        baseline=plotly_html,
        equal=lambda page, other: self_contained(page, probe) and "plotly" in other,
        note=f"saved output: ours {ours_mb:.3f} MB (option text {option_mb:.3f} MB, with pop-out); plotly {plotly_mb:.3f} MB",
    )

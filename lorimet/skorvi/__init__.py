"""Charts: the chart functions, the figure objects and the chart modules, each loaded on first use.

    import lorimet.skorvi as sk
    fig = sk.bar_chart(["a", "b"], [1, 2])
    options = fig.render()
"""
import importlib

_PLOTS = "lorimet.skorvi.plot.plots"
_HOMES = {
    **{name: _PLOTS for name in (
        "bar_chart", "box_chart", "line_chart", "heatmap", "scatter_chart", "density_chart", "histplot", "stem_bars",
        "point_cloud", "parallel", "word_chart", "tree_chart", "radar_chart", "network_chart", "surface_chart",
        "heatmap_chart", "histogram_chart", "parallel_chart")},
    "density_stack": "lorimet.skorvi.plot.combination_plots",
    "density_map": "lorimet.skorvi.plot.combination_plots",
    "Figure": "lorimet.skorvi.plot.result",
    "Figure3D": "lorimet.skorvi.plot.result",
    "SubPlots": "lorimet.skorvi.plot.result",
    "skorvi_plot": "lorimet.skorvi.render.utils",
}
_SUBPACKAGES = ("plot", "render", "calculation")

__all__ = sorted(_HOMES) + list(_SUBPACKAGES)


def __getattr__(name):
    # Looked up at every access, so that a replaced function is the one callers reach.
    if name in _HOMES:
        return getattr(importlib.import_module(_HOMES[name]), name)
    if name in _SUBPACKAGES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))

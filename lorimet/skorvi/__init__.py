"""Charts: the chart functions, the figure objects and the chart modules, each loaded on first use.

    import lorimet.skorvi as sk
    fig = sk.bar_chart(["a", "b"], [1, 2])
    options = fig.render()
"""
import importlib

_PLOTS = "lorimet.skorvi.plot.plots."
# Name -> (module, attribute): every chart function in its own module.
_HOMES = {
    **{name: (_PLOTS + name, name) for name in (
        "bar_chart", "box_chart", "line_chart", "scatter_chart", "density_chart", "stem_bars", "point_cloud", "word_chart",
        "tree_chart", "radar_chart", "network_chart", "surface_chart")},
    "heatmap": (_PLOTS + "heatmap_chart", "heatmap"),
    "histplot": (_PLOTS + "histogram_chart", "histplot"),
    "parallel": (_PLOTS + "parallel_chart", "parallel"),
    # The functions under the names of their modules.
    "heatmap_chart": (_PLOTS + "heatmap_chart", "heatmap"),
    "histogram_chart": (_PLOTS + "histogram_chart", "histplot"),
    "parallel_chart": (_PLOTS + "parallel_chart", "parallel"),
    "density_stack": ("lorimet.skorvi.plot.combination_plots.density_stack", "density_stack"),
    "density_map": ("lorimet.skorvi.plot.combination_plots.density_map", "density_map"),
    "Figure": ("lorimet.skorvi.plot.result", "Figure"),
    "Figure3D": ("lorimet.skorvi.plot.result", "Figure3D"),
    "SubPlots": ("lorimet.skorvi.plot.result", "SubPlots"),
    "skorvi_plot": ("lorimet.skorvi.render.utils", "skorvi_plot"),
}
_SUBPACKAGES = ("plot", "render", "calculation")

__all__ = sorted(_HOMES) + list(_SUBPACKAGES)


def __getattr__(name):
    # Looked up at every access, so that a replaced function is the one callers reach.
    if name in _HOMES:
        module, attribute = _HOMES[name]
        return getattr(importlib.import_module(module), attribute)
    if name in _SUBPACKAGES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))

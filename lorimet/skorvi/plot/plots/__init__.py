"""Chart functions, one module each (``plots.bar_chart``, ``plots.heatmap_chart``, ...), every module
loaded on first use. A function's name here reaches the function in its module:

    from lorimet.skorvi.plot.plots import bar_chart, heatmap
"""
import importlib
import sys
import types

# Function name -> its module.
_HOMES = {
    "bar_chart": "bar_chart", "box_chart": "box_chart", "line_chart": "line_chart", "heatmap": "heatmap_chart",
    "scatter_chart": "scatter_chart", "density_chart": "density_chart", "histplot": "histogram_chart", "stem_bars": "stem_bars",
    "point_cloud": "point_cloud", "parallel": "parallel_chart", "word_chart": "word_chart", "tree_chart": "tree_chart",
    "radar_chart": "radar_chart", "network_chart": "network_chart", "surface_chart": "surface_chart",
}

# Modules whose name is not a function's (heatmap_chart, ...).
_MODULES = set(_HOMES.values()) - set(_HOMES)

__all__ = sorted(_HOMES)


def __getattr__(name):
    # Looked up at every access, so that a function replaced in its module is the one callers reach.
    if name in _HOMES:
        return getattr(importlib.import_module(f"{__name__}.{_HOMES[name]}"), name)
    if name in _MODULES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))


class _Package(types.ModuleType):
    # Loading a module binds it on its package under its own name; where that name is also its
    # function's, the name stays the function's (the module is in sys.modules).
    def __setattr__(self, name, value):
        if isinstance(value, types.ModuleType) and _HOMES.get(name) == name:
            return
        super().__setattr__(name, value)


sys.modules[__name__].__class__ = _Package

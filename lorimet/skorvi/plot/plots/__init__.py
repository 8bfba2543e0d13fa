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


def _lazy_package(name, homes):
    """Make the package `name` hand out each function of `homes` (function name -> its module) from
    that module, and the modules whose name is not a function's (heatmap_chart, ...), each loaded on
    first use. The chart packages share this."""
    package = sys.modules[name]
    modules = set(homes.values()) - set(homes)

    def __getattr__(attr):
        # Looked up at every access, so that a function replaced in its module is the one callers reach.
        if attr in homes:
            return getattr(importlib.import_module(f"{name}.{homes[attr]}"), attr)
        if attr in modules:
            return importlib.import_module(f"{name}.{attr}")
        raise AttributeError(f"module {name!r} has no attribute {attr!r}")

    def __dir__():
        return sorted(set(vars(package)) | set(homes))

    class Package(types.ModuleType):
        # Loading a module binds it on its package under its own name; where that name is also its
        # function's, the name stays the function's (the module is in sys.modules).
        def __setattr__(self, attr, value):
            if isinstance(value, types.ModuleType) and homes.get(attr) == attr:
                return
            super().__setattr__(attr, value)

    package.__getattr__, package.__dir__, package.__all__ = __getattr__, __dir__, sorted(homes)
    package.__class__ = Package


_lazy_package(__name__, _HOMES)

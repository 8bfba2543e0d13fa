"""Chart building: figure objects, option functions, series, components, utilities and chart functions,
each module loaded on first use (``sk.plot.utils``, ``sk.plot.config``, ...)."""
import importlib

_MODULES = ("combination_plots", "component", "config", "func", "plots", "result", "series", "text_widgets", "utils")

__all__ = list(_MODULES)


def __getattr__(name):
    if name in _MODULES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))

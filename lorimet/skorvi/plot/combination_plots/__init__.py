"""Charts made of other charts, one module each (``combination_plots.density_stack``,
``combination_plots.density_map``), every module loaded on first use. A function's name here reaches
the function in its module:

    from lorimet.skorvi.plot.combination_plots import density_map
"""
import importlib
import sys
import types

# Function name -> its module.
_HOMES = {"density_stack": "density_stack", "density_map": "density_map"}

__all__ = sorted(_HOMES)


def __getattr__(name):
    # Looked up at every access, so that a function replaced in its module is the one callers reach.
    if name in _HOMES:
        return getattr(importlib.import_module(f"{__name__}.{_HOMES[name]}"), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))


class _Package(types.ModuleType):
    # Loading a module binds it on its package under its own name, which is also its function's:
    # the name stays the function's (the module is in sys.modules).
    def __setattr__(self, name, value):
        if isinstance(value, types.ModuleType) and _HOMES.get(name) == name:
            return
        super().__setattr__(name, value)


sys.modules[__name__].__class__ = _Package

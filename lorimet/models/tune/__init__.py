"""Hyper-parameter tuning fronts: grid, random and particle-swarm search; names are imported on first use."""
import importlib

_EXPORTS = {
    "ModelTuneGridSweep": "lorimet.models.tune.grid_sweep",
    "ModelTuneRandomProbe": "lorimet.models.tune.random_probe",
    "ModelTuneFlock": "lorimet.models.tune.flock",
    "FlockSearchCV": "lorimet.models.tune.flock",
    "METRIC_DICT": "lorimet.models.tune.utils",
    "visualize_parallel_chart": "lorimet.models.tune.utils",
}

__all__ = list(_EXPORTS)


def __getattr__(name):
    if name in _EXPORTS:
        value = getattr(importlib.import_module(_EXPORTS[name]), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))

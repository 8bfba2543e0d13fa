"""Hyper-parameter tuning fronts: grid, random and particle-swarm search; names are imported on first use."""
from lorimet.models import _lazy_exports

__all__, __getattr__, __dir__ = _lazy_exports(__name__, globals(), {
    "ModelTuneGridSweep": "lorimet.models.tune.grid_sweep",
    "ModelTuneRandomProbe": "lorimet.models.tune.random_probe",
    "ModelTuneFlock": "lorimet.models.tune.flock",
    "FlockSearchCV": "lorimet.models.tune.flock",
    "METRIC_DICT": "lorimet.models.tune.utils",
    "visualize_parallel_chart": "lorimet.models.tune.utils",
})

"""Model wrappers, the model collection and tuning; names are imported on first use."""
import importlib

_EXPORTS = {
    "ModelBase": "lorimet.models.base",
    "ModelCollection": "lorimet.models.model_collection",
    "LoSKLearnRegressor": "lorimet.models.wrappers.sklearn",
    "LoSKLearnClassifier": "lorimet.models.wrappers.sklearn",
    "LoXGBRegressor": "lorimet.models.wrappers.xgb",
    "LoXGBClassifier": "lorimet.models.wrappers.xgb",
    "LoBaggedTreesRegressor": "lorimet.models.wrappers.builtin.bagged_trees",
    "LoBaggedTreesClassifier": "lorimet.models.wrappers.builtin.bagged_trees",
    "LoElasticNet": "lorimet.models.wrappers.builtin.linear_family",
    "LoLogisticRegression": "lorimet.models.wrappers.builtin.linear_family",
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

"""Model wrappers, the model collection and tuning; names are imported on first use."""
import importlib


def _lazy_exports(package, namespace, exports):
    """``__all__``, ``__getattr__`` and ``__dir__`` of a package whose names are imported on first use."""

    def __getattr__(name):
        if name in exports:
            value = getattr(importlib.import_module(exports[name]), name)
            namespace[name] = value
            return value
        raise AttributeError(f"module {package!r} has no attribute {name!r}")

    def __dir__():
        return sorted(set(namespace) | set(exports))

    return list(exports), __getattr__, __dir__


__all__, __getattr__, __dir__ = _lazy_exports(__name__, globals(), {
    "ModelBase": "lorimet.models.base",
    "ModelCollection": "lorimet.models.model_collection",
    "LoSKLearnRegressor": "lorimet.models.wrappers.sklearn",
    "LoSKLearnClassifier": "lorimet.models.wrappers.sklearn",
    "LoXGBRegressor": "lorimet.models.wrappers.xgb",
    "LoXGBClassifier": "lorimet.models.wrappers.xgb",
    "LoLGBMRegressor": "lorimet.models.wrappers.lightgbm",
    "LoLGBMClassifier": "lorimet.models.wrappers.lightgbm",
    "LoStagewiseTreesRegressor": "lorimet.models.wrappers.stagewise",
    "LoStagewiseTreesClassifier": "lorimet.models.wrappers.stagewise",
    "LoBaggedTreesRegressor": "lorimet.models.wrappers.builtin.bagged_trees",
    "LoBaggedTreesClassifier": "lorimet.models.wrappers.builtin.bagged_trees",
    "LoElasticNet": "lorimet.models.wrappers.builtin.linear_family",
    "LoLogisticRegression": "lorimet.models.wrappers.builtin.linear_family",
})

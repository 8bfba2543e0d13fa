"""Notebook widgets of the dashboard panels; each name is imported from its module on first use
(loading the table module shows its style block, so importing this package shows nothing)."""
import importlib

_TABLE = "lorimet.dashboard.custom_widgets.table"
_INPUTS = "lorimet.dashboard.custom_widgets.inputs"
_CONTAINER = "lorimet.dashboard.custom_widgets.container"
_REGISTRY = "lorimet.dashboard.custom_widgets.registry"
_FILE_INPUT = "lorimet.dashboard.custom_widgets.file_input"
_PROCESS = "lorimet.dashboard.custom_widgets.process"

# Name -> module that defines it.
_HOMES = {
    "LorimetSimpleTable": _TABLE,
    "LorimetRowSelectableTable": _TABLE,
    "LorimetRegisterTable": _TABLE,
    "LorimetRegisteredTable": _TABLE,
    "LorimetSelectDatasetTable": _TABLE,
    "LorimetDatasetTable": _TABLE,
    "LorimetRegisterDataTable": _TABLE,
    "LorimetRegisteredDataTable": _TABLE,
    "LorimetNumberField": _INPUTS,
    "LorimetRangeSlider": _INPUTS,
    "LorimetChipSelect": _INPUTS,
    "LorimetMultiSelect": _INPUTS,
    "PanelContainerWidget": _CONTAINER,
    "RegistryWidget": _REGISTRY,
    "LorimetFileInput": _FILE_INPUT,
    "DataProcessWidget": _PROCESS,
    "ImputationWidget": _PROCESS,
    "BinningWidget": _PROCESS,
    "EncodingWidget": _PROCESS,
    "ScalingWidget": _PROCESS,
    "SplitAndSampleWidget": _PROCESS,
}

__all__ = list(_HOMES)


def __getattr__(name):
    if name in _HOMES:
        value = getattr(importlib.import_module(_HOMES[name]), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(_HOMES))

from .base import Axis, AxisLabel, AxisPointer, AxisTick, SplitArea, SplitLine
from .style import AreaStyle, LineStyle, NameTextStyle, ShadowStyle

__all__ = [
    "AreaStyle",
    "Axis",
    "AxisLabel",
    "AxisPointer",
    "AxisTick",
    "LineStyle",
    "NameTextStyle",
    "ShadowStyle",
    "SplitArea",
    "SplitLine",
]

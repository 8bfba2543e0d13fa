from .animation import Animation
from .brush import Brush
from .canvas_size import CanvasSize
from .color_scale import ContinuousColorScale, PiecewiseColorScale
from .common import Event, Grid, Grid3D, TextStyle
from .legend import Legend
from .title import Title
from .toolbox import Toolbox
from .tooltip import Tooltip
from .zoom_control import ZoomControlInside, ZoomControlSlider

__all__ = [
    "Animation",
    "Brush",
    "CanvasSize",
    "ContinuousColorScale",
    "Event",
    "Grid",
    "Grid3D",
    "Legend",
    "PiecewiseColorScale",
    "TextStyle",
    "Title",
    "Toolbox",
    "Tooltip",
    "ZoomControlInside",
    "ZoomControlSlider",
]

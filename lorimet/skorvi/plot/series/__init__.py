"""Chart series: one class per series kind, their common base and the components a series proposes."""
from lorimet.skorvi.plot.series.base import SeriesBase
from lorimet.skorvi.plot.series.property import Property
from lorimet.skorvi.plot.series.bar_trace import BarTrace
from lorimet.skorvi.plot.series.line_trace import LineTrace
from lorimet.skorvi.plot.series.tree_trace import TreeTrace
from lorimet.skorvi.plot.series.scatter_trace import ScatterTrace
from lorimet.skorvi.plot.series.scatter3d_trace import Scatter3DTrace
from lorimet.skorvi.plot.series.heatmap_trace import HeatmapTrace
from lorimet.skorvi.plot.series.surface3d_trace import Surface3DTrace
from lorimet.skorvi.plot.series.word_trace import WordTrace
from lorimet.skorvi.plot.series.extra_traces import PictorialBarTrace
from lorimet.skorvi.plot.series.line3d_trace import Line3DTrace
from lorimet.skorvi.plot.series.parallel_trace import ParallelTrace
from lorimet.skorvi.plot.series.box_trace import BoxSeries
from lorimet.skorvi.plot.series.graph_trace import GraphSeries
from lorimet.skorvi.plot.series.radarseries import RadarSeries

__all__ = [
    "SeriesBase",
    "Property",
    "BarTrace",
    "LineTrace",
    "TreeTrace",
    "ScatterTrace",
    "Scatter3DTrace",
    "HeatmapTrace",
    "Surface3DTrace",
    "WordTrace",
    "PictorialBarTrace",
    "Line3DTrace",
    "ParallelTrace",
    "BoxSeries",
    "GraphSeries",
    "RadarSeries",
]

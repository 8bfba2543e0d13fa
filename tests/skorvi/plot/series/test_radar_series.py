"""Radar series: the profiles reach its entry; it shows no cartesian axes."""
from lorimet.skorvi.plot.series.radarseries import RadarSeries


def test_profiles_reach_the_entry():
    items = [{"name": "p", "value": [1, 2], "lineStyle": {}}, {"name": "q", "value": [4, 5], "lineStyle": {"color": "#f00"}}]
    p = RadarSeries(data=items).get_params()
    assert p["type"] == "radar" and p["data"] is items
    assert "coordinateSystem" not in p and "radarIndex" not in p


def test_axes_are_hidden():
    assert RadarSeries().get_axis() == {"x": {"splitLine_show": False, "show": False},
                                        "y": {"splitLine_show": False, "show": False}}

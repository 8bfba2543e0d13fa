"""Box series: its entry and the axes of its categories and value limits."""
import pytest

from lorimet.skorvi.plot.series.box_trace import BoxSeries

RECORDS = [[1, 2, 3, 4, 7], [0, 0, 0, 0, 0]]


def test_entry_carries_records_and_colours():
    style = {"color": "rgba(0,0,0,0.3)", "borderColor": "#000"}
    s = BoxSeries(name_="box_chart", data=RECORDS, itemStyle=style, x_value=[0.0, 1.0], orient="vertical", y_lim=(-1, 100))
    p = s.get_params()
    assert p["type"] == "boxplot" and p["name"] == "box_chart"
    assert p["data"] is RECORDS and p["itemStyle"] is style
    assert not {"x_value", "y_lim"} & set(p)


@pytest.mark.parametrize(
    "orient, x, y",
    [
        ("horizontal", {"axis_type": "value", "lim": (-1, 100)}, {"axis_type": "category", "data": ["a", "b"]}),
        ("vertical", {"axis_type": "category", "data": ["a", "b"]}, {"axis_type": "value", "lim": (-1, 100)}),
        (None, {"axis_type": "category", "data": ["a", "b"]}, {"axis_type": "value", "lim": (-1, 100)}),
    ],
)
def test_axis(orient, x, y):
    axis = BoxSeries(data=RECORDS, x_value=["a", "b"], orient=orient, y_lim=[-1, 100]).get_axis()
    assert axis == {"x": x, "y": y}
    assert type(axis["x"].get("lim", axis["y"].get("lim"))) is tuple


def test_without_limits_the_value_axis_is_free():
    assert BoxSeries(x_value=[1]).get_axis()["x"] == {"axis_type": "value"}

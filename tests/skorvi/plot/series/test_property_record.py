"""Property: the record of chart-level components a series proposes."""
import inspect

from lorimet.skorvi.plot.series.property import Property

FIELDS = ["title", "grid", "legend", "yAxis", "xAxis", "color_scale", "toolbox", "tooltip",
          "brush", "dataZoom", "event", "graphic", "radar", "animation", "canvas_size"]


def test_defaults_are_none_and_set_in_order():
    p = Property()
    assert list(vars(p)) == FIELDS
    assert all(v is None for v in vars(p).values())
    assert str(inspect.signature(Property)) == "(" + ", ".join(f"{f}=None" for f in FIELDS) + ")"


def test_positional_order_and_identity():
    grid = {"show": False}
    p = Property(None, grid)
    assert p.grid is grid and p.title is None
    values = [object() for _ in FIELDS]
    q = Property(*values)
    assert [getattr(q, f) for f in FIELDS] == values


def test_values_kept_uncopied():
    tip = {"trigger": "item"}
    p = Property(tooltip=tip)
    tip["type"] = "cross"
    assert p.tooltip is tip and p.tooltip == {"trigger": "item", "type": "cross"}
    # anything goes: the record does not look into its values
    assert Property(canvas_size=(3, 4)).canvas_size == (3, 4)

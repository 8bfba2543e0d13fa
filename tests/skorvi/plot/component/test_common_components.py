"""Text style, grids and the chart event."""
import pytest

from lorimet.skorvi.plot.component import Event, Grid, Grid3D, TextStyle


@pytest.mark.parametrize(
    "cls, kwargs, refused",
    [
        (Grid, dict(show=True, left="5%", top=None, containLabel=True, backgroundColor="#fff"), "viewControl"),
        (Grid3D, dict(show=True, width="80%", viewControl={"distance": 200}), "containLabel"),
        (TextStyle, dict(fontSize=12, color=None), "fontsize"),
    ],
)
def test_built_by_keyword(cls, kwargs, refused):
    obj = cls(**kwargs)
    assert obj.get_params() == {k: v for k, v in kwargs.items() if v is not None}
    assert set(kwargs) <= set(vars(obj))
    with pytest.raises(TypeError):
        cls(**{refused: 1})


def test_event_maps_type():
    assert Event().get_params() == {"changed_name_key": {"type_": "type"}}
    ev = Event(type_="click", plot_type="bar", link_id="l1", event_id="e1", task="classification")
    assert ev.get_params() == {"type": "click", "plot_type": "bar", "link_id": "l1", "event_id": "e1",
                               "task": "classification", "changed_name_key": {"type_": "type"}}
    setattr(ev, ev.changed_name_key["type_"], "brush")
    assert ev.get_params()["type"] == "brush"

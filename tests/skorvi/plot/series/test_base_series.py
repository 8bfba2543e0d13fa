"""The common series base: keeps the common options and yields the series entry."""
import copy
import pickle

import pytest

from lorimet.skorvi.plot.series.base import SeriesBase

COMMON = [
    "type_", "id_", "name_", "colorBy", "xAxisIndex", "yAxisIndex", "polarIndex", "blur",
    "legendHoverLink", "stack", "stackStrategy", "cursor", "clip", "label", "labelLine",
    "labelLayout", "itemStyle", "lineStyle", "areaStyle", "emphasis", "select", "selectedMode",
    "sampling", "dimensions", "encode", "seriesLayoutBy", "datasetIndex", "dataGroupId", "data",
    "markPoint", "markArea", "markLine", "z", "zlevel", "silent", "animation",
    "animationThreshold", "animationDelay", "animationDuration", "animationEasing",
    "animationDelayUpdate", "animationDurationUpdate", "animationEasingUpdate",
    "universalTransition", "tooltip", "color",
]


def test_accepts_every_common_keyword_and_stores_it_unchanged():
    values = {k: object() for k in COMMON}
    s = SeriesBase(**values)
    for k in COMMON:
        assert getattr(s, k) is values[k]
    assert list(vars(s)) == COMMON


def test_defaults_give_the_entry_of_a_plain_series():
    assert SeriesBase().get_params() == {
        "colorBy": "series", "legendHoverLink": True, "stackStrategy": "samesign",
        "cursor": "pointer", "clip": True, "seriesLayoutBy": "column", "z": 2,
        "animation": True, "animationThreshold": 2000, "animationDuration": 1000,
        "animationEasing": "cubicOut", "animationDurationUpdate": 300,
        "animationEasingUpdate": "cubicOut",
    }


def test_entry_renames_reserved_words_keeps_order_and_values():
    data = [[1, 2]]
    s = SeriesBase(type_="bar", id_="i", name_="n", data=data)
    s.barGap = "30%"
    p = s.get_params()
    assert list(p)[:3] == ["type", "id", "name"]
    assert p["type"] == "bar" and p["id"] == "i" and p["name"] == "n"
    assert p["data"] is data
    assert list(p)[-1] == "barGap"
    assert p is not s.get_params()


@pytest.mark.parametrize("attr", ["x_value", "data_value", "hist", "xlim", "sorted_axis", "row_names",
                                  "tooltip_trigger", "ignore_axis", "map_range", "_private"])
def test_system_settings_stay_out_of_the_entry(attr):
    s = SeriesBase(type_="x")
    setattr(s, attr, [1, 2])
    assert attr not in s.get_params()


def test_none_options_are_left_out_and_later_changes_show():
    s = SeriesBase(type_="line", silent=None, z=None)
    assert "silent" not in s.get_params() and "z" not in s.get_params()
    s.silent = True
    s.color = "#fff"
    p = s.get_params()
    assert p["silent"] is True and p["color"] == "#fff"


def test_name_is_the_series_name():
    s = SeriesBase(name_="a")
    assert s.name == "a"
    s.name = "b"
    assert s.name_ == "b" and s.get_params()["name"] == "b"


def test_copies_and_pickles():
    s = SeriesBase(type_="bar", data=[[1, 2]])
    for other in (copy.deepcopy(s), pickle.loads(pickle.dumps(s))):
        assert other.get_params() == s.get_params()


def test_unknown_keyword_is_refused():
    with pytest.raises(TypeError, match="unexpected keyword argument 'coordinateSystem'"):
        SeriesBase(coordinateSystem="cartesian2d")


def test_package_exports_every_series_kind():
    import lorimet.skorvi.plot.series as pkg

    kinds = [getattr(pkg, n) for n in pkg.__all__ if n not in ("SeriesBase", "Property")]
    assert len(kinds) == 14
    assert all(issubclass(k, SeriesBase) and k.__bases__ == (SeriesBase,) for k in kinds)
    assert all(callable(k().get_axis) and isinstance(k().get_params(), dict) for k in kinds)

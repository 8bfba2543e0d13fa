"""ParallelTrace: the parallel-coordinates series."""
from lorimet.skorvi.plot.series.parallel_trace import ParallelTrace

BASE_KEYWORDS = ["type_", "id_", "name_", "colorBy", "lineStyle", "emphasis", "data", "z", "zlevel",
                 "silent", "animation", "animationThreshold", "animationDelay", "animationDuration",
                 "animationEasing", "animationDelayUpdate", "animationDurationUpdate",
                 "animationEasingUpdate"]
OWN = ["parallelIndex", "smooth", "coordinateSystem", "inactiveOpacity", "activeOpacity", "realtime",
       "progressive", "progressiveThreshold", "progressiveChunkMode"]
PARAMS = ["type_", "id_", "name_", "colorBy", "coordinateSystem", "parallelIndex", "lineStyle",
          "emphasis", "inactiveOpacity", "activeOpacity", "realtime", "smooth", "progressive",
          "progressiveThreshold", "progressiveChunkMode", "data", "zlevel", "z", "silent",
          "animation", "animationThreshold", "animationDuration", "animationEasing",
          "animationDelay", "animationDurationUpdate", "animationEasingUpdate",
          "animationDelayUpdate"]


def test_default_entry():
    entry = ParallelTrace().get_params()
    expected = {
        "type": "parallel", "coordinateSystem": "parallel", "colorBy": "series",
        "inactiveOpacity": 0.05, "activeOpacity": 1, "realtime": True, "progressive": 500,
        "progressiveThreshold": 3000, "progressiveChunkMode": "sequential", "z": 2,
        "animation": True, "animationThreshold": 2000, "animationDuration": 1000,
        "animationEasing": "linear", "animationDurationUpdate": 300,
        "animationEasingUpdate": "cubicOut",
    }
    assert {k: entry[k] for k in expected} == expected
    assert not any(k in entry for k in ("id", "name", "parallelIndex", "smooth", "data", "zlevel",
                                        "lineStyle", "emphasis", "silent", "animationDelay"))
    assert not hasattr(ParallelTrace, "get_property")


def test_base_keywords_then_own_attributes(base_calls):
    s = ParallelTrace(*[f"v{i}" for i in range(27)])
    assert base_calls == [((), [(k, f"v{PARAMS.index(k)}") for k in BASE_KEYWORDS])]
    assert list(vars(s))[-len(OWN):] == OWN
    assert {k: getattr(s, k) for k in OWN} == {k: f"v{PARAMS.index(k)}" for k in OWN}


def test_three_positionals_and_data_unchanged():
    lines = [{"name": "run 2", "value": [0.1, 3]}, {"name": "run 1", "value": [0.2, 5]}]
    s = ParallelTrace("parallel", "p1", "search", data=lines)
    entry = s.get_params()
    assert (entry["type"], entry["id"], entry["name"]) == ("parallel", "p1", "search")
    assert entry["data"] is lines and [d["name"] for d in entry["data"]] == ["run 2", "run 1"]


def test_axis_proposes_nothing_with_new_dicts():
    s = ParallelTrace(data=[{"value": [1, 2]}])
    a, b = s.get_axis(), s.get_axis()
    assert a == b == {"x": {}, "y": {}} and list(a) == ["x", "y"]
    a["x"]["show"] = False
    assert b == {"x": {}, "y": {}} and s.get_axis()["x"] == {}

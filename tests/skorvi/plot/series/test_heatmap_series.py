"""Heatmap series: its entry, its named or numbered category axes and the colour scale it proposes."""
import numpy as np
import pytest

from lorimet.skorvi.plot.series.heatmap_trace import HeatmapTrace

X0 = {"axis_type": "category", "splitArea_show": False}
Y0 = {"axis_type": "category", "splitArea_show": False, "inverse": True}


@pytest.fixture
def rounding(monkeypatch):
    """auto_round passes the evenly spaced values through, so the labels are the plain linspace."""
    import lorimet.skorvi.plot.utils as utils

    monkeypatch.setattr(utils, "auto_round", lambda values, n: np.asarray(values))


def cells(xs, ys=(0,)):
    return [[x, y, 1.0] for x in xs for y in ys]


def test_defaults_and_entry():
    s = HeatmapTrace(name_="heatmap", data=[[0, 0, 1]], colsize=1, label={"show": True}, row_names=["a"],
                     col_names=["b"], extent=(0, 1, 0, 1), map_range=(0, 1), hierarchical_sorted_idx=[0])
    p = s.get_params()
    assert p["type"] == "heatmap" and p["name"] == "heatmap" and p["label"] == {"show": True}
    assert (p["pointSize"], p["blurSize"], p["maxOpacity"], p["progressive"], p["progressiveThreshold"]) == (20, 10, 1, 400, 3000)
    assert not {"colsize", "extent", "map_range", "hierarchical_sorted_idx", "row_names", "col_names",
                "color_scale_type", "color"} & set(p)
    assert list(vars(s))[-16:] == [
        "geoIndex", "coordinateSystem", "calendarIndex", "pointSize", "blurSize", "minOpacity", "maxOpacity",
        "progressive", "progressiveThreshold", "colsize", "extent", "color_scale_type", "map_range",
        "hierarchical_sorted_idx", "row_names", "col_names"]
    with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
        HeatmapTrace(color="red")


def test_density_map_can_silence_it():
    s = HeatmapTrace()
    s.silent, s.animation = True, False
    p = s.get_params()
    assert p["silent"] is True and p["animation"] is False


@pytest.mark.parametrize(
    "kw, x, y",
    [
        ({}, X0, Y0),
        (dict(row_names=["a", "b", "c"], col_names=["u", "v", "w"], hierarchical_sorted_idx=[2, 0, 1]),
         dict(X0, data=["c", "a", "b"]), dict(Y0, data=["w", "u", "v"])),
        (dict(row_names=["a", "b"]), dict(X0, data=["a", "b"]), Y0),
        (dict(col_names=["a", "b"], hierarchical_sorted_idx=[1, 0]), X0, dict(Y0, data=["b", "a"])),
    ],
)
def test_named_axes(kw, x, y):
    axis = HeatmapTrace(**kw).get_axis()
    assert axis == {"x": x, "y": y}
    assert [list(v) for v in axis.values()] == [list(x), list(y)]


def test_names_without_order_are_the_very_list():
    names = ["a", "b"]
    assert HeatmapTrace(row_names=names).get_axis()["x"]["data"] is names


@pytest.mark.parametrize(
    "xs, interval, n_labels",
    [(range(5), None, 5), (range(6), 1, 6), (range(8), 2, 8), (range(12), 3, 12), (range(100), 25, 100), ((0, 9), None, 10)],
)
def test_numbered_axes(rounding, xs, interval, n_labels):
    axis = HeatmapTrace(data=cells(xs, range(7)), extent=(0, 1, 10, 20)).get_axis()
    x, y = axis["x"], axis["y"]
    want_x = ["axis_type", "splitArea_show"] + (["axisLabel_interval"] if interval else []) + ["data"]
    assert list(x) == want_x and x.get("axisLabel_interval") == interval
    assert x["data"] == pytest.approx(np.linspace(0, 1, n_labels).tolist())
    assert list(y) == ["axis_type", "splitArea_show", "axisLabel_interval", "inverse", "data"]
    assert y["axisLabel_interval"] == 1 and y["data"] == pytest.approx(np.linspace(10, 20, 7).tolist())


def test_extent_labels_are_rounded_by_auto_round(monkeypatch):
    import lorimet.skorvi.plot.utils as utils

    seen = []
    monkeypatch.setattr(utils, "auto_round", lambda values, n: seen.append((values.tolist(), n)) or np.array(["r"] * len(values)))
    axis = HeatmapTrace(data=cells(range(5)), extent=(0, 1, 0, 2), row_names=["ignored"]).get_axis()
    assert seen == [([0, 0.25, 0.5, 0.75, 1], 4), ([0.0], 4)]
    assert axis["x"]["data"] == ["r"] * 5


@pytest.mark.parametrize(
    "data",
    [
        np.array(cells(range(7), range(3)), dtype=np.float32),
        np.array(cells(range(7), range(3)), dtype=np.int32),
        np.array(cells([3.5, 0, 0.0, -0.0, 6.9, 2, 1])),
        np.array(cells([40, 1, 5, 6, 7, 7]), dtype=np.uint64),
        np.array(cells(range(9), range(6)))[::2, :],
        cells(range(6)),
    ],
)
def test_native_scan_agrees_with_numpy(monkeypatch, data):
    import lorimet.skorvi.plot.utils as utils

    seen = []
    monkeypatch.setattr(utils, "auto_round", lambda values, n: seen.append(len(values)) or np.asarray(values))
    axis = HeatmapTrace(data=data, extent=(0, 1, 0, 1)).get_axis()
    a = np.array(data)
    for key, c in (("x", 0), ("y", 1)):
        n_distinct = len(np.unique(a[:, c]))
        assert axis[key].get("axisLabel_interval") == (int(n_distinct / 4) if n_distinct > 5 else None)
    assert seen == [int(a[:, 0].max() + 1), int(a[:, 1].max() + 1)]


def test_nan_position_fails_like_numpy():
    with pytest.raises(ValueError):
        HeatmapTrace(data=np.array([[0.0, 0, 1], [np.nan, 1, 2]]), extent=(0, 1, 0, 1)).get_axis()


@pytest.mark.parametrize(
    "kw, error",
    [
        (dict(data=None, extent=(0, 1, 0, 1)), IndexError),
        (dict(data=[[0, 0, 1]], extent=(0, 1)), IndexError),
        (dict(row_names=["a"], hierarchical_sorted_idx=[3]), IndexError),
    ],
)
def test_failures(kw, error):
    with pytest.raises(error):
        HeatmapTrace(**kw).get_axis()


@pytest.mark.parametrize("scale_type", ["continuous", "piecewise"])
def test_property_is_a_colour_scale(monkeypatch, scale_type):
    import lorimet.skorvi.plot.config as config
    import lorimet.skorvi.plot.utils as utils

    palette = ["#000", "#fff"]
    monkeypatch.setattr(config, "DEFAULT_SQUENCIAL_PALETTE", palette)
    monkeypatch.setattr(utils, "auto_round_num", lambda values: values.shape)
    kw = {} if scale_type == "continuous" else dict(color_scale_type=scale_type)
    prop = HeatmapTrace(data=[[0, 0, 1.5], [1, 0, 2.5]], map_range=(0, 1, 99), **kw).get_property()
    scale = prop.color_scale
    assert scale == {"type": scale_type, "map_min": 0, "map_max": 1, "calculable": True, "orient": "vertical",
                     "top": "10%", "left": "auto", "precision": (2, 3), "color": palette}
    assert list(scale)[0] == "type" and list(scale)[-1] == "color"
    assert scale["color"] is palette and prop.tooltip is None


def test_property_needs_a_map_range():
    with pytest.raises(TypeError, match="not subscriptable"):
        HeatmapTrace(data=[[0, 0, 1]]).get_property()

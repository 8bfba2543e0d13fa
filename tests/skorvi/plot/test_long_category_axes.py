"""Long category axes stay readable: every label is shown (so each names the bar beside it) and, beyond the
categories that fit at 20 px each, a zoom window shows those a reader meets first with a slider for the rest.
The default canvas is 600 x 600 px with grid margins of 15% (top), 12% (bottom) and 10% (left, right): a
y axis has 438 px, room for 21 categories."""
import numpy as np
import pytest

import lorimet.skorvi as sk
from lorimet.factsheet.interpret.fanova.overall_ei import GlobalEffectImportance
from lorimet.factsheet.interpret.fanova.sample_ei import LocalEffectImportance

Y_FITS = int(600 * (1 - 0.15 - 0.12) / 20)


def bar_categories(option, key):
    """Category of every bar, in drawing order, as the series data name them."""
    at = 1 if key == "yAxis" else 0
    return [d["value"][at] if isinstance(d, dict) else d[at] for s in option["series"] if s["type"] == "bar" for d in s["data"]]


def zoom_of(option):
    zooms = option.get("dataZoom") or []
    return {z["type"]: z for z in zooms}


@pytest.mark.parametrize("n", [5, Y_FITS, Y_FITS + 1, 149])
def test_horizontal_bars_show_every_label_and_zoom_to_the_top(n):
    names = np.array([f"feature {i}" for i in range(n)])
    option = sk.bar_chart(x=names, y=np.arange(1.0, n + 1), orient="horizontal").render()
    axis = option["yAxis"][0]
    assert axis["axisLabel"]["interval"] == 0
    assert axis["data"] == bar_categories(option, "yAxis") == list(names)  # a label per bar, in bar order
    zoom = zoom_of(option)
    if n <= Y_FITS:
        assert zoom == {}
        return
    # The window holds the top Y_FITS bars (the last categories, the largest of ascending heights).
    for z in zoom.values():
        assert z["yAxisIndex"] == [0] and (z["startValue"], z["endValue"]) == (n - Y_FITS, n - 1)
        assert "end" not in z and z["zoomLock"] is True
    assert zoom["slider"]["orient"] == "vertical"


@pytest.mark.parametrize("names, fits", [
    ([f"s{i}" for i in range(40)], int(480 / (7 * 3 + 8))),                  # short labels side by side
    ([f"feature_{i}" for i in range(60)], int(480 / (16 / np.sin(np.pi / 6)))),  # long ones, turned 30 degrees by the page
])
def test_vertical_bars_zoom_to_the_left(names, fits):
    option = sk.bar_chart(x=np.array(names), y=np.ones(len(names)), orient="vertical").render()
    assert option["xAxis"][0]["axisLabel"]["interval"] == 0
    assert option["xAxis"][0]["data"] == bar_categories(option, "xAxis")
    for z in zoom_of(option).values():
        assert z["xAxisIndex"] == [0] and (z["startValue"], z["endValue"]) == (0, fits - 1)


def test_numeric_bars_keep_no_zoom_and_a_callers_zoom_replaces_it():
    option = sk.bar_chart(x=np.arange(100.0), y=np.ones(100)).render()
    assert not option.get("dataZoom")
    fig = sk.bar_chart(x=np.array([f"c{i}" for i in range(100)]), y=np.ones(100), orient="horizontal")
    before = fig.dataZoom
    fig.set_zoom_control(vertical_slider=True)
    assert fig.dataZoom is not before
    assert [z["type"] for z in fig.render()["dataZoom"]] == ["inside", "slider", "inside", "slider"]


def test_stem_bars_zoom_both_axes_and_show_no_null():
    n = 60
    values = np.arange(n, dtype=float)
    values[::3] = np.nan
    option = sk.stem_bars(x=np.array([f"e{i}" for i in range(n)]), y=np.linspace(-1, 1, n), value=values).render()
    names, vals = option["yAxis"]
    assert names["data"] == bar_categories(option, "yAxis")[:n] == bar_categories(option, "yAxis")[n:]
    assert vals["data"][:4] == ["", 1.0, 2.0, ""] and None not in vals["data"]
    for z in zoom_of(option).values():
        assert z["yAxisIndex"] == [0, 1] and (z["startValue"], z["endValue"]) == (n - Y_FITS, n - 1)


def test_effect_importance_charts_open_on_the_largest_effects():
    rng = np.random.default_rng(0)
    n = 149
    names = [f"f{i}" for i in range(n)]
    imp = rng.exponential(size=n)
    option = GlobalEffectImportance._visualize_ei(names, imp)
    shown = option["yAxis"][0]["data"][-Y_FITS:]
    assert set(shown) == {names[i] for i in np.argsort(imp)[-Y_FITS:]}
    assert option["yAxis"][0]["data"][-1] == names[int(np.argmax(imp))]  # the top bar, named beside it
    assert zoom_of(option)["slider"]["startValue"] == n - Y_FITS
    scores = rng.normal(size=n)
    values = np.where(np.arange(n) % 2 == 0, rng.normal(size=n), np.nan)  # interactions have no single value
    option = LocalEffectImportance._visualize_sample_ei(names=names, values=values, scores=scores, target=np.array([1.0]),
                                                        prediction=np.array([0.5]))
    order = np.argsort(np.abs(scores))
    assert option["yAxis"][0]["data"] == [names[i] for i in order]
    assert all(v == "" for v, i in zip(option["yAxis"][1]["data"], order) if np.isnan(values[i]))
    assert zoom_of(option)["slider"]["yAxisIndex"] == [0, 1]


@pytest.mark.parametrize("orient, key", [("horizontal", "yAxis"), ("vertical", "xAxis")])
def test_box_charts_of_many_categories_zoom_too(orient, key):
    x = np.repeat([f"c{i:02d}" for i in range(40)], 5)
    option = sk.box_chart(x, np.random.default_rng(0).normal(size=200), orient=orient).render()
    axis = option[key][0]
    assert axis["type"] == "category" and axis["axisLabel"]["interval"] == 0 and len(axis["data"]) == 40
    fits = Y_FITS if key == "yAxis" else int(480 / (7 * 3 + 8))  # three-character labels side by side
    window = (40 - fits, 39) if key == "yAxis" else (0, fits - 1)
    for z in zoom_of(option).values():
        assert z[key + "Index"] == [0] and (z["startValue"], z["endValue"]) == window

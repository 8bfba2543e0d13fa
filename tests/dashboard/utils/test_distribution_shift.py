"""The linked shift display: PSI per model input against a numpy reference, the clickable bar chart and its
event resource, the density charts with their sizes, and what a click keeps as "selected"."""
import numpy as np
import pandas as pd
import pytest

from lorimet.dashboard.utils.distribution_shift import DistributionShift
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.skorvi.render.local_server.utils import get_resource


class Suite:
    def __init__(self, ds):
        self.ds = ds

    def get_dataset(self):
        return self.ds


@pytest.fixture(scope="module")
def ds():
    rng = np.random.default_rng(5)
    n = 600
    frame = pd.DataFrame({
        "a": rng.normal(size=n),
        "b": rng.uniform(0, 10, size=n),
        "c": rng.integers(0, 4, size=n).astype(float),
        "y": rng.normal(size=n),
    })
    frame.loc[:59, "b"] += 6.0  # the first 60 rows drift in b
    d = TabularDataSet(name="shift")
    d.load_dataframe(frame)
    d.set_target("y")
    return d


def numpy_psi(x, y, bins=10):
    """PSI on the pooled sorted codes, equal-width buckets of the first sample, end buckets open, shares floored at 1e-4."""
    _, inv = np.unique(np.concatenate([x, y]), return_inverse=True)
    ex, ac = inv[: len(x)], inv[len(x):]
    lo, hi = ex.min(), ex.max()
    edges = np.arange(bins + 1) / bins * 100 / (100 / (hi - lo)) + lo
    e = np.histogram(np.clip(ex, edges[0], edges[-1]), edges)[0] / len(ex)
    a = np.histogram(np.clip(ac, edges[0], edges[-1]), edges)[0] / len(ac)
    e, a = np.where(e == 0, 1e-4, e), np.where(a == 0, 1e-4, a)
    return float(np.sum((e - a) * np.log(e / a)))


def info(first, second, **names):
    return {"dataset1": "main", "dataset2": "main", "sample_idx1": list(first), "sample_idx2": list(second), **names}


@pytest.mark.parametrize("first, second", [(range(60), range(60, 600)), (range(0, 600, 2), range(1, 600, 2)), (range(300), range(300, 600))])
def test_psi_of_every_model_input_is_numpys(ds, first, second):
    s = DistributionShift(Suite(ds))
    d = s.distribution_shift(info(first, second), distance_metric="PSI", link_id="L1")
    X = ds.data[["a", "b", "c"]].to_numpy()
    want = {f: numpy_psi(X[list(first), j], X[list(second), j]) for j, f in enumerate(["a", "b", "c"])}
    assert sorted(d.value["features"]) == ["a", "b", "c"]  # the target is no model input
    assert d.value["features"] == sorted(want, key=lambda f: -want[f])
    for f, v in want.items():
        assert d.value["distance"][f] == pytest.approx(v, rel=1e-12, abs=1e-15)


def test_drifted_feature_leads_and_bars_put_it_on_top(ds):
    s = DistributionShift(Suite(ds))
    d = s.distribution_shift(info(range(60), range(60, 600), name1="Worst", name2="Remaining"), link_id="L1", canvas_size=(300, 250))
    assert d.value["features"][0] == "b"
    o = d.options
    assert o["canvas_size"] == {"height": 250, "width": 300}
    assert "Worst vs Remaining" in o["title"]["text"]
    # horizontal bars: the last category is drawn on top
    cats = o["yAxis"][0]["data"] if isinstance(o["yAxis"], list) else o["yAxis"]["data"]
    assert cats[-1] == "b"
    assert isinstance(o["style"], dict)


def test_click_keeps_the_feature_and_answers_its_densities(ds):
    s = DistributionShift(Suite(ds))
    d = s.distribution_shift(info(range(60), range(60, 600)), link_id="slot-7",
                             additional_info={"canvas_size": (320, 240), "link_id": "slot-7"})
    ev = d.options["event"]
    assert ev["link_id"] == "slot-7" and ev["event_id"].startswith("distribution_shift_")
    for f in ["a", "b", "c"]:
        chart = s.options_all["density"][f]
        assert chart["canvas_size"] == {"height": 240, "width": 320} and chart["link_id"] == "slot-7"
    res = get_resource(ev["event_id"])
    assert res["link_id"] == "slot-7"
    html = res["func"]({"name": "c", "dataIndex": 0, "seriesName": "x"}, res)
    assert res["selected"] == "c" and "<div" in html


@pytest.mark.parametrize("js_input, selected", [
    ({"name": "a"}, "a"),
    ({"name": "", "dataIndex": 2}, "c"),       # no name: the bar's position among the features, largest first
    ("b", "b"),
    ({"name": "y"}, None),                      # the target has no bar
    ({"dataIndex": 9}, None),
    ({"dataIndex": True}, None),
    ([1, 2], None),
])
def test_what_a_click_leaves_selected(ds, js_input, selected):
    s = DistributionShift(Suite(ds))
    d = s.distribution_shift(info(range(300), range(300, 600)), link_id="L")
    res = get_resource(d.options["event"]["event_id"])
    res["selected"] = js_input  # the server stores the page's input before the host function runs
    out = res["func"](js_input, res)
    if selected is None:
        assert "selected" not in res and out == ""
    else:
        want = selected if isinstance(js_input, str) or js_input.get("name") else d.value["features"][2]
        assert res["selected"] == want


def test_each_run_has_its_own_event(ds):
    s = DistributionShift(Suite(ds))
    first = s.distribution_shift(info(range(60), range(60, 600)), link_id="L").options["event"]["event_id"]
    second = s.distribution_shift(info(range(300), range(300, 600)), link_id="L").options["event"]["event_id"]
    assert first != second and get_resource(first) is not None and get_resource(second) is not None


@pytest.mark.parametrize("kw, error, message", [
    ({"data_info": [1, 2]}, TypeError, "data_info"),
    ({"data_info": {"dataset1": "main", "dataset2": "main", "sample_idx1": [0]}}, ValueError, 'data_info has no "sample_idx2"'),
    ({"data_info": info([0, 1], [2, 3]), "canvas_size": (1, 2, 3)}, ValueError, "canvas_size must be a"),
    ({"data_info": info([0, 1], [2, 3]), "additional_info": {"canvas_size": 5}}, ValueError, "additional_info"),
    ({"data_info": info([0, 1], [2, 3]), "additional_info": "x"}, TypeError, "additional_info"),
    ({"data_info": info([0, 1], [])}, ValueError, "at least one row"),
])
def test_refusals(ds, kw, error, message):
    with pytest.raises(error, match=message):
        DistributionShift(Suite(ds)).distribution_shift(**kw)


def test_density_titles_name_their_feature(ds):
    s = DistributionShift(Suite(ds))
    s.distribution_shift(info(range(60), range(60, 600)), link_id="L")
    for f, chart in s.options_all["density"].items():
        assert chart["title"]["text"].startswith(f + ": ")


BUILTIN = {"CycleRentals": 12, "HomeValues": 8, "LoanSynth": 14, "CardDefault": 23}   # model inputs


@pytest.fixture(scope="module")
def builtin():
    from lorimet.data.utils.loading import load_builtin_data
    made = {}

    def get(name):
        if name not in made:
            d = TabularDataSet(name=name)
            d.load_dataframe(load_builtin_data(name))
            made[name] = d
        return made[name]

    return get


@pytest.mark.parametrize("name", BUILTIN)
def test_bars_at_the_panel_size_give_each_label_its_row(builtin, name):
    # The model test panel draws the bars at 510 x 220 px: 8 rows of 20 px between the grid's margins (15 %
    # and 12 %), the largest distances on top, the others behind a slider (CardDefault's 23 had a window of 21).
    d = builtin(name)
    n = len(d.all_feature_names) - 1
    assert n == BUILTIN[name]
    cut = len(d.data) // 10
    o = DistributionShift(Suite(d)).distribution_shift(info(range(cut), range(cut, len(d.data))), link_id="L",
                                                       canvas_size=(510, 220)).options
    rows = int(220 * (1 - 0.15 - 0.12) // 20)
    windows = [(z["type"], z["startValue"], z["endValue"]) for z in o.get("dataZoom") or [] if "yAxisIndex" in z]
    if n <= rows:
        assert windows == []
    else:
        assert windows == [("slider", n - rows, n - 1), ("inside", n - rows, n - 1)]
        assert [z for z in o["dataZoom"] if z["type"] == "slider"][0]["orient"] == "vertical"
    assert o["yAxis"][0]["axisLabel"]["interval"] == 0 and len(o["yAxis"][0]["data"]) == n

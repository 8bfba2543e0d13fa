"""The 3-D scatter panel: its page from the launcher on the demo data, the default settings, sample sizes from the
proportion of the whole data set's rows (capped by the split, none drawn when the sample is empty), colour scales,
redraws on settings and split changes, failing draws shown in the tab, registration, data-set changes and one-column
data sets."""
import numpy as np
import pandas as pd
import pytest

from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.scatter_panel import ScatterPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.skorvi.plot.utils import get_itemheight

TAB = "explore3d"


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("scatter") / "mlflow"))
    yield
    mp.undo()


def small_experiment(name, frame, split=None):
    ds = TabularDataSet(name=name)
    ds.load_dataframe(frame)
    if split:
        ds.set_random_split(test_ratio=split)
    e = Experiment(name)
    e.data_load(ds, register_name=name)
    return e


@pytest.fixture(scope="module")
def thousand(store):
    rng = np.random.default_rng(0)
    return small_experiment("scatter-1000", pd.DataFrame({
        "a": rng.normal(size=1000), "b": rng.normal(size=1000), "c": rng.choice(["u", "v", "w"], 1000),
        "d": rng.normal(size=1000)}), split=0.4)


def shown(exp):
    p = ScatterPanel(experiment=exp, data_select_disable=False)
    p.show_panel()
    return p


def pick(p, key, value):
    w = p.setting_widgets[TAB][key]
    w.v_model = value
    w.fire_event("change", value)


def points(options):
    return [tuple(d[:3]) if isinstance(d, (list, tuple)) else tuple(d["value"][:3])
            for s in options["series"] for d in s["data"]]


def latest(p):
    return p.switch_dict[TAB]["latest_result"]


def test_launcher_page_on_the_demo_data(store, areas):
    e = Experiment("scatter-demo")
    e.data_load("Demo-CardDefault")
    page = e.explore_3d()
    nav = page.children[0]
    assert nav.children[0].children[0].children == ["Explore 3D Scatter"]
    assert all(type(c).__name__ != "Tabs" for c in nav.children)          # one tab, no tab bar
    register, switch = nav.children[-1].children[0].children[0].children
    assert register.v_slots[0]["children"].children == ["Register"] and type(switch).__name__ == "RadioGroup"
    settings = [c.children[0] for c in nav.children[-2].children]
    names = e.ds.all_feature_names
    numerical = [n for n, t in zip(names, e.ds.all_feature_types) if t == "numerical"]
    assert [(s.label, s.v_model) for s in settings] == [
        ("Coordinate-X", numerical[0]), ("Coordinate-Y", numerical[1]), ("Coordinate-Z", numerical[-1]), ("Color", "None"),
        ("Sampling Method", "Random"), ("Sampling Proportion", "0.01")]
    assert settings[3].items == ["None"] + names
    # 1% of 30000 rows, drawn once when the page is built.
    assert len(areas.charts) == 1 and len(points(areas.charts[0])) == 300
    assert areas.charts[0]["canvas_size"]["height"] > 0 and areas.charts[0]["style"]["overflow"] == "hidden"


@pytest.mark.parametrize("demo", ["Demo-CycleRent", "Demo-HomeValue", "Demo-LoanSynth", "Demo-CardDefault"])
def test_defaults_draw_on_every_demo_data_set(store, areas, demo):
    e = Experiment("scatter-" + demo.lower())
    e.data_load(demo)
    p = shown(e)
    assert areas.alerts(p.explore3d_out) == []
    assert len(areas.charts) == 1 and points(areas.charts[0])
    names, types = e.ds.all_feature_names, e.ds.all_feature_types
    axes = [p.param_dict[TAB][k]["output"] for k in ("feature_x", "feature_y", "feature_z")]
    assert [types[names.index(a)] for a in axes] == ["numerical"] * 3
    assert [areas.charts[0][k][0]["type"] for k in ("xAxis3D", "yAxis3D", "zAxis3D")] == ["value"] * 3
    # The chart takes the content area's whole height (1040 x 440 on the default page), not half of it.
    assert areas.charts[0]["canvas_size"] == {"width": p.flex_width(), "height": p.flex_height(rows=1)} == {"width": 1040, "height": 440}


@pytest.mark.parametrize("features, expected", [
    (["c", "e", "f", "g", "h"], ["e", "f", "h"]),       # three or more numerical: first, second and last of them
    (["c", "e", "f", "g"], ["e", "f", "g"]),
    (["c", "e", "k"], ["e", "c", "k"]),                 # fewer: the numerical ones, then the others
    (["c", "k", "e", "f"], ["e", "f", "k"]),
    (["c", "k"], ["c", "k", "k"]),                      # no numerical one: first, second and last, as before
])
def test_default_coordinates_prefer_numerical_features(store, areas, features, expected):
    rng = np.random.default_rng(1)
    cols = {"c": rng.choice(["u", "v"], 300), "k": rng.choice(["p", "q", "r"], 300), "e": rng.normal(size=300),
            "f": rng.normal(size=300), "g": rng.normal(size=300), "h": rng.normal(size=300)}
    e = small_experiment("scatter-types-" + "".join(features), pd.DataFrame({f: cols[f] for f in features}))
    p = shown(e)
    assert [p.param_dict[TAB][k]["output"] for k in ("feature_x", "feature_y", "feature_z")] == expected
    assert areas.charts and not areas.alerts(p.explore3d_out)


def test_categorical_axis_picked_is_drawn_by_category(store, areas):
    e = Experiment("scatter-loan-categories")
    e.data_load("Demo-LoanSynth")
    p = shown(e)
    pick(p, "feature_x", "Gender")
    pick(p, "feature_z", "LoanTerm")
    assert areas.alerts(p.explore3d_out) == []
    o = areas.charts[-1]
    assert o["xAxis3D"][0]["type"] == "category" and set(o["xAxis3D"][0]["data"]) <= {"Female", "Male", "Other"}
    assert o["zAxis3D"][0]["type"] == "category" and o["zAxis3D"][0]["data"] == ["36", "60"]
    assert {pt[0] for pt in points(o)} <= set(o["xAxis3D"][0]["data"])


@pytest.mark.parametrize("method, proportion, split, drawn", [
    ("Random", "0.5", "train", 500),       # 0.5 of the 1000 rows of the data set, from the 600 rows of train
    ("Random", "0.5", "test", 400),        # capped by the split's own rows
    ("Random", "1", "main", 1000),
    ("Random", "0.013", "main", 13),
    ("None", "0.01", "train", 600),        # no sampling: every row of the split
    ("Random", "0", "main", 0),
])
def test_sample_sizes(thousand, areas, method, proportion, split, drawn):
    p = shown(thousand)
    pick(p, "sample_method", method)
    pick(p, "sample_size", proportion)
    p.data_select.v_model = split
    p.data_select.fire_event("change", split)
    frame = pd.DataFrame(thousand.ds.get_data(split), columns=thousand.ds.all_feature_names)
    if drawn == 0:
        assert areas.alerts(p.explore3d_out) and "no rows" in areas.alerts(p.explore3d_out)[0]
        assert ("chart", areas.charts[-1]) not in p.explore3d_out.shown
        return
    options = areas.charts[-1]
    assert p.explore3d_out.shown == [("chart", options)]
    got = points(options)
    assert len(got) == drawn and len(set(got)) == drawn
    rows = set(zip(frame["a"].astype(float), frame["b"].astype(float), frame["d"].astype(float)))
    assert {tuple(float(v) for v in pt) for pt in got} <= rows
    if drawn == len(frame):
        assert sorted(float(pt[0]) for pt in got) == pytest.approx(sorted(frame["a"].astype(float)))   # every row
    p._update_eda()
    assert points(areas.charts[-1]) == got                                 # the same sample again
    assert latest(p).inputs["sample_size"] == (None if method == "None" else drawn if split == "main" else int(1000 * float(proportion)))


def test_small_data_with_the_default_proportion_gives_an_alert(store, areas):
    e = small_experiment("scatter-small", pd.DataFrame({"x": np.arange(50.0), "y": np.arange(50.0) ** 2, "z": -np.arange(50.0)}))
    p = shown(e)
    assert areas.charts == [] and latest(p) is None
    assert "0.01 of 50 rows" in areas.alerts(p.explore3d_out)[0]
    pick(p, "sample_method", "None")                                        # all 50 rows
    assert len(points(areas.charts[-1])) == 50 and latest(p).inputs["sample_size"] is None


@pytest.mark.parametrize("color, scale", [("None", False), ("d", True), ("c", False)])
def test_colour(thousand, areas, color, scale):
    p = shown(thousand)
    pick(p, "feature_color", color)
    options = areas.charts[-1]
    vm = options.get("visualMap")
    assert (vm is not None) == scale
    if scale:                                                               # the bar sized to the chart's own height
        height = options["canvas_size"]["height"]
        assert vm["itemHeight"] == get_itemheight(top=options["grid3D"]["top"], bottom="20%", height=height, with_title=True)
        assert 0.4 * height < vm["itemHeight"] < height and vm["text"] == ["d"]
    if color == "c":
        assert sorted(s["name"] for s in options["series"]) == ["u", "v", "w"]
    feature = "a" if color == "None" else color
    assert p.type_widget.name == feature
    assert p.type_widget.label == f'Type of "{feature}" in the data set, for every panel:'


def test_type_switch_changes_the_feature_in_the_data_set(store, areas):
    rng = np.random.default_rng(2)
    e = small_experiment("scatter-switch", pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300),
                                                         "k": rng.integers(0, 3, 300).astype(float), "d": rng.normal(size=300)}))
    p = shown(e)
    pick(p, "feature_color", "k")
    assert areas.charts[-1]["visualMap"] is None                             # three codes: one series per category
    switch = p.type_widget
    assert (switch.name, switch.v_model, switch.label) == ("k", "categorical", 'Type of "k" in the data set, for every panel:')
    switch.fire_event("change", "numerical")
    assert e.ds.all_feature_types[e.ds.all_feature_names.index("k")] == "numerical"       # what every panel reads
    assert areas.charts[-1]["visualMap"]["text"] == ["k"] and p.type_widget.v_model == "numerical"


def test_failing_draw_shows_its_message_and_keeps_the_result(thousand, areas):
    p = shown(thousand)
    kept = latest(p)
    pick(p, "feature_x", "missing")                                         # caught: the handler returns
    [text] = areas.alerts(p.explore3d_out)
    assert text.startswith("The 3-D scatter could not be drawn") and "missing" in text
    assert latest(p) is kept
    pick(p, "feature_x", "b")
    assert latest(p).inputs["feature_x"] == "b" and areas.alerts(p.explore3d_out) == []


def test_register_through_the_pop_up(thousand, areas):
    p = shown(thousand)
    p.register_button.register_name_field.v_model = "scatter abd"
    p.register_button.register_button.fire_event("click", None)
    stored = thousand.fs.load_registered_test(name="scatter abd")
    assert stored["key"] == "data_explore_3d" and stored["inputs"]["feature_z"] == "d"


def test_data_set_change_resets_coordinates_and_keeps_sampling(thousand, store, areas):
    one = TabularDataSet(name="scatter-one")
    one.load_dataframe(pd.DataFrame({"only": np.arange(400.0)}))
    one.register(name="scatter-one", override=True)
    thousand.link_dataset("scatter-one", md=True)
    try:
        p = shown(thousand)
        pick(p, "sample_size", "0.25")
        pick(p, "feature_x", "d")
        p.data_select.v_model = "test"
        p.data_select.fire_event("change", "test")
        old_api = p.eda_api
        p.dataset_select.v_model = "scatter-one"
        p.dataset_select.fire_event("change", "scatter-one")
        tab = p.param_dict[TAB]
        assert [tab[k]["output"] for k in ("feature_x", "feature_y", "feature_z", "feature_color")] == ["only"] * 3 + [None]
        assert tab["feature_color"]["info"] == ["None", "only"]
        assert tab["sample_size"]["output"] == 0.25 and p.data_select.v_model == "main"
        assert p.eda_api is not old_api
        assert len(points(areas.charts[-1])) == 100                          # 0.25 of 400 rows
        container = p.whole_panel.children[0].children[-1].children[0]
        assert container.children == [p.register_button, p.type_widget]
        p.dataset_select.v_model = "scatter-1000"
        p.dataset_select.fire_event("change", "scatter-1000")
        assert [tab[k]["output"] for k in ("feature_x", "feature_y", "feature_z")] == ["a", "b", "d"]
        assert len(points(areas.charts[-1])) == 250
    finally:
        thousand.unlink_dataset("scatter-one", md=True)


def test_one_column_data_set_opens(store, areas):
    e = small_experiment("scatter-onecol", pd.DataFrame({"v": np.arange(300.0)}))
    p = shown(e)
    assert [p.param_dict[TAB][k]["output"] for k in ("feature_x", "feature_y", "feature_z")] == ["v"] * 3
    assert len(points(areas.charts[-1])) == 3


def test_given_settings_kept_wrong_type_refused_and_no_data(thousand, store, areas):
    own = {TAB: {k: {"default": v, "type": str, "info": [], "label": k, "output": v}
                 for k, v in [("feature_x", "a"), ("feature_y", "a"), ("feature_z", "b"), ("feature_color", None),
                              ("sample_method", None)]}}
    p = ScatterPanel(experiment=thousand, param_dict=own)
    assert p.param_dict is own
    p.show_panel()
    assert len(points(areas.charts[-1])) == 1000
    with pytest.raises(TypeError, match="param_dict"):
        ScatterPanel(experiment=thousand, param_dict="x")
    empty = ScatterPanel(experiment=Experiment("scatter-empty"))
    assert [empty.param_dict[TAB][k]["output"] for k in ("feature_x", "feature_y", "feature_z")] == [""] * 3
    n = len(areas.charts)
    empty.show_panel()
    assert len(areas.charts) == n and "No data is loaded" in areas.alerts(empty.explore3d_out)[0]

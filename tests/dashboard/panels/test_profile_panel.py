"""The data summary panel on the demo data (Demo-CardDefault with a random split) and on small frames: its page
from the launcher, the three tables of each split against pandas, each tab's latest result, a row click's chart,
the plot-type and bin settings, the feature-type switch, split and data-set changes, failing charts and
refreshes shown in their cards, and an experiment without data."""
import math

import numpy as np
import pandas as pd
import pytest

from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.profile_panel import ProfilePanel
from lorimet.data.tabular_dataset import TabularDataSet


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("profile") / "mlflow"))
    yield
    mp.undo()


@pytest.fixture(scope="module")
def exp(store):
    e = Experiment("profile")
    e.data_load("Demo-CardDefault")
    e.ds.set_random_split(test_ratio=0.2, random_state=0)
    return e


def small_experiment(name, frame, types=None):
    ds = TabularDataSet(name=name)
    ds.load_dataframe(frame)
    for col, kind in (types or {}).items():
        ds.set_feature_type(col, kind)
    e = Experiment(name)
    e.data_load(ds, register_name=name)
    return e


class Recorder:
    """The chart step with the keywords of each run kept."""

    def __init__(self, step):
        self.step, self.dataset, self.calls = step, step.dataset, []

    def run(self, feature, **kw):
        self.calls.append((feature, kw))
        return self.step.run(feature, **kw)


def shown(exp):
    p = ProfilePanel(experiment=exp, data_select_disable=False)
    p.show_panel()
    return p


def pick_split(p, split):
    p.data_select.v_model = split
    p.data_select.fire_event("change", split)


def open_tab(p, pos):
    """A tab chosen in the page: the selector's value, then its change event."""
    p.selected_item.v_model = pos
    p.selected_item.fire_event("change", pos)


def latest(p, key):
    return p.switch_dict[key]["latest_result"]


def test_launcher_page_and_settings(exp, areas):
    page = exp.data_summary()
    nav = page.children[0]
    assert nav.children[0].children[0].children == ["Data Summary"]
    assert [t.children[-1] for t in nav.children[2].children] == ["Overall", "Numeric", "Categorical"]
    assert [t.children[0].children[0] for t in nav.children[2].children] == [
        "mdi-grid", "mdi-alpha-n-box-outline", "mdi-alpha-c-box-outline"]
    register, switch = nav.children[-1].children[0].children[0].children
    assert register.v_slots[0]["children"].children == ["Register"] and type(switch).__name__ == "RadioGroup"
    assert page.children[1].children[0].children == []      # no tab is run by the page itself
    p = ProfilePanel(experiment=exp)
    assert list(p.param_dict) == ["numerical", "categorical", "overall"]
    assert {k: s["output"] for k, s in p.param_dict["numerical"].items()} == {"plot_type": "Histogram", "bins": 10}
    own = {"numerical": {"plot_type": {"default": "Density", "type": str, "info": ["Histogram", "Density"], "label": "P"},
                         "bins": {"default": "4", "type": int, "info": {}, "label": "B"}}}
    assert ProfilePanel(experiment=exp, param_dict=own).param_dict is own and "output" not in own["numerical"]["bins"]
    with pytest.raises(TypeError, match="param_dict"):
        ProfilePanel(experiment=exp, param_dict=[])


def split_frame(ds, split):
    frame = pd.DataFrame(ds.get_data(split), columns=ds.all_feature_names)
    for name, kind in zip(ds.all_feature_names, ds.all_feature_types):
        if kind == "numerical":
            frame[name] = frame[name].astype(float)
    return frame


@pytest.mark.parametrize("split", ["main", "train", "test"])
def test_tables_and_latest_results_per_split(exp, areas, split):
    p = shown(exp)
    pick_split(p, split)
    frame = split_frame(exp.ds, split)
    overall = dict(p.overall_table.desserts)
    assert overall["Samples"] == len(frame) and p.overall_table.headers == ["Attribute", "Count"]
    numeric = [n for n, t in zip(exp.ds.all_feature_names, exp.ds.all_feature_types) if t == "numerical"]
    assert [r[0] for r in p.numerical_table.desserts] == numeric
    for row in p.numerical_table.desserts:
        col = frame[row[0]]
        q = col.quantile([0.25, 0.5, 0.75])
        expected = [col.isna().sum(), col.min(), q[0.25], q[0.5], col.mean(), q[0.75], col.max()]
        assert row[1:] == pytest.approx([round(float(v), 4) for v in expected], abs=1e-9)
    for row in p.categorical_table.desserts:
        counts = frame[row[0]].value_counts()
        assert row[1] == frame[row[0]].isna().sum() and row[2] == len(counts)
        for cell, (cat, count) in zip(row[3:], list(counts.items()) + [(None, None)] * 3):
            if cat is None:
                assert isinstance(cell, float) and math.isnan(cell)
            else:
                text, n = cell.rsplit(": ", 1)
                assert (float(text), int(n)) == (float(cat), count)
    # Each tab's result: the summary of the split, narrowed to the tab, the numbers unrounded.
    for key in ("overall", "numerical", "categorical"):
        assert latest(p, key).key == "data_summary" and latest(p, key).inputs == {"dataset": split}
    assert latest(p, "overall").table.iloc[0].tolist() == ["Samples", len(frame)]
    num = latest(p, "numerical").table
    assert list(num["name"]) == numeric and num["mean"].tolist() == pytest.approx([frame[c].mean() for c in numeric])
    assert p.numerical_table.selected_idx == 0 and p.categorical_table.selected_idx == 0


def click(table, row):
    table.vue_click_row(row)


@pytest.mark.parametrize("plot_type, bins, tab, expected", [
    ("Histogram", "10", "numerical", {"plot_type": "histogram", "bins": 10}),
    ("Histogram", "25", "numerical", {"plot_type": "histogram", "bins": 25}),
    ("Density", "10", "numerical", {"plot_type": "density"}),
    ("Histogram", "10", "categorical", {}),
])
def test_row_click_draws_the_feature_and_keeps_it(exp, areas, plot_type, bins, tab, expected):
    p = shown(exp)
    open_tab(p, 1 if tab == "numerical" else 2)
    p.param_dict["numerical"]["plot_type"]["output"] = plot_type
    p.param_dict["numerical"]["bins"]["output"] = int(bins)
    p.eda_obj = Recorder(p.eda_obj)
    table, frame = getattr(p, tab + "_table"), getattr(p, tab + "_table_pd")
    row = 3 if tab == "numerical" else 1
    before = latest(p, tab)
    before_inputs = dict(before.inputs)
    click(table, row)
    feature = frame["name"].iloc[row]
    assert table.selected_idx == row and p.eda_obj.calls == [(feature, {**expected, "dataset": "main"})]
    options = areas.charts[-1]
    assert p.plot_out.shown == [("chart", options)]
    assert options["canvas_size"] == {"width": p.flex_width(), "height": p.flex_height(cols=2, rows=2)}
    assert options["style"]["overflow"] == "hidden"
    res = latest(p, tab)
    assert res.options is options and res.inputs == {"dataset": "main", "feature": feature}
    assert before.inputs == before_inputs                               # a copy was kept, not the earlier result changed
    assert res.table.equals(before.table)
    assert p.type_widget.name == feature and p.type_widget.v_model == tab
    # The switch says what it changes: the feature's type in the data set every panel reads.
    assert p.type_widget.label == f'Type of "{feature}" in the data set, for every panel:'


def test_histogram_counts_match_numpy(exp, areas):
    p = shown(exp)
    open_tab(p, 1)
    feature = p.numerical_table_pd["name"].iloc[0]
    bars = [s for s in areas.charts[-1]["series"] if s["type"] == "bar"]
    heights = [d[1] if isinstance(d, (list, tuple)) else (d["value"] if isinstance(d, dict) else d) for d in bars[0]["data"]]
    counts, _ = np.histogram(split_frame(exp.ds, "main")[feature].dropna(), bins=10)
    assert sum(heights) == pytest.approx(counts.sum()) and len(heights) == 10


def test_plot_type_setting_redraws_the_numeric_tab(exp, areas):
    p = shown(exp)
    open_tab(p, 1)
    p.eda_obj = Recorder(p.eda_obj)
    w = p.setting_widgets["numerical"]["plot_type"]
    assert "d-none" not in p.setting_widgets["numerical"]["bins"].setting_column.class_
    w.v_model = "Density"
    w.fire_event("change", "Density")
    assert [kw["plot_type"] for _, kw in p.eda_obj.calls] == ["density"]
    assert "d-none" in p.setting_widgets["numerical"]["bins"].setting_column.class_   # bins belong to histograms


def test_refresh_resets_rows_and_results(exp, areas):
    p = shown(exp)
    open_tab(p, 1)
    click(p.numerical_table, 2)
    pick_split(p, "test")
    assert p.numerical_table.selected_idx == 0 and "feature" in latest(p, "numerical").inputs  # shown tab redrawn
    assert latest(p, "numerical").inputs["feature"] == p.numerical_table_pd["name"].iloc[0]
    assert latest(p, "categorical").inputs == {"dataset": "test"} and latest(p, "categorical").options is None


def test_type_switch_moves_the_feature_and_reruns_the_shown_tab(store, areas):
    rng = np.random.default_rng(1)
    e = small_experiment("profile-types", pd.DataFrame({"a": rng.normal(size=60), "k": rng.integers(0, 3, 60).astype(float),
                                                        "c": rng.choice(["x", "y"], 60)}),
                         {"k": "numerical"})
    p = shown(e)
    open_tab(p, 1)
    click(p.numerical_table, 1)
    assert p.type_widget.name == "k"
    p.type_widget.fire_event("change", "categorical")
    assert dict(zip(e.ds.all_feature_names, e.ds.all_feature_types))["k"] == "categorical"
    assert [r[0] for r in p.numerical_table.desserts] == ["a"] and [r[0] for r in p.categorical_table.desserts] == ["k", "c"]
    assert p.table_out.shown == [p.numerical_table]                      # the Numeric tab shown again
    assert latest(p, "numerical").inputs["feature"] == "a"
    with pytest.raises(Exception):
        p.type_widget.name = "k"
        p.type_widget.fire_event("change", "colour")                      # a type the data set refuses
    assert dict(zip(e.ds.all_feature_names, e.ds.all_feature_types))["k"] == "categorical"


@pytest.mark.parametrize("frame, types, rows", [
    # A counted 120.0 times, a numeric category 3.0 counted 7 times, a feature of one category.
    (pd.DataFrame({"x": np.arange(127.0), "t": ["A"] * 120 + ["B"] * 7, "n": [3.0] * 7 + [1.0] * 120, "one": ["u"] * 127}),
     {"n": "categorical"},
     {"t": ["A: 120", "B: 7", None], "n": ["1.0: 120", "3.0: 7", None], "one": ["u: 127", None, None]}),
    (pd.DataFrame({"x": np.arange(10.0), "y": np.arange(10.0) ** 2}), {}, {}),
])
def test_category_cells(store, areas, frame, types, rows):
    e = small_experiment("profile-cats-%d" % len(frame.columns), frame, types)
    p = shown(e)
    got = {r[0]: [None if isinstance(c, float) and math.isnan(c) else c for c in r[3:]] for r in p.categorical_table.desserts}
    assert got == rows
    assert p.categorical_table.headers == ["Feature", "Missing", "Unique", "Top1", "Top2", "Top3"]
    n = len(areas.charts)
    open_tab(p, 2)
    if not rows:
        assert p.plot_out.shown == [] and len(areas.charts) == n and latest(p, "categorical").table is None


BUILTIN = {"Demo-CycleRent": 5, "Demo-HomeValue": 0, "Demo-LoanSynth": 6, "Demo-CardDefault": 4}   # categorical features


@pytest.fixture(scope="module")
def builtin(store):
    made = {}

    def get(name):
        if name not in made:
            made[name] = Experiment("profile-" + name.lower())
            made[name].data_load(name)
        return made[name]

    return get


@pytest.mark.parametrize("name", BUILTIN)
def test_categories_are_named_as_the_data_holds_them(builtin, areas, name):
    # CycleRent's seasons are whole numbers: "3: 4365" beside "4: 4312", never "4.0"; the same names on the bars.
    e = builtin(name)
    p = shown(e)
    frame = e.ds._get_frame("main")
    assert len(p.categorical_table.desserts) == BUILTIN[name]
    for i, row in enumerate(p.categorical_table.desserts):
        col = frame[row[0]]
        names = {str(v) for v in col.dropna().unique()}
        tops = [c.rsplit(": ", 1)[0] for c in row[3:] if isinstance(c, str)]
        assert tops == [str(v) for v in col.value_counts().index[:3]] and set(tops) <= names
        click(p.categorical_table, i)
        bars = areas.charts[-1]["xAxis"][0]["data"]
        assert set(bars) == names | ({"nan"} if col.isna().any() else set())
        # At the card's width every bar of a built-in feature has room for its label (LoanPurpose's 6 had a
        # window of 3, made for a 600 px canvas).
        assert not areas.charts[-1].get("dataZoom")
        assert latest(p, "categorical").table["top1"].tolist() == [frame[f].value_counts().index[0] for f in latest(p, "categorical").table["name"]]


@pytest.mark.parametrize("name", BUILTIN)
def test_a_tab_without_features_says_so(builtin, areas, name):
    p = shown(builtin(name))
    counts = {"numerical": len(p.numerical_table.desserts), "categorical": BUILTIN[name]}
    for pos, kind in ((1, "numerical"), (2, "categorical")):
        n = len(areas.charts)
        open_tab(p, pos)
        said = areas.alerts(p.table_out)
        if counts[kind]:
            assert said == [] and p.plot_out.shown == [("chart", areas.charts[-1])] and len(areas.charts) == n + 1
        else:   # HomeValue has no categorical feature: a message, not an empty table and chart saying nothing
            assert said == [f'The split "main" has no {kind} features: there is no {kind} summary or chart to show.']
            assert p.plot_out.shown == [] and len(areas.charts) == n


def test_a_window_of_many_categories_fits_the_card_and_its_slider_clears_the_axis_name(store, areas):
    e = small_experiment("profile-many", pd.DataFrame({"district": [f"district {i % 40}" for i in range(400)],
                                                       "y": np.arange(400.0)}), {"district": "categorical"})
    p = shown(e)
    open_tab(p, 2)
    o = areas.charts[-1]
    w, h = o["canvas_size"]["width"], o["canvas_size"]["height"]
    slider = [z for z in o["dataZoom"] if z["type"] == "slider"][0]
    shown_bars = slider["endValue"] - slider["startValue"] + 1
    # 40 labels of up to 11 characters, turned by 30 degrees: 16 px / sin 30° each across 80 % of the card's width.
    assert slider["startValue"] == 0 and shown_bars == int(w * 0.8 // (16 / math.sin(math.radians(30)))) < 40
    # The axis name keeps the grid's bottom room (12 %) below the labels; the slider's room comes under it.
    assert o["grid"]["bottom"] >= 0.12 * h + slider["height"] + slider["bottom"] + 4


def test_numbers_are_rounded_in_the_table_only(store, areas):
    e = small_experiment("profile-round", pd.DataFrame({"v": [1.234567] * 5}), {"v": "numerical"})
    p = shown(e)
    assert p.numerical_table.desserts[0][2:] == [1.2346] * 6
    assert latest(p, "numerical").table["mean"].iloc[0] == pytest.approx(1.234567)


def test_failing_chart_shows_its_message_and_keeps_the_result(exp, areas):
    p = shown(exp)
    open_tab(p, 1)
    kept = latest(p, "numerical")

    class Broken:
        dataset = p.ds

        def run(self, feature, **kw):
            raise ValueError("no chart for " + feature)

    p.eda_obj = Broken()
    click(p.numerical_table, 1)                                          # caught: the click returns
    assert areas.alerts(p.plot_out) == ["The chart of AGE could not be drawn: ValueError: no chart for AGE"]
    assert latest(p, "numerical") is kept


def test_failing_refresh_removes_the_spinner_and_shows_why(exp, areas, monkeypatch):
    p = shown(exp)
    open_tab(p, 1)

    def fail(**kw):
        raise RuntimeError("summary broke")

    monkeypatch.setattr(p.ds, "summary", fail)
    with pytest.raises(RuntimeError, match="summary broke"):
        pick_split(p, "train")
    assert "d-none" in p.circular_progress.class_
    for area in (p.plot_out, p.table_out):
        assert areas.alerts(area) == ["The summary could not be made: RuntimeError: summary broke"]


def test_data_set_change_follows_the_new_data(exp, store, areas):
    other = TabularDataSet(name="profile-other")
    other.load_dataframe(pd.DataFrame({"p": np.linspace(0, 1, 40), "q": ["a", "b"] * 20}))
    other.register(name="profile-other", override=True)
    e = small_experiment("profile-switch", pd.DataFrame({"z": np.arange(30.0), "w": ["m"] * 30}))
    e.link_dataset("profile-other", md=True)
    p = shown(e)
    first_step, old_register = p.eda_obj, p.register_button
    open_tab(p, 1)
    p.dataset_select.v_model = "profile-other"
    p.dataset_select.fire_event("change", "profile-other")
    assert p.ds.name == "profile-other" and p.eda_obj is not first_step and p.eda_obj.dataset is p.ds
    assert p.data_select.items == p.ds.get_data_list() and p.data_select.v_model == p.ds.get_data_list()[0]
    container = p.whole_panel.children[0].children[-1].children[0]
    assert container.children == [p.register_button, p.type_widget] and p.register_button is not old_register
    assert [r[0] for r in p.numerical_table.desserts] == ["p"]
    assert latest(p, "numerical").inputs["feature"] == "p"              # the chart drawn from the new data set
    assert areas.charts[-1]["canvas_size"]["width"] == p.flex_width()


def test_experiment_without_data_shows_the_loading_alert(store, areas):
    p = ProfilePanel(experiment=Experiment("profile-empty"))
    assert not hasattr(p, "eda_obj") and not hasattr(p, "numerical_table")
    page = p.show_panel()
    content = page.children[1].children[0]
    assert "No data is loaded" in content.children[0].children[0]
    open_tab(p, 1)                                              # a tab still says why it is empty
    assert any("No data is loaded" in t for t in areas.alerts(p.table_out)) and areas.charts == []

"""The two-feature exploration panel on a tracking store of its own: its page from the experiment's launcher, the
chart kind drawn for each pair of feature types, redraws on a feature or split change, a failing draw shown in the
tab with the last result kept, registration through the pop-up, a data-set change, and an experiment without data."""
import numpy as np
import pandas as pd
import pytest

import lorimet.skorvi as sk
from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.explore2d_panel import Explore2DPanel
from lorimet.data.tabular_dataset import TabularDataSet

TAB = "explore2d"


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("explore2d") / "mlflow"))
    yield
    mp.undo()


def small_frame():
    rng = np.random.default_rng(0)
    return pd.DataFrame({"x": rng.normal(size=200), "y": rng.normal(size=200),
                         "c": rng.choice(["a", "b", "c"], 200), "d": rng.choice(["u", "v"], 200)})


@pytest.fixture(scope="module")
def exp(store):
    ds = TabularDataSet(name="small")
    ds.load_dataframe(small_frame())
    ds.set_random_split(test_ratio=0.25)
    e = Experiment("explore2d")
    e.data_load(ds, register_name="small2d")
    return e


@pytest.fixture
def drawn(monkeypatch):
    """The option trees the panel hands to the notebook."""
    calls = []
    monkeypatch.setattr(sk, "skorvi_plot", calls.append)
    return calls


def shown_panel(exp):
    p = Explore2DPanel(experiment=exp, data_select_disable=False)
    p.show_panel()
    return p


def pick(p, key, value):
    p.setting_widgets[TAB][key].v_model = value
    p.setting_widgets[TAB][key].fire_event("change", value)


def latest(p):
    return p.switch_dict[TAB]["latest_result"]


def test_launcher_page(exp, drawn):
    page = exp.explore_2d()
    nav = page.children[0]
    register = nav.children[-1].children[0].children[0].children[0]
    assert register.v_slots[0]["children"].children == ["Register"]     # the pop-up's activator button
    assert len(drawn) == 1
    assert exp.explore_2d() is not page
    # The two feature selects: every feature offered, the first two chosen.
    settings = [c.children[0] for c in nav.children[-2].children]
    assert [(s.label, s.items, s.v_model) for s in settings] == [
        ("Feature X", ["x", "y", "c", "d"], "x"), ("Feature Y", ["x", "y", "c", "d"], "y")]
    selects = [c.children[0] for c in nav.children[1].children]
    assert [s.label for s in selects] == ["Dataset", "Data"]
    assert selects[0].disabled is False and selects[1].items == ["main", "train", "test"]


# Chart kind by the pair of feature types: the series type and what each axis is named.
@pytest.mark.parametrize("fx, fy, series, x_name, y_name", [
    ("x", "y", "scatter", "x", "y"),
    ("c", "x", "boxplot", "c", "x"),
    ("x", "c", "boxplot", "x", "c"),
    ("c", "d", "bar", "c", "Percentage"),
])
def test_chart_kind_follows_the_feature_types(exp, drawn, fx, fy, series, x_name, y_name):
    p = shown_panel(exp)
    pick(p, "feature_x", fx)
    pick(p, "feature_y", fy)
    options = drawn[-1]
    assert options["series"][0]["type"] == series
    assert (options["xAxis"][0]["name"], options["yAxis"][0]["name"]) == (x_name, y_name)
    assert options["canvas_size"] == {"width": p.flex_width(), "height": p.flex_height(rows=1)}
    assert latest(p).inputs["feature_x"] == fx and latest(p).inputs["feature_y"] == fy


def test_split_change_draws_that_split(exp, drawn):
    p = shown_panel(exp)
    n = len(drawn)
    p.data_select.v_model = "test"
    p.data_select.fire_event("change", "test")
    assert len(drawn) == n + 1 and latest(p).inputs["dataset"] == "test"
    points = sum(len(s["data"]) for s in drawn[-1]["series"])
    assert points == len(exp.ds.get_data("test")) == 50


def test_failing_draw_shows_its_message_and_keeps_the_last_result(exp, drawn):
    p = shown_panel(exp)
    good, n = latest(p), len(drawn)
    pick(p, "feature_y", "missing")
    assert "missing" in p.error_alert.children[0] and "d-none" not in p.error_alert.class_
    assert latest(p) is good and len(drawn) == n
    pick(p, "feature_y", "c")
    assert "d-none" in p.error_alert.class_ and latest(p).inputs["feature_y"] == "c"


def test_register_through_the_pop_up(exp, drawn):
    p = shown_panel(exp)
    pick(p, "feature_y", "d")
    p.register_button.register_name_field.v_model = "x by d"
    p.register_button.register_button.fire_event("click", None)
    listing = exp.list_factsheet()
    assert "x by d" in list(listing["Name"])
    stored = exp.fs.load_registered_test(name="x by d")
    assert stored["key"] == "data_explore_2d" and stored["inputs"]["feature_y"] == "d"


def test_data_set_change_resets_the_features_and_split(exp, drawn):
    p = shown_panel(exp)
    pick(p, "feature_x", "c")
    p.data_select.v_model = "train"
    p.data_select.fire_event("change", "train")
    p.dataset_select.fire_event("change", "small2d")
    assert p.data_select.v_model == "main"
    assert [p.param_dict[TAB][k]["output"] for k in ("feature_x", "feature_y")] == ["x", "y"]
    assert latest(p).inputs["feature_x"] == "x" and latest(p).inputs["dataset"] == "main"
    pick(p, "feature_x", "d")     # the rebuilt selects still redraw
    assert latest(p).inputs["feature_x"] == "d"


def test_experiment_without_data_shows_the_loading_alert(store, drawn):
    page = Explore2DPanel(experiment=Experiment("explore2d-empty"), data_select_disable=False).show_panel()
    content = page.children[1].children[0]
    assert "No data is loaded" in content.children[0].children[0]
    assert drawn == []


def test_given_settings_are_kept_and_wrong_types_refused(exp, drawn):
    own = {TAB: {"feature_x": {"default": "c", "type": str, "info": ["c"], "label": "X", "output": "c"},
                 "feature_y": {"default": "d", "type": str, "info": ["d"], "label": "Y", "output": "d"}}}
    p = Explore2DPanel(experiment=exp, data_select_disable=True, param_dict=own)
    assert p.param_dict is own and p.dataset_select.disabled is True
    p.show_panel()
    assert {s["type"] for s in drawn[-1]["series"]} == {"bar"}
    with pytest.raises(TypeError, match="param_dict"):
        Explore2DPanel(experiment=exp, param_dict=[("x", "y")])


def test_a_feature_pick_draws_once(exp, drawn):
    p = shown_panel(exp)
    n = len(drawn)
    pick(p, "feature_x", "c")
    assert len(drawn) == n + 1 and latest(p).inputs["feature_x"] == "c"

"""The fairness panel driven from Python on the demo data (LoanSynth: protected Race and Gender; an XGBoost and a
forest model registered): settings by task type, tab enabling for one or several models, the alert before any
group, every result tab's test call and drawn charts, the diagnose table's order and row clicks, registration of
what is shown, and the faults: no protected feature or a single category, the model names passed to the loading
check, the editor after a data-set change, group_config kept only after a successful run, a new run after a model
or data-set change, an empty segment table."""
import copy

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier

from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.base import BasePanel
from lorimet.dashboard.panels.equity_panel import EquityPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.models import LoSKLearnClassifier, LoXGBClassifier, LoXGBRegressor, ModelCollection
from lorimet.utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS
from lorimet.utils.results import ValidationResult

TABS = ["settings", "metrics", "diagnose", "two_sample_test", "thresholding", "binning"]


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("equity") / "mlflow"))
    yield
    mp.undo()


@pytest.fixture(scope="module")
def loans(store):
    e = Experiment("equity-loans")
    e.data_load("Demo-LoanSynth")
    e.ds.set_random_split(test_ratio=0.3, random_state=0)
    zoo = ModelCollection(e.ds)
    zoo.add_model(LoXGBClassifier(name="xgb", n_estimators=30, max_depth=3))
    zoo.add_model(LoSKLearnClassifier(RandomForestClassifier(n_estimators=30, max_depth=4, random_state=0), name="rf-forest"))
    for name in ("xgb", "rf-forest"):
        zoo.train(name)
        e.register_model(name, modelzoo=zoo)
    return e


class Spy:
    """Wraps the panel's suite: records each call and can make the next calls fail."""

    def __init__(self, ts):
        self.ts, self.calls, self.fail = ts, [], None

    def __getattr__(self, name):
        f = getattr(self.ts, name)

        def call(**kw):
            self.calls.append((name, kw))
            if self.fail:
                raise ValueError(self.fail)
            return f(**kw)
        return call


def shown(exp, default_group=False):
    """The panel opened; its default group removed unless asked for, so that a test's groups are its own."""
    p = EquityPanel(experiment=exp)
    p.show_panel()
    if not default_group:
        p._editor["area"].children = []
    return p


def content(p):
    return p.whole_panel.children[1].children[0].children


def alert_texts(children):
    return [c.children[0] for c in children if type(c).__name__ == "Alert"]


def tab(p, position):
    p.selected_item.v_model = position
    p.selected_item.fire_event("change", position)


def add_group(p, feature="Gender", protected=None, reference=None):
    ed = p._editor
    ed["select_feature"].v_model = feature
    ed["select_feature"].fire_event("change", feature)
    if protected is not None:
        ed["protected_category"].v_model = protected
        ed["reference_category"].v_model = reference
    ed["add_but"].fire_event("click", None)


def choose_models(p, names):
    p.model_select.v_model = names
    p.model_select.fire_event("change", names)


def set_output(p, tab_key, key, value):
    p.param_dict[tab_key][key]["output"] = value


def spy(p):
    s = Spy(p.ts)
    p.ts = s
    return s


def test_constructor_settings_tabs_and_widgets(loans):
    p = EquityPanel(experiment=loans)
    fair, perf = ["AIR", "PR", "RR"], list(CLASSIFICATION_METRICS)
    table = {k: [(s, v["label"], v["default"], v["type"], v["info"]) for s, v in p.param_dict[k].items()] for k in TABS}
    assert table == {
        "settings": [], "two_sample_test": [],
        "metrics": [("metric", "Metric", "AIR", str, fair + ["KS"])],
        "diagnose": [("metric", "Metric", "AIR", str, fair), ("binning_method", "Binning Method", "Auto-XGB1", str, ["Auto-XGB1", "Uniform", "Quantile"]),
                     ("bins", "Num of Bins", "5", int, {"step": 1, "min": 1, "max": 30})],
        "thresholding": [("favorable_label", "Favorable Label", "1", int, ["0", "1"]), ("performance_metric", "Performance Metric", perf[0], str, perf),
                         ("metric", "Metric", "AIR", str, fair)],
        "binning": [("favorable_label", "Favorable Label", "1", int, ["0", "1"]), ("performance_metric", "Performance Metric", perf[0], str, perf),
                    ("metric", "Metric", "AIR", str, fair), ("binning_method", "Binning Method", "Auto-XGB1", str, ["Auto-XGB1", "Uniform", "Quantile"]),
                    ("bins", "Num of Bins", "10", int, {"step": 1, "min": 1, "max": 30})],
    }
    assert p.param_dict["binning"]["bins"]["output"] == 10 and p.param_dict["thresholding"]["favorable_label"]["output"] == 1
    sd = p.switch_dict
    assert list(sd) == TABS
    assert [(e["display_name"], e["icon"]) for e in sd.values()] == [
        ("Settings", "mdi-alpha-s-box"), ("Disparity Metrics", "mdi-sticker-check-outline"), ("Diagnose", "mdi-file-search-outline"),
        ("Two Sample Test", "mdi-clipboard-list-outline"), ("Bias Mitigation-Thresholding", "mdi-chart-multiline"),
        ("Bias Mitigation-Binning", "mdi-chart-bar")]
    assert sd["settings"]["update_func"] is None and sd["metrics"]["update_func"] == p._update_metrics
    assert all(e["output_area"] == [] and e["latest_result"] is None for e in sd.values())
    assert p.data_select.v_model == "test"
    # The first related model is selected, its version cut off: one model, one suite.
    assert p.model_select.v_model == ["rf-forest"] and [m.name for m in p.models] == ["rf-forest"] and p.single_model is True
    assert p.two_sample_test_output_widgets.children == [] and p.binning_output_widgets.children == []


def test_given_settings_kept_and_wrong_types_refused(loans):
    own = {k: {} for k in TABS}
    assert EquityPanel(experiment=loans, param_dict=own).param_dict is own
    with pytest.raises(TypeError, match="param_dict"):
        EquityPanel(experiment=loans, param_dict=[])


def test_regression_settings_and_thresholding_alert(store):
    e = Experiment("equity-homes")
    e.data_load("Demo-HomeValue")
    e.ds.set_random_split(test_ratio=0.3, random_state=0)
    e.ds.set_protected_features(["HouseAge"])
    p = EquityPanel(experiment=e)
    assert p.param_dict["metrics"]["metric"]["info"] == ["SMD", "KS"] and p.param_dict["metrics"]["metric"]["output"] == "SMD"
    assert p.param_dict["binning"]["metric"]["info"] == ["SMD"]
    assert p.param_dict["thresholding"]["performance_metric"]["info"] == list(REGRESSION_METRICS)
    p.show_panel()
    add_group(p, "HouseAge")
    s = spy(p)
    p._update_thresholding()
    assert alert_texts(p.thresholding_output_widgets.children) == ["Not support for regression task"] and s.calls == []


def test_tabs_need_a_group_and_follow_the_model_count(loans):
    p = shown(loans)
    assert [t.disabled for t in p.selected_item.children] == [False] * 6
    settings_page = list(content(p))
    for position in (1, 3, 5):
        tab(p, position)
        assert alert_texts(content(p)) == ["Please set protected feature first"]
        assert p.switch_dict[TABS[position]]["output_area"] == []
    tab(p, {})                                   # nothing chosen yet counts as Settings
    assert content(p) == settings_page
    choose_models(p, ["xgb", "rf-forest"])
    assert p.single_model is False and [m.name for m in p.models] == ["xgb", "rf-forest"]
    assert [t.disabled for t in p.selected_item.children] == [False, False, True, True, True, True]
    choose_models(p, ["xgb"])
    assert p.single_model is True and [t.disabled for t in p.selected_item.children] == [False] * 6


def test_disparity_metrics_one_model(loans, areas):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    s = spy(p)
    tab(p, 1)
    assert s.calls == [("diagnose_fairness", {"group_config": {"Gender": {"feature": "Gender", "protected": "Female", "reference": "Male"}},
                                              "dataset": "test", "metric": "AIR"})]
    kept = p.switch_dict["metrics"]["latest_result"]
    tree = areas.charts[-1]
    assert kept.options is tree and tree["canvas_size"] == {"height": p.flex_height(), "width": p.flex_width()}
    assert ("chart", tree) in p.metric_out.shown
    assert tree["series"][0]["type"] == "bar" and kept.key == "diagnose_fairness" and kept.model == "rf-forest"
    # KS: the groups' distances as bars, the test called without a metric.
    set_output(p, "metrics", "metric", "KS")
    p._update_metrics()
    assert s.calls[-1][1]["metric"] is None
    kept = p.switch_dict["metrics"]["latest_result"]
    ks = areas.charts[-1]
    assert kept.options is ks and ks["yAxis"][0]["name"] == "KS"
    bars = [d["value"] for d in ks["series"][0]["data"]]
    assert [b[0] for b in bars] == ["Gender"] and [b[1] for b in bars] == pytest.approx([kept.value["Gender"]["distance"]])


def test_disparity_metrics_compare_models(loans, areas):
    p = shown(loans)
    add_group(p, "Race", "Black", "White")
    choose_models(p, ["xgb", "rf-forest"])
    s = spy(p)
    tab(p, 1)
    assert [c[0] for c in s.calls] == ["compare_fairness"]
    kept = p.switch_dict["metrics"]["latest_result"]
    assert kept.model == ["xgb", "rf-forest"] and kept.options is areas.charts[-1]
    set_output(p, "metrics", "metric", "KS")
    p._update_metrics()
    assert p.switch_dict["metrics"]["latest_result"].options is areas.charts[-1]
    full = s.calls[-1]
    assert full[0] == "compare_fairness" and full[1]["metric"] is None


def test_showing_again_runs_only_when_something_changed(loans, areas):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    s = spy(p)
    tab(p, 1)
    tab(p, 0)
    set_output(p, "metrics", "metric", "PR")     # a setting alone does not run the tab again
    tab(p, 1)
    assert len(s.calls) == 1
    add_group(p, "Race", "Black", "White")       # new groups: the tab is rebuilt and runs
    tab(p, 1)
    assert len(s.calls) == 2 and list(s.calls[-1][1]["group_config"]) == ["Gender", "Race"] and s.calls[-1][1]["metric"] == "PR"


def test_a_failed_run_is_shown_and_tried_again(loans, areas):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    s = spy(p)
    s.fail = "the suite refused"
    tab(p, 1)
    assert areas.alerts(p.metric_out) == ["the suite refused"]
    e = p.switch_dict["metrics"]
    assert "group_config" not in e and e["latest_result"] is None
    s.fail = None
    tab(p, 0)
    tab(p, 1)                                    # the groups did not change, but the last run failed: it runs again
    assert len(s.calls) == 2 and e["latest_result"] is not None and "group_config" in e
    assert areas.alerts(p.metric_out) == []


def test_a_new_model_or_data_set_runs_the_tab_again(loans, areas):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    tab(p, 1)
    assert p.switch_dict["metrics"]["latest_result"].model == "rf-forest"
    choose_models(p, ["xgb"])
    tab(p, 1)
    assert p.switch_dict["metrics"]["latest_result"].model == "xgb"
    # The same registered data set loaded anew is another data set object: the tab runs on it.
    before = p.switch_dict["metrics"]["latest_result"]
    p.ds = TabularDataSet(name="Demo-LoanSynth")
    p.ds.load_registered_data("Demo-LoanSynth")
    p.ds.set_random_split(test_ratio=0.3, random_state=1)
    p.dataset_select.fire_event("change", "not registered")
    tab(p, 1)
    assert p.switch_dict["metrics"]["latest_result"] is not before


def test_editor_after_a_data_set_change(loans, areas):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    add_group(p, "Race", "Black", "White")
    other = TabularDataSet(name="Demo-LoanSynth")
    other.load_registered_data("Demo-LoanSynth")
    other.set_random_split(test_ratio=0.3, random_state=0)
    other.set_protected_features(["Gender", "HomeOwnership"])
    p.ds = other
    select = p.model_select
    p.dataset_select.fire_event("change", "not registered")
    assert p.model_select is select and select.v_model == ["rf-forest"]   # the select on the page gets the new choices
    ed = p._editor
    assert ed["select_feature"].items == ["Gender", "HomeOwnership"]
    assert p.get_group_config() == {"Gender": {"feature": "Gender", "protected": "Female", "reference": "Male"}}
    assert content(p) == p.switch_dict["settings"]["output_area"]
    tab(p, 2)
    assert alert_texts(content(p)) == []
    tab(p, 0)
    assert content(p) == p.switch_dict["settings"]["output_area"]


def test_no_protected_feature_and_a_single_category(store, loans):
    ds = TabularDataSet(name="plain")
    frame = pd.DataFrame({"a": np.arange(60.0), "only": ["x"] * 60, "y": [0, 1] * 30})
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.5, random_state=0)
    e = Experiment("equity-plain")
    e.data_load(ds, register_name="plain-set")
    p = EquityPanel(experiment=e)
    p.show_panel()
    # No model either: both are said, neither as an error.
    assert [kind for _, kind in alerts_of(content(p))] == ["warning", "info"]
    (text,) = [t for t, kind in alerts_of(content(p)) if kind == "info"]
    assert "no protected features" in text and 'ds.load_registered_data("plain-set")' in text and "set_protected_features(" in text
    assert p._editor["select_feature"].items == []
    p._editor["add_but"].fire_event("click", None)     # nothing to group by: no row
    assert p.get_group_config() == {}
    p.ds.set_protected_features(["only"])
    p.switch_dict["settings"]["output_area"] = []
    p._settings_panel()
    ed = p._editor
    assert ed["protected_category"].v_model == ed["reference_category"].v_model == "x"
    assert p.get_group_config() == {}                  # one category is no group: none is added by itself
    ed["add_but"].fire_event("click", None)
    assert p.get_group_config() == {"only": {"feature": "only", "protected": "x", "reference": "x"}}


def alerts_of(widgets):
    """(text, type) of every alert among the widgets and inside them."""
    found = []
    for w in widgets:
        if type(w).__name__ == "Alert":
            found.append((w.children[0], w.type))
        elif isinstance(getattr(w, "children", None), (list, tuple)):
            found.extend(alerts_of([c for c in w.children if hasattr(c, "children")]))
    return found


def group_rows(p):
    """The group rows shown: (feature, protected text, reference text)."""
    return [tuple(cell.children[0].children[0] for cell in row.children[:3]) for row in p._editor["area"].children
            if type(row).__name__ == "Row" and row.children]


@pytest.fixture(scope="module")
def builtin(store, loans):
    """builtin(name): an experiment on the registered built-in data set, split, with an XGBoost model registered (after
    the loans experiment's models of the same name, so that a model of another data set is there to be offered)."""
    made = {}

    def get(name):
        if name not in made:
            e = Experiment("equity-" + name[len("Demo-"):])
            e.data_load(name)
            e.ds.set_random_split(test_ratio=0.3, random_state=0)
            zoo = ModelCollection(e.ds)
            kind = LoXGBClassifier if e.ds.task_type == "Classification" else LoXGBRegressor
            zoo.add_model(kind(name="xgb", n_estimators=10, max_depth=2))
            zoo.train("xgb")
            e.register_model("xgb", modelzoo=zoo)
            made[name] = e
        return made[name]
    return get


@pytest.mark.parametrize("name, protected", [
    ("Demo-CycleRent", []),
    ("Demo-HomeValue", []),
    ("Demo-LoanSynth", ["Race", "Gender", "Age"]),
    ("Demo-CardDefault", ["SEX", "MARRIAGE", "AGE"]),
])
def test_every_builtin_data_set_opens_on_what_runs(builtin, areas, name, protected):
    p = shown(builtin(name), default_group=True)
    assert [kind for _, kind in alerts_of(content(p)) if kind == "error"] == []
    ed = p._editor
    assert ed["select_feature"].items == protected
    if not protected:
        # No feature to choose, and every tab says how to mark them instead of an error.
        (text,) = [t for t, kind in alerts_of(content(p)) if kind == "info"]
        assert text.startswith(f"The data set {name} has no protected features") and "set_protected_features" in text
        assert ed["select_feature"] not in ed["area"].children and p.get_group_config() == {}
        for position in range(1, 6):
            tab(p, position)
            assert alerts_of(content(p)) == [(text, "info")]
        return
    # The group the editor shows is on the page and is what every tab runs.
    first, pro, ref = protected[0], ed["protected_category"].v_model, ed["reference_category"].v_model
    assert pro != ref and group_rows(p) == [(first, f"Protected: {pro}", f"Reference: {ref}")]
    assert p.get_group_config() == {first: {"feature": first, "protected": pro, "reference": ref}}
    s = spy(p)
    for position, key in enumerate(TABS[1:], start=1):
        tab(p, position)
        assert [kind for _, kind in alerts_of(content(p)) if kind == "error"] == [], key
        assert s.calls[-1][1]["group_config"] == p.get_group_config(), key
        assert p.switch_dict[key]["latest_result"] is not None, key
    air = p.switch_dict["metrics"]["latest_result"].value[first]["AIR"]
    assert 0 < air < 10


@pytest.mark.parametrize("name", ["Demo-CycleRent", "Demo-HomeValue", "Demo-LoanSynth", "Demo-CardDefault"])
def test_every_setting_shows_the_value_its_run_reads(builtin, name):
    p = shown(builtin(name), default_group=True)
    for key, settings in p.param_dict.items():
        p.refresh_setting_widgets(key)
        for s, w in p.setting_widgets[key].items():
            if type(w).__name__ == "Select":
                assert w.v_model in w.items, (key, s, w.v_model, w.items)
            assert BasePanel.render_param(w.v_model, settings[s]["type"]) == settings[s]["output"], (key, s)


def test_binning_chart_pair_scrolls_its_features_together_at_the_panels_size(builtin, areas):
    # CardDefault bins 23 features: at the card's height each shown name needs its own row, and the two
    # plots (performance, fairness) share one window so that a row names the same feature in both.
    p = shown(builtin("Demo-CardDefault"), default_group=True)
    tab(p, 5)
    (o,) = areas.charts[-1:]
    names = o["yAxis"][0]["data"]
    assert len(names) == 23 and o["yAxis"][1]["data"] == names
    (slider,) = [z for z in o["dataZoom"] if z["type"] == "slider"]
    inside = [z for z in o["dataZoom"] if z["type"] == "inside"]
    assert slider["yAxisIndex"] == [0, 1] and [z["yAxisIndex"] for z in inside] == [[0, 1]]
    shown_rows = slider["endValue"] - slider["startValue"] + 1
    grid = o["grid"][0]
    height = o["canvas_size"]["height"] * (1 - (float(grid["top"][:-1]) + float(grid["bottom"][:-1])) / 100)
    assert slider["endValue"] == 22 and 1 <= shown_rows < 23 and height / shown_rows >= 20, (shown_rows, height)


def no_ks(text):
    return None if text == "KS" else text


# Each select and number field of a result tab: the suite method its run calls, the keyword the setting goes to,
# and what the run passes for the text the widget shows.
SETTING_RUNS = [
    (1, "metrics", "metric", "diagnose_fairness", "metric", no_ks),
    (2, "diagnose", "metric", "diagnose_slicing_parity", "metric", str),
    (2, "diagnose", "binning_method", "diagnose_slicing_parity", "method", str.lower),
    (2, "diagnose", "bins", "diagnose_slicing_parity", "bins", int),
    (4, "thresholding", "favorable_label", "diagnose_fair_thresholding", "favorable_label", int),
    (4, "thresholding", "performance_metric", "diagnose_fair_thresholding", "performance_metric", str),
    (4, "thresholding", "metric", "diagnose_fair_thresholding", "metric", str),
    (5, "binning", "favorable_label", "diagnose_fair_binning", "favorable_label", int),
    (5, "binning", "performance_metric", "diagnose_fair_binning", "performance_metric", str),
    (5, "binning", "metric", "diagnose_fair_binning", "metric", str),
    (5, "binning", "binning_method", "diagnose_fair_binning", "binning_method", str.lower),
    (5, "binning", "bins", "diagnose_fair_binning", "bins", int),
]


@pytest.mark.parametrize("name", ["Demo-LoanSynth", "Demo-CardDefault"])
@pytest.mark.parametrize("position, key, setting, method, keyword, reading", SETTING_RUNS,
                         ids=[f"{r[1]}-{r[2]}" for r in SETTING_RUNS])
def test_the_shown_setting_is_what_the_run_uses(builtin, areas, name, position, key, setting, method, keyword, reading):
    p = shown(builtin(name), default_group=True)
    s = spy(p)
    s.fail = "stopped once called"               # what the call was given is what counts here
    tab(p, position)
    w = p.setting_widgets[key][setting]
    select = type(w).__name__ == "Select"
    choices = list(w.items) if select else [w.v_model, "3"]
    assert w.v_model in choices
    for text in [w.v_model] + [c for c in choices if c != w.v_model]:
        if text != w.v_model:                    # the user picks another value: the shown tab runs with it
            w.v_model = text
            w.fire_event("change", text)
        called, kw = s.calls[-1]
        assert (called, kw[keyword]) == (method, reading(text))
        p.refresh_setting_widgets(key)           # rebuilt from the kept value, as a data-set change does
        w = p.setting_widgets[key][setting]
        assert w.v_model == text


def test_loading_check_gets_the_selected_model_names(loans, monkeypatch):
    seen = []
    real = EquityPanel.get_loading_error

    def record(self, model_selected=None, require_protected=False):
        seen.append(model_selected)
        return real(self, model_selected=model_selected, require_protected=require_protected)

    monkeypatch.setattr(EquityPanel, "get_loading_error", record)
    p = shown(loans)
    choose_models(p, [])
    assert seen == [["rf-forest"], []]
    assert any("No model is selected" in t for t in alert_texts(content(p)))


def fake_segments(p, tables):
    """A suite whose slicing test returns the given per-group tables for every feature (charts of two axes)."""
    class Fake:
        def __init__(self):
            self.calls = []

        def diagnose_slicing_parity(self, **kw):
            self.calls.append(kw)
            f = kw["features"][0]
            t = {g: tb[tb.Feature == f].reset_index(drop=True) for g, tb in tables.items()}
            o = {g: {"xAxis": [{}, {"axisLabel": {"rotate": 20}}], "grid": [{"left": "8%", "containLabel": True}, {"containLabel": True}],
                     "series": [], "name": f + "/" + g} for g in tables}
            return ValidationResult(key="diagnose_slicing_parity", data="d", model="m", inputs={"features": kw["features"]},
                                    value={}, table=t, options=o)
    fake = Fake()
    p.ts = fake
    return fake


@pytest.mark.parametrize("metric, values, expected", [
    ("AIR", [0.9, np.nan, 0.5, -0.95, 1.2], [2, 0, 3, 4, 1]),    # |AIR| ascending, missing as 100
    ("SMD", [10.0, np.nan, -30.0, 0.0, 5.0], [2, 0, 4, 1, 3]),   # |SMD| descending, missing as 0 (stable among ties)
])
def test_diagnose_orders_segments_by_disparity(loans, areas, metric, values, expected):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    names = p.ds.feature_names
    table = pd.DataFrame({"Feature": [names[i % 2] for i in range(5)], "Segment": list("abcde"), "Size": [10] * 5, metric: values})
    fake = fake_segments(p, {"Gender": table})
    set_output(p, "diagnose", "metric", metric)
    set_output(p, "diagnose", "binning_method", "Quantile")
    p._update_diagnose()
    assert [c["features"] for c in fake.calls] == [[n] for n in names]
    assert {(c["method"], c["bins"], c["metric"], c["dataset"]) for c in fake.calls} == {("quantile", 5, metric, "test")}
    # The table lists the segments worst first (the fake's rows are grouped by feature, so map by segment).
    order = [list("abcde")[i] for i in expected]
    assert [r[1] for r in p.data_grid.desserts] == order and p.data_grid.headers == ["Feature", "Segment", "Size", metric, "Group"]


def test_diagnose_empty_segment_table(loans, areas):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    fake_segments(p, {"Gender": pd.DataFrame({"Feature": [], "Segment": [], "Size": [], "AIR": []})})
    p._update_diagnose()
    assert areas.alerts(p.diagnose_out) == ["No segment was found for these groups: try another binning method or number of bins."]
    assert p.data_grid is None and "group_config" in p.switch_dict["diagnose"]


def test_diagnose_on_the_model(loans, areas):
    p = shown(loans)
    add_group(p, "Race", "Black", "White")
    set_output(p, "diagnose", "binning_method", "Uniform")
    tab(p, 2)
    grid = p.data_grid
    assert ("LorimetRowSelectableTable" in type(grid).__name__) and grid in p.diagnose_out.shown
    assert len(grid.desserts) == 10 and grid.headers[-1] == "Group"
    air = [abs(r[3]) if r[3] is not None and not np.isnan(r[3]) else 100 for r in grid.desserts]
    assert air == sorted(air)
    first = p.switch_dict["diagnose"]["latest_result"]
    assert first.options is areas.charts[-1] and grid.selected_idx == 0
    p.show_related(3)
    row = grid.desserts[3]
    tree = areas.charts[-1]
    kept = p.switch_dict["diagnose"]["latest_result"]
    assert grid.selected_idx == 3 and kept.options is tree
    assert tree["canvas_size"] == {"height": p.flex_height(cols=2), "width": p.flex_width(cols=2)}
    assert [(g["left"], g["containLabel"]) for g in tree["grid"][:2]] == [("15%", False)] * 2
    numerical = p.ds.feature_types[p.ds.feature_names.index(row[0])] == "numerical"
    assert ("formatter_func" in tree["xAxis"][1]["axisLabel"]) is numerical
    # Showing the tab again with the same groups: no run, the table shown again.
    runs = len(areas.charts)
    tab(p, 0)
    tab(p, 2)
    assert len(areas.charts) == runs and p.diagnose_out.shown == [grid]


def test_two_sample_thresholding_and_binning(loans, areas):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    s = spy(p)
    tab(p, 3)
    name, kw = s.calls[-1]
    assert (name, kw) == ("diagnose_fairness", {"group_config": p.get_group_config(), "dataset": "test"})
    kept = p.switch_dict["two_sample_test"]["latest_result"]
    cards = p.two_sample_test_output_widgets.children
    # The fairness chart is registered but not shown; the two-sample distances are.
    assert list(kept.options) == ["fairness", "distance"] and len(cards) == 1
    assert kept.options["distance"]["canvas_size"] == {"height": p.flex_height(cols=2), "width": p.flex_width(cols=2)}
    set_output(p, "thresholding", "performance_metric", "AUC")
    tab(p, 4)
    name, kw = s.calls[-1]
    assert name == "diagnose_fair_thresholding" and kw["proba_cutoff"] == 30 and kw["performance_metric"] == "AUC"
    assert (kw["favorable_label"], kw["metric"]) == (1, "AIR")
    assert len(p.thresholding_output_widgets.children) >= 1
    set_output(p, "binning", "binning_method", "Quantile")
    tab(p, 5)
    name, kw = s.calls[-1]
    assert name == "diagnose_fair_binning" and (kw["binning_method"], kw["bins"]) == ("quantile", 10)
    kept = p.switch_dict["binning"]["latest_result"]
    assert isinstance(kept.table, pd.DataFrame)
    first_cards = list(p.binning_output_widgets.children)
    p._update_binning()                          # a second run replaces the cards
    assert len(p.binning_output_widgets.children) == len(first_cards) and p.binning_output_widgets.children[0] is not first_cards[0]


def test_register_stores_the_shown_chart(loans, areas, monkeypatch):
    p = shown(loans)
    add_group(p, "Gender", "Female", "Male")
    tab(p, 1)
    stored = []
    monkeypatch.setattr(loans, "register_factsheet", lambda name, test_result: stored.append((name, copy.deepcopy(test_result))))
    dialog = p.whole_panel.children[0].children[-1].children[0].children[0].children[0]
    dialog.register_name_field.v_model = "fair-1"
    dialog.register_button.fire_event("click", None)
    (name, result), = stored
    assert name == "fair-1" and result.options == areas.charts[-1] and result.inputs["group_config"] == p.get_group_config()


def test_a_failing_handler_shows_its_message(loans):
    p = shown(loans)
    choose_models(p, ["no-such-model"])
    assert alert_texts(content(p)) == ["Model 'no-such-model' is not a registered model of this data set."]
    add_group(p, "Gender")
    tab(p, 7)
    (text,) = alert_texts(content(p))
    assert "out of range" in text


def test_a_demo_registered_by_an_earlier_version_opens_on_its_protected_features(store, tmp_path, monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "mlflow"))
    earlier = TabularDataSet(name="cards")
    earlier.load("CardDefault")
    earlier.set_protected_features([])           # what an earlier version registered: no protected feature
    earlier.register(name="Demo-CardDefault")
    e = Experiment("equity-earlier")             # finds Demo-CardDefault registered and leaves it as it is
    e.data_load("Demo-CardDefault")
    assert e.ds.protected_feature_names == ["SEX", "MARRIAGE", "AGE"]
    p = shown(e, default_group=True)
    assert p._editor["select_feature"].items == ["SEX", "MARRIAGE", "AGE"]
    assert group_rows(p) == [("SEX", "Protected: 1", "Reference: 2")]

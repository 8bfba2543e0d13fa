"""The weakness panel from Python: an experiment on the loan demo data with an XGBoost and a forest model
registered, a home-value data set with a regression model and a data set without models linked to it.
The settings table and selects, the page, settings reaching the diagnosis lower-cased (a recording
analysis), the first ten of 25 segments with rounding and row clicks, the overfit-on-train alert, the
model handlers (name cut, comparison choices, loading errors), the faults mended (analysis rebuilt on a
data set change, no model, an empty table, failures shown), real runs of the four kinds with and without
a compared model, and a registered segment chart loaded back."""
import time
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

import lorimet.dashboard.panels.weakness_panel as wp
from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.weakness_panel import WeaknessPanel
from lorimet.dashboard.utils.weakness_slicing import WeaknessSlicing
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.models import LoSKLearnClassifier, LoSKLearnRegressor, LoXGBClassifier, ModelCollection
from lorimet.utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS

OVERFIT = 'Overfit does not support data "train"'


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("weakness") / "mlflow"))
    yield
    mp.undo()


def split_data(name, frame):
    ds = TabularDataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.3)
    ds.register(name=name)
    loaded = TabularDataSet()
    loaded.load_registered_data(name)
    return loaded


@pytest.fixture(scope="module")
def exp(store):
    e = Experiment("weakness-" + str(int(time.time())))
    e.data_load("Demo-LoanSynth")
    loan = split_data("loan-md", load_builtin_data("LoanSynth").head(3000))
    mz = ModelCollection(loan)
    mz.add_model(LoXGBClassifier(n_estimators=30, max_depth=3), name="xgb")
    mz.add_model(LoSKLearnClassifier(RandomForestClassifier(n_estimators=20, max_depth=4, random_state=0)), name="forest")
    for m in ("xgb", "forest"):
        mz.train(m)
        e.register_model(m, modelzoo=mz)
    homes = split_data("homes-md", load_builtin_data("HomeValues").head(1500))
    mz2 = ModelCollection(homes)
    mz2.add_model(LoSKLearnRegressor(RandomForestRegressor(n_estimators=10, max_depth=4, random_state=0)), name="home-forest")
    mz2.train("home-forest")
    e.register_model("home-forest", modelzoo=mz2)
    split_data("bare-md", load_builtin_data("LoanSynth").head(500))
    for name in ("loan-md", "homes-md", "bare-md"):
        e.link_dataset(name, md=True)
    return e


@pytest.fixture
def panel(exp, areas):
    p = WeaknessPanel(experiment=exp)
    # the experiment keeps its data sets as a set: the select may start on another one
    if p.ds.name != "loan-md":
        # the change handlers are module functions made when a page is first shown in the process
        if not hasattr(wp, "connect_dataset"):
            WeaknessPanel(experiment=exp).show_panel()
        p.dataset_select.v_model = "loan-md"
        wp.connect_dataset(p, None, None, "loan-md")
        # as a pick of the target would: the comparison choices leave the target out
        wp.connet_target_model(p, None, None, p.target_model_select.v_model)
        p.model_select.v_model = []
        p.compared_model = []
        p.switch_dict["diagnose"]["output_area"] = []
        p.built_tabs = []
    assert p.ds.name == "loan-md" and sorted(p.model_list) == ["forest", "xgb"]
    return p


class Recorder:
    """An analysis that records its calls and hands back a given segment table."""

    def __init__(self, table, fail=None):
        self.table, self.fail, self.calls = table, fail, []
        self.result = None

    def slicing_diagnose(self, **kw):
        self.calls.append(("diagnose", kw))
        if self.fail:
            raise self.fail
        self.result = types.SimpleNamespace(table=self.table)

    def _plot(self, kind, kw):
        self.calls.append((kind, kw))
        return types.SimpleNamespace(options={"title": kind, "segment": kw["segment_id"]})

    def plot_marginal(self, **kw):
        return self._plot("marginal", kw)

    def plot_compare_marginal(self, **kw):
        return self._plot("compare", kw)


def table_of(n):
    labels = np.arange(n)[::-1] + 100       # labels differ from positions
    return pd.DataFrame({"Feature": [f"f{i % 3}" for i in range(n)], "Segment": [f"[{i}, {i + 1})" for i in range(n)],
                         "Size": np.arange(n) + 1, "ACC": np.linspace(0.123456, 0.9, n)}, index=labels)


def choose(p, **settings):
    for k, v in settings.items():
        p.param_dict["diagnose"][k]["output"] = v


def content(p):
    return p.whole_panel.children[1].children[0].children


def alerts(areas, out):
    return areas.alerts(out)


# ---- construction and page ------------------------------------------------------------------------
def test_settings_table_and_selects(panel):
    t = panel.param_dict["diagnose"]
    assert list(t) == ["weakness_type", "slice_method", "n_bins", "metric", "random_state"]
    expected = {
        "weakness_type": ("Performance", str, ["Performance", "Overfit", "Reliability", "Robustness"], "Weakness Type"),
        "slice_method": ("Uniform", str, ["Uniform", "Quantile", "Auto-XGB1"], "Slice Method"),
        "n_bins": ("5", int, {"step": 1, "min": 0, "max": 100}, "Max Num of Bins"),
        "metric": (CLASSIFICATION_METRICS[0], str, list(CLASSIFICATION_METRICS), "Metric"),
        "random_state": ("0", int, {"step": 1, "min": 0, "max": 10000}, "Random State"),
    }
    for key, (default, typ, info, label) in expected.items():
        s = t[key]
        assert (s["default"], s["type"], s["info"], s["label"]) == (default, typ, info, label)
        assert set(s) == {"default", "type", "info", "label", "output"}
    assert t["n_bins"]["output"] == 5 and t["weakness_type"]["output"] == "Performance"
    entry = panel.switch_dict["diagnose"]
    assert list(panel.switch_dict) == ["diagnose"] and entry["display_name"] == "Weakness" and "icon" not in entry
    assert panel.data_select.v_model == "test" and "main" not in panel.data_select.items
    models = panel.model_list
    assert sorted(models) == ["forest", "xgb"]
    assert panel.target_model_select.v_model == models[0] and panel.target_model_select.label == "Select Target Model"
    assert panel.model_select.label == "Select Comparison Models" and models[0] not in panel.model_select.items
    assert panel.model_select.v_model == [] and panel.compared_model == []
    assert panel.target_model.name == models[0]
    an = panel.segmented_analysis
    assert isinstance(an, WeaknessSlicing) and an.dataset is panel.ds and an.model is panel.target_model


def test_a_given_settings_table_stays_and_a_wrong_one_is_refused(exp, areas):
    given = {"diagnose": {"metric": {"default": "AUC", "type": str, "info": ["AUC"], "label": "Metric"}}}
    p = WeaknessPanel(experiment=exp, param_dict=given)
    assert p.param_dict is given and "output" not in given["diagnose"]["metric"]
    with pytest.raises(TypeError, match="param_dict"):
        WeaknessPanel(experiment=exp, param_dict=["diagnose"])


def test_page_draws_the_table_and_the_first_segment(panel, areas):
    page = panel.show_panel()
    nav = page.children[0]
    assert nav.children[0].children[0].children == ["Model Weakness"]
    selects = [c.children[0] for c in nav.children[1].children]
    assert selects == [panel.dataset_select, panel.data_select, panel.target_model_select, panel.model_select]
    assert panel.diagnose_out.shown == [panel.data_grid]
    grid = panel.data_grid
    assert grid.headers == ["Feature", "Segment", "Size", "ACC"] and len(grid.desserts) == 10 and grid.selected_idx == 0
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert panel.diagnose_out2.shown == [("chart", latest.options)]
    first = panel.segmented_analysis.result.table
    assert latest.inputs["feature"] == first["Feature"].iloc[0] and latest.inputs["segment_id"] == first.index[0]
    assert latest.options["canvas_size"] == {"width": panel.flex_width(cols=2), "height": panel.flex_height(cols=2)}


# ---- the diagnosis: settings, table, clicks -------------------------------------------------------
@pytest.mark.parametrize("weakness,method,bins,metric,expected", [
    ("Performance", "Uniform", 5, "ACC", {"metric": "performance", "method": "uniform", "bins": 5, "performance_metric": "ACC"}),
    ("Overfit", "Auto-XGB1", 8, "AUC", {"metric": "overfit", "method": "auto-xgb1", "bins": 8, "performance_metric": "AUC"}),
    ("Reliability", "Quantile", 3, "F1", {"metric": "reliability", "method": "quantile", "bins": 3, "performance_metric": "F1"}),
    ("Robustness", "Uniform", 10, "Brier", {"metric": "robustness", "method": "uniform", "bins": 10, "performance_metric": "Brier"}),
])
def test_settings_reach_the_diagnosis_lower_cased(panel, weakness, method, bins, metric, expected):
    rec = panel.segmented_analysis = Recorder(table_of(3))
    choose(panel, weakness_type=weakness, slice_method=method, n_bins=bins, metric=metric, random_state=7)
    panel._update_diagnose()
    (_, kw), = [c for c in rec.calls if c[0] == "diagnose"]
    assert kw == dict(expected, compared_models=[], dataset="test", features=None)


@pytest.mark.parametrize("compared,kind,label_type", [([], "marginal", np.int64), (["m"], "compare", int)])
def test_ten_rows_shown_rounded_and_a_click_charts_that_segment(panel, areas, compared, kind, label_type):
    full = table_of(25)
    rec = panel.segmented_analysis = Recorder(full)
    panel.compared_model = compared
    panel._update_diagnose()
    grid = panel.data_grid
    assert len(grid.desserts) == 10 and grid.desserts[0][3] == 0.1235 and full["ACC"].iloc[0] == 0.123456
    assert grid.desserts[9][1] == "[9, 10)"
    grid.vue_click_row(3)
    assert grid.selected_idx == 3
    call_kind, kw = rec.calls[-1]
    assert call_kind == kind and kw["feature"] == full["Feature"].iloc[3]
    assert kw["segment_id"] == full.index[3] and type(kw["segment_id"]) is label_type
    assert kw["canvas_size"] == (panel.flex_width(cols=2), panel.flex_height(cols=2))
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert latest.options["segment"] == full.index[3]
    assert panel.diagnose_out2.shown == [("chart", latest.options)]
    # three segments: all shown
    panel.segmented_analysis = Recorder(table_of(3))
    panel._update_diagnose()
    assert len(panel.data_grid.desserts) == 3


def test_overfit_on_train_shows_only_the_alert(panel, areas):
    rec = panel.segmented_analysis = Recorder(table_of(4))
    panel._update_diagnose()
    before = panel.switch_dict["diagnose"]["latest_result"]
    grid = panel.data_grid
    panel.data_select.v_model = "train"
    choose(panel, weakness_type="Overfit")
    n = len(rec.calls)
    panel._update_diagnose()
    assert len(rec.calls) == n
    assert alerts(areas, panel.diagnose_out) == [OVERFIT]
    alert = panel.diagnose_out.shown[0]
    assert alert.type == "error" and alert.dense and alert.dismissible
    assert panel.diagnose_out2.shown == []
    assert panel.switch_dict["diagnose"]["latest_result"] is before and panel.data_grid is grid
    # other kinds on train, and overfit on test, run
    for split, kind in [("train", "Performance"), ("train", "Robustness"), ("test", "Overfit")]:
        panel.data_select.v_model = split
        choose(panel, weakness_type=kind)
        panel._update_diagnose()
        assert rec.calls[-2][1]["metric"] == kind.lower() and rec.calls[-2][1]["dataset"] == split


def test_empty_segment_table_says_no_weak_segment(panel, areas):
    panel.segmented_analysis = Recorder(table_of(0))
    panel._update_diagnose()
    (text,) = alerts(areas, panel.diagnose_out)
    assert "No weak segment" in text and panel.diagnose_out.shown[0].type == "info"
    assert panel.diagnose_out2.shown == []


def test_a_failing_diagnosis_shows_its_message(panel, areas):
    panel.segmented_analysis = Recorder(table_of(3), fail=ValueError("the bins went wrong"))
    panel._update_diagnose()
    assert alerts(areas, panel.diagnose_out) == ["the bins went wrong"]
    # the tab still builds once and shows that alert again
    panel._diagnose_panel()
    assert alerts(areas, panel.diagnose_out) == ["the bins went wrong"]
    assert len(panel.switch_dict["diagnose"]["output_area"]) == 1


def test_diagnose_panel_builds_once_then_shows_the_kept_table(panel, areas):
    rec = panel.segmented_analysis = Recorder(table_of(5))
    panel._diagnose_panel()
    panel._diagnose_panel()
    assert [c[0] for c in rec.calls].count("diagnose") == 1
    assert panel.diagnose_out.shown == [panel.data_grid]


# ---- model handlers -------------------------------------------------------------------------------
class Zoo:
    def load_registered_model(self, name, version):
        return types.SimpleNamespace(name=f"{name}-{version}", predict=lambda X: X)


@pytest.mark.parametrize("registered,version,cut", [("my-best-model", 2, "my-best-model"), ("gbm", 3, "gbm"),
                                                    ("a-b-c", 10, "a-b-c")])
def test_target_change_cuts_the_version_and_resets_the_comparison(panel, areas, monkeypatch, registered, version, cut):
    panel.show_panel()
    panel.model_zoo = Zoo()
    panel.model_list = ["rf", registered, "lin"]
    panel.related_models = {"rf": 1, registered: version, "lin": 4}
    panel.model_select.v_model = ["rf"]
    panel.compared_model = ["something"]
    runs = []
    monkeypatch.setattr(panel, "initialize_panel", lambda *a: runs.append(1), raising=False)
    panel.target_model_select.v_model = registered
    panel.target_model_select.fire_event("change", registered)
    assert panel.target_model.name == cut
    assert panel.model_select.items == ["rf", "lin"] and panel.model_select.v_model == [] and panel.compared_model == []
    assert panel.segmented_analysis.model is panel.target_model and runs == [1]


def test_comparison_change_leaves_out_the_target_and_cuts_names(panel, areas):
    panel.show_panel()
    target = panel.target_model_select.v_model
    other = [m for m in panel.model_list if m != target][0]
    panel.model_select.fire_event("change", [other, target])
    # the selected target stays out, under its loaded name; the compared model is named back
    assert [m.name for m in panel.models] == [other, f"{target}-{panel.related_models[target]}"]
    assert [m.name for m in panel.compared_model] == [other] and panel.compared_model[0] is panel.models[0]
    assert panel.data_grid.headers == ["Feature", "Segment", "Size", "ACC", other]
    assert [s["name"] for s in panel.switch_dict["diagnose"]["latest_result"].options["series"][:2]] == [target, other]


def test_comparison_change_with_loading_errors_shows_them_instead(panel, areas, monkeypatch):
    import ipyvuetify as v
    panel.show_panel()
    alert = v.Alert(children=["not ready"])
    monkeypatch.setattr(panel, "get_loading_error", lambda *a, **k: [alert], raising=False)
    runs = []
    monkeypatch.setattr(panel, "initialize_panel", lambda *a: runs.append(1), raising=False)
    panel.model_select.fire_event("change", [panel.model_list[1]])
    assert content(panel) == [alert] and runs == []


def test_a_failing_model_load_shows_its_message(panel, areas):
    panel.show_panel()
    panel.model_select.fire_event("change", ["no-such-model"])
    (shown,) = content(panel)
    assert shown.type == "error" and "no-such-model" in shown.children[0]


# ---- data set changes and no model ----------------------------------------------------------------
def test_data_set_change_rebuilds_the_analysis(panel, areas):
    panel.show_panel()
    old = panel.segmented_analysis
    panel.dataset_select.fire_event("change", "homes-md")
    assert panel.ds.name == "homes-md"
    assert panel.param_dict["diagnose"]["metric"]["info"] == list(REGRESSION_METRICS)
    assert panel.param_dict["diagnose"]["metric"]["output"] == REGRESSION_METRICS[0]
    assert panel.target_model_select.items == ["home-forest"] and panel.target_model.name == "home-forest"
    an = panel.segmented_analysis
    assert an is not old and an.dataset is panel.ds and an.model.name == "home-forest"
    assert panel.data_grid.headers == ["Feature", "Segment", "Size", REGRESSION_METRICS[0]]
    assert set(an.result.table["Feature"]) <= set(panel.ds.feature_names)
    # the comparison select on the page is the one that changed
    assert panel.model_select is panel.whole_panel.children[0].children[1].children[3].children[0]
    panel.dataset_select.fire_event("change", "loan-md")
    assert panel.segmented_analysis.dataset is panel.ds and panel.data_grid.headers[3] == "ACC"
    assert panel.model_select.v_model == [panel.model_list[1]]


def test_a_data_set_without_models_runs_nothing_and_says_so(panel, areas):
    panel.show_panel()
    panel.dataset_select.fire_event("change", "bare-md")
    assert panel.target_model_select.v_model is None and panel.segmented_analysis is None
    (shown,) = content(panel)
    assert "No model is selected" in shown.children[0]
    panel.data_select.fire_event("change", "train")
    assert "No model is selected" in content(panel)[0].children[0]


def test_no_registered_model_shows_the_loading_alert(store, areas):
    e = Experiment("weakness-empty-" + str(int(time.time())))
    e.data_load("Demo-LoanSynth")
    split_data("lonely-md", load_builtin_data("LoanSynth").head(300))
    e.link_dataset("lonely-md", md=True)
    p = WeaknessPanel(experiment=e)
    assert p.target_model_select.v_model is None and p.model_select.items == []
    assert not hasattr(p, "target_model") and p.segmented_analysis is None
    p.show_panel()
    (shown,) = content(p)
    assert "No model is selected" in shown.children[0]
    assert p.switch_dict["diagnose"]["output_area"] == []


# ---- real runs and registration -------------------------------------------------------------------
@pytest.mark.parametrize("kind", ["Performance", "Overfit", "Reliability", "Robustness"])
def test_real_diagnosis_of_each_kind_alone_and_compared(panel, areas, kind):
    panel.show_panel()
    choose(panel, weakness_type=kind, n_bins=4)
    panel._update_diagnose()
    key = panel.data_grid.headers[3]
    assert panel.segmented_analysis.result.key == "weakness_" + kind.lower()
    assert len(panel.data_grid.desserts) == 10
    panel.data_grid.vue_click_row(2)
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert latest.inputs["metric"] == kind.lower() and latest.options["title"]["text"].startswith(panel.data_grid.desserts[2][0])
    other = panel.model_list[1]
    panel.model_select.fire_event("change", [other])
    assert panel.data_grid.headers == ["Feature", "Segment", "Size", key, other]
    panel.data_grid.vue_click_row(4)
    names = {s.get("name") for s in panel.switch_dict["diagnose"]["latest_result"].options["series"]}
    assert {panel.target_model.name, other} <= names


@pytest.mark.parametrize("compared", [False, True])
def test_categorical_segments_show_their_names_in_table_and_chart(panel, areas, compared):
    panel.show_panel()
    choose(panel, n_bins=4)
    if compared:
        panel.model_select.fire_event("change", [panel.model_list[1]])
    panel._update_diagnose()
    frame = panel.ds._get_frame("main")
    names = {f: {str(v) for v in frame[f].dropna().unique()} | {"Missing"} for f in ("Gender", "Race", "LoanTerm", "HomeOwnership", "LoanPurpose")}
    result = panel.segmented_analysis.result.table
    rows = result[result["Feature"].isin(list(names))]
    assert len(rows) and all(seg in names[f] for f, seg in zip(rows["Feature"], rows["Segment"]))
    shown = [r for r in panel.data_grid.desserts if r[0] in names]
    assert all(r[1] in names[r[0]] for r in shown)
    # the chart of a categorical segment is titled and ticked by name
    pos = next(i for i in range(len(result)) if result["Feature"].iloc[i] == "Gender")
    panel.show_related(pos)
    options = panel.switch_dict["diagnose"]["latest_result"].options
    assert options["title"]["text"].startswith("Gender: segment ") and options["title"]["text"].split(" ", 3)[3] in names["Gender"]
    ticks = [list(ax["data"]) for ax in options["xAxis"] if ax.get("type") == "category" and ax.get("data")]
    assert ticks and all(set(t) <= names["Gender"] for t in ticks)


def test_register_a_segment_chart_and_load_it_back(panel, areas, exp):
    panel.show_panel()
    panel.data_grid.vue_click_row(1)
    nav = panel.whole_panel.children[0]
    button = nav.children[-1].children[0].children[0].children[0]
    button.register_name_field.v_model = "weak segment"
    button.register_button.fire_event("click", None)
    stored = exp.fs.load_registered_test(name="weak segment")
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert stored["options"]["title"]["text"] == latest.options["title"]["text"]
    assert stored["inputs"]["segment_id"] == latest.inputs["segment_id"] and stored["value"]["Segment"] == latest.value["Segment"]

"""The model comparison panel, driven from Python: the page from the experiment's launcher, the settings table of
either task, the exact decimals it hands on (coverage to alpha, four noise levels), the arguments of every
comparison, the drawn charts' sizes and axes, model selection (names cut back, loading alerts that hold the
page until a selection passes), a data-set change, tabs drawn for an earlier selection run again, failures
shown in their card; and the four comparisons of XGBoost and forest models on the loan and house-value
demo data, each tab registered and loaded back."""
import copy
from fractions import Fraction

import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.metrics import accuracy_score, mean_squared_error, roc_auc_score

import lorimet.skorvi as sk
from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.contrast_panel import ModelContrastPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.models import LoSKLearnClassifier, LoSKLearnRegressor, LoXGBClassifier, LoXGBRegressor, ModelCollection
from lorimet.utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS
from lorimet.utils.results import ValidationResult

TABS = ["performance", "reliability", "robustness", "resilience"]


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("contrast") / "mlflow"))
    yield
    mp.undo()


def split_data(builtin, name, rows=None):
    ds = TabularDataSet(name=name)
    # Complete rows: the reliability test's quantile models take no missing cells.
    frame = load_builtin_data(builtin).dropna().reset_index(drop=True)
    ds.load_dataframe(frame if rows is None else frame.head(rows))
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


def with_models(exp_name, builtin, name, models, rows=None):
    """An experiment whose split data set `name` has the given models trained and registered."""
    e = Experiment(exp_name)
    e.data_load(split_data(builtin, name, rows), register_name=name)
    mz = ModelCollection(e.ds)
    for m in models:
        mz.add_model(m)
        mz.train(m.name)
        e.register_model(m.name, modelzoo=mz)
    return e


@pytest.fixture(scope="module")
def loans(store):
    return with_models("contrast-loans", "LoanSynth", "loans", [
        LoXGBClassifier(n_estimators=30, max_depth=3, n_jobs=1, name="xgb"),
        LoSKLearnClassifier(RandomForestClassifier(n_estimators=30, max_depth=5, random_state=0, n_jobs=1), name="my-forest")],
        rows=3000)


@pytest.fixture(scope="module")
def homes(store):
    return with_models("contrast-homes", "HomeValues", "homes", [
        LoXGBRegressor(n_estimators=30, max_depth=3, n_jobs=1, name="xgb"),
        LoSKLearnRegressor(RandomForestRegressor(n_estimators=30, max_depth=6, random_state=0, n_jobs=1), name="forest")],
        rows=3000)


@pytest.fixture(scope="module")
def both(loans, store):
    """One experiment holding the loan data with its models and the house-value data set with its own."""
    e = Experiment("contrast-loans")
    homes = split_data("HomeValues", "homes2", rows=2000)
    homes.register("homes2")
    e.link_dataset("homes2", md=True)
    mz = ModelCollection(homes)
    mz.add_model(LoSKLearnRegressor(RandomForestRegressor(n_estimators=10, max_depth=4, random_state=0, n_jobs=1), name="h-forest"))
    mz.train("h-forest")
    e.register_model("h-forest", modelzoo=mz)
    return e


class Suite:
    """Stands in for the validation suite: records each comparison's arguments and returns charts of the
    shapes the panel draws (or raises what `fail` names)."""

    def __init__(self, ds=None, models=()):
        self.ds, self.models, self.calls, self.fail = ds, list(models), [], {}

    @staticmethod
    def chart():
        return {"xAxis": [{"axisLabel": {"rotate": 0}}], "legend": {"show": True}, "series": []}

    def _result(self, key, kw, options):
        self.calls.append((key, kw))
        if key in self.fail:
            raise self.fail[key]
        return ValidationResult(key=key, data="d", model=[m.name for m in self.models], inputs=dict(kw), options=options)

    def compare_accuracy_table(self, **kw):
        return self._result("compare_accuracy_table", kw, {m: self.chart() for m in CLASSIFICATION_METRICS + REGRESSION_METRICS})

    def compare_reliability(self, **kw):
        return self._result("compare_reliability", kw, {"width": self.chart(), "coverage": self.chart()})

    def compare_robustness(self, **kw):
        return self._result("compare_robustness", kw, self.chart())

    def compare_resilience(self, **kw):
        return self._result("compare_resilience", kw, self.chart())


@pytest.fixture
def fake_suite(monkeypatch):
    """Every suite the panel builds is a recording stand-in; the list holds them in order."""
    import lorimet.factsheet.validation_suite as vs
    made = []

    def make(ds, models=()):
        s = Suite(ds, models)
        made.append(s)
        return s
    monkeypatch.setattr(vs, "ValidationSuite", make)
    return made


def content(p):
    return p.whole_panel.children[1].children[0].children


def alert_texts(widgets):
    return [w.children[0] for w in widgets if type(w).__name__ == "Alert"]


def choose_models(p, names):
    p.model_select.v_model = list(names)
    p.model_select.fire_event("change", list(names))


def show_tab(p, position):
    p.selected_item.v_model = position
    p.selected_item.fire_event("change", position)


def split(p, name):
    p.data_select.v_model = name
    p.data_select.fire_event("change", name)


def choose(p, tab, key, text):
    p.param_dict[tab][key]["output"] = p.render_param(text, p.param_dict[tab][key]["type"])


def shown(exp, names=None):
    p = ModelContrastPanel(experiment=exp)
    p.show_panel()
    if names:
        choose_models(p, names)
    return p


def charts(areas, area):
    return [o for kind, o in (x for x in area.shown if isinstance(x, tuple))]


# ---- construction and page ---------------------------------------------------------------------------------

def test_launcher_page_selects_and_tabs(loans, areas):
    page = loans.model_compare()
    nav = page.children[0]
    assert nav.children[0].children[0].children == ["Model Comparison"]
    selects = [c.children[0] for c in nav.children[1].children]
    assert [s.label for s in selects] == ["Dataset", "Data", "Models"]
    assert selects[0].items == ["loans"] and selects[1].v_model == "test" and sorted(selects[2].items) == ["my-forest", "xgb"]
    tabs = nav.children[2].children
    assert [t.children[-1] for t in tabs] == ["Performance", "Reliability", "Robustness", "Resilience"]
    assert [t.children[0].children[0] for t in tabs] == ["mdi-chart-bar", "mdi-sticker-check-outline", "mdi-clipboard-list-outline",
                                                        "mdi-file-search-outline"]
    register = nav.children[-1].children[0].children[0].children[0]
    assert register.v_slots[0]["children"].children == ["Register"]
    # No model is chosen yet: the base's alert stands in the content area and nothing was compared.
    assert any("No model is selected" in t for t in alert_texts(page.children[1].children[0].children))
    assert areas.charts == []


SETTINGS = {
    "Classification": (CLASSIFICATION_METRICS, True),
    "Regression": (REGRESSION_METRICS, False),
}


@pytest.mark.parametrize("task", list(SETTINGS))
def test_settings_table(loans, homes, task):
    exp = loans if task == "Classification" else homes
    metrics, disabled = SETTINGS[task]
    metrics = list(metrics)
    names = exp.get_dataset_info()["feature_names"]
    p = ModelContrastPanel(experiment=exp)
    rows = [(tab, key, s["label"], s["default"], s["type"], s["info"], s.get("disabled"), s["output"])
            for tab, settings in p.param_dict.items() for key, s in settings.items()]
    assert rows == [
        ("performance", "metric", "Metric", metrics[0], str, metrics, None, metrics[0]),
        ("reliability", "alpha", "Expected Coverage", "0.9", float, {"step": 0.1, "min": 0, "max": 1}, disabled, 0.9),
        ("robustness", "perturb_features", "Perturb Features", "All Features", str, ["All Features"] + names, None, "All Features"),
        ("robustness", "perturb_method", "Perturb Method", "quantile", str, ["normal", "quantile"], None, "quantile"),
        ("robustness", "noise_levels", "Noise Level", "0.1", float, {"step": 0.1, "min": 0, "max": 10}, None, 0.1),
        ("robustness", "metric", "Metric", metrics[0], str, metrics, None, metrics[0]),
        ("robustness", "random_state", "Random State", "0", int, {"step": 1, "min": 0, "max": 10000}, None, 0),
        ("resilience", "method", "Method", "worst-sample", str, ["worst-sample", "worst-cluster", "outer-sample", "hard-sample"], None,
         "worst-sample"),
        ("resilience", "metric", "Metric", metrics[0], str, metrics, None, metrics[0]),
    ]
    assert [list(s) for s in p.param_dict["reliability"].values()] == [["default", "type", "info", "label", "disabled", "output"]]
    assert list(p.switch_dict) == TABS
    assert all(e["output_area"] == [] and e["latest_result"] is None for e in p.switch_dict.values())
    assert p.ts.get_dataset() is p.ds and p.models == []


def test_given_settings_kept_and_wrong_kinds_refused(loans):
    own = {"performance": {"metric": {"default": "AUC", "type": str, "info": ["AUC"], "label": "Metric"}}}
    p = ModelContrastPanel(experiment=loans, param_dict=own)
    assert p.param_dict is own and "output" not in own["performance"]["metric"]
    assert list(p.switch_dict) == TABS and p.performance_output is not p.reliability_output
    with pytest.raises(TypeError, match="param_dict"):
        ModelContrastPanel(experiment=loans, param_dict=[("performance", {})])


def test_experiment_without_data_or_models(store, areas):
    empty = Experiment("contrast-empty")
    p = ModelContrastPanel(experiment=empty)
    assert p.param_dict["robustness"]["perturb_features"]["info"] == ["All Features"]
    page = p.show_panel()
    assert any("No data is loaded" in t for t in alert_texts(content(p)))
    # Data but no registered model: the base's alert, no comparison on no model.
    bare = Experiment("contrast-bare")
    bare.data_load(split_data("LoanSynth", "bare-loans", rows=300), register_name="bare-loans")
    p = ModelContrastPanel(experiment=bare)
    assert p.model_select.items == []
    p.show_panel()
    assert any("No model is selected" in t for t in alert_texts(content(p)))
    assert areas.charts == [] and all(e["latest_result"] is None for e in p.switch_dict.values())
    assert page is not None


CHOOSE = "No model is selected: choose the models to compare in the Models select."
REGISTER = "No model is selected: register a model for this data set and select it."
NO_DATA = "No data is loaded: load a data set into the experiment first (Experiment.data_load)."


@pytest.fixture(scope="module")
def bare(store):
    """Data, no registered model."""
    e = Experiment("contrast-bare-data")
    e.data_load(split_data("LoanSynth", "bare-data", rows=300), register_name="bare-data")
    return e


@pytest.mark.parametrize("exp_name, chosen, want", [
    ("loans", None, CHOOSE),            # opened with two models registered: the select is merely empty
    ("loans", [], CHOOSE),              # every model unchosen again
    ("bare", None, REGISTER),           # nothing to choose: register one first
    ("bare", [], REGISTER),
])
def test_no_model_alert_says_what_to_do(loans, bare, fake_suite, areas, exp_name, chosen, want):
    p = shown(loans if exp_name == "loans" else bare, ["xgb"] if chosen is not None and exp_name == "loans" else None)
    if chosen is not None:
        choose_models(p, chosen)
    assert alert_texts(content(p)) == [want]
    assert [w.type for w in content(p)] == ["warning"]
    # The next passing selection runs the shown tab.
    if exp_name == "loans":
        choose_models(p, ["my-forest"])
        assert alert_texts(content(p)) == [] and p.ts.calls[-1][0] == "compare_accuracy_table"


def test_no_data_alert_alone(store, areas):
    p = ModelContrastPanel(experiment=Experiment("contrast-no-data"))
    p.show_panel()
    assert alert_texts(content(p)) == [NO_DATA]


# ---- exact decimals and the comparisons' arguments ---------------------------------------------------------

def exact(text, times=1, minus_from=None):
    """The oracle: rational arithmetic on the decimal text, rounded once to a double."""
    q = Fraction(text)
    return float(Fraction(minus_from) - q) if minus_from is not None else float(q * times)


@pytest.mark.parametrize("coverage", ["0.9", "0.8", "0.7", "0.95", "0.33", "1", "0"])
def test_coverage_becomes_alpha_in_base_ten(loans, fake_suite, areas, coverage):
    p = shown(loans, ["xgb"])
    choose(p, "reliability", "alpha", coverage)
    p._update_reliability()
    key, kw = fake_suite[-1].calls[-1]
    assert key == "compare_reliability" and kw["alpha"] == exact(coverage, minus_from=1)
    assert type(kw["alpha"]) is float


def test_coverage_examples_are_the_nearest_doubles():
    # The float arithmetic the panel avoids: 1 - 0.9 and 1 - 0.8 land beside the decimal answers.
    assert 1 - 0.9 != 0.1 and 1 - 0.8 != 0.2
    assert exact("0.9", minus_from=1) == 0.1 and exact("0.8", minus_from=1) == 0.2


@pytest.mark.parametrize("step", ["0.1", "2.5", "0", "0.7", "1.1", "0.3"])
def test_noise_step_gives_four_exact_levels(loans, fake_suite, areas, step):
    p = shown(loans, ["xgb"])
    choose(p, "robustness", "noise_levels", step)
    p._update_robustness()
    key, kw = fake_suite[-1].calls[-1]
    assert key == "compare_robustness"
    assert kw["noise_levels"] == tuple(exact(step, i) for i in (1, 2, 3, 4))
    assert all(type(v) is float for v in kw["noise_levels"])
    if step == "0.1":
        assert kw["noise_levels"][2] == 0.3 and 0.1 * 3 != 0.3


@pytest.mark.parametrize("tab, key, value, message", [
    ("reliability", "alpha", None, "Expected Coverage must be a number, got None"),
    ("reliability", "alpha", float("nan"), "Expected Coverage must be a finite number, got nan"),
    ("robustness", "noise_levels", float("inf"), "Noise Level must be a finite number, got inf"),
    ("robustness", "noise_levels", "a lot", "Noise Level must be a finite number, got a lot"),
    ("robustness", "noise_levels", "\ud800", "Noise Level must be a finite number, got \\ud800"),
    ("robustness", "noise_levels", 10 ** 308, "Noise Level is out of range"),
    ("reliability", "alpha", -10 ** 400, "Expected Coverage is out of range"),
    ("reliability", "alpha", True, "Expected Coverage must be a number, got True"),
])
def test_unreadable_numbers_shown_in_the_card(loans, fake_suite, areas, tab, key, value, message):
    p = shown(loans, ["xgb"])
    p.param_dict[tab][key]["output"] = value
    getattr(p, f"_update_{tab}")()
    area = getattr(p, f"{tab}_output")
    assert any(message in t for t in areas.alerts(area))
    assert all(k != f"compare_{tab}" for k, _ in fake_suite[-1].calls)


@pytest.mark.parametrize("chosen_split, features, handed", [("train", "Income", "Income"), ("test", "Income", "Income"),
                                                            ("test", "All Features", None)])
def test_each_comparison_gets_the_split_and_settings(loans, fake_suite, areas, chosen_split, features, handed):
    p = shown(loans, ["xgb", "my-forest"])
    split(p, chosen_split)
    choose(p, "robustness", "perturb_features", features)
    choose(p, "robustness", "perturb_method", "normal")
    choose(p, "robustness", "metric", "AUC")
    choose(p, "robustness", "random_state", "7")
    choose(p, "resilience", "method", "worst-cluster")
    choose(p, "resilience", "metric", "F1")
    for tab in TABS:
        getattr(p, f"_update_{tab}")()
    calls = {k: kw for k, kw in fake_suite[-1].calls}
    assert calls["compare_accuracy_table"] == {"test_dataset": chosen_split}
    assert calls["compare_reliability"] == {"train_dataset": chosen_split, "test_dataset": chosen_split, "alpha": 0.1}
    assert calls["compare_robustness"] == {"dataset": chosen_split, "perturb_features": handed, "perturb_method": "normal",
                                           "noise_levels": (0.1, 0.2, 0.3, 0.4), "metric": "AUC", "random_state": 7}
    assert calls["compare_resilience"] == {"dataset": chosen_split, "method": "worst-cluster", "metric": "F1"}


def test_drawn_charts_sized_and_turned_in_the_kept_results(loans, fake_suite, areas):
    p = shown(loans, ["xgb"])
    for position in range(4):
        show_tab(p, position)
    full = {"height": p.flex_height(), "width": p.flex_width()}
    half = {"height": p.flex_height(cols=2), "width": p.flex_width(cols=2)}
    perf = p.switch_dict["performance"]["latest_result"].options
    assert perf["ACC"]["canvas_size"] == full and list(perf["ACC"]["canvas_size"]) == ["height", "width"]
    assert perf["ACC"]["xAxis"][0]["axisLabel"]["rotate"] == 0 and "canvas_size" not in perf["AUC"]
    rel = p.switch_dict["reliability"]["latest_result"].options
    for name in ("width", "coverage"):
        assert rel[name]["canvas_size"] == half and list(rel[name]["canvas_size"]) == ["height", "width"]
        assert rel[name]["xAxis"][0]["axisLabel"]["rotate"] == 45 and rel[name]["legend"]["show"] is False
    for tab in ("robustness", "resilience"):
        o = p.switch_dict[tab]["latest_result"].options
        assert o["canvas_size"] == full and o["legend"]["show"] is True and o["xAxis"][0]["axisLabel"]["rotate"] == 0
    # What was drawn is the kept result's own dictionary, area by area.
    assert charts(areas, p.performance_output) == [perf["ACC"]] and charts(areas, p.performance_output)[0] is perf["ACC"]
    assert charts(areas, p.reliability_output)[0] is rel["width"] and charts(areas, p.reliability_output2)[0] is rel["coverage"]
    # Cards: two side by side for reliability, one full-width card elsewhere.
    assert [len(p.switch_dict[t]["output_area"][0].children) for t in TABS] == [1, 2, 1, 1]
    assert [c.lg for c in p.switch_dict["reliability"]["output_area"][0].children] == [6, 6]
    assert p.switch_dict["performance"]["output_area"][0].children[0].class_.startswith("px-2")


def test_metric_setting_picks_the_drawn_chart(loans, fake_suite, areas):
    p = shown(loans, ["xgb"])
    choose(p, "performance", "metric", "LogLoss")
    p._update_performance()
    assert charts(areas, p.performance_output) == [p.switch_dict["performance"]["latest_result"].options["LogLoss"]]
    assert len([c for c in fake_suite[-1].calls if c[0] == "compare_accuracy_table"]) == 2
    # A metric the result has no chart of: the new result is kept, the card says what is missing.
    choose(p, "performance", "metric", "Gini")
    p._update_performance()
    assert any("Missing entry 'Gini'" in t for t in areas.alerts(p.performance_output))
    assert p.switch_dict["performance"]["latest_result"].inputs == {"test_dataset": "test"}


def test_showing_a_tab_again_does_not_run_it(loans, fake_suite, areas):
    p = shown(loans, ["xgb"])
    show_tab(p, 1)
    show_tab(p, 0)
    show_tab(p, 1)
    keys = [k for k, _ in fake_suite[-1].calls]
    assert keys == ["compare_accuracy_table", "compare_reliability"]


# ---- failures ----------------------------------------------------------------------------------------------

def test_failed_reliability_clears_the_coverage_card(loans, fake_suite, areas):
    p = shown(loans, ["xgb"])
    show_tab(p, 1)
    first = p.switch_dict["reliability"]["latest_result"]
    assert len(charts(areas, p.reliability_output2)) == 1
    fake_suite[-1].fail["compare_reliability"] = ValueError("the intervals could not be fitted")
    p._update_reliability()
    assert areas.alerts(p.reliability_output) == ["the intervals could not be fitted"]
    assert p.reliability_output2.shown == []
    # A failed comparison stores nothing: the earlier result stays the one to register.
    assert p.switch_dict["reliability"]["latest_result"] is first


def test_failed_width_chart_still_draws_the_new_coverage(loans, fake_suite, areas, monkeypatch):
    p = shown(loans, ["xgb"])
    real = Suite.compare_reliability

    def no_axis(self, **kw):
        r = real(self, **kw)
        del r.options["width"]["xAxis"]
        return r
    monkeypatch.setattr(Suite, "compare_reliability", no_axis)
    show_tab(p, 1)
    assert areas.alerts(p.reliability_output) == ["Missing entry 'xAxis'"]
    assert charts(areas, p.reliability_output2)[0] is p.switch_dict["reliability"]["latest_result"].options["coverage"]


@pytest.mark.parametrize("tab, key", [("performance", "compare_accuracy_table"), ("robustness", "compare_robustness"),
                                      ("resilience", "compare_resilience")])
def test_failed_comparison_shows_its_message_and_keeps_the_result(loans, fake_suite, areas, tab, key):
    p = shown(loans, ["xgb"])
    getattr(p, f"_update_{tab}")()
    kept = p.switch_dict[tab]["latest_result"]
    fake_suite[-1].fail[key] = RuntimeError(f"{key} broke")
    getattr(p, f"_update_{tab}")()
    area = getattr(p, f"{tab}_output")
    assert areas.alerts(area) == [f"{key} broke"] and charts(areas, area) == []
    assert area.shown[0].dismissible is True and area.shown[0].type == "error"
    assert p.switch_dict[tab]["latest_result"] is kept


@pytest.mark.parametrize("event", ["dataset", "split", "tab"])
def test_handler_failures_show_on_the_page(loans, fake_suite, areas, monkeypatch, event):
    p = shown(loans, ["xgb"])

    def broken(*a, **kw):
        raise OSError("the store is locked")
    if event == "dataset":
        monkeypatch.setattr(p, "load_experiment_data", broken)
        p.dataset_select.fire_event("change", "loans")
    elif event == "split":
        monkeypatch.setattr(p, "initialize_panel", broken)
        split(p, "train")
    else:
        monkeypatch.setattr(p, "switch_tab_general", broken)
        show_tab(p, 2)
    assert p.message_alert.type == "error" and p.message_alert.children == ["the store is locked"]
    assert p.message_alert.dismissible is True and "d-none" not in p.message_alert.class_


# ---- model selection ---------------------------------------------------------------------------------------

class Model:
    def __init__(self, name):
        self.name = name


class Zoo:
    def __init__(self, fail=None):
        self.loads, self.fail = [], fail

    def load_registered_model(self, name, version):
        self.loads.append((name, version))
        if name == self.fail:
            raise ValueError(f"Cannot find registered model {name}.")
        return Model(f"{name}-{version}")


@pytest.mark.parametrize("names, versions, cut", [
    (["xgb", "my-model"], {"xgb": 3, "my-model": 2}, ["xgb", "my-model"]),
    (["my-best-model"], {"my-best-model": 3}, ["my-best-model"]),
    (["a-b-c-d"], {"a-b-c-d": 12}, ["a-b-c-d"]),
    (["z", "a"], {"a": 1, "z": 1}, ["z", "a"]),
])
def test_models_loaded_in_order_and_named_without_version(loans, fake_suite, areas, names, versions, cut):
    p = shown(loans)
    p.model_zoo, p.related_models = Zoo(), dict(versions)
    choose_models(p, names)
    assert p.model_zoo.loads == [(n, versions[n]) for n in names]
    assert [m.name for m in p.models] == cut
    assert p.ts is fake_suite[-1] and p.ts.models == p.models and p.ts.ds is p.ds
    assert [k for k, _ in p.ts.calls] == ["compare_accuracy_table"]


def test_name_without_hyphen_is_cut_to_nothing(loans, fake_suite, areas):
    class Bare(Zoo):
        def load_registered_model(self, name, version):
            return Model(name)
    p = shown(loans)
    p.model_zoo, p.related_models = Bare(), {"plain": 1, "two-part": 1}
    choose_models(p, ["plain", "two-part"])
    assert [m.name for m in p.models] == ["", "two"]


def test_loading_errors_hold_the_page_until_a_selection_passes(loans, fake_suite, areas):
    p = shown(loans, ["xgb", "my-forest"])
    suite = p.ts
    show_tab(p, 1)
    assert [k for k, _ in suite.calls] == ["compare_accuracy_table", "compare_reliability"]
    choose_models(p, [])
    assert p.models == [] and p.ts is suite
    assert any("No model is selected" in t for t in alert_texts(content(p)))
    # A split change, a tab switch and a setting change draw nothing for the refused selection.
    split(p, "train")
    show_tab(p, 0)
    show_tab(p, 2)
    choose(p, "robustness", "metric", "AUC")
    p.setting_widgets["robustness"]["metric"].fire_event("change", "AUC")
    assert [k for k, _ in suite.calls] == ["compare_accuracy_table", "compare_reliability"]
    assert any("No model is selected" in t for t in alert_texts(content(p)))
    # The next passing selection rebuilds the suite and runs the shown tab on the chosen split.
    choose_models(p, ["xgb"])
    assert p.ts is not suite and [m.name for m in p.ts.models] == ["xgb"]
    assert p.ts.calls == [("compare_robustness", p.ts.calls[0][1])] and p.ts.calls[0][1]["dataset"] == "train"
    assert content(p) == p.switch_dict["robustness"]["output_area"]
    # The tabs drawn for the earlier selection run again when shown, once.
    show_tab(p, 0)
    show_tab(p, 1)
    show_tab(p, 0)
    assert [k for k, _ in p.ts.calls] == ["compare_robustness", "compare_accuracy_table", "compare_reliability"]


def test_loading_failure_leaves_the_selection_as_it_was(loans, fake_suite, areas):
    p = shown(loans, ["xgb"])
    models, suite = p.models, p.ts
    p.model_zoo, p.related_models = Zoo(fail="gone"), {"xgb": 1, "gone": 2}
    choose_models(p, ["xgb", "gone"])
    assert p.models is models and p.ts is suite
    assert p.message_alert.type == "error" and p.message_alert.children == ["Cannot find registered model gone."]
    assert "d-none" not in p.message_alert.class_
    choose_models(p, ["unknown"])
    assert "'unknown' is not registered" in p.message_alert.children[0] and p.ts is suite


def test_split_change_reruns_the_shown_tab_only(loans, fake_suite, areas):
    p = shown(loans, ["xgb"])
    show_tab(p, 3)
    split(p, "train")
    assert [(k, kw.get("dataset", kw.get("test_dataset"))) for k, kw in p.ts.calls] == [
        ("compare_accuracy_table", "test"), ("compare_resilience", "test"), ("compare_resilience", "train")]
    show_tab(p, 0)
    assert p.ts.calls[-1] == ("compare_accuracy_table", {"test_dataset": "train"})


def test_data_set_change_rebuilds_settings_and_models(both, fake_suite, areas):
    p = shown(both, ["xgb", "my-forest"])
    assert p.dataset_select.items == ["loans", "homes2"]
    page_select = p.model_select
    choose(p, "robustness", "perturb_method", "normal")
    choose(p, "robustness", "noise_levels", "0.3")
    p.param_dict["robustness"]["perturb_method"]["default"] = "normal"
    p.param_dict["robustness"]["noise_levels"]["default"] = "0.3"
    p.dataset_select.v_model = "homes2"
    p.dataset_select.fire_event("change", "homes2")
    assert p.ds.name == "homes2" and p.ds.task_type == "Regression"
    pd_ = p.param_dict
    assert pd_["performance"]["metric"]["info"] == list(REGRESSION_METRICS) and pd_["performance"]["metric"]["output"] == "MSE"
    assert pd_["robustness"]["metric"]["output"] == "MSE" and pd_["resilience"]["metric"]["output"] == "MSE"
    assert pd_["robustness"]["perturb_features"]["info"] == ["All Features"] + p.ds.feature_names
    assert pd_["reliability"]["alpha"]["disabled"] is False
    assert pd_["robustness"]["perturb_method"]["output"] == "normal" and pd_["robustness"]["noise_levels"]["output"] == 0.3
    assert p.setting_widgets["performance"]["metric"].items == list(REGRESSION_METRICS)
    # The page's model select (the one the handler is bound to) offers the new data set's models.
    assert p.model_select is page_select and page_select.items == ["h-forest"] and page_select.v_model == []
    assert any("No model is selected" in t for t in alert_texts(content(p)))
    choose_models(p, ["h-forest"])
    assert [m.name for m in p.ts.models] == ["h-forest"] and p.ts.ds is p.ds
    assert p.ts.calls == [("compare_accuracy_table", {"test_dataset": "test"})]
    assert not (p.message_alert.v_model and p.message_alert.type == "error")


# ---- the real comparisons ----------------------------------------------------------------------------------

def bars(options):
    """Each legend entry's bar heights in the x axis' order (points are [category, height] or a height)."""
    ticks = options["xAxis"][0]["data"]
    out = {}
    for s in options["series"]:
        points = [v["value"] if isinstance(v, dict) else v for v in s["data"]]
        if points and isinstance(points[0], (list, tuple)):
            at = {x: h for x, h in points}
            out[s["name"]] = [float(at[t]) for t in ticks]
        else:
            out[s["name"]] = [float(h) for h in points]
    return out


def test_performance_of_two_loan_models_against_scikit_learn(loans, areas):
    p = shown(loans, ["xgb", "my-forest"])
    o = p.switch_dict["performance"]["latest_result"].options["ACC"]
    assert areas.charts[-1] is o
    assert o["xAxis"][0]["data"] == ["xgb", "my-forest"]
    X, y, _ = p.ds.get_X_y_data(dataset="test")
    acc = [accuracy_score(y, m.predict(X)) for m in p.models]
    np.testing.assert_allclose(bars(o)["test"], acc, rtol=1e-12)
    choose(p, "performance", "metric", "AUC")
    p._update_performance()
    auc = [roc_auc_score(y, m.predict_proba(X)[:, 1]) for m in p.models]
    np.testing.assert_allclose(bars(areas.charts[-1])["test"], auc, rtol=1e-12)


def test_performance_of_two_house_value_models_on_train(homes, areas):
    p = shown(homes, ["forest", "xgb"])
    split(p, "train")
    o = areas.charts[-1]
    assert o is p.switch_dict["performance"]["latest_result"].options["MSE"] and o["xAxis"][0]["data"] == ["forest", "xgb"]
    X, y, _ = p.ds.get_X_y_data(dataset="train")
    mse = [mean_squared_error(y, m.predict(X)) for m in p.models]
    np.testing.assert_allclose(bars(o)["train"], mse, rtol=1e-9)


def test_data_set_entry_without_registered_name_loads_nothing(both, fake_suite, areas):
    p = shown(both, ["xgb"])
    ds = p.ds
    choose(p, "performance", "metric", "F1")
    p.dataset_select.fire_event("change", "no-such-data")
    assert p.ds is ds and p.param_dict["performance"]["metric"]["output"] == "ACC"
    # Related to no data set: every registered model is offered, none chosen.
    assert {"h-forest", "my-forest", "xgb"} <= set(p.model_select.items) and p.model_select.v_model == []
    assert any("No model is selected" in t for t in alert_texts(content(p)))
REAL = [("loans", ["xgb", "my-forest"]), ("homes", ["xgb", "forest"])]


@pytest.mark.parametrize("data, names", REAL)
def test_four_comparisons_registered_and_loaded_back(request, areas, data, names):
    exp = request.getfixturevalue(data)
    p = shown(exp, names)
    register = p.whole_panel.children[0].children[-1].children[0].children[0].children[0]
    for position, tab in enumerate(TABS):
        show_tab(p, position)
        area = getattr(p, f"{tab}_output")
        assert areas.alerts(area) == [], (tab, areas.alerts(area))
        result = p.switch_dict[tab]["latest_result"]
        assert list(result.model) == names
        register.register_name_field.v_model = f"{data} {tab}"
        register.register_button.fire_event("click", None)
        stored = exp.fs.load_registered_test(name=f"{data} {tab}")
        assert stored["model"] == names
        drawn = copy.deepcopy(result.options)
        if tab == "performance":
            drawn = drawn[p.param_dict["performance"]["metric"]["output"]]
            stored_chart = stored["options"][p.param_dict["performance"]["metric"]["output"]]
        elif tab == "reliability":
            drawn, stored_chart = drawn["coverage"], stored["options"]["coverage"]
            assert stored["options"]["width"]["xAxis"][0]["axisLabel"]["rotate"] == 45
        else:
            stored_chart = stored["options"]
        assert stored_chart["canvas_size"] == drawn["canvas_size"]
    assert set(exp.list_factsheet()["Name"]) >= {f"{data} {t}" for t in TABS}

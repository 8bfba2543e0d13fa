"""The model test panel from Python on the demo data (LoanSynth with a split, an XGBoost model whose name holds a
hyphen and a forest; HomeValues with a forest): settings by task, the four tabs run through their handlers, the
arguments the tests get (noise levels and coverage in exact decimals), the linked shift display and its kept
result, registration with a picked feature and loading it back, and the faults mended: no related model, a
failed run that must not mix one run's pick with another run's shift object, the worst ratio found among the
result's ratios, and tabs that run again after a model change."""
import math

import numpy as np
import pytest

import lorimet.dashboard.utils.distribution_shift as shift_module
from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.check_panel import ModelCheckPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.skorvi.render.local_server.utils import get_resource
from lorimet.utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS

LOAN_FEATURES = ['Gender', 'Race', 'Age', 'Income', 'EmploymentYears', 'CreditScore', 'DebtToIncome', 'LoanAmount', 'LoanTerm',
                 'OpenCreditLines', 'Delinquencies2y', 'RevolvingUtil', 'HomeOwnership', 'LoanPurpose']
KEPT = ["summary", "distance", "distribution_shift"]


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("check") / "mlflow"))
    yield
    mp.undo()


def experiment_with(name, builtin, md, models, rows=None):
    """An experiment whose data set `md` (a split of `builtin`) has the given (name, model) pairs trained and registered."""
    from lorimet.models import ModelCollection

    exp = Experiment(name)
    exp.data_load(builtin)
    ds = TabularDataSet()
    ds.load_registered_data(builtin)
    if rows:
        # the reliability test's quantile models take no missing values: rows without them
        ds.load_dataframe(ds.data.dropna().head(rows))
    ds.set_random_split()
    ds.register(name=md)
    ds = TabularDataSet()
    ds.load_registered_data(md)
    mz = ModelCollection(ds)
    for n, m in models:
        mz.add_model(m, name=n)
        mz.train(n)
        exp.register_model(n, modelzoo=mz)
    exp.link_dataset(md, md=True)
    return exp


@pytest.fixture(scope="module")
def loan(store):
    from lorimet.models import LoBaggedTreesClassifier
    from lorimet.models.wrappers.xgb import LoXGBClassifier

    return experiment_with("check-loan", "Demo-LoanSynth", "loan-split",
                           [("xgb-model", LoXGBClassifier(n_estimators=20, max_depth=3)),
                            ("forest", LoBaggedTreesClassifier(n_estimators=5, max_depth=3, random_state=0))])


@pytest.fixture(scope="module")
def homes(store):
    from lorimet.models import LoBaggedTreesRegressor

    return experiment_with("check-homes", "Demo-HomeValue", "homes-split",
                           [("forest", LoBaggedTreesRegressor(n_estimators=5, max_depth=4, random_state=0))], rows=3000)


@pytest.fixture(scope="module")
def bare(store):
    """A split data set without any registered model."""
    return experiment_with("check-bare", "Demo-LoanSynth", "bare-split", [])


class Recording:
    """The panel's suite, recording every test call's keywords."""

    def __init__(self, ts):
        self.ts, self.calls = ts, []

    def get_dataset(self):
        return self.ts.get_dataset()

    def __getattr__(self, name):
        def call(**kw):
            self.calls.append((name, kw))
            return getattr(self.ts, name)(**kw)

        return call


def page(exp, areas):
    p = ModelCheckPanel(experiment=exp)
    p.show_panel()
    return p


def register_button(p):
    return p.whole_panel.children[0].children[-1].children[0].children[0].children[0]


def shown_tab(p, pos):
    """A click on a tab: the page sets the tab bar's value, then its change event comes."""
    p.selected_item.v_model = pos
    p.selected_item.fire_event("change", pos)


def errors(p):
    return [w.children[0] for w in p.content_area.children if type(w).__name__ == "Alert" and w.type == "error"]


# ---- construction and settings ---------------------------------------------------------------------

@pytest.mark.parametrize("which, metrics, target, disabled", [
    ("loan", CLASSIFICATION_METRICS, "Approved", True),
    ("homes", REGRESSION_METRICS, "MedHouseVal", False),
])
def test_settings_follow_the_task(request, which, metrics, target, disabled):
    exp = request.getfixturevalue(which)
    p = ModelCheckPanel(experiment=exp)
    pd = p.param_dict
    feats = exp.get_dataset_info()["feature_names"]
    assert list(pd) == ["performance", "reliability", "robustness", "resilience"]
    assert list(pd["robustness"]) == ["perturb_features", "perturb_method", "noise_levels", "threshold", "metric", "random_state"]
    for tab in ("performance", "robustness", "resilience"):
        assert pd[tab]["metric"]["info"] == list(metrics) and pd[tab]["metric"]["output"] == metrics[0]
    assert pd["performance"]["residual_feature"]["info"] == [target] + feats
    assert pd["performance"]["residual_feature"]["output"] == target
    assert pd["robustness"]["perturb_features"]["info"] == ["All Features"] + feats
    assert pd["reliability"]["alpha"]["disabled"] is disabled
    assert list(pd["reliability"]["alpha"]) == ["default", "type", "info", "label", "disabled", "output"]
    assert pd["resilience"]["alpha"]["info"] == ["0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9"]
    assert (pd["robustness"]["noise_levels"]["output"], pd["robustness"]["random_state"]["output"]) == (0.1, 0)
    sd = p.switch_dict
    assert [sd[k]["display_name"] for k in sd] == ["Performance", "Reliability", "Robustness", "Resilience"]
    assert [sd[k]["icon"] for k in sd] == ["mdi-chart-bar", "mdi-sticker-check-outline", "mdi-clipboard-list-outline",
                                           "mdi-file-search-outline"]
    assert all(sd[k]["output_area"] == [] and sd[k]["latest_result"] is None for k in sd)
    assert p.reliability_event_id is None and p.robustness_event_id is None and p.resilience_event_id is None


def test_model_select_and_names_without_version(loan):
    p = ModelCheckPanel(experiment=loan)
    assert p.target_model_select.items == p.model_list and sorted(p.model_list) == ["forest", "xgb-model"]
    assert p.target_model_select.v_model == p.model_list[0]
    assert p.target_model.name == p.model_list[0]  # "xgb-model-1" keeps its inner hyphen
    assert p.ts.get_model() is p.target_model and p.ts.get_dataset() is p.ds
    p.show_panel()
    for name in ("xgb-model", "forest"):
        p.target_model_select.v_model = name
        p.target_model_select.fire_event("change", name)
        assert p.target_model.name == name and p.ts.get_model().name == name


@pytest.mark.parametrize("loaded, shown", [
    ("my-model-2", "my-model"), ("my-best-model-3", "my-best-model"), ("plain-12", "plain"), ("nohyphen", ""), ("a--7", "a-")])
def test_version_is_cut_at_the_last_hyphen_and_taken_from_the_registry(loan, areas, loaded, shown):
    p = page(loan, areas)
    real = p.model_zoo
    asked = []

    class Zoo:
        def load_registered_model(self, name, version):
            asked.append((name, version))
            m = real.load_registered_model(name="forest", version=1)
            m.name = loaded
            return m

    p.model_zoo = Zoo()
    p.related_models["chosen-one"] = 7
    p.target_model_select.v_model = "chosen-one"
    p.target_model_select.fire_event("change", "chosen-one")
    assert asked == [("chosen-one", 7)]
    assert p.target_model.name == shown and p.ts.get_model() is p.target_model
    assert p.switch_dict["performance"]["latest_result"].model == shown


def test_given_settings_are_kept_as_they_are(loan):
    mine = {"performance": {"residual_feature": {"default": "Age", "type": str, "info": ["Age"], "label": "X"}}}
    p = ModelCheckPanel(experiment=loan, param_dict=mine)
    assert p.param_dict is mine and "output" not in mine["performance"]["residual_feature"]


# ---- arguments the tests get ------------------------------------------------------------------------

@pytest.mark.parametrize("noise, levels", [
    (0.1, [0.1, 0.2, 0.3, 0.4]),
    (0.7, [0.7, 1.4, 2.1, 2.8]),       # 3 * 0.7 is 2.0999999999999996 in doubles
    (0.5, [0.5, 1.0, 1.5, 2.0]),
    (0.0, [0.0, 0.0, 0.0, 0.0]),
    (10.0, [10.0, 20.0, 30.0, 40.0]),
])
def test_noise_levels_are_exact_decimal_multiples(loan, areas, noise, levels):
    p = ModelCheckPanel(experiment=loan)
    p.ts = rec = Recording(p.ts)
    rob = p.param_dict["robustness"]
    rob["noise_levels"]["output"], rob["perturb_features"]["output"], rob["threshold"]["output"] = noise, "Age", 0.25
    p._update_robustness()
    (name, kw), = rec.calls
    assert name == "diagnose_robustness"
    assert list(kw) == ["dataset", "threshold", "perturb_features", "perturb_method", "noise_levels", "metric", "random_state"]
    assert kw["noise_levels"] == levels and all(type(v) is float for v in kw["noise_levels"])
    assert (kw["dataset"], kw["threshold"], kw["perturb_features"], kw["perturb_method"]) == ("test", 0.25, "Age", "quantile")


@pytest.mark.parametrize("coverage, alpha", [(0.9, 0.1), (0.95, 0.05), (1.0, 0.0), (0.0, 1.0), (0.7, 0.3)])
def test_coverage_becomes_alpha_in_exact_decimals(homes, areas, coverage, alpha):
    p = ModelCheckPanel(experiment=homes)
    p.ts = rec = Recording(p.ts)
    p.data_select.v_model = "train"
    p.param_dict["reliability"]["alpha"]["output"] = coverage
    p.param_dict["reliability"]["threshold"]["output"] = 0.3
    if 0 < alpha < 1:
        p._update_reliability()
    else:  # the test itself refuses an alpha of 0 or 1, after the call was made
        with pytest.raises(ValueError, match="alpha must lie strictly between 0 and 1"):
            p._update_reliability()
    (name, kw), = rec.calls
    assert kw == {"train_dataset": "train", "test_dataset": "train", "width_threshold": 0.3, "alpha": alpha}
    assert list(kw) == ["train_dataset", "test_dataset", "width_threshold", "alpha"]


def test_resilience_gets_no_ratio_and_the_ratio_picks_the_groups(loan, areas, monkeypatch):
    seen = []
    real = shift_module.DistributionShift

    class Spy(real):
        def distribution_shift(self, **kw):
            seen.append(kw["data_info"])
            return real.distribution_shift(self, **kw)

    monkeypatch.setattr(shift_module, "DistributionShift", Spy)
    p = ModelCheckPanel(experiment=loan)
    p.ts = rec = Recording(p.ts)
    for text in ["0.1", "0.3", "0.7", "0.9"]:
        p.param_dict["resilience"]["alpha"]["output"] = text
        p._update_resilience()
        name, kw = rec.calls[-1]
        assert kw == {"dataset": "test", "method": "worst-sample", "metric": "ACC"} and list(kw) == ["dataset", "method", "metric"]
        value = p.switch_dict["resilience"]["latest_result"].value
        assert seen[-1] == value[float(text)]["data_info"]


# ---- tabs, drawings and kept results ----------------------------------------------------------------

@pytest.mark.parametrize("which", ["loan", "homes"])
def test_every_tab_runs_draws_and_keeps_its_result(request, areas, which):
    exp = request.getfixturevalue(which)
    p = page(exp, areas)
    H, W, W2 = p.flex_height(cols=2, rows=2), p.flex_width(), p.flex_width(cols=2)
    perf = p.switch_dict["performance"]["latest_result"]
    assert perf.key == "diagnose_residual" and list(perf.table.index) == [0, 1, 2]
    assert perf.options["canvas_size"] == {"height": H, "width": W}
    assert p.performance_table.headers[0] == "" and p.performance_table.headers[1:] == list(perf.table.columns[1:])
    assert p.content_area.children == p.switch_dict["performance"]["output_area"]
    for pos, tab in [(1, "reliability"), (2, "robustness"), (3, "resilience")]:
        shown_tab(p, pos)
        assert errors(p) == []
        kept = p.switch_dict[tab]["latest_result"]
        assert list(kept.options) == KEPT
        assert kept.options["summary"]["canvas_size"] == {"height": H, "width": W}
        assert kept.options["distance"]["canvas_size"] == {"height": H, "width": W2}
        assert kept.options["distance"]["style"]["overflow"] == "hidden"
        dens = kept.options["distribution_shift"]
        assert dens["canvas_size"] == {"height": H, "width": W2} and dens["style"]["overflow"] == "hidden"
        assert "overflow" not in (kept.options["summary"].get("style") or {})
        link = dens["link_id"]
        assert link.startswith("distribution_shift") and kept.options["distance"]["event"]["link_id"] == link
        assert float(link[len("distribution_shift"):]) == pytest.approx(__import__("time").time(), abs=600)
        shift = getattr(p, tab + "_dist_shift")
        first = shift.options_all["features"][0]
        assert dens is shift.options_all["density"][first]
        assert getattr(p, tab + "_event_id") == kept.options["distance"]["event"]["event_id"]
        # the three areas: distance chart; the empty placeholder of the link id, then the first feature's
        # densities; the test's chart
        out1, out2, out3 = (getattr(p, tab + s) for s in ("_output", "_output2", "_output3"))
        assert out1.shown == [("chart", kept.options["distance"])] and out3.shown == [("chart", kept.options["summary"])]
        (_, holder), (_, drawn) = out2.shown
        assert holder["chart_id"] == link and holder["series"] == [] and holder["canvas_size"] == {"width": W2, "height": H}
        assert drawn is dens
        assert kept.model == p.target_model.name and p.content_area.children == p.switch_dict[tab]["output_area"]


def test_second_run_replaces_link_shift_and_one_chart_per_area(loan, areas):
    p = page(loan, areas)
    shown_tab(p, 2)
    first = (p.robustness_dist_shift, p.robustness_event_id)
    p._update_robustness()
    assert p.robustness_dist_shift is not first[0] and p.robustness_event_id != first[1]
    assert len(p.robustness_output.shown) == 1 and len(p.robustness_output3.shown) == 1


def test_performance_rows_rounded_and_kept_table_whole(homes, areas):
    p = page(homes, areas)
    kept = p.switch_dict["performance"]["latest_result"].table
    rows = p.performance_table.desserts
    assert [r[0] for r in rows] == kept.iloc[:, 0].tolist()
    for r, (_, k) in zip(rows, kept.iterrows()):
        for cell, full in zip(r[1:], k.iloc[1:]):
            assert cell == round(full, 6)
    assert any(not math.isclose(full, round(full, 6), rel_tol=0, abs_tol=0) for full in kept.iloc[:, 1:].to_numpy().ravel())


# ---- registration -----------------------------------------------------------------------------------

def pick(p, tab, feature):
    res = get_resource(getattr(p, tab + "_event_id"))
    res["func"]({"name": feature, "dataIndex": 0}, res)


def test_register_through_the_pop_up_with_a_picked_feature_and_load_back(loan, areas):
    p = page(loan, areas)
    shown_tab(p, 1)
    shown_tab(p, 2)
    pick(p, "robustness", "Income")
    pick(p, "reliability", "CreditScore")
    dialog = register_button(p)
    dialog.register_name_field.v_model = "robust-income"
    dialog.register_button.fire_event("click", None)
    back = loan.fs.load_registered_test(name="robust-income")
    assert back["key"] == "diagnose_robustness" and back["inputs"]["feature"] == "Income"
    assert list(back["options"]) == KEPT
    assert back["options"]["distribution_shift"]["canvas_size"] == {"height": p.flex_height(cols=2, rows=2),
                                                                     "width": p.flex_width(cols=2)}
    assert back["options"]["distribution_shift"]["title"] == p.robustness_dist_shift.options_all["density"]["Income"]["title"]
    # the other shift tab took its own pick into its kept result; performance is never touched
    assert p.switch_dict["reliability"]["latest_result"].inputs["feature"] == "CreditScore"
    shown_tab(p, 0)
    dialog.register_name_field.v_model = "perf"
    dialog.register_button.fire_event("click", None)
    assert "feature" not in loan.fs.load_registered_test(name="perf")["inputs"]


def test_register_twice_after_one_pick_and_without_picks(loan, areas):
    p = page(loan, areas)
    shown_tab(p, 3)
    before = p.switch_dict["resilience"]["latest_result"]
    p.register_name = "no-pick"
    p.register_test()
    assert p.switch_dict["resilience"]["latest_result"] is before  # nothing picked: kept as the run left it
    pick(p, "resilience", "Age")
    p.register_test()
    once = p.switch_dict["resilience"]["latest_result"]
    p.register_test()
    twice = p.switch_dict["resilience"]["latest_result"]
    assert once.inputs["feature"] == twice.inputs["feature"] == "Age" and twice is not once


# ---- faults -----------------------------------------------------------------------------------------

def test_no_related_model_shows_the_loading_alert_and_runs_nothing(bare, areas):
    p = ModelCheckPanel(experiment=bare)
    assert p.target_model_select.v_model is None and not hasattr(p, "ts")
    p.show_panel()
    alerts = p.content_area.children
    assert alerts and all(type(a).__name__ == "Alert" for a in alerts) and "No model is selected" in alerts[0].children[0]
    shown_tab(p, 2)
    p.target_model_select.fire_event("change", None)
    p.data_select.fire_event("change", "train")
    assert all(e["latest_result"] is None for e in p.switch_dict.values()) and errors(p) == []


def test_data_set_change_to_one_without_models_stops_the_old_suite(loan, bare, areas):
    p = page(loan, areas)
    bare.link_dataset("bare-split", md=True)  # offered in the loan experiment's select too
    p.dataset_list.append("bare-split")
    p.dataset_select.fire_event("change", "bare-split")
    assert p.ds.name == "bare-split" and p.target_model_select.items == [] and p.ts is None
    assert "No model is selected" in p.content_area.children[0].children[0]
    p.param_dict["robustness"]["noise_levels"]["output"] = 0.2
    shown_tab(p, 2)
    assert p.switch_dict["robustness"]["latest_result"] is None and errors(p) == []


def test_failed_run_keeps_shift_event_and_result_together(loan, areas, monkeypatch):
    p = page(loan, areas)
    shown_tab(p, 3)
    kept = (p.resilience_dist_shift, p.resilience_event_id, p.switch_dict["resilience"]["latest_result"])
    pick(p, "resilience", "LoanAmount")

    def fails(**kw):
        raise RuntimeError("the test failed")

    monkeypatch.setattr(p.ts, "diagnose_resilience", fails, raising=False)
    p.param_dict["resilience"]["method"]["output"] = "outer-sample"
    with pytest.raises(RuntimeError):
        p._update_resilience()
    assert errors(p) == ["the test failed"]
    assert (p.resilience_dist_shift, p.resilience_event_id, p.switch_dict["resilience"]["latest_result"]) == kept
    p.register_name = "after-failure"
    p.register_test()
    back = loan.fs.load_registered_test(name="after-failure")
    assert back["inputs"]["feature"] == "LoanAmount"
    assert back["options"]["distribution_shift"]["title"] == kept[0].options_all["density"]["LoanAmount"]["title"]


@pytest.mark.parametrize("selected", ["Nope", {"name": "Age"}, None, 3])
def test_a_pick_that_names_no_feature_of_its_run_is_left_out(loan, areas, selected):
    p = page(loan, areas)
    shown_tab(p, 2)
    before = p.switch_dict["robustness"]["latest_result"]
    get_resource(p.robustness_event_id)["selected"] = selected
    p.register_name = "odd-pick"
    p.register_test()
    assert p.switch_dict["robustness"]["latest_result"] is before
    assert loan.fs.load_registered_test(name="odd-pick")["key"] == "diagnose_robustness"


def test_register_with_an_event_but_no_kept_result(loan, areas):
    p = page(loan, areas)
    p.reliability_event_id = "gone"  # an id that names no resource, no kept result
    p.resilience_event_id = p.robustness_event_id = None
    p.register_name = "perf-only"
    p.register_test()
    assert loan.fs.load_registered_test(name="perf-only")["key"] == "diagnose_residual"


# A float key is never looked up as it stands: 0.1 * 3 is 0.30000000000000004, not the double read from "0.3".
@pytest.mark.parametrize("ratios, text, found", [
    ([0.1, 0.2, 0.30000000000000004], "0.3", True),
    ([0.1, 0.2, 0.3], "0.3", True),
    ([0.1 * k for k in range(1, 10)], "0.7", True),
    ([round(0.1 * k, 1) for k in range(1, 10)], "0.7", True),
    ([0.1, 0.2, 0.4], "0.3", False),
    ([0.1], "0.9", False),
])
def test_worst_ratio_is_found_among_the_result_ratios(loan, areas, monkeypatch, ratios, text, found):
    p = page(loan, areas)
    real = p.ts.diagnose_resilience(dataset="test")
    info = real.value[0.1]["data_info"]

    class Result:
        options = dict(real.options)
        value = {r: {"data_info": info} for r in ratios}
        inputs, key = {}, "diagnose_resilience"

    monkeypatch.setattr(p.ts, "diagnose_resilience", lambda **kw: Result(), raising=False)
    p.param_dict["resilience"]["alpha"]["output"] = text
    if found:
        p._update_resilience()
        assert p.resilience_event_id is not None and errors(p) == []
    else:
        with pytest.raises(ValueError, match=f"no samples for the worst ratio {text}"):
            p._update_resilience()
        assert p.resilience_event_id is None and p.switch_dict["resilience"]["latest_result"] is None
        assert errors(p) == [f"The resilience result has no samples for the worst ratio {text}."]


def test_tabs_run_again_when_shown_after_a_model_or_split_change(loan, areas):
    p = page(loan, areas)
    shown_tab(p, 2)
    first = p.target_model.name
    other = next(n for n in p.model_list if n != first)
    p.target_model_select.v_model = other
    p.target_model_select.fire_event("change", other)   # reruns the shown tab only
    assert p.switch_dict["robustness"]["latest_result"].model == other
    assert p.switch_dict["performance"]["latest_result"].model == first
    shown_tab(p, 0)
    assert p.switch_dict["performance"]["latest_result"].model == other
    p.data_select.v_model = "train"
    p.data_select.fire_event("change", "train")
    assert p.switch_dict["performance"]["latest_result"].inputs["dataset"] == "train"
    shown_tab(p, 2)
    assert p.switch_dict["robustness"]["latest_result"].inputs["dataset"] == "train"


def test_a_failing_handler_shows_its_message(loan, areas, monkeypatch):
    p = page(loan, areas)
    p.param_dict["robustness"]["metric"]["output"] = "MSE"
    shown_tab(p, 2)
    (msg,) = errors(p)
    assert "MSE" in msg and p.switch_dict["robustness"]["output_area"] == []
    p.param_dict["robustness"]["metric"]["output"] = "AUC"
    shown_tab(p, 2)  # the layout was not kept: it is built and run again
    assert errors(p) == [] and p.switch_dict["robustness"]["latest_result"] is not None


def test_an_experiment_without_data_shows_the_loading_alert(store, areas):
    p = ModelCheckPanel(experiment=Experiment("check-empty"))
    assert p.param_dict["performance"]["residual_feature"]["info"] == [""]
    assert p.param_dict["robustness"]["perturb_features"]["info"] == ["All Features"]
    assert p.param_dict["reliability"]["alpha"]["disabled"] is True
    p.show_panel()
    for pos in (None, 3):
        if pos is not None:
            shown_tab(p, pos)
        (alert,) = p.content_area.children
        assert "No data is loaded" in alert.children[0]


def test_regression_tabs_register_with_their_sizes_and_load_back(homes, areas):
    p = page(homes, areas)
    H, W, W2 = p.flex_height(cols=2, rows=2), p.flex_width(), p.flex_width(cols=2)
    for pos, tab in [(1, "reliability"), (3, "resilience")]:
        shown_tab(p, pos)
        feature = getattr(p, tab + "_dist_shift").options_all["features"][-1]
        pick(p, tab, feature)
        p.register_name = f"homes-{tab}"
        p.register_test()
        back = homes.fs.load_registered_test(name=f"homes-{tab}")
        assert back["key"] == f"diagnose_{tab}" and back["inputs"]["feature"] == feature
        assert list(back["options"]) == KEPT
        sizes = [back["options"][k]["canvas_size"] for k in KEPT]
        assert sizes == [{"height": H, "width": W}, {"height": H, "width": W2}, {"height": H, "width": W2}]
        assert back["options"]["distribution_shift"]["title"]["text"].startswith(feature + ": ")

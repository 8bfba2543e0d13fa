"""The explanation panel driven from Python. With a recording explainer in place of the real one: the settings and
tab tables, the calls each update makes (keywords, cluster index, link ids), the decision-tree and mixture-of-experts
branches (fixture classes of those names), registering with no drawing, no pick, a pick and a pick that is no bar,
and each fault mended (kept event id and drawn-with state, half-switched model selection, failures shown as
alerts). With the real explainer on LoanSynth and HomeValues (XGBoost and bagged-trees models): both tabs under
both methods, a model change, the sample's categories named on the Local tab's charts, and each tab registered and
loaded back; a linear model on each built-in data set under both methods, its inherent interpretation being its
coefficients and one sample's linear importance."""
import warnings

import numpy as np
import pytest
from sklearn.exceptions import ConvergenceWarning

import lorimet.dashboard.utils.explainability as explainability
import lorimet.skorvi as sk
import lorimet.skorvi.render.local_server.utils as server_utils
import lorimet.skorvi.render.utils as render_utils
from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.insight_panel import InsightPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.models import (LoBaggedTreesClassifier, LoBaggedTreesRegressor, LoElasticNet, LoLogisticRegression, LoXGBClassifier,
                            LoXGBRegressor, ModelCollection)

INHERENT, POSTHOC = "Inherent Interpretability", "Post-hoc Explainability"


# ---- experiments ----------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("insight") / "mlflow"))
    yield
    mp.undo()


def experiment(name, builtin, rows, target, models, complete=False):
    """`models` may be a function of the data set (a linear model takes its feature names and types); `complete`
    keeps the rows without missing cells (a linear model takes none)."""
    ds = TabularDataSet(name=name)
    frame = load_builtin_data(builtin)
    ds.load_dataframe((frame.dropna() if complete else frame).head(rows).reset_index(drop=True))
    ds.set_target(target)
    ds.set_random_split(test_ratio=0.25)
    e = Experiment(f"insight-{name}")
    e.data_load(ds, register_name=name)
    mz = ModelCollection(ds)
    for m in (models(ds) if callable(models) else models):
        mz.add_model(m)
        mz.train(m.name)
        e.register_model(m.name, modelzoo=mz)
    return e


@pytest.fixture(scope="module")
def loans(store):
    return experiment("loans", "LoanSynth", 800, "Approved", [LoXGBClassifier(name="xgb-model", n_estimators=15, max_depth=2),
                                                             LoBaggedTreesClassifier(name="forest", n_estimators=8, max_depth=2, random_state=0)])


@pytest.fixture(scope="module")
def homes(store):
    return experiment("homes", "HomeValues", 600, "MedHouseVal", [LoXGBRegressor(name="xgb", n_estimators=15, max_depth=2),
                                                                   LoBaggedTreesRegressor(name="forest", n_estimators=8, max_depth=2, random_state=0)])


# ---- a recording explainer ------------------------------------------------------------------------

class R:
    def __init__(self, options):
        self.options = options


class Recorder:
    """Stands for Explainability: records every call and answers charts shaped as the panel reads them."""
    calls = []
    fail = {}           # operation -> message
    no_effect = False

    def __init__(self, ts, model_name=None):
        self.ts, self.model_name = ts, model_name
        self.calls.append(("__init__", {"model_name": model_name}))

    def _record(self, op, kw):
        self.calls.append((op, kw))
        if op in self.fail:
            raise ValueError(self.fail[op])

    def _importance(self, op, kw):
        self._record(op, kw)
        n = sum(1 for c in self.calls if c[0] == op)
        return R({"chart_id": f"fi{n}", "event": {"event_id": f"{op}-ev{n}"}, "canvas_size": kw.get("canvas_size"),
                  "series": [{"x_value": ["a", "b", "c"], "data": [{"itemStyle": {"color": "#ff7f0e"}} for _ in range(3)]}]})

    def _effect(self, op, kw):
        self._record(op, kw)
        if self.no_effect and op == "interpret_global_effect":
            return R(None)
        return R({"chart_id": kw["chart_id"] or "own", "link_id": kw["chart_id"], "what": (op, kw.get("defalut_feature", kw.get("default_feature")))})

    def interpret_global_fi(self, **kw):
        return self._importance("interpret_global_fi", kw)

    def explain_global_fi(self, **kw):
        return self._importance("explain_global_fi", kw)

    def interpret_global_effect(self, **kw):
        return self._effect("interpret_global_effect", kw)

    def explain_gloabl_effect(self, **kw):
        return self._effect("explain_gloabl_effect", kw)

    def _local(self, op, kw):
        self._record(op, kw)
        return R({"chart_id": op, "canvas_size": kw["canvas_size"]})

    def interpret_local_fi(self, **kw):
        return self._local("interpret_local_fi", kw)

    def interpret_sample_ei(self, **kw):
        return None if self.no_effect else self._local("interpret_sample_ei", kw)

    def explain_local_lime(self, **kw):
        return self._local("explain_local_lime", kw)

    def explain_local_shap(self, **kw):
        return self._local("explain_local_shap", kw)


@pytest.fixture
def recorder(monkeypatch, areas):
    Recorder.calls, Recorder.fail, Recorder.no_effect = [], {}, False
    monkeypatch.setattr(explainability, "Explainability", Recorder)
    return Recorder


@pytest.fixture
def picks(monkeypatch):
    """Chart records by event id, as the chart server keeps them."""
    table = {}
    monkeypatch.setattr(server_utils, "get_resource", lambda event_id: table.get(event_id))
    return table


@pytest.fixture
def registered(monkeypatch):
    kept = []
    monkeypatch.setattr(Experiment, "register_factsheet", lambda self, name, test_result: kept.append((name, test_result)))
    return kept


def shown(exp):
    p = InsightPanel(experiment=exp, data_select_disable=False)
    p.show_panel()
    return p


def ops(name):
    return [kw for op, kw in Recorder.calls if op == name]


def latest(p, tab="global"):
    return p.switch_dict[tab]["latest_result"]


def alerts(row):
    return [c.children[0].children[0] for c in row.children if type(c.children[0]).__name__ == "Alert"]


def choose(p, tab, key, value):
    p.param_dict[tab][key]["output"] = value


def select(widget, value):
    widget.v_model = value
    widget.fire_event("change", value)


class LoDecisionTreeClassifier:
    name = "tree"


class LoMixClassifier:
    def __init__(self, n):
        self.n, self.name = n, "mix"

    def get_params(self):
        return {"n_clusters": self.n}


# ---- settings, tabs, page -------------------------------------------------------------------------

def test_settings_and_tabs(loans, recorder):
    p = InsightPanel(experiment=loans)
    method = {"default": INHERENT, "type": str, "info": [INHERENT, POSTHOC], "label": "Method",
              "control": {"model_idx": [INHERENT]}, "output": INHERENT}
    assert p.param_dict == {"global": {"method": method}, "local": {"method": method, "sample_idx": {
        "default": "0", "type": int, "info": {"step": 1, "min": 0, "max": 10000}, "label": "Sample Index", "output": 0}}}
    assert p.param_dict["global"]["method"]["info"] is not p.param_dict["local"]["method"]["info"]
    assert [(k, e["display_name"], e["icon"], e["output_area"], e["latest_result"]) for k, e in p.switch_dict.items()] == [
        ("global", "Global", "mdi-table-column", [], None), ("local", "Local", "mdi-table-row", [], None)]
    assert p.event_id is None and p.data_select.v_model == "test" and p.model_select.items == ["forest", "xgb-model"]
    assert p.model.name == "forest" and ops("__init__") == [{"model_name": "LoBaggedTreesClassifier"}]
    own = {"global": {}, "local": {}}
    assert InsightPanel(experiment=loans, param_dict=own).param_dict is own


def test_page_from_the_launcher(loans, recorder):
    page = loans.test_explainability()
    nav = page.children[0]
    assert nav.children[0].children[0].children == ["Model Explainability"]
    assert [t.children[-1] for t in nav.children[2].children] == ["Global", "Local"]
    assert len(ops("interpret_global_fi")) == 1 and ops("interpret_local_fi") == []


@pytest.mark.parametrize("name, cut", [("my-best-model-3", "my-best-model"), ("a-b-c-d-10", "a-b-c-d"), ("plain", ""), ("x-1", "x")])
def test_loaded_model_name_is_cut_at_its_last_hyphen(loans, recorder, monkeypatch, name, cut):
    p = shown(loans)

    class Model:
        pass

    loaded = Model()
    loaded.name = name
    monkeypatch.setattr(p.model_zoo, "load_registered_model", lambda name, version: loaded)
    p.related_models["chosen"] = 1
    select(p.model_select, "chosen")
    assert p.model is loaded and loaded.name == cut


# ---- the Global tab -------------------------------------------------------------------------------

@pytest.mark.parametrize("method, fi, effect, prefix, feature_kw", [
    (INHERENT, "interpret_global_fi", "interpret_global_effect", "interpret_effect", "defalut_feature"),
    (POSTHOC, "explain_global_fi", "explain_gloabl_effect", "explain_effect", "default_feature"),
])
def test_global_update_links_the_two_charts(loans, recorder, areas, method, fi, effect, prefix, feature_kw):
    p = InsightPanel(experiment=loans)
    choose(p, "global", "method", method)
    p.show_panel()
    p._update_global()
    (first, second), (e1, e2) = ops(fi), ops(effect)
    pair = (p.flex_width(cols=2), p.flex_height(cols=2, rows=1))
    for call, ecall in [(first, e1), (second, e2)]:
        link = call["link_id"]
        assert link.startswith(prefix) and float(link[len(prefix):]) > 1.7e9
        assert ecall["chart_id"] == link and ecall[feature_kw] == "c" and ecall["dataset"] == "test" and ecall["canvas_size"] == pair
        assert ("model_idx" in call) is (method == INHERENT) and call.get("model_idx", 0) == 0
    assert first["link_id"] != second["link_id"]
    r = latest(p)
    assert (r.key, r.data, r.model, r.inputs) == ("explain_global", "loans", "forest", {"dataset": "test", "feature": "c"})
    assert r.options["result1"]["series"][0]["data"][-1]["itemStyle"]["color"] == "#1f77b4"
    assert r.options["result2"]["chart_id"] is None and r.options["result2"]["link_id"] is None
    assert p.event_id == r.options["result1"]["event"]["event_id"]
    # The effect area shows the placeholder of the link id, then the effect chart.
    placeholder, chart = [x for x in p.global_out2.shown]
    assert placeholder[0] == "chart" and placeholder[1]["chart_id"] == second["link_id"] and chart[1] is r.options["result2"]
    assert [c.lg for c in p.global_output_widgets.children] == [6, 6]


def test_global_update_without_effect_says_so(loans, recorder, areas):
    recorder.no_effect = True
    p = shown(loans)
    assert p.global_out2.shown == ["No llm for this feature"]
    assert latest(p).options["result2"] is None and latest(p).inputs["feature"] == "c"


def test_decision_tree_gets_one_wide_chart_and_no_pick(loans, recorder, areas, picks):
    p = shown(loans)
    ev = p.event_id
    picks[ev] = {"selected": "a"}
    p.model = LoDecisionTreeClassifier()
    p._update_global()
    assert len(ops("interpret_global_effect")) == 1     # the first, linked update only
    r = latest(p)
    assert r.inputs == {"dataset": "test"} and r.options["result2"] is None
    assert r.options["result1"]["canvas_size"] == {"width": p.flex_width(), "height": p.flex_height()}
    assert [c.lg for c in p.global_output_widgets.children] == [12] and p.global_out2.shown == []
    # Nothing of the earlier linked drawing is redrawn into the tree's result.
    assert p.event_id is None
    p.register_test()
    assert latest(p) is r


@pytest.mark.parametrize("n, idx", [(3, "2"), (4, "0")])
def test_mixture_cluster_setting_follows_the_model(loans, recorder, n, idx):
    p = shown(loans)
    choose(p, "local", "sample_idx", 7)
    choose(p, "global", "method", POSTHOC)
    p.model = LoMixClassifier(n)
    p._mix_params_update()
    for tab in ("global", "local"):
        s = p.param_dict[tab]["model_idx"]
        assert list(s) == ["default", "type", "info", "disabled", "output"]
        assert (s["default"], s["type"], s["info"], s["disabled"]) == ("0", int, [str(i) for i in range(n)], True)
    assert p.param_dict["local"]["sample_idx"]["output"] == 7 and p.param_dict["global"]["method"]["output"] == POSTHOC
    choose(p, "global", "method", INHERENT)
    choose(p, "global", "model_idx", int(idx))
    p._update_global()
    assert ops("interpret_global_fi")[-1]["model_idx"] == int(idx) == ops("interpret_global_effect")[-1]["model_idx"]
    p.model = p.models[0]
    p._mix_params_update()
    assert "model_idx" not in p.param_dict["global"] and "model_idx" not in p.param_dict["local"]


# ---- registering ----------------------------------------------------------------------------------

def test_register_before_any_drawing_registers_the_current_tab(loans, recorder, registered, picks):
    p = InsightPanel(experiment=loans)
    p.show_panel()
    p.event_id = None
    p.switch_dict["global"]["latest_result"] = before = latest(p)
    p.register_test()
    assert registered == [("Global", before)] and latest(p) is before


@pytest.mark.parametrize("record, feature, redrawn", [
    (None, "c", False),                              # no record under the event id
    ({}, "c", False),                                # drawn, nothing picked
    ({"selected": "a"}, "a", True),                  # a bar picked
    ({"selected": {"name": "a"}}, "c", False),       # the page's raw input, not a bar of the chart
    ({"selected": "zz"}, "c", False),                # a name that is not among the chart's bars
])
def test_register_carries_a_picked_bar(loans, recorder, registered, picks, record, feature, redrawn):
    p = shown(loans)
    drawn = latest(p)
    if record is not None:
        picks[p.event_id] = record
    p.register_test()
    (name, result), = registered
    assert result.inputs["feature"] == feature and len(ops("interpret_global_effect")) == 1 + redrawn
    assert result.options["result1"] is drawn.options["result1"]
    if redrawn:
        assert result.options["result2"]["what"] == ("interpret_global_effect", "a") and result is not drawn
    else:
        assert result is drawn


def test_register_uses_what_the_chart_was_drawn_with(loans, recorder, registered, picks):
    p = shown(loans)
    choose(p, "global", "model_idx", 2) if "model_idx" in p.param_dict["global"] else None
    drawn_with = p.explainability_obj
    picks[p.event_id] = {"selected": "b"}
    # Method, split and explainer change after the drawing; the registered effect is still the drawn one's.
    choose(p, "global", "method", POSTHOC)
    p.data_select.v_model = "train"
    p.explainability_obj = Recorder(None, "Other")
    p.register_test()
    call = ops("interpret_global_effect")[-1]
    assert (call["defalut_feature"], call["dataset"], call["chart_id"], call["model_idx"]) == ("b", "test", None, 0)
    assert ops("explain_gloabl_effect") == [] and registered[0][1].options["result2"]["what"] == ("interpret_global_effect", "b")
    assert drawn_with is not p.explainability_obj


def test_failed_update_keeps_the_result_and_event_id_it_belongs_to(loans, recorder, registered, picks):
    p = shown(loans)
    kept, ev = latest(p), p.event_id
    recorder.fail = {"interpret_global_effect": "effect failed"}
    p._update_global()
    assert alerts(p.global_output_widgets) == ["effect failed"]
    assert latest(p) is kept and p.event_id == ev
    choose(p, "global", "method", POSTHOC)
    recorder.fail = {"explain_global_fi": "post-hoc importance failed"}
    p._update_global()
    assert alerts(p.global_output_widgets) == ["post-hoc importance failed"] and latest(p) is kept and p.event_id == ev
    picks[ev] = {"selected": "a"}
    recorder.fail = {}
    p.register_test()
    assert registered[0][1].inputs["feature"] == "a" and ops("interpret_global_effect")[-1]["dataset"] == "test"


# ---- the Local tab --------------------------------------------------------------------------------

@pytest.mark.parametrize("method, first, second, idx_kw", [
    (INHERENT, "interpret_local_fi", "interpret_sample_ei", True),
    (POSTHOC, "explain_local_lime", "explain_local_shap", False),
])
def test_local_update(loans, recorder, areas, method, first, second, idx_kw):
    p = shown(loans)
    choose(p, "local", "method", method)
    choose(p, "local", "sample_idx", 12)
    p._update_local()
    pair = (p.flex_width(cols=2), p.flex_height(cols=2, rows=1))
    for op in (first, second):
        kw = ops(op)[-1]
        assert kw["dataset"] == "test" and kw["sample_idx"] == 12 and kw["canvas_size"] == pair and ("model_idx" in kw) is idx_kw
    r = latest(p, "local")
    assert (r.key, r.inputs, r.options["result1"]["chart_id"], r.options["result2"]["chart_id"]) == (
        "explain_local", {"dataset": "test", "sample_idx": 12}, first, second)
    assert [c.lg for c in p.local_output_widgets.children] == [6, 6]


def test_local_decision_tree_and_missing_second_chart(loans, recorder, areas):
    p = shown(loans)
    recorder.no_effect = True
    p.model = LoDecisionTreeClassifier()
    p._update_local()
    r = latest(p, "local")
    assert r.options["result2"] is None and p.local_out2.shown == []
    assert r.options["result1"]["canvas_size"] == {"width": p.flex_width(), "height": p.flex_height()}
    assert [c.lg for c in p.local_output_widgets.children] == [12]


@pytest.mark.parametrize("method, op", [(INHERENT, "interpret_local_fi"), (POSTHOC, "explain_local_lime"), (POSTHOC, "explain_local_shap")])
def test_local_failure_is_an_alert_and_keeps_the_result(loans, recorder, method, op):
    p = shown(loans)
    choose(p, "local", "method", method)
    p._update_local()
    kept = latest(p, "local")
    recorder.fail = {op: "sample_idx 5000 is out of range: the 'test' split has 200 samples; choose an index from 0 to 199."}
    p._update_local()
    assert alerts(p.local_output_widgets) == [recorder.fail[op]] and latest(p, "local") is kept


# ---- model selection ------------------------------------------------------------------------------

def test_model_change_with_loading_errors_switches_nothing(loans, recorder, monkeypatch):
    p = shown(loans)
    before = (p.model, p.explainability_obj, p.ts, latest(p), dict(p.param_dict["global"]))
    calls = len(Recorder.calls)
    refusal = type(p).__mro__[1].get_loading_error(p, model_selected=[])  # an alert of the base
    monkeypatch.setattr(type(p), "get_loading_error", lambda self, model_selected=None: refusal)
    select(p.model_select, "xgb-model")
    content = p.whole_panel.children[1].children[0]
    assert content.children == refusal
    assert (p.model, p.explainability_obj, p.ts, latest(p), dict(p.param_dict["global"])) == before
    # A split change or a tab switch shows the alerts, not the old model under the new selection.
    select(p.data_select, "train")
    select(p.selected_item, 1)
    assert content.children == refusal and len(Recorder.calls) == calls
    monkeypatch.undo()
    monkeypatch.setattr(explainability, "Explainability", Recorder)
    select(p.model_select, "xgb-model")
    assert p.model.name == "xgb-model" and p.loading_errors == [] and ops("__init__")[-1] == {"model_name": "LoXGBClassifier"}


def test_failing_model_load_is_an_alert_and_switches_nothing(loans, recorder, monkeypatch):
    p = shown(loans)
    model, ex = p.model, p.explainability_obj

    def broken(name, version):
        raise RuntimeError("Cannot find registered model xgb-model.")

    monkeypatch.setattr(p.model_zoo, "load_registered_model", broken)
    select(p.model_select, "xgb-model")
    content = p.whole_panel.children[1].children[0]
    assert alerts(content) == ["Cannot find registered model xgb-model."]
    assert p.model is model and p.explainability_obj is ex
    select(p.model_select, "no-such-model")
    assert alerts(content) == ["The model 'no-such-model' is not registered for this data set."]


def test_split_change_reruns_the_current_tab_on_the_new_split(loans, recorder):
    p = shown(loans)
    select(p.data_select, "train")
    assert ops("interpret_global_fi")[-1]["dataset"] == "train" and latest(p).inputs["dataset"] == "train"


@pytest.mark.parametrize("change", ["model", "split"])
def test_tab_drawn_for_an_earlier_selection_is_drawn_again_when_shown(loans, recorder, change):
    p = shown(loans)
    select(p.selected_item, 1)                       # both tabs built for the forest on the test split
    drawn = latest(p)
    if change == "model":
        select(p.model_select, "xgb-model")
    else:
        select(p.data_select, "train")
    assert len(ops("interpret_global_fi")) == 1 and latest(p, "local").model == p.model.name
    select(p.selected_item, 0)
    # The Global tab shows the new selection, not the forest's drawing of the test split.
    assert len(ops("interpret_global_fi")) == 2 and latest(p) is not drawn
    assert (latest(p).model, latest(p).inputs["dataset"]) == (p.model.name, p.data_select.v_model)
    # Once drawn again it is up to date: showing tabs draws nothing more.
    select(p.selected_item, 1)
    select(p.selected_item, 0)
    assert len(ops("interpret_global_fi")) == 2 and len(ops("interpret_local_fi")) == 2


@pytest.mark.parametrize("entry, loads", [("loans", True), (None, False)])
def test_data_set_change_rebuilds_the_model_choices_and_reruns(loans, recorder, monkeypatch, entry, loads):
    p = shown(loans)
    select(p.data_select, "train")
    loaded = []
    real = type(p).load_experiment_data
    monkeypatch.setattr(type(p), "load_experiment_data", lambda self, name: loaded.append(name) or real(self, name=name))
    page_select, model = p.model_select, p.model
    select(p.dataset_select, entry)
    assert loaded == (["loans"] if loads else [])
    # The select on the page takes the new choices; the split chosen stays where the data set has it.
    assert p.model_select is page_select and page_select.items == ["forest", "xgb-model"] and page_select.v_model == "forest"
    assert p.data_select.v_model == "train" and p.data_select.items == ["main", "train", "test"]
    assert ops("__init__")[-1] == {"model_name": "LoBaggedTreesClassifier"} and p.model is not model
    assert ops("interpret_global_fi")[-1]["dataset"] == "train"


def test_experiment_without_data_shows_the_loading_alert(store, recorder):
    e = Experiment("insight-empty")
    p = InsightPanel(experiment=e)
    page = p.show_panel()
    assert "No data is loaded" in page.children[1].children[0].children[0].children[0]
    assert ops("interpret_global_fi") == [] and p.dataset_list == []


# ---- the real explainer ---------------------------------------------------------------------------

@pytest.fixture
def drawn(monkeypatch, areas):
    monkeypatch.setattr(render_utils, "skorvi_plot", areas.plot)
    return areas


def sample_values(p, options):
    """What the value axis beside a one-sample chart's bars shows for each categorical feature, with the category
    the sample holds (the data set codes a feature's categories in their sorted order)."""
    ds = p.ds
    row = ds.get_X_y_data(dataset=p.data_select.v_model)[0][p.param_dict["local"]["sample_idx"]["output"]]
    frame = ds._get_frame("main")
    shown = dict(zip(options["yAxis"][0]["data"], options["yAxis"][1]["data"]))
    out = {}
    for f, t in zip(ds.feature_names, ds.feature_types):
        code = row[ds.feature_names.index(f)]
        if t == "categorical" and f in shown and not np.isnan(code):
            out[f] = (shown[f], str(sorted(frame[f].dropna().unique())[int(code)]))
    return out


@pytest.mark.parametrize("exp_name, model", [("loans", "forest"), ("loans", "xgb-model"), ("homes", "forest"), ("homes", "xgb")])
@pytest.mark.parametrize("method", [INHERENT, POSTHOC])
def test_both_tabs_draw_on_the_demo_data(request, drawn, exp_name, model, method):
    exp = request.getfixturevalue(exp_name)
    p = InsightPanel(experiment=exp)
    for tab in ("global", "local"):
        choose(p, tab, "method", method)
    p.show_panel()
    if p.model.name != model:
        select(p.model_select, model)
    g = latest(p)
    assert p.model.name == model and g.model == model
    names = g.options["result1"]["series"][0]["x_value"]
    assert g.inputs["feature"] == names[-1] and sorted(names) == sorted(exp.ds.feature_names)
    assert alerts(p.global_output_widgets) == []
    select(p.selected_item, 1)
    local = latest(p, "local")
    assert local.options["result1"]["series"] and local.options["result2"]["series"] and alerts(p.local_output_widgets) == []
    # Categories by name, not code.
    for chart in ("result1", "result2"):
        named = sample_values(p, local.options[chart])
        assert all(shown == want for shown, want in named.values()), named
        assert named or exp_name == "homes" or chart == "result2"
    choose(p, "local", "sample_idx", 10_000)
    p._update_local()
    assert alerts(p.local_output_widgets) == [
        "sample_idx 10000 is out of range: the 'test' split has %d samples; choose an index from 0 to %d."
        % (len(exp.ds.get_data("test")), len(exp.ds.get_data("test")) - 1)]
    assert latest(p, "local") is local


GLM = [("CycleRentals", "cnt"), ("HomeValues", "MedHouseVal"), ("LoanSynth", "Approved"), ("CardDefault", "FlagDefault")]


@pytest.fixture(scope="module", params=GLM, ids=[g[0] for g in GLM])
def glm(request, store):
    """A linear model of the task, trained and registered on complete rows of a built-in data set."""
    builtin, target = request.param

    def model(ds):
        cls = LoLogisticRegression if ds.task_type == "Classification" else LoElasticNet
        return [cls(name="glm", feature_names=ds.feature_names, feature_types=ds.feature_types)]

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        return experiment(f"glm-{builtin}", builtin, 600, target, model, complete=True)


@pytest.mark.parametrize("method", [INHERENT, POSTHOC])
def test_linear_model_on_each_built_in_data_set(glm, drawn, registered, method):
    p = InsightPanel(experiment=glm)
    for tab in ("global", "local"):
        choose(p, tab, "method", method)
    p.show_panel()
    assert type(p.model).__name__ in ("LoElasticNet", "LoLogisticRegression")
    content = p.whole_panel.children[1].children[0]
    assert alerts(content) == [] and alerts(p.global_output_widgets) == []
    g = latest(p)
    fi, effect = g.options["result1"], g.options["result2"]
    # The bars stand for features: the picked (default) feature and the effect drawn are a feature's.
    assert set(fi["series"][0]["x_value"]) == set(p.ds.feature_names)
    assert g.inputs["feature"] == fi["series"][0]["x_value"][-1] and g.inputs["feature"] in p.ds.feature_names
    assert effect["series"] and g.inputs["feature"] in effect["title"]["text"]
    if method == INHERENT:
        # Coefficients, a category level's bar named by its category.
        assert fi["title"]["text"] == "Coefficients"
        frame = p.ds._get_frame("main")
        names = [d["value"][1] for d in fi["series"][0]["data"]]
        for name, f in zip(names, fi["series"][0]["x_value"]):
            if name != f:
                assert name[len(f) + 1:] in {str(c) for c in frame[f].dropna().unique()}, name
        # A click on the first bar (a category level where the data set has one) registers its feature's coefficients.
        from lorimet.skorvi.render.local_server.utils import get_resource
        record = get_resource(p.event_id)
        record["func"]({"name": names[0]}, record)
        p.register_test()
        (_, kept), = registered
        assert kept.inputs["feature"] == fi["series"][0]["x_value"][0] == kept.options["result2"]["title"]["text"]
    assert [c.lg for c in p.global_output_widgets.children] == [6, 6]
    select(p.selected_item, 1)
    local = latest(p, "local")
    assert alerts(p.local_output_widgets) == [] and local.options["result1"]["series"]
    # The inherent one-sample explanation is one chart across the row; post hoc, LIME beside SHAP.
    if method == INHERENT:
        assert local.options["result2"] is None and [c.lg for c in p.local_output_widgets.children] == [12]
        assert local.options["result1"]["canvas_size"] == {"width": p.flex_width(), "height": p.flex_height(cols=2, rows=1)}
    else:
        assert local.options["result2"]["series"] and [c.lg for c in p.local_output_widgets.children] == [6, 6]
    for chart in ("result1", "result2"):
        if local.options[chart] is not None:
            named = sample_values(p, local.options[chart])
            assert all(shown == want for shown, want in named.values()), named


def test_register_each_tab_and_load_it_back(loans, drawn):
    from lorimet.factsheet.validation_suite import ValidationSuite
    p = shown(loans)
    select(p.model_select, "xgb-model")
    effects = p.ts.get_main_effects()
    from lorimet.skorvi.render.local_server.utils import get_resource
    record = get_resource(p.event_id)
    pick = [f for f in latest(p).options["result1"]["series"][0]["x_value"] if f in effects][0]
    record["func"]({"name": pick}, record)           # what the chart server does on a click
    p.register_name = "global-xgb"
    p.register_test()
    select(p.selected_item, 1)
    p.register_name = "local-xgb"
    p.register_test()
    ts = ValidationSuite(loans.ds, model=p.model)
    g = loans.fs.load_registered_test("global-xgb")
    assert g["key"] == "explain_global" and g["inputs"] == {"dataset": "test", "feature": pick} and g["model"] == "xgb-model"
    want = ts.interpret_effects(features=pick, dataset="test").options
    assert [s["data"] for s in g["options"]["result2"]["series"]] == [s["data"] for s in want["series"]]
    local = loans.fs.load_registered_test("local-xgb")
    assert local["key"] == "explain_local" and local["inputs"] == {"dataset": "test", "sample_idx": 0}

"""The model tuning panel on processed demo data (Demo-CardDefault and Demo-HomeValue, imputed, sampled and split by
the preparation panel's handlers) in a tracking store of its own: the search-space builder against hand-computed
points, construction and the panel's own parameter table, parameter rows, tuning runs checked against XGBoost fitted
directly on the same split, every check and failure shown as an alert with the busy bar hidden, registration of a
leaderboard row (names refused, a copy per registration, old rows after a stopped run or a change), data-set and
model-type changes, list-valued fixed parameters, and every model type of the configuration training."""
import math

import numpy as np
import pytest
import sklearn.model_selection
from sklearn.metrics import mean_absolute_error, mean_squared_error, roc_auc_score
from xgboost import XGBClassifier, XGBRegressor

import lorimet.models.tune as tune
from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.base import BasePanel
from lorimet.dashboard.panels.config import MODEL_DICT, MODEL_NAME_DICT, MODEL_PARAM_DICT
from lorimet.dashboard.panels.preparation_panel import PreparationPanel
from lorimet.dashboard.panels.tuning_panel import TuningPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.models.model_collection import ModelCollection

# The preparation panel registers a processed data set under the given name, "_" and the experiment's name.
CARD_MD = "Demo-CardDefault_md_tune-card"
HOMES_MD = "Demo-HomeValue_md_tune-homes"


# ---- search space ---------------------------------------------------------------------------------

def space(*args, **kw):
    return TuningPanel._get_search_space(None, *args, **kw)


@pytest.mark.parametrize("args, expected", [
    ((0, 1, 5), [0.0, 0.25, 0.5, 0.75, 1.0]),
    ((0, 1, 4), [0.0, 0.3333333333333333, 0.6666666666666666, 1.0]),
    ((1, 10, 4, "Grid", True), [1, 4, 7, 10]),
    ((1, 10, 5, "Grid", True), [1, 3, 5, 7, 9]),                  # stops short of the maximum
    ((1, 5, 5, "Grid", True), [1, 2, 3, 4, 5]),
    ((0.25, 0.25, 3), [0.2, 0.2, 0.2]),                           # step 0: one decimal place
    ((0, 1, 5, "Grid", False, "Logarithmic"), [1e-16, 1e-12, 1e-08, 0.0001, 1.0]),
    ((1, 10, 5, "Grid", True, "Logarithmic"), [1, 2, 3, 6, 10]),
    ((1, 3, 5, "Grid", True, "Logarithmic"), [1, 1, 2, 2, 3]),    # repeats kept
    ((0, 1, 5, "Grid", False, "Exponential"), [math.log10(v) for v in (1, 3.25, 5.5, 7.75, 10)]),
    ((0, 9.99, 2, "Grid", False, "Exponential"), [0.0, 9.99]),
    ((0, 2, 3, "Grid", False, "Logarithmic"), [1e-16, 10 ** -7.849485002168009, 2.0]),
    ((0, 0.0001, 3), [0.0, 5e-05, 0.0001]),                       # 5e-05: five decimal places
    ((0, 3e-05, 3), [0.0, 1.5e-05, 3e-05]),                       # 1.5e-05: six decimal places
    ((7, 3, 1), [7]),                                            # one point: the minimum as given
    ((7, 3, 1, "Grid", True, "Exponential"), [7]),
    ((2.5, 3, 1, "Grid", True), [2.5]),
])
def test_search_space_points(args, expected):
    got = space(*args)
    assert got == pytest.approx(expected, rel=1e-12, abs=0)
    assert [type(v) for v in got] == [type(v) for v in expected]


def test_random_pool_without_count_matches_numpy():
    got = space(0.1, 0.9, None, "Random")
    step = 0.8 / 9999                                 # 8.000800080008001e-05: 20 decimal places
    assert len(got) == 10000
    assert got == np.round(0.1 + np.arange(10000) * step, 20).tolist()
    assert len(space(1, 3, None, "anything", False, "Logarithmic")) == 10000


@pytest.mark.parametrize("kw, message", [
    (dict(min_=0, max_=1, grid_=None, integer=True, method="Random"), "n_grid cannot be None when type is integer"),
    (dict(min_=5, max_=1, grid_=None, integer=True), "n_grid cannot be None when type is integer"),   # before the bounds
    (dict(min_=0, max_=1, grid_=None, method="Grid"), "n_grid cannot be None when method is grid"),
    (dict(min_=0, max_=1, grid_=0), "n_grid must larger than 0"),
    (dict(min_=0, max_=1, grid_=-3), "n_grid must larger than 0"),
    (dict(min_=5, max_=2, grid_=5), "Min value cannot be larger than max value"),
    (dict(min_=5, max_=2, grid_=5, transform="Logarithmic"), "Min value cannot be larger than max value"),
    (dict(min_=1, max_=3, grid_=5, integer=True), "n_grid of integer should be less than (max-min)"),
    (dict(min_=2, max_=2, grid_=3, integer=True), "n_grid of integer should be less than (max-min)"),
    (dict(min_=-1, max_=1, grid_=5, transform="Logarithmic"), "Logarithm scale only allows value larger than 0"),
    (dict(min_=0, max_=10, grid_=5, transform="Exponential"), "Exponential scale only allows range [0,10)"),
    (dict(min_=-0.5, max_=1, grid_=5, transform="Exponential"), "Exponential scale only allows range [0,10)"),
])
def test_search_space_messages(kw, message):
    with pytest.raises(ValueError) as err:
        space(**kw)
    assert err.value.args == (message,)


def test_search_space_refuses_other_scales_and_counts():
    with pytest.raises(ValueError, match="transform"):
        space(0, 1, 5, transform="linear")
    with pytest.raises(TypeError, match="grid_"):
        space(0, 1, 2.5)


# ---- fixtures -------------------------------------------------------------------------------------

@pytest.fixture(scope="module", autouse=True)
def one_thread():
    """XGBoost on one thread: the searches here are small, and a busy machine makes its thread pool crawl."""
    from threadpoolctl import threadpool_limits
    with threadpool_limits(limits=1):
        yield


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("tuning") / "mlflow"))
    yield
    mp.undo()


def process(exp, impute, register):
    """Imputes, samples 4% of the rows and splits them as a user does on the preparation panel."""
    p = PreparationPanel(experiment=exp, data_select_disable=False)
    p.show_panel()
    p.dp.vue_select_features(list(p.dp.used_rows))
    p._set_preprocess_("imputation", impute)
    p._split_({"sample": {"method": "Random", "ratio": "0.04", "random_state": "0"},
               "split": {"ratio": "0.25", "random_state": "0"}, "register": {"name": register}})
    assert p.dp.status == "success", p.dp.message


@pytest.fixture(scope="module")
def card(store):
    e = Experiment("tune-card")
    e.data_load("Demo-CardDefault")
    process(e, {"EDUCATION": "Most_frequent", "MARRIAGE": "Most_frequent"}, "Demo-CardDefault_md")
    return e


@pytest.fixture(scope="module")
def homes(store, card):
    e = Experiment("tune-homes")
    e.data_load("Demo-HomeValue")
    process(e, {"HouseAge": "Mean", "AveBedrms": "Mean"}, "Demo-HomeValue_md")
    return e


@pytest.fixture(scope="module")
def both(card, homes):
    """An experiment holding both processed data sets and no raw one."""
    e = Experiment("tune-both")
    e.link_dataset(CARD_MD, md=True)
    e.link_dataset(HOMES_MD, md=True)
    return e


@pytest.fixture
def seeded_split(monkeypatch):
    """The run's hold-out split drawn with a seed, so a direct fit can use the same rows."""
    drawn = []
    real = sklearn.model_selection.train_test_split

    def split(positions, test_size):
        out = real(positions, test_size=test_size, random_state=7)
        drawn.append(out)
        return out

    monkeypatch.setattr(sklearn.model_selection, "train_test_split", split)
    return drawn


class Tab:
    """The widgets of the shown build of the tab, as a user reaches them."""

    def __init__(self, panel):
        self.p = panel
        page = panel.switch_dict["tune"]["output_area"]
        self.settings, self.actions, self.out_card, self.card = page
        rows = self.settings.children
        self.area, self.add = rows[1].children[0], rows[2].children[0]
        self.area2, self.add2 = rows[5].children[0], rows[6].children[0]
        self.progress = rows[7].children[0]
        self.tune_btn = self.actions.children[0].children[0]
        self.name = self.actions.children[1].children[0]
        self.out = self.out_card.children[0].children[0]

    def tuning_row(self, param, lo=None, hi=None, count=None, scale=None):
        self.add.fire_event("click", None)
        row = self.area.children[-1]
        sel = row.children[0].children[0]
        if sel.v_model != param:
            sel.v_model = param
            sel.fire_event("change", param)
        for k, v in ((1, scale), (2, lo), (3, hi), (4, count)):
            if v is not None:
                row.children[k].children[0].v_model = v
        return row

    def candidates_row(self, param, values):
        row = self.tuning_row(param)
        row.children[1].children[0].v_model = values
        return row

    def fixed_row(self, param, value):
        self.add2.fire_event("click", None)
        row = self.area2.children[-1]
        sel = row.children[0].children[0]
        if sel.v_model != param:
            sel.v_model = param
            sel.fire_event("change", param)
        row.children[1].children[0].v_model = value
        return row

    def tune(self):
        self.tune_btn.fire_event("click", None)

    def alerts(self, areas):
        return areas.alerts(self.out)

    def busy(self):
        return "d-none" not in self.progress.class_

    def board_shown(self):
        return "d-none" not in self.p.register_card.class_


def panel(exp):
    p = TuningPanel(experiment=exp, data_select_disable=False)
    p.show_panel()
    return p


@pytest.fixture
def cardp(card, areas):
    return panel(card)


@pytest.fixture
def homesp(homes, areas):
    return panel(homes)


def hidden(w):
    return "d-none" in (w.class_ or "")


# ---- construction ---------------------------------------------------------------------------------

def test_launcher_page_and_members(card, areas):
    page = card.model_tune()
    assert page.children[0].children[0].children[0].children == ["Model Tuning"]
    p = TuningPanel(experiment=card, data_select_disable=True)
    assert p.fixed_height == BasePanel(experiment=card).fixed_height + 150
    assert (p.model_type, p.model_obj, p.model_name) == ("xgboost", "LoXGBClassifier", "XGBoost")
    assert p.metric_select.items == ["ACC", "AUC", "F1", "LogLoss", "Brier"] and p.metric_select.v_model == ["ACC"]
    assert hidden(p.grid_select) and p.grid_select.v_model == 5 and p.method_select.v_model == "Grid"
    assert p.param_dict == {"tune": {}} and p.switch_dict["tune"]["display_name"] == "Training"
    assert p.inverse_name_dict["XGBoost"] == "xgboost"
    assert p.ds.name == CARD_MD and p.model_zoo.experiment_name == CARD_MD + ":tune-card"
    page = p.show_panel()
    assert page.children[0].children[-1] is p.snackbar and p.snackbar.children == ["Model Registered"]
    t = Tab(p)
    assert t.area.children == [] and t.area2.children == [] and not t.busy() and not t.board_shown()
    assert t.name.v_model == "XGBoost-Tuned" and t.name.disabled


def test_given_settings_table_is_kept(card):
    given = {"tune": {}}
    p = TuningPanel(experiment=card, param_dict=given)
    assert p.param_dict is given
    with pytest.raises(TypeError, match="param_dict"):
        TuningPanel(experiment=card, param_dict=["tune"])


def test_each_panel_prepares_its_own_parameter_table(card, homes):
    first = TuningPanel(experiment=card)
    second = TuningPanel(experiment=homes)
    card_inputs = first.ds.feature_names
    assert first.model_param_dict["LoXGBClassifier"]["mono_increasing_list"]["info"] == card_inputs
    assert second.model_param_dict["LoXGBRegressor"]["mono_decreasing_list"]["info"] == second.ds.feature_names
    assert "MedInc" in second.ds.feature_names and "MedInc" not in card_inputs
    # The process-wide table is left as the configuration wrote it.
    assert "output" not in MODEL_PARAM_DICT["LoXGBClassifier"]["n_estimators"]
    assert MODEL_PARAM_DICT["LoXGBClassifier"]["mono_increasing_list"]["info"] == []
    rec = first.model_param_dict["LoXGBClassifier"]
    assert rec["n_estimators"]["output"] == 100 and rec["mono_increasing_list"]["output"] == []


# ---- parameter rows -------------------------------------------------------------------------------

def widths(row):
    return [c.sm for c in row.children]


def test_rows_follow_their_parameter(card, areas):
    p = panel(card)
    p.model_type_select.v_model = "Gradient Boosting"
    p.model_type_select.fire_event("change", "Gradient Boosting")
    t = Tab(p)
    t.add.fire_event("click", None)
    row = t.area.children[0]
    sel, minus = row.children[0].children[0], row.children[-1].children[0]
    assert sel.items == ["loss", "n_estimators", "max_depth", "learning_rate", "subsample", "min_samples_leaf", "max_features"]
    assert (sel.v_model, sel.label, widths(row)) == ("loss", "Parameter: Categorical", ["3", "8", "1"])
    sel.v_model = "learning_rate"
    sel.fire_event("change", "learning_rate")
    assert sel.label == "Parameter: Continuous" and widths(row) == ["3", "2", "2", "2", "2", "1"]
    assert row.children[0].children[0] is sel and row.children[-1].children[0] is minus
    assert [row.children[k].children[0].v_model for k in (1, 4)] == ["Linear", "5"]
    # Under "Random" a new floating-point row has no point count; the iteration field shows.
    p.method_select.v_model = "Random"
    p.method_select.fire_event("change", "Random")
    assert not hidden(p.grid_select)
    row2 = t.tuning_row("subsample")
    assert row2.children[4].children[0].v_model == ""
    row3 = t.tuning_row("max_depth")
    assert row3.children[0].children[0].label == "Parameter: Integer"
    p.method_select.fire_event("change", "Grid")
    assert hidden(p.grid_select) and len(row2.children) == 6
    # Removing the middle row keeps the others in order.
    row2.children[-1].children[0].fire_event("click", None)
    assert t.area.children == [row, row3]
    # Fixed rows: no list-typed choice; a removed one stays empty in its area.
    t.add2.fire_event("click", None)
    fixed = t.area2.children[0]
    assert fixed.children[0].children[0].v_model == "loss" and widths(fixed) == ["3", "4", "1"]
    fixed.children[-1].children[0].fire_event("click", None)
    t.add2.fire_event("click", None)
    assert len(t.area2.children) == 2 and t.area2.children[0].children == []


def test_row_changes_reach_the_page(cardp):
    """The page draws a row only when its area's children trait is sent: each change is a new list."""
    t = Tab(cardp)
    sent = []
    for w in (t.area, t.area2):
        w.observe(lambda change: sent.append(change["new"]), "children")
    t.add.fire_event("click", None)
    t.add2.fire_event("click", None)
    assert [len(c) for c in sent] == [1, 1]
    fixed = t.area2.children[0]
    fixed.observe(lambda change: sent.append(change["new"]), "children")
    sel = fixed.children[0].children[0]
    sel.v_model = "max_depth"
    sel.fire_event("change", "max_depth")
    assert len(sent) == 3 and sent[2][1].children[0].label == "Max Depth"
    top = cardp.whole_panel.children[0]
    assert top.children[-1] is cardp.snackbar
    # The monotone choices are a copy of the inputs, not the data set's own list.
    for wrapper in ("LoXGBClassifier", "LoXGBRegressor"):
        info = cardp.model_param_dict[wrapper]["mono_increasing_list"]["info"]
        assert info == cardp.ds.feature_names and info is not cardp.ds.feature_names


def test_xgboost_fixed_rows_offer_no_list(cardp):
    t = Tab(cardp)
    t.add2.fire_event("click", None)
    sel = t.area2.children[0].children[0].children[0]
    assert "mono_increasing_list" not in sel.items and "random_state" in sel.items
    t.add.fire_event("click", None)
    assert "random_state" not in t.area.children[0].children[0].children[0].items


# ---- tuning runs ----------------------------------------------------------------------------------

def direct_scores(ds, split, estimator, params, scorer):
    X, y, _ = ds.get_X_y_data(dataset="train")
    tr, te = split
    out = []
    for p in params:
        m = estimator(**p).fit(X[tr], np.ravel(y)[tr])
        pred = m.predict_proba(X[te])[:, 1] if scorer is roc_auc_score else m.predict(X[te])
        out.append(scorer(np.ravel(y)[te], pred))
    return out


def test_grid_run_on_card_default_matches_xgboost(cardp, areas, seeded_split):
    p, t = cardp, Tab(cardp)
    p.metric_select.v_model = ["AUC", "ACC"]
    t.tuning_row("n_estimators", "2", "4", "3")
    t.fixed_row("max_depth", "2")
    t.tune()
    assert t.alerts(areas) == [] and not t.busy() and t.board_shown() and not t.name.disabled
    board = p.result_table
    assert [h["value"] for h in board.headers] == ["index", "n_estimators", "max_depth", "AUC", "ACC", "register"]
    params = p.new_search_result["params"]
    assert params == [{"max_depth": 2, "n_estimators": n} for n in (2, 3, 4)] or \
        [sorted(c.items()) for c in params] == [[("max_depth", 2), ("n_estimators", n)] for n in (2, 3, 4)]
    auc = direct_scores(p.ds, seeded_split[0], XGBClassifier, params, roc_auc_score)
    for item in board.items:
        assert item["n_estimators"] == params[item["index"]]["n_estimators"]
        assert item["AUC"] == round(auc[item["index"]], 4)
    shown = [i["AUC"] for i in board.items]
    assert shown == sorted(shown, reverse=True)
    assert board.sort_metric == "AUC" and board.sort_asc is (shown[0] > shown[-1])
    chart = areas.charts[-1]
    axes = {a["name"]: a for a in chart["parallelAxis"]}
    assert list(axes) == ["index", "max_depth", "n_estimators", "AUC", "ACC"] or set(axes) == {"index", "max_depth", "n_estimators", "AUC", "ACC"}
    assert axes["n_estimators"]["min"] is None and axes["n_estimators"]["max"] is None
    assert axes["AUC"]["min"] is not None and chart["style"]["overflow"] == "hidden"
    assert ("chart", chart) in t.out.shown
    latest = p.switch_dict["tune"]["latest_result"]
    assert (latest.key, latest.data, latest.model, latest.options) == ("tune", CARD_MD, p.model.name, chart)


def test_grid_run_on_home_values_sorts_errors_smallest_first(homesp, areas, seeded_split):
    p, t = homesp, Tab(homesp)
    assert p.model_obj == "LoXGBRegressor" and p.metric_select.items == ["MSE", "MAE", "R2"]
    p.metric_select.v_model = ["MSE", "MAE"]
    t.tuning_row("max_depth", "1", "3", "2")
    t.tuning_row("learning_rate", "0.1", "0.3", "2")
    t.tune()
    assert t.alerts(areas) == []
    board = p.result_table
    assert [h["value"] for h in board.headers] == ["index", "max_depth", "learning_rate", "MSE", "MAE", "register"]
    params = p.new_search_result["params"]
    mse = direct_scores(p.ds, seeded_split[0], XGBRegressor, params, mean_squared_error)
    mae = direct_scores(p.ds, seeded_split[0], XGBRegressor, params, mean_absolute_error)
    for item in board.items:
        assert item["MSE"] == pytest.approx(round(mse[item["index"]], 4), abs=1e-4)
        assert item["MAE"] == pytest.approx(round(mae[item["index"]], 4), abs=1e-4)
        assert item["learning_rate"] in (0.1, 0.3)
    assert [i["MSE"] for i in board.items] == sorted(i["MSE"] for i in board.items)
    assert board.sort_metric == "MSE" and board.sort_asc is False


def test_random_run_draws_the_iterations(cardp, areas):
    p, t = cardp, Tab(cardp)
    p.method_select.v_model = "Random"
    p.grid_select.v_model = "3"
    t.tuning_row("learning_rate", "0.01", "1", "", "Logarithmic")
    t.tuning_row("n_estimators", "2", "3", "2")
    t.tune()
    assert t.alerts(areas) == [] and len(p.result_table.items) == 3
    assert all(0.01 <= i["learning_rate"] <= 1 for i in p.result_table.items)


def test_one_candidate_search_of_fixed_rows(cardp, areas):
    t = Tab(cardp)
    t.fixed_row("n_estimators", "3")
    t.fixed_row("max_depth", "2.0")
    t.tune()
    assert t.alerts(areas) == [] and len(cardp.result_table.items) == 1
    assert cardp.result_table.sort_asc is False
    assert cardp.new_search_result["params"][0] in ({"n_estimators": 3, "max_depth": 2}, {"max_depth": 2, "n_estimators": 3})


# ---- checks and failures --------------------------------------------------------------------------

def rows_min5_max2(t):
    t.tuning_row("n_estimators", "5", "2", "3")


def rows_repeat(t):
    t.tuning_row("n_estimators", "2", "4", "3")
    t.tuning_row("n_estimators", "2", "4", "3")


def rows_repeat_bad_second(t):
    t.tuning_row("n_estimators", "2", "4", "3")
    t.tuning_row("n_estimators", "1", "3", "5")


def rows_tuned_and_fixed(t):
    t.tuning_row("n_estimators", "2", "4", "3")
    t.fixed_row("n_estimators", "3")


def rows_fixed_twice(t):
    t.fixed_row("max_depth", "3")
    t.fixed_row("max_depth", "4")


def rows_bad_min(t):
    t.tuning_row("n_estimators", "two", "4", "3")


def rows_count_decimal(t):
    t.tuning_row("n_estimators", "2", "4", "2.5")


def rows_random_float_then_grid(t):
    t.p.method_select.v_model = "Random"
    t.tuning_row("subsample", "0.5", "1")
    t.p.method_select.v_model = "Grid"


def rows_none(t):
    t.add.fire_event("click", None)
    t.area.children[0].children[-1].children[0].fire_event("click", None)


def rows_iterations_decimal(t):
    t.p.method_select.v_model = "Random"
    t.p.grid_select.v_model = "2.5"
    t.tuning_row("n_estimators", "2", "4", "3")


def rows_no_metric(t):
    t.p.metric_select.v_model = []
    t.tuning_row("n_estimators", "2", "4", "3")


@pytest.mark.parametrize("rows, message", [
    (rows_min5_max2, "Min value cannot be larger than max value"),
    (rows_repeat, "Repeated tuning parameters are not allowed"),
    (rows_repeat_bad_second, "n_grid of integer should be less than (max-min)"),
    (rows_tuned_and_fixed, "Same parameter cannot be tuned and fixed at the same time"),
    (rows_fixed_twice, "Same parameter cannot be tuned and fixed at the same time"),
    (rows_bad_min, "could not convert string to float: 'two'"),
    (rows_count_decimal, "invalid literal for int() with base 10: '2.5'"),
    (rows_random_float_then_grid, "n_grid cannot be None when method is grid"),
    (rows_none, "No parameter is set"),
    (rows_iterations_decimal, "invalid literal for int() with base 10: '2.5'"),
    (rows_no_metric, "Choose at least one search metric"),
])
def test_a_stopped_run_shows_its_message_and_keeps_the_earlier_search(cardp, areas, rows, message):
    p, t = cardp, Tab(cardp)
    t.tuning_row("max_depth", "1", "2", "2")
    t.tune()
    earlier = (p.tuned_model, p.new_search_result, p.switch_dict["tune"]["latest_result"], list(p.result_table.items))
    charts = len(areas.charts)
    for row in list(t.area.children):
        row.children[-1].children[0].fire_event("click", None)
    rows(t)
    t.tune()
    assert t.alerts(areas) == [message]
    assert not t.busy() and not t.board_shown() and len(areas.charts) == charts
    assert not any(isinstance(s, tuple) for s in t.out.shown)        # the earlier chart is cleared
    assert p.tuned_model is earlier[0] and p.new_search_result is earlier[1]
    assert p.switch_dict["tune"]["latest_result"] is earlier[2] and p.result_table.items == earlier[3]


def test_a_failing_search_is_an_alert_not_the_earlier_result(cardp, areas, monkeypatch):
    p, t = cardp, Tab(cardp)
    t.tuning_row("max_depth", "1", "2", "2")
    t.tune()
    earlier = p.switch_dict["tune"]["latest_result"]

    class Failing:
        def __init__(self, ds, model):
            pass

        def run(self, **kw):
            print("fitting output stays hidden")
            raise ValueError("the fit failed")

    monkeypatch.setattr(tune, "ModelTuneGridSweep", Failing)
    t.tune()
    assert t.alerts(areas) == ["the fit failed"] and not t.busy() and not t.board_shown()
    assert p.switch_dict["tune"]["latest_result"] is earlier


@pytest.mark.parametrize("rows, grid", [
    ([("loss", ["log_loss"]), ("loss", ["exponential"])], None),
    ([("n_estimators", ("2", "4", "3")), ("n_estimators", ("5", "7", "3"))], None),
    ([("loss", ["log_loss", "exponential"])], {"loss": ["log_loss", "exponential"]}),
    ([("loss", ["exponential"]), ("n_estimators", ("2", "4", "3"))], {"loss": ["exponential"], "n_estimators": [2, 3, 4]}),
], ids=["two candidate rows", "two range rows", "one candidate row", "candidates and a range"])
def test_one_rule_for_repeated_rows_of_every_kind(cardp, areas, monkeypatch, rows, grid):
    """A second row of a parameter is refused, candidate rows as range rows: no row is dropped silently."""
    p = cardp
    p.model_type_select.v_model = "Gradient Boosting"
    p.model_type_select.fire_event("change", "Gradient Boosting")
    t = Tab(p)
    for param, values in rows:
        if isinstance(values, list):
            t.candidates_row(param, values)
        else:
            t.tuning_row(param, *values)
    searched = []

    class Recording:
        def __init__(self, ds, model):
            pass

        def run(self, **kw):
            searched.append(kw["param_grid"])
            raise ValueError("recorded")

    monkeypatch.setattr(tune, "ModelTuneGridSweep", Recording)
    t.tune()
    if grid is None:
        assert t.alerts(areas) == ["Repeated tuning parameters are not allowed"] and searched == []
    else:
        assert t.alerts(areas) == ["recorded"] and searched == [grid]
    assert not t.busy()


def test_a_model_that_cannot_be_built_is_an_alert(cardp, areas, monkeypatch):
    t = Tab(cardp)
    t.tuning_row("max_depth", "1", "2", "2")

    def broken():
        raise RuntimeError("no xgboost here")

    monkeypatch.setitem(MODEL_DICT, "LoXGBClassifier", broken)
    t.tune()
    assert t.alerts(areas) == ["no xgboost here"] and not t.busy()


# ---- registration ---------------------------------------------------------------------------------

@pytest.fixture
def ready(card, areas):
    """A panel whose leaderboard holds three XGBoost candidates (2, 3 and 4 trees of depth 2)."""
    p = panel(card)
    t = Tab(p)
    t.tuning_row("n_estimators", "2", "4", "3")
    t.fixed_row("max_depth", "2")
    t.tune()
    assert t.alerts(areas) == [], "the search should complete"
    return p, t


def registered(p, name):
    zoo = ModelCollection(p.ds, experiment_name=p.model_zoo.experiment_name)
    return zoo.load_registered_model(name)


def test_registering_a_row_reloads_with_its_parameters(ready, areas, card):
    p, t = ready
    row = next(i for i in p.result_table.items if i["n_estimators"] == 3)
    t.name.v_model = "xgb-three"
    p.result_table.vue_click_btn(dict(row, index=float(row["index"])))   # the page may hand the index as a float
    assert t.alerts(areas) == [] and p.snackbar.v_model is True
    assert not t.busy() and p.result_table.disable_btn is False
    back = registered(p, "xgb-three")
    assert back.get_params()["n_estimators"] == 3 and back.get_params()["max_depth"] == 2
    assert CARD_MD + ":xgb-three" in card.get_mlflow_experiment().tags["models"].split(",")


def test_each_registration_keeps_its_own_model(ready, areas):
    p, t = ready
    by_n = {i["n_estimators"]: i for i in p.result_table.items}
    t.name.v_model = "first"
    p.result_table.vue_click_btn(by_n[2])
    t.name.v_model = "second"
    p.result_table.vue_click_btn(by_n[4])
    zoo = p.model_zoo
    assert zoo.get_model("first") is not zoo.get_model("second")
    assert zoo.get_model("first").get_params()["n_estimators"] == 2
    assert zoo.get_model("second").get_params()["n_estimators"] == 4
    assert registered(p, "first").get_params()["n_estimators"] == 2


@pytest.mark.parametrize("name, message", [
    ("XGBoost Tuned", "There can not be space in model name"),
    ("a\tb", "There can not be space in model name"),
    ("", "Model name can not be empty"),
    ("a/b", 'There can not be "/" in model name'),
    ("a\\b", 'There can not be "\\" in model name'),
    ("a..b", 'There can not be ".." in model name'),
    ("a,b", 'There can not be "," in model name'),
    ("a:b", 'There can not be ":" in model name'),
])
def test_names_that_cannot_be_registered(ready, areas, name, message):
    p, t = ready
    before = list(t.out.shown)
    names = p.model_zoo.list_model_names()
    t.name.v_model = name
    p.result_table.vue_click_btn(p.result_table.items[0])
    assert t.out.shown[:len(before)] == before                 # shown below what the area held
    assert t.alerts(areas)[-1] == message
    assert p.model_zoo.list_model_names() == names and p.snackbar.v_model is False
    assert not t.busy() and p.result_table.disable_btn is False


@pytest.mark.parametrize("part, patch", [
    ("collection", lambda p, mp: mp.setattr(type(p.model_zoo), "add_model", lambda *a, **k: (_ for _ in ()).throw(ValueError("add failed")))),
    ("training", lambda p, mp: mp.setattr(type(p.model_zoo), "train", lambda *a, **k: (_ for _ in ()).throw(ValueError("train failed")))),
    ("registry", lambda p, mp: mp.setattr(type(p.experiment), "register_model", lambda *a, **k: (_ for _ in ()).throw(ValueError("registry failed")))),
])
def test_a_failing_registration_is_an_alert(ready, areas, monkeypatch, part, patch):
    p, t = ready
    patch(p, monkeypatch)
    t.name.v_model = "fails"
    p.result_table.vue_click_btn(p.result_table.items[0])
    assert t.alerts(areas)[-1] == {"collection": "add failed", "training": "train failed", "registry": "registry failed"}[part]
    assert not t.busy() and p.result_table.disable_btn is False and p.snackbar.v_model is False


def test_old_rows_register_the_model_of_their_search(ready, areas):
    p, t = ready
    row = next(i for i in p.result_table.items if i["n_estimators"] == 4)
    for r in list(t.area.children):
        r.children[-1].children[0].fire_event("click", None)
    t.tuning_row("n_estimators", "5", "2", "3")
    t.tune()                                        # stopped at a check: it made a new model
    assert p.model is not p.tuned_model
    t.name.v_model = "old-row"
    p.result_table.vue_click_btn(row)
    m = p.model_zoo.get_model("old-row")
    assert m.get_params()["max_depth"] == 2 and m.get_params()["n_estimators"] == 4


@pytest.mark.parametrize("change", ["model type", "data set"])
def test_a_change_leaves_no_row_to_register(ready, areas, change):
    p, t = ready
    row = p.result_table.items[0]
    if change == "model type":
        p.model_type_select.fire_event("change", "Random Forest")
        assert p.model_obj == "LoBaggedTreesClassifier" and p.model_name == "Random Forest"
    else:
        p.dataset_select.fire_event("change", CARD_MD)
        assert p.ds.name == CARD_MD
    assert p.model is None and p.result_table.items == [] and p.switch_dict["tune"]["output_area"][3] is p.register_card
    t2 = Tab(p)
    assert t2 is not t and not t2.board_shown() and t2.area.children == []
    t2.name.v_model = "stale"
    p.result_table.vue_click_btn(row)
    assert t2.alerts(areas) == ["There is no tuned model to register: run Tune first"]
    assert "stale" not in p.model_zoo.list_model_names()


def test_data_set_change_refreshes_task_metrics_and_constraints(both, areas):
    p = panel(both)
    assert set(p.dataset_select.items) == {CARD_MD, HOMES_MD}
    p.dataset_select.v_model = CARD_MD
    p.dataset_select.fire_event("change", CARD_MD)
    assert p.model_obj == "LoXGBClassifier" and p.metric_select.items[0] == "ACC"
    p.dataset_select.v_model = HOMES_MD
    p.dataset_select.fire_event("change", HOMES_MD)
    assert p.ds.name == HOMES_MD and p.model_obj == "LoXGBRegressor"
    assert p.model_zoo.experiment_name == HOMES_MD + ":tune-both"
    assert p.metric_select.items == ["MSE", "MAE", "R2"] and p.metric_select.v_model == ["MSE"]
    assert p.model_param_dict["LoXGBRegressor"]["mono_increasing_list"]["info"] == p.ds.feature_names
    t = Tab(p)
    t.tuning_row("max_depth", "1", "2", "2")
    t.tune()
    assert t.alerts(areas) == [] and [h["value"] for h in p.result_table.headers][-2] == "MSE"


# ---- list-valued fixed parameters -----------------------------------------------------------------

def test_list_valued_fixed_parameters_reach_the_model_as_lists(card, areas):
    p = panel(card)
    table = p.model_param_dict["LoXGBClassifier"]
    # A table whose first parameter is list-typed: its fixed rows start on it.
    reordered = {"mono_increasing_list": table.pop("mono_increasing_list"), **table}
    table.clear()
    table.update(reordered)
    p.initialize_panel()
    t = Tab(p)
    t.add2.fire_event("click", None)
    row = t.area2.children[0]
    assert row.children[0].children[0].label == "Parameter: List" and row.children[0].children[0].v_model == "mono_increasing_list"
    row.children[1].children[0].v_model = ["LIMIT_BAL", "AGE"]
    t.tuning_row("n_estimators", "2", "3", "2")
    t.tune()
    assert t.alerts(areas) == []
    inputs = p.ds.feature_names
    expected = tuple(1 if f in ("LIMIT_BAL", "AGE") else 0 for f in inputs)
    assert p.tuned_model.get_params()["monotone_constraints"] == expected
    assert all(c["mono_increasing_list"] == "['LIMIT_BAL', 'AGE']" for c in p.new_search_result["params"])
    axis = next(a for a in areas.charts[-1]["parallelAxis"] if a["name"] == "mono_increasing_list")
    assert axis["type"] == "category" and axis["data"] == ["['LIMIT_BAL', 'AGE']"]
    assert "mono_increasing_list" not in [h["value"] for h in p.result_table.headers]
    t.name.v_model = "monotone"
    p.result_table.vue_click_btn(p.result_table.items[0])
    assert t.alerts(areas) == []
    back = registered(p, "monotone")
    assert back.get_params()["monotone_constraints"] == expected


# ---- every model type trains ----------------------------------------------------------------------

@pytest.fixture(scope="module")
def small_sets(store):
    out = {}
    for task, name in (("Regression", "HomeValues"), ("Classification", "CardDefault")):
        ds = TabularDataSet(name="small" + name)
        ds.load_dataframe(load_builtin_data(name).dropna().head(300))
        ds.set_random_split(test_ratio=0.25, random_state=0)
        out[task] = ds
    return out


@pytest.mark.parametrize("wrapper", [w for pair in MODEL_NAME_DICT.values() for w in pair])
def test_every_model_type_trains_with_its_defaults(small_sets, wrapper):
    task = "Regression" if any(wrapper == pair[0] for pair in MODEL_NAME_DICT.values()) else "Classification"
    ds = small_sets[task]
    model = MODEL_DICT[wrapper]()
    params = {k: BasePanel.render_param(r["default"], r["type"]) for k, r in MODEL_PARAM_DICT[wrapper].items() if r["type"] is not list}
    if "n_jobs" in model.get_params():
        params["n_jobs"] = 1          # LightGBM's thread pool crawls on a busy machine
    model.set_params(**params)
    zoo = ModelCollection(ds, experiment_name="types:" + wrapper)
    zoo.add_model(model, name=wrapper)
    zoo.train(wrapper)
    assert zoo.get_model(wrapper).predict(ds.get_X_y_data(dataset="test")[0]).shape == (75,)


@pytest.mark.parametrize("wrapper", ["LoXGBRegressor", "LoXGBClassifier"])
def test_xgboost_trains_with_monotone_constraints(small_sets, wrapper):
    ds = small_sets["Regression" if wrapper.endswith("Regressor") else "Classification"]
    inputs = ds.feature_names
    signs = tuple([1, -1] + [0] * (len(inputs) - 2))
    model = MODEL_DICT[wrapper]()
    model.set_params(monotone_constraints=signs, n_estimators=20)
    zoo = ModelCollection(ds, experiment_name="mono:" + wrapper)
    zoo.add_model(model, name="m")
    zoo.train("m")
    X = np.asarray(ds.get_X_y_data(dataset="main")[0], dtype=float)
    rows = np.repeat(X[:1], 20, axis=0)
    rows[:, 0] = np.linspace(X[:, 0].min(), X[:, 0].max(), 20)
    pred = model.predict_proba(rows)[:, 1] if wrapper.endswith("Classifier") else model.predict(rows)
    assert np.all(np.diff(pred) >= -1e-9)            # increasing in the first input

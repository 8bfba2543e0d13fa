"""Every model type the model panels offer, on each of the four built-in data sets as the preparation panel's
defaults leave them (every feature selected, Process, Run: split 0.2, missing values kept; a 5 % sample keeps the fits
small), driven through the panels' handlers as a new user would: the name each panel offers by default passes its own
name check, and each model type either trains (and, from the tuning panel, registers) under it, or is refused before
any fit, naming the features that hold missing values and the Imputation step. A refused model's fit does fail on
those rows (scikit-learn's own error), and after imputation the same types train and register under their defaults."""
import functools

import pandas as pd
import pytest

from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels import config
from lorimet.dashboard.panels.preparation_panel import PreparationPanel
from lorimet.dashboard.panels.training_panel import TrainingPanel
from lorimet.dashboard.panels.tuning_panel import TuningPanel

DEMOS = ["Demo-CycleRent", "Demo-HomeValue", "Demo-LoanSynth", "Demo-CardDefault"]
KINDS = list(config.MODEL_NAME_GENERAL.values())
# What each model type takes: XGBoost, LightGBM and scikit-learn's forests (from 1.4) split on missing values;
# scikit-learn's gradient boosting takes none; the GLM one-hot encodes categorical features (a missing value is a
# category of its own) but its linear model takes no missing numbers. The tuning panel builds its models with no
# argument, so its GLM knows no feature types and encodes nothing.
TAKES = {"XGBoost": {"numerical", "categorical"}, "LightGBM": {"numerical", "categorical"}, "Random Forest": {"numerical", "categorical"},
         "Gradient Boosting": set(), "GLM": {"categorical"}}
TUNING_TAKES = {**TAKES, "GLM": set()}
OFFERED = {"XGBoost": "XGBoost", "LightGBM": "LightGBM", "Random Forest": "Random_Forest", "Gradient Boosting": "Gradient_Boosting",
           "GLM": "GLM"}


@pytest.fixture(scope="module", autouse=True)
def one_thread():
    """The model libraries on one thread: the fits are small, and a busy machine makes their thread pools crawl."""
    from threadpoolctl import threadpool_limits
    mp = pytest.MonkeyPatch()
    for wrapper in ("LoXGBRegressor", "LoXGBClassifier", "LoLGBMRegressor", "LoLGBMClassifier"):   # their thread counts come from n_jobs
        mp.setitem(config.MODEL_DICT, wrapper, functools.partial(config.MODEL_DICT[wrapper], n_jobs=1))
    with threadpool_limits(limits=1):
        yield
    mp.undo()


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("defaults") / "mlflow"))
    yield
    mp.undo()


def prepare(demo, name, impute=None):
    """The preparation panel as a user leaves it: all features, Process, Run with the dialog's defaults, a register
    name typed (and a 5 % sample drawn); with `impute`, the Imputation step's settings first."""
    e = Experiment(name)
    e.data_load(demo)
    p = PreparationPanel(experiment=e)
    p.show_panel()
    p.dp.vue_select_features(list(p.dp.used_rows))
    if impute:
        p._set_preprocess_("imputation", impute)
    run = p.dp.other_setting_widget
    run.vue_open_dialog(None)
    run.sample, run.sample_ratio = True, "0.05"
    run.register_name = "md"
    run.vue_run(None)
    assert p.dp.status == "success", p.dp.message
    return e


@pytest.fixture(scope="module")
def prepared(store):
    return {demo: prepare(demo, "defaults-" + demo.split("-")[1].lower()) for demo in DEMOS}


def gaps(ds, kind, takes=TAKES):
    """The model inputs with a missing value in the train or test rows that `kind` cannot take (pandas' count)."""
    frames = [pd.DataFrame(ds.get_X_y_data(dataset=split)[0], columns=ds.feature_names) for split in ("train", "test")]
    missing = pd.concat(frames).isna().any()
    return [f for f, t in zip(ds.feature_names, ds.feature_types) if missing[f] and t not in takes[kind]]


def refusal(what, features):
    named = " and ".join(f"'{f}'" for f in features) if len(features) <= 2 else ", ".join(f"'{f}'" for f in features[:-1]) + f" and '{features[-1]}'"
    return (f"{what} cannot take missing values, and the feature{'s' if len(features) > 1 else ''} {named} "
            f"{'have' if len(features) > 1 else 'has'} some: fill them in with the Imputation step of the Data Processing panel first.")


def choose(p, kind):
    p.model_type_select.v_model = kind
    p.model_type_select.fire_event("change", kind)


def training(exp, kind):
    p = TrainingPanel(experiment=exp)
    p.show_panel()
    choose(p, kind)
    return p


def alerts(p):
    return [w.children[0] for w in p.message_area.children if type(w).__name__ == "Alert"]


class Tab:
    """The tuning tab's widgets as a user reaches them."""

    def __init__(self, p):
        self.p = p
        settings, actions, out_card, _ = p.switch_dict["tune"]["output_area"]
        self.area2, self.add2 = settings.children[5].children[0], settings.children[6].children[0]
        self.area, self.add = settings.children[1].children[0], settings.children[2].children[0]
        self.tune_btn, self.name = actions.children[0].children[0], actions.children[1].children[0]
        self.out = out_card.children[0].children[0]

    def fixed_row(self, param, value):
        self.add2.fire_event("click", None)
        self._set(self.area2.children[-1], param, value)

    def candidates_row(self, param, values):
        self.add.fire_event("click", None)
        self._set(self.area.children[-1], param, values)

    @staticmethod
    def _set(row, param, value):
        sel = row.children[0].children[0]
        sel.v_model = param
        sel.fire_event("change", param)
        row.children[1].children[0].v_model = value

    def tune(self):
        self.tune_btn.fire_event("click", None)


def tuning(exp, kind):
    p = TuningPanel(experiment=exp)
    p.show_panel()
    choose(p, kind)
    return p, Tab(p)


# ---- every model type on every built-in data set ------------------------------------------------------

@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("demo", DEMOS)
def test_training_panel_trains_or_refuses_under_its_default_name(prepared, demo, kind):
    p = training(prepared[demo], kind)
    name = p.name_wid.v_model
    assert name == OFFERED[kind]
    p.train_btn.fire_event("click", None)
    refused = gaps(p.ds, kind)
    if not refused:
        assert alerts(p) == []
        assert [r[0] for r in p.table_out.desserts] == [name] and p.model_zoo.list_model_names() == [name]
        return
    assert alerts(p) == ["Training failed: " + refusal(kind, refused)]
    assert p.model_zoo.list_model_names() == [] and "d-none" in p.trained_card.class_ and "d-none" in p.model_train_progress.class_
    # The refusal stands for a fit that fails: scikit-learn's own error on the same rows.
    X, y = p.ds.get_X_y_data(dataset="train")[:2]
    with pytest.raises(ValueError, match="Input X contains NaN"):
        p.model.fit(X, y)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("demo", DEMOS)
def test_tuning_panel_tunes_and_registers_or_refuses_under_its_default_name(prepared, areas, demo, kind):
    p, t = tuning(prepared[demo], kind)
    assert t.name.v_model == OFFERED[kind] + "-Tuned"
    t.fixed_row("random_state", "0")
    t.tune()
    refused = gaps(p.ds, kind, TUNING_TAKES)
    if refused:
        assert areas.alerts(t.out) == [refusal(kind, refused)]
        assert p.new_search_result is None and "d-none" in p.register_card.class_
        return
    assert areas.alerts(t.out) == [] and len(p.result_table.items) == 1
    p.result_table.vue_click_btn(p.result_table.items[0])
    assert areas.alerts(t.out) == [] and p.snackbar.v_model is True
    assert p.model_zoo.list_model_names() == [t.name.v_model]
    assert t.name.v_model in set(p.model_zoo.list_registered_models()["Name"])


# ---- the advice followed, and parameters that change what a model takes -------------------------------------

@pytest.fixture(scope="module")
def imputed(store):
    return prepare("Demo-CycleRent", "defaults-imputed", impute={"hum": "Mean", "windspeed": "Median"})


@pytest.mark.parametrize("kind", ["Gradient Boosting", "GLM"])
def test_after_imputation_the_refused_types_train_and_register_under_their_defaults(imputed, areas, kind):
    p = training(imputed, kind)
    p.train_btn.fire_event("click", None)
    assert alerts(p) == [] and p.model_zoo.list_model_names() == [OFFERED[kind]]
    p, t = tuning(imputed, kind)
    t.fixed_row("random_state", "0")
    t.tune()
    p.result_table.vue_click_btn(p.result_table.items[0])
    assert areas.alerts(t.out) == [] and p.snackbar.v_model is True
    assert OFFERED[kind] + "-Tuned" in set(p.model_zoo.list_registered_models()["Name"])


def test_a_forest_criterion_without_missing_value_support_is_refused(prepared, areas):
    exp = prepared["Demo-CycleRent"]
    p = training(exp, "Random Forest")
    criterion = p.initial_params[list(p.model_param_dict[p.model_obj]).index("criterion")]
    criterion.v_model = "absolute_error"
    p.train_btn.fire_event("click", None)
    assert alerts(p) == ["Training failed: " + refusal("Random Forest with these parameters", ["hum", "windspeed"])]
    assert p.model_zoo.list_model_names() == []
    # Tuning over the criterion: the candidate that cannot take them is named before any fit.
    p, t = tuning(exp, "Random Forest")
    t.candidates_row("criterion", ["squared_error", "absolute_error"])
    t.tune()
    assert areas.alerts(t.out) == [refusal("Random Forest with criterion 'absolute_error'", ["hum", "windspeed"])]
    assert p.new_search_result is None


def test_every_offered_name_passes_the_rule_whatever_the_display_name(prepared, areas, monkeypatch):
    odd = "Odd/Type: a,b..c\td"
    monkeypatch.setitem(config.MODEL_NAME_GENERAL, "odd", odd)
    monkeypatch.setitem(config.MODEL_NAME_DICT, "odd", config.MODEL_NAME_DICT["xgboost"])
    p = training(prepared["Demo-CardDefault"], odd)
    assert p.name_wid.v_model == "Odd_Type__a_b._c_d"
    p.train_btn.fire_event("click", None)
    assert alerts(p) == [] and p.model_zoo.list_model_names() == ["Odd_Type__a_b._c_d"]
    p, t = tuning(prepared["Demo-CardDefault"], odd)
    assert t.name.v_model == "Odd_Type__a_b._c_d-Tuned"
    t.fixed_row("n_estimators", "5")
    t.tune()
    p.result_table.vue_click_btn(p.result_table.items[0])
    assert areas.alerts(t.out) == [] and p.model_zoo.list_model_names() == ["Odd_Type__a_b._c_d-Tuned"]

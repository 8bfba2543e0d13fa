"""The model training panel on processed Demo-CardDefault and Demo-HomeValue (5 % samples split by the preparation
panel's handlers), on a tracking store of its own: construction, the wrapper's keyword arguments (monotone tuple,
"None", typed numbers), model names and their "_v" numbers, refused names, the trained leaderboard against pandas
and scikit-learn, registration that reloads with the row's parameters, deletion that keeps another data set's
same-named model, data-set and model-type changes, and failures that end as alerts with the busy bar hidden."""
import numpy as np
import pytest
from sklearn.metrics import mean_squared_error, roc_auc_score

from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.config import MODEL_NAME_GENERAL, MODEL_PARAM_DICT
from lorimet.dashboard.panels.preparation_panel import PreparationPanel
from lorimet.dashboard.panels.training_panel import TrainingPanel

RUN = {"sample": {"method": "Random", "ratio": 0.05, "random_state": 0}, "split": {"ratio": 0.3, "random_state": 0}}


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("training") / "mlflow"))
    yield
    mp.undo()


def processed(name, demo, register="md", keep=None):
    e = Experiment(name)
    e.data_load(demo)
    p = PreparationPanel(experiment=e)
    p.show_panel()
    rows = [r for r in p.dp.used_rows if keep is None or r["name"] in keep]
    p._select_features_(rows)
    p._split_({**RUN, "register": {"name": register}})
    assert p.dp.status == "success", p.dp.message
    return e


@pytest.fixture(scope="module")
def card(store):
    return processed("card", "Demo-CardDefault")


@pytest.fixture(scope="module")
def homes(store):
    return processed("homes", "Demo-HomeValue")


def panel(exp):
    p = TrainingPanel(experiment=exp)
    p.show_panel()
    return p


def widget(p, key):
    return p.initial_params[list(p.model_param_dict[p.model_obj]).index(key)]


def small_model(p, trees="5", depth="2"):
    widget(p, "n_estimators").v_model = trees
    widget(p, "max_depth").v_model = depth


def train(p, name):
    p.name_wid.v_model = name
    p.train_model(None, None, None)


def truth_and_prediction(p, model):
    X, y = p.ds.get_X_y_data("test")[:2]
    return y, model.predict(X)


def alerts(p):
    return [w.children[0] for w in p.message_area.children if type(w).__name__ == "Alert"]


def hidden(w):
    return "d-none" in (w.class_ or "")


# ---- construction -----------------------------------------------------------------------------------

@pytest.mark.parametrize("which, ds_name, wrapper", [("card", "md_card", "LoXGBClassifier"), ("homes", "md_homes", "LoXGBRegressor")])
def test_construction(request, which, ds_name, wrapper):
    exp = request.getfixturevalue(which)
    p = panel(exp)
    assert p.ds.name == ds_name and p.model_zoo.experiment_name == f"{ds_name}:{which}"
    sel = p.model_type_select
    assert sel.items == list(MODEL_NAME_GENERAL.values()) and sel.v_model == "XGBoost" and sel.label == "Model Type"
    assert p.model_type == "xgboost" and p.model_obj == wrapper and p.model_name == "XGBoost" == p.name_wid.v_model
    assert p.param_dict == {"train": {}} and p.repeated_model_dict == {}
    entry = p.switch_dict["train"]
    assert (entry["display_name"], entry["icon"], entry["update_func"], entry["latest_result"]) == ("Training", "mdi-application", None, None)
    settings = p.model_param_dict[wrapper]
    assert list(settings)[-2:] == ["mono_increasing_list", "mono_decreasing_list"]
    assert settings["mono_increasing_list"]["info"] == p.ds.feature_names == settings["mono_decreasing_list"]["info"]
    assert settings["n_estimators"]["output"] == int(settings["n_estimators"]["default"])
    assert [w.label for w in p.initial_params] == [s["label"] for s in settings.values()]
    # The page: parameters, name and Train, busy bar hidden, trained card hidden until a training.
    nav, content = p.whole_panel.children
    assert nav.children[0].children[0].children == ["Model Training"]
    assert content.children[0].children == p.switch_dict["train"]["output_area"]
    assert hidden(p.model_train_progress) and hidden(p.trained_card)
    assert p.snackbar in p.message_area.children and p.snackbar.v_model is False


def test_param_dict_is_checked_and_a_given_one_kept(card):
    with pytest.raises(TypeError, match="param_dict"):
        TrainingPanel(experiment=card, param_dict=["train"])
    given = {"train": {"x": {"default": "1", "type": int}}}
    p = TrainingPanel(experiment=card, param_dict=given)
    assert p.param_dict is given and "output" not in given["train"]["x"]


def test_each_panel_has_its_own_parameter_table(card, homes):
    first = panel(card)
    shared = [s.get("info") for s in MODEL_PARAM_DICT["LoXGBClassifier"].values()]
    panel(homes)
    assert first.model_param_dict is not MODEL_PARAM_DICT
    assert first.model_param_dict["LoXGBClassifier"]["mono_increasing_list"]["info"] == first.ds.feature_names
    assert [s.get("info") for s in MODEL_PARAM_DICT["LoXGBClassifier"].values()] == shared
    # The monotone widgets still offer this panel's features.
    assert widget(first, "mono_increasing_list").items == first.ds.feature_names


# ---- keyword arguments ----------------------------------------------------------------------------

@pytest.mark.parametrize("up, down, signs", [
    ([0], [1], {0: 1, 1: -1}),
    ([0], [0, 2], {0: 1, 2: -1}),   # in both: increasing wins
    ([], [], {}),
    ([3, 1], [2], {1: 1, 3: 1, 2: -1}),
])
def test_monotone_tuple(card, up, down, signs):
    p = panel(card)
    names = p.ds.feature_names
    widget(p, "mono_increasing_list").v_model = [names[i] for i in up]
    widget(p, "mono_decreasing_list").v_model = [names[i] for i in down]
    kw = p._render_params()
    assert kw["monotone_constraints"] == tuple(signs.get(i, 0) for i in range(len(names)))
    assert "mono_increasing_list" not in kw and "mono_decreasing_list" not in kw and "feature_names" not in kw
    # The trained model carries the constraints.
    small_model(p)
    train(p, "mono")
    assert p.model_zoo.get_model("mono").get_params()["monotone_constraints"] == kw["monotone_constraints"]


@pytest.mark.parametrize("kind, edits, expected", [
    ("Random Forest", {"max_depth": "None", "n_estimators": "7"}, {"max_depth": None, "n_estimators": 7}),
    ("XGBoost", {"learning_rate": "0.05", "max_depth": "3.0"}, {"learning_rate": 0.05, "max_depth": 3}),
    ("LightGBM", {}, {"verbose": -1}),
])
def test_typed_values(card, kind, edits, expected):
    p = panel(card)
    p.change_model_type(None, None, kind)
    for key, value in edits.items():
        widget(p, key).v_model = value
    kw = p._render_params()
    assert {k: kw[k] for k in expected} == expected
    assert all(type(kw[k]) is type(v) for k, v in expected.items())


def test_linear_wrapper_gets_feature_names_and_types(card):
    p = panel(card)
    p.change_model_type(None, None, "GLM")
    kw = p._render_params()
    assert p.model_obj == "LoLogisticRegression"
    assert kw["feature_names"] == p.ds.feature_names and kw["feature_types"] == p.ds.feature_types
    assert "verbose" not in kw and "silent" not in kw


# ---- names ------------------------------------------------------------------------------------------

def test_repeated_names_take_the_next_free_number(card):
    p = panel(card)
    small_model(p)
    for _ in range(3):
        train(p, "XGBoost")
    assert p.model_zoo.list_model_names() == ["XGBoost", "XGBoost_v2", "XGBoost_v3"]
    train(p, "XGBoost_v2")
    assert p.model_zoo.list_model_names()[-1] == "XGBoost_v2_v2"
    # A typed suffix that takes the next number is skipped, never an "exists" error.
    train(p, "XGBoost_v4")
    train(p, "XGBoost")
    assert p.model_zoo.list_model_names()[-1] == "XGBoost_v5"
    assert alerts(p) == [] and hidden(p.model_train_progress)
    assert [r[0] for r in p.table_out.desserts] != [] and set(r[0] for r in p.table_out.desserts) == set(p.model_zoo.list_model_names())


@pytest.mark.parametrize("name, message", [
    ("my model", "There can not be space in model name"),
    ("tab\tname", "There can not be space in model name"),
    ("", "Model name can not be empty"),
    ("a/b", 'There can not be "/" in model name'),
    ("a\\b", 'There can not be "\\" in model name'),
    ("..", 'There can not be ".." in model name'),
    ("a,b", 'There can not be "," in model name'),
    ("a:b", 'There can not be ":" in model name'),
])
def test_refused_names(card, name, message):
    p = panel(card)
    small_model(p)
    sent = []
    p.message_area.observe(lambda change: sent.append(change["new"]), "children")
    train(p, name)
    assert alerts(p) == [message]
    assert len(sent) == 1   # a new children list, which the page receives
    assert p.model_zoo.list_model_names() == [] and hidden(p.model_train_progress) and hidden(p.trained_card)
    alert = p.message_area.children[-1]
    assert (alert.type, alert.dense, alert.dismissible, alert.class_) == ("error", True, True, "my-0")
    assert p.model is not None   # built before the name was read
    train(p, name)
    assert alerts(p) == [message]   # the action clears the alert of the one before


# ---- trained leaderboard --------------------------------------------------------------------------

@pytest.mark.parametrize("which, sort, ascending, metrics", [
    ("card", "test AUC", False, ["AUC", "ACC"]),
    ("homes", "test MSE", True, ["MSE", "MAE"]),
])
def test_trained_leaderboard(request, which, sort, ascending, metrics):
    p = panel(request.getfixturevalue(which))
    for depth in ("1", "4", "2"):
        small_model(p, trees="8", depth=depth)
        train(p, "m")
    cols = ["Model", "Start Time", "Duration"] + [f"{s} {m}" for m in metrics for s in ("train", "test")]
    assert p.table_out.headers == cols
    lb = p.model_zoo.leaderboard()
    expected = lb.sort_values(sort, ascending=ascending)
    assert [r[0] for r in p.table_out.desserts] == list(expected.index)
    for row in p.table_out.desserts:
        for col, cell in zip(cols[2:], row[2:]):
            assert cell == round(float(lb.loc[row[0], "Duration" if col == "Duration" else col]), 4)
    # The test score against scikit-learn on the test split.
    X, y = p.ds.get_X_y_data("test")[:2]
    for row in p.table_out.desserts:
        m = p.model_zoo.get_model(row[0])
        if which == "card":
            oracle = roc_auc_score(y, m.predict_proba(X)[:, 1])
        else:
            oracle = mean_squared_error(y, m.predict(X))
        assert row[cols.index(sort)] == pytest.approx(oracle, abs=5e-5)
    assert set(p.table_out.item_to_edit) == set(p.model_zoo.list_model_names())
    assert not hidden(p.trained_card)


# ---- registration and deletion --------------------------------------------------------------------

def test_registered_row_reloads_with_its_parameters(homes):
    p = panel(homes)
    widget(p, "n_estimators").v_model = "7"
    widget(p, "max_depth").v_model = "3"
    widget(p, "learning_rate").v_model = "0.2"
    widget(p, "mono_increasing_list").v_model = [p.ds.feature_names[0]]
    train(p, "reload")
    assert hidden(p.register_card) or p.leaderboard_out.desserts
    p.register_model(p.table_out.desserts[0])
    assert alerts(p) == [] and p.snackbar.v_model is True and p.table_out.disable_click is False
    assert not hidden(p.register_card)
    row = next(r for r in p.leaderboard_out.desserts if r[0] == "reload")
    assert p.leaderboard_out.headers == ["Model", "train MSE", "test MSE", "train MAE", "test MAE"]
    shown = dict(p.leaderboard_out.item_to_edit["reload"]["desserts"])
    assert (shown["n_estimators"], shown["max_depth"], shown["learning_rate"]) == ("7", "3", "0.2")
    loaded = p.model_zoo.load_registered_model("reload")
    params = loaded.get_params()
    assert (params["n_estimators"], params["max_depth"], params["learning_rate"]) == (7, 3, 0.2)
    assert params["monotone_constraints"][0] == 1 and set(params["monotone_constraints"][1:]) == {0}
    assert row[2] == pytest.approx(mean_squared_error(*truth_and_prediction(p, loaded)), abs=5e-5)
    assert "md_homes:reload" in homes.get_mlflow_experiment().tags["models"].split(",")
    # A second panel lists it too.
    assert "reload" in [r[0] for r in panel(homes).leaderboard_out.desserts]


def test_delete_keeps_another_data_sets_same_named_model(card, homes):
    pc, ph = panel(card), panel(homes)
    for p in (pc, ph):
        small_model(p)
        train(p, "shared")
        p.register_model(p.table_out.desserts[0])
        assert "shared" in [r[0] for r in p.leaderboard_out.desserts]
    versions = pc.model_zoo.list_registered_models("shared")
    assert sorted(t["dataset"] for t in versions["Tags"]) == ["md_card", "md_homes"]
    # The card panel lists md_card; the experiment's own data set is the raw Demo-CardDefault.
    assert card.ds.name == "Demo-CardDefault"
    row = next(r for r in pc.leaderboard_out.desserts if r[0] == "shared")
    pc.delete_model(row)
    assert alerts(pc) == []
    assert "shared" not in [r[0] for r in pc.leaderboard_out.desserts]
    left = pc.model_zoo.list_registered_models("shared")
    assert [t["dataset"] for t in left["Tags"]] == ["md_homes"]
    assert "md_card:shared" not in card.get_mlflow_experiment().tags["models"].split(",")
    assert "shared" in [r[0] for r in panel(homes).leaderboard_out.desserts]
    ph.delete_model(next(r for r in ph.leaderboard_out.desserts if r[0] == "shared"))
    assert "shared" not in set(ph.model_zoo.list_registered_models()["Name"])


def test_deleting_the_last_row_hides_the_card(store):
    exp = processed("lonely", "Demo-CardDefault", keep={"LIMIT_BAL", "AGE", "PAY_1", "FlagDefault"})
    p = panel(exp)
    assert hidden(p.register_card) and p.leaderboard_out.desserts == []
    small_model(p)
    train(p, "only")
    p.register_model(p.table_out.desserts[0])
    assert not hidden(p.register_card) and [r[0] for r in p.leaderboard_out.desserts] == ["only"]
    p.delete_model(p.leaderboard_out.desserts[0])
    assert p.leaderboard_out.desserts == [] and hidden(p.register_card)


# ---- failures -------------------------------------------------------------------------------------

def test_failures_end_as_alerts(card, monkeypatch):
    p = panel(card)
    small_model(p)
    # A text the parameter's type cannot read.
    widget(p, "n_estimators").v_model = "many"
    train(p, "bad")
    assert len(alerts(p)) == 1 and alerts(p)[0].startswith("Training failed: ") and "N Estimators" in alerts(p)[0] and "many" in alerts(p)[0]
    assert hidden(p.model_train_progress) and p.model_zoo.list_model_names() == []
    # A fit that fails: the name stays free.
    p.change_model_type(None, None, "GLM")
    widget(p, "penalty").v_model = "l1"
    widget(p, "solver").v_model = "lbfgs"
    train(p, "glm")
    assert len(alerts(p)) == 1 and "l1" in alerts(p)[-1]
    assert hidden(p.model_train_progress) and p.model_zoo.list_model_names() == []
    widget(p, "penalty").v_model = "l2"
    train(p, "glm")
    assert p.model_zoo.list_model_names() == ["glm"] and alerts(p) == []   # no earlier failure beside the success
    # A registration that fails: the buttons come back.
    p.register_model(["ghost"])
    assert alerts(p)[0].startswith("Registering the model failed: Model ghost not found") and p.table_out.disable_click is False and p.snackbar.v_model is False

    def refuse(**kw):
        raise OSError("store is read-only")
    monkeypatch.setattr(p.experiment, "delete_model", refuse)
    p.delete_model(["glm"])
    assert alerts(p) == ["Deleting the model failed: store is read-only."]


# scikit-learn's message for a fit on missing values, as it words it.
SKLEARN_NAN = (
    "Input X contains NaN.\nLogisticRegression does not accept missing values encoded as NaN natively. For supervised learning, "
    "you might want to consider sklearn.ensemble.HistGradientBoostingClassifier and Regressor which accept missing values encoded "
    "as NaNs natively. Alternatively, it is possible to preprocess the data, for instance by using an imputer transformer in a "
    "pipeline or drop samples with missing values. See https://scikit-learn.org/stable/modules/impute.html You can find a list of "
    "all estimators that handle NaN values at the following page: "
    "https://scikit-learn.org/stable/modules/impute.html#estimators-that-handle-nan-values")


@pytest.mark.parametrize("error, sentence", [
    (ValueError(SKLEARN_NAN), "Training failed: Input X contains NaN."),
    (ValueError("The 'max_depth' parameter must be an int in the range [1, inf) or None. Got 0 instead."),
     "Training failed: The 'max_depth' parameter must be an int in the range [1, inf) or None. Got 0 instead."),
    (ValueError("Learning rate 0.5 is too large. See https://example.org/why for the reasons. Use at most 0.1"),
     "Training failed: Learning rate 0.5 is too large. Use at most 0.1."),
    (ValueError("\n  first words after a blank line\nmore"), "Training failed: first words after a blank line."),
    (MemoryError(), "Training failed: MemoryError."),
    (ValueError("x " * 300), "Training failed: " + ("x " * 100).strip() + " ..."),
], ids=["sklearn NaN", "two short sentences", "a sentence with an address", "leading blank line", "no text", "very long"])
def test_a_failed_training_says_what_failed_and_a_later_success_clears_it(card, monkeypatch, error, sentence):
    p = panel(card)
    small_model(p)
    real = p.model_zoo.train

    def failing(name):
        raise error
    monkeypatch.setattr(p.model_zoo, "train", failing)
    train(p, "fails")
    assert alerts(p) == [sentence] and hidden(p.model_train_progress)
    alert = [w for w in p.message_area.children if type(w).__name__ == "Alert"][0]
    details = alert.children[1]
    assert details.tag == "details" and details.children[1].children == [f"{type(error).__name__}: {error}"]
    monkeypatch.setattr(p.model_zoo, "train", real)
    train(p, "works")
    assert alerts(p) == [] and p.snackbar in p.message_area.children
    assert p.model_zoo.list_model_names() == ["works"]


# ---- selects ----------------------------------------------------------------------------------------

def test_model_type_change(card):
    p = panel(card)
    p.name_wid.v_model = "typed"
    p.change_model_type(None, None, "GLM")
    assert (p.model_type, p.model_obj, p.name_wid.v_model) == ("glm", "LoLogisticRegression", "GLM")
    assert [c.children[0].label for c in p.param_row.children] == [s["label"] for s in p.model_param_dict["LoLogisticRegression"].values()]
    p.change_model_type(None, None, "XGBoost")
    assert (p.model_obj, p.name_wid.v_model) == ("LoXGBClassifier", "XGBoost") and p.model is None
    p.change_model_type(None, None, "Nope")
    assert alerts(p) == ["Changing the model type failed: Unknown model type 'Nope'."] and p.model_obj == "LoXGBClassifier"


def test_data_set_change(store):
    # Two processed data sets of one experiment: all columns, and four of them.
    exp = processed("switch", "Demo-CardDefault")
    p = PreparationPanel(experiment=exp)
    p.show_panel()
    p._select_features_([r for r in p.dp.used_rows if r["name"] in ("LIMIT_BAL", "AGE", "PAY_1", "FlagDefault")])
    p._split_({**RUN, "register": {"name": "four"}})
    assert p.dp.status == "success"
    t = panel(exp)
    assert t.dataset_select.items == ["four_switch", "md_switch"] or t.dataset_select.items == ["md_switch", "four_switch"]
    t.connect_data(None, None, "md_switch")
    small_model(t)
    train(t, "before")
    t.register_model(t.table_out.desserts[0])
    assert t.table_out.desserts and [r[0] for r in t.leaderboard_out.desserts] == ["before"]
    t.connect_data(None, None, "four_switch")
    assert alerts(t) == []
    assert t.ds.name == "four_switch" and t.model_zoo.experiment_name == "four_switch:switch"
    assert t.ds.feature_names == ["LIMIT_BAL", "AGE", "PAY_1"]
    assert widget(t, "mono_increasing_list").items == ["LIMIT_BAL", "AGE", "PAY_1"]
    # The trained rows belonged to the other collection; the registered table lists this data set's models.
    assert t.table_out.desserts == [] and hidden(t.trained_card) and t.model is None
    assert t.leaderboard_out.desserts == [] and hidden(t.register_card)
    widget(t, "mono_decreasing_list").v_model = ["AGE"]
    small_model(t)
    train(t, "before")   # a name of the other collection only: kept as typed
    assert t.model_zoo.list_model_names() == ["before"]
    assert t.model_zoo.get_model("before").get_params()["monotone_constraints"] == (0, -1, 0)
    t.connect_data(None, None, "md_switch")
    assert [r[0] for r in t.leaderboard_out.desserts] == ["before"] and not hidden(t.register_card)
    assert len(widget(t, "mono_increasing_list").items) == 23


def test_launcher(card):
    page = card.model_train()
    assert page.children[0].children[0].children[0].children == ["Model Training"]


def test_experiment_without_data(store):
    from lorimet.dashboard.panels.ranking_panel import ModelRankingPanel
    exp = Experiment("nothing")
    p = panel(exp)
    assert p.model_obj == "LoXGBClassifier" and p.model_zoo is None
    assert p.model_param_dict["LoXGBClassifier"]["mono_increasing_list"]["info"] == []
    assert "No data is loaded" in p.switch_dict["train"]["output_area"][0].children[0]
    p.train_model(None, None, None)
    p.register_model(["x"])
    assert alerts(p) == ["There is no data set with train and test splits to train on: process and register one first."]
    r = ModelRankingPanel(experiment=exp)
    r.show_panel()
    assert "No data is loaded" in r.content_area.children[0].children[0] and not r.leaderboard_out.items

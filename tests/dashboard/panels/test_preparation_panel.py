"""The data preparation panel on a tracking store of its own: the page from the experiment's launcher, the feature
table against pandas, the default target and task, feature selection handed to the step widgets, settings written
into the table, the setting texts a run turns into preprocessing steps, the texts and run settings refused before
anything changes, a run on Demo-CardDefault whose registered data set reloads with its splits and tag, the
experiment's links after a second run, failures that show their message, and data-set changes."""
import numpy as np
import pandas as pd
import pytest

import lorimet.data.subsampling.base as subsampling
from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.preparation_panel import PreparationPanel
from lorimet.data.tabular_dataset import TabularDataSet

HEADERS = [("Feature", "name"), ("Type", "type"), ("Unique", "unique"), ("Missing", "missing"),
           ("Imputation", "imputation"), ("Binning", "binning"), ("Encoding", "encoding"), ("Scaling", "scaling")]
STEPS = ("imputation", "binning", "encoding", "scaling")


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("preparation") / "mlflow"))
    yield
    mp.undo()


@pytest.fixture(scope="module")
def card(store):
    e = Experiment("prep")
    e.data_load("Demo-CardDefault")
    return e


def small_frame():
    rng = np.random.default_rng(0)
    num = rng.normal(size=120).round(3)
    num[::7] = np.nan
    city = rng.choice(["Paris", "Rome", "Oslo"], 120).astype(object)
    city[::9] = np.nan
    return pd.DataFrame({"num": num, "city": city, "count": rng.integers(0, 1000, 120),
                         "w": rng.uniform(0.5, 2, 120).round(4), "y": rng.choice(["no", "yes"], 120)})


@pytest.fixture(scope="module")
def small(store):
    ds = TabularDataSet(name="small")
    ds.load_dataframe(small_frame())
    e = Experiment("prepsmall")
    e.data_load(ds, register_name="smallprep")
    return e


def panel(exp):
    p = PreparationPanel(experiment=exp, data_select_disable=False)
    p.show_panel()
    return p


def names(rows):
    return [r["name"] for r in rows]


def steps(p):
    return p.ds.get_preprocessor().steps


def test_launcher_page_and_feature_table(card):
    page = card.data_process()
    assert page.children[0].children[0].children[0].children == ["Data Processing"]
    p = panel(card)
    dp = p.dp
    assert p.whole_panel.children[1].children[0].children == [dp]
    assert [(h["text"], h["value"]) for h in dp.headers] == HEADERS
    assert [h.get("sortable", True) for h in dp.headers] == [True] * 4 + [False] * 4
    # Rows in column order, counts as pandas gives them, every step "-".
    df = p.ds.data
    assert names(dp.rows) == list(df.columns) == names(dp.used_rows)
    types = dict(zip(p.ds.all_feature_names, p.ds.all_feature_types))
    for r in dp.rows:
        assert list(r) == ["name", "missing", "unique", "type", *STEPS]
        assert (r["missing"], r["unique"], r["type"]) == (df[r["name"]].isna().sum(), df[r["name"]].nunique(), types[r["name"]])
        assert all(r[s] == "-" for s in STEPS)
    assert (dp.target_feature, dp.task_type, dp.sample_weight) == ("FlagDefault", "Classification", None)
    assert dp.target_features == list(df.columns) and dp.sample_weights == list(df.columns)[:-1]
    assert dp.settings == {"target_feature": "FlagDefault", "task_type": "Classification", "sample_weight": None}
    other = dp.other_setting_widget
    assert (other.disabled, other.register_name, dp.processing) == (True, "Demo-CardDefault_md", "init")
    assert p.switch_dict["processing"]["display_name"] == "Processing" and p.settings == {s: [] for s in STEPS}


def test_construction_drops_preprocessing(card):
    card.ds.impute_missing(features=["EDUCATION"], method="most_frequent")
    p = PreparationPanel(experiment=card)
    assert steps(p) == []
    with pytest.raises(TypeError, match="param_dict"):
        PreparationPanel(experiment=card, param_dict=[1])


@pytest.mark.parametrize("selected, binning, encoding, enabled", [
    ([], [], [], False),
    (["LIMIT_BAL", "AGE", "SEX"], ["LIMIT_BAL", "AGE"], ["SEX"], True),
    (["EDUCATION"], [], ["EDUCATION"], True),
])
def test_select_features(card, selected, binning, encoding, enabled):
    p = panel(card)
    dp = p.dp
    rows = [r for r in dp.used_rows if r["name"] in selected]
    dp.vue_select_features(rows)                        # the page's event
    assert p.active_features == names(rows) + ["FlagDefault"]
    assert names(dp.impute_widget.features) == names(rows) == names(dp.scaling_widget.features)
    assert names(dp.binning_widget.features) == binning and names(dp.encoding_widget.features) == encoding
    assert dp.other_setting_widget.disabled is (not enabled)


# (target, ops, settings) -> the cells recorded: a categorical target takes no one-hot and no scaling.
@pytest.mark.parametrize("ops, settings, expected", [
    ("encoding", {"FlagDefault": "Onehot", "SEX": "Onehot"}, {"FlagDefault": "-", "SEX": "Onehot"}),
    ("encoding", {"FlagDefault": "Ordinal"}, {"FlagDefault": "Ordinal"}),
    ("scaling", {"FlagDefault": "Standardize", "AGE": "Standardize"}, {"FlagDefault": "-", "AGE": "Standardize"}),
    ("imputation", {"FlagDefault": "Most_frequent", "nothere": "Mean"}, {"FlagDefault": "Most_frequent"}),
])
def test_set_preprocess(card, ops, settings, expected):
    p = panel(card)
    p._set_preprocess_(ops, settings)
    cells = {r["name"]: r[ops] for r in p.dp.used_rows}
    assert {k: cells[k] for k in expected} == expected
    assert "nothere" not in cells and len(cells) == 24
    with pytest.raises(ValueError, match="ops_type"):
        p._set_preprocess_("name", {"AGE": "x"})


def test_numerical_target_takes_every_setting(small):
    p = panel(small)
    p.dp.vue_change_role({"target_feature": "num", "task_type": "Regression", "sample_weight": None})
    p._set_preprocess_("scaling", {"num": "Standardize"})
    assert [r["scaling"] for r in p.dp.used_rows if r["name"] == "num"] == ["Standardize"]


def run_steps(p, settings, run=None):
    """Select every row, write the settings, run without sample/split/register: the steps recorded."""
    p._select_features_(list(p.dp.used_rows))
    for ops, cells in settings.items():
        p._set_preprocess_(ops, cells)
    p._split_(run or {})
    return [(m, kw["features"], {k: kw[k] for k in ("method", "fill_value", "bins", "minmax_range") if k in kw})
            for m, kw in steps(p)]


# Setting texts and the steps they become (the parse: method lower-cased, blanks around ':' only).
@pytest.mark.parametrize("settings, expected", [
    ({"binning": {"num": "Uniform : 10"}}, [("bin_numerical", ["num"], {"method": "uniform", "bins": 10})]),
    ({"binning": {"num": "Quantile: 4: 9"}}, [("bin_numerical", ["num"], {"method": "quantile", "bins": 4})]),
    ({"imputation": {"city": "Constant: New York"}},
     [("impute_missing", ["city"], {"method": "constant", "fill_value": "New York"})]),
    ({"imputation": {"num": "Constant: 7"}}, [("impute_missing", ["num"], {"method": "constant", "fill_value": 7})]),
    ({"imputation": {"num": "Constant: -2.5"}}, [("impute_missing", ["num"], {"method": "constant", "fill_value": -2.5})]),
    ({"imputation": {"num": "Median"}}, [("impute_missing", ["num"], {"method": "median", "fill_value": None})]),
    ({"scaling": {"num": "Minmax: [0, 5]"}}, [("scale_numerical", ["num"], {"method": "minmax", "minmax_range": (0, 5)})]),
    ({"scaling": {"num": "Minmax: 0,5"}}, [("scale_numerical", ["num"], {"method": "minmax", "minmax_range": (0, 5)})]),
    ({"scaling": {"num": "Minmax: [1, 2, 3]"}}, [("scale_numerical", ["num"], {"method": "minmax", "minmax_range": (1, 2)})]),
    ({"scaling": {"num": "Standardize"}}, [("scale_numerical", ["num"], {"method": "standardize", "minmax_range": None})]),
    # The data set keeps one scaling step: features sharing the setting go into one call.
    ({"scaling": {"num": "Minmax: [0, 5]", "count": "Minmax: 0,5"}},
     [("scale_numerical", ["num", "count"], {"method": "minmax", "minmax_range": (0, 5)})]),
    ({"imputation": {"num": "Mean", "city": "Most_frequent"}, "encoding": {"city": "Onehot"}},
     [("impute_missing", ["num"], {"method": "mean", "fill_value": None}),
      ("impute_missing", ["city"], {"method": "most_frequent", "fill_value": None}),
      ("encode_categorical", ["city"], {"method": "onehot"})]),
    ({}, []),
])
def test_setting_texts_become_steps(small, settings, expected):
    p = panel(small)
    assert run_steps(p, settings) == expected
    assert (p.dp.status, p.dp.message) == ("success", "")


def test_run_fills_the_data(small):
    p = panel(small)
    run_steps(p, {"imputation": {"city": "Constant: New York", "num": "Constant: 7"}})
    raw = small_frame()
    assert p.ds.data["num"].tolist() == raw["num"].fillna(7).tolist()


# Refused before step 1: the message names the problem; steps, status and registry stay as they were.
@pytest.mark.parametrize("settings, run, message", [
    ({"binning": {"num": "Uniform"}}, {}, "number of bins is missing"),
    ({"binning": {"num": "Uniform: ten"}}, {}, "must be an integer"),
    ({"binning": {"num": "Uniform: 0"}}, {}, "bins"),
    ({"scaling": {"num": "Minmax: [0.5, 1]"}}, {}, "two integers"),
    ({"scaling": {"num": "Minmax: [3]"}}, {}, "two integers"),
    ({"scaling": {"num": "Minmax"}}, {}, "minmax_range"),
    ({"scaling": {"num": "Minmax: [5, 1]"}}, {}, "minmax_range"),
    ({"scaling": {"num": "Standardize", "count": "Minmax: [0, 1]"}}, {}, "one scaling step"),
    ({"binning": {"num": "Uniform: 5", "count": "Uniform: 6"}}, {}, "one binning step"),
    ({"imputation": {"num": "Constant: abc"}}, {}, "must be a number"),
    ({"imputation": {"num": "Bogus"}}, {}, "impute_missing: method"),
    ({"encoding": {"city": "Target"}}, {}, "encode_categorical: method"),
    ({}, {"sample": {"method": "Stratified", "ratio": 0.5, "random_state": 0}}, "Sampling method 'Stratified'"),
    ({}, {"sample": {"method": "Random", "ratio": "half", "random_state": 0}}, "sample ratio"),
    ({}, {"sample": {"method": "Random", "ratio": 0, "random_state": 0}}, "sample ratio"),
    ({}, {"sample": {"method": "Random", "ratio": 0.5, "random_state": "1.5"}}, "random state"),
    ({}, {"split": {"ratio": "1.5", "random_state": 0}}, "test ratio"),
    ({}, {"split": {"ratio": 1, "random_state": 0}}, "The test ratio must be a number between 0 and 1, got 1."),
    ({}, {"split": {"ratio": 0.2, "random_state": True}}, "random state"),
    ({}, {"split": "0.2"}, "must be a mapping"),
    ({}, {"register": {"name": "a,b"}}, "Invalid register name"),
    ({}, {"register": {"name": "a:b"}}, "Invalid register name"),
    ({}, {"register": {"name": "../up"}}, "Invalid register name"),
    ({}, {"register": {"name": 5}}, "must be text"),
])
def test_refused_before_anything_changes(small, settings, run, message):
    p = panel(small)
    p.ds.impute_missing(features=["num"], method="mean")
    before = steps(p)
    p._select_features_(list(p.dp.used_rows))
    for ops, cells in settings.items():
        p._set_preprocess_(ops, cells)
    p.dp.other_setting_widget.dialog = True
    p._split_(run)
    assert message in p.dp.message and message in p.dp.other_setting_widget.message
    assert steps(p) == before and p.dp.status == "init" and p.dp.other_setting_widget.dialog is True
    assert p.ds.list_registered_data("a,b_prepsmall").empty


def test_run_before_selection_is_refused(small):
    p = panel(small)
    p._split_({})
    assert p.dp.message == "Select the features to keep first." and p.dp.status == "init"


def failing_sampler(*args, **kwargs):
    raise RuntimeError("sampler broke")


@pytest.mark.parametrize("patch, run, message", [
    ("sampler", {"sample": {"method": "Random", "ratio": 0.5, "random_state": 0}}, "sampler broke"),
    ("register", {"register": {"name": "failing"}}, "store is read-only"),
])
def test_later_failure_shows_message_and_error_status(small, monkeypatch, patch, run, message):
    p = panel(small)
    if patch == "sampler":
        monkeypatch.setattr(subsampling, "SubSampling", failing_sampler)
    elif patch == "register":
        def refuse(**kw):
            raise OSError("store is read-only")
        p.ds.register = refuse
    p._select_features_(list(p.dp.used_rows))
    p.dp.other_setting_widget.dialog = True
    p._split_(run)
    assert p.dp.status == "error" and message in p.dp.message
    assert p.dp.other_setting_widget.status == "error" and p.dp.other_setting_widget.dialog is False
    assert "failing_prepsmall" not in str(small.get_mlflow_experiment().tags)


def test_run_on_card_default_registers_and_links(card):
    p = panel(card)
    dp = p.dp
    picked = [r for r in dp.used_rows if r["name"] in ("LIMIT_BAL", "AGE", "EDUCATION", "SEX")]
    dp.vue_select_features(picked)
    p._set_preprocess_("imputation", {"EDUCATION": "Most_frequent"})
    p._set_preprocess_("encoding", {"EDUCATION": "Onehot"})
    p._set_preprocess_("scaling", {"LIMIT_BAL": "Minmax: [0, 5]", "AGE": "Minmax: [0, 5]"})
    table = p.summary_table.to_dict("records")
    run = {"split": {"ratio": "0.25", "random_state": "3"}, "register": {"name": dp.other_setting_widget.register_name}}
    p._split_(run)
    assert (dp.status, dp.message) == ("success", 'Registered as "Demo-CardDefault_md_prep".')
    assert card.md_data_name == "Demo-CardDefault_md_prep"
    # The mapping is completed in place and stored as the tag's global settings.
    assert run["active"] == ["LIMIT_BAL", "SEX", "EDUCATION", "AGE", "FlagDefault"]
    assert (run["target_feature"], run["task_type"], run["sample_weight"]) == ("FlagDefault", "Classification", None)
    back = TabularDataSet()
    back.load_registered_data("Demo-CardDefault_md_prep")
    assert back.get_data_list() == ["main", "train", "test"]
    assert len(back.get_data("test")) == round(0.25 * len(back.get_data("main")))
    pre = back.column_schema.tags["preprocessing"]
    assert pre["features"] == table and pre["global_settings"] == run
    assert back.data["LIMIT_BAL"].min() == 0 and back.data["LIMIT_BAL"].max() == 5
    assert "Demo-CardDefault_md_prep" in card.get_mlflow_experiment().tags["md_datasets"].split(",")


def test_second_run_keeps_the_other_links(card):
    name = "Demo-CardDefault_md_prep"
    card.link_dataset("Other_md_prep", md=True)
    card.link_dataset(name + "x", md=True)                     # a name holding ours
    card._set_experiment_tag_("models", "Other_md_prep:m1")
    card._set_experiment_tag_("models", name + ":m2")
    p = panel(card)
    p._select_features_([r for r in p.dp.used_rows if r["name"] == "AGE"])
    p._split_({"register": {"name": "Demo-CardDefault_md"}})
    assert p.dp.status == "success"
    tags = card.get_mlflow_experiment().tags
    linked = tags["md_datasets"].split(",")
    assert {name, "Other_md_prep", name + "x"} <= set(linked) and linked.count(name) == 1
    models = tags["models"].split(",")
    assert "Other_md_prep:m1" in models and name + ":m2" not in models


def test_sample_weight_leaves_the_table_and_joins_the_tag(small):
    p = panel(small)
    dp = p.dp
    dp.vue_change_role({"target_feature": "y", "task_type": "Classification", "sample_weight": "w"})
    assert names(dp.used_rows) == ["num", "city", "count", "y"] and names(dp.rows) == ["num", "city", "count", "w", "y"]
    dp.vue_select_features([r for r in dp.used_rows if r["name"] == "num"])
    assert p.active_features == ["num", "y", "w"]
    p._split_({"register": {"name": "smallw"}})
    assert dp.status == "success"
    back = TabularDataSet()
    back.load_registered_data("smallw_prepsmall")
    feats = back.column_schema.tags["preprocessing"]["features"]
    assert names(feats) == ["num", "city", "count", "y", "w"]
    assert feats[-1]["type"] == "numerical" and all(feats[-1][s] == "-" for s in STEPS)


def test_type_change_rebuilds_rows(small):
    p = panel(small)
    p._set_preprocess_("imputation", {"num": "Mean"})
    row = next(r for r in p.dp.used_rows if r["name"] == "count")
    p.dp.vue_change_type({"row": row, "type": "categorical"})
    assert names(p.dp.rows) == ["num", "city", "count", "w", "y"]
    assert next(r for r in p.dp.rows if r["name"] == "count")["type"] == "categorical"
    assert all(r[s] == "-" for r in p.dp.used_rows for s in STEPS)
    assert p.ds.all_feature_types[2] == "categorical"
    p.dp.vue_change_type({"row": row, "type": "numerical"})


def test_last_column_numerical_is_regression_and_one_column(store):
    ds = TabularDataSet(name="one")
    ds.load_dataframe(pd.DataFrame({"v": np.linspace(0, 1, 50)}))
    e = Experiment("prepone")
    e.data_load(ds, register_name="onecol")
    p = panel(e)
    assert (p.dp.target_feature, p.dp.task_type, p.dp.sample_weights, names(p.dp.rows)) == ("v", "Regression", [], ["v"])


def test_no_data_shows_alerts_then_a_choice_fills_the_page(store, small):
    e = Experiment("prepempty")
    p = PreparationPanel(experiment=e)
    page = p.show_panel()
    shown = page.children[1].children[0].children
    assert shown == p.error_list and len(shown) == 1 and not hasattr(p, "summary_table")
    p.dataset_list = ["smallprep"]
    p.dataset_select.fire_event("change", "smallprep")
    assert p.ds.name == "smallprep" and names(p.dp.rows) == ["num", "city", "count", "w", "y"]
    assert page.children[1].children[0].children == [p.dp]
    assert p.dp.other_setting_widget.register_name == "smallprep_md"


def test_data_set_change_reloads_and_resets(card, small):
    p = panel(small)
    p._select_features_(list(p.dp.used_rows))
    first = p.ds
    p.dataset_list = ["smallprep", "Demo-CardDefault"]
    p.dataset_select.fire_event("change", "Demo-CardDefault")
    assert p.ds is not first and p.ds.name == "Demo-CardDefault"
    assert p.dp.target_feature == "FlagDefault" and len(p.dp.rows) == 24
    assert p.dp.other_setting_widget.disabled is True and p.dp.impute_widget.features == []
    # A failing load shows its message in the page instead of a traceback.
    p.dataset_select.fire_event("change", {"value": "no-such-data"})
    alert = p.content_area.children[0]
    assert alert.type == "error" and alert.children

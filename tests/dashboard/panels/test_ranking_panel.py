"""The registered-model leaderboard panel on processed Demo-CardDefault data sets: the page from the experiment's
launcher, rows rounded to 4 decimals with the parameter and delete columns, deletion of the listed data set's
model that keeps another data set's same-named one, a data-set change listing anew, a built tab that reads
nothing again, its own parameter table, and failures shown as alerts."""
import pytest

from lorimet.dashboard.panels.config import MODEL_PARAM_DICT
from lorimet.dashboard.panels.preparation_panel import PreparationPanel
from lorimet.dashboard.panels.ranking_panel import ModelRankingPanel
from tests.dashboard.panels.test_training_panel import RUN, panel, processed, small_model, train

EXTRA = [{"text": "Parameter", "value": "param"}, {"text": "Delete", "value": "delete"}]


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("ranking") / "mlflow"))
    yield
    mp.undo()


@pytest.fixture(scope="module")
def two(store):
    """One experiment with two processed data sets (all columns; four columns) and one with a third."""
    exp = processed("rank", "Demo-CardDefault")
    p = PreparationPanel(experiment=exp)
    p.show_panel()
    p._select_features_([r for r in p.dp.used_rows if r["name"] in ("LIMIT_BAL", "AGE", "PAY_1", "FlagDefault")])
    p._split_({**RUN, "register": {"name": "four"}})
    assert p.dp.status == "success"
    return exp


def ranking(exp):
    r = ModelRankingPanel(experiment=exp)
    r.show_panel()
    return r


def register(exp, ds_name, name, depth="2"):
    t = panel(exp)
    t.connect_data(None, None, ds_name)
    small_model(t, trees="4", depth=depth)
    train(t, name)
    t.register_model([t.model_zoo.list_model_names()[-1]])
    return t


def alerts(r):
    return [w.children[0] for w in r.content_area.children if type(w).__name__ == "Alert"]


def test_page_without_models(two):
    page = two.model_leaderboard()
    assert page.children[0].children[0].children[0].children == ["Model Training"]
    r = ranking(two)
    assert r.param_dict == {"leaderboard": {}} and r.distribution_msg is None
    entry = r.switch_dict["leaderboard"]
    assert (entry["display_name"], entry["icon"], entry["update_func"]) == ("Training", "mdi-application", None)
    assert r.leaderboard_out.items == [] and r.leaderboard_out.headers == EXTRA
    assert r.content_area.children == entry["output_area"] and entry["output_area"][0] is r.register_card
    assert r.model_zoo.experiment_name == f"{r.ds.name}:rank"


def test_rows_delete_and_data_set_change(two):
    t = register(two, "md_rank", "xgb", depth="3")
    register(two, "md_rank", "other", depth="1")
    register(two, "four_rank", "xgb", depth="2")
    r = ranking(two)
    r.connect_data(None, None, "md_rank")
    items = r.leaderboard_out.items
    assert sorted(i["Model"] for i in items) == ["other", "xgb"]
    assert [h["value"] for h in r.leaderboard_out.headers] == ["Model", "train ACC", "test ACC", "train AUC", "test AUC", "param", "delete"]
    # Rounded copies of the leaderboard, best test AUC first.
    lb = t._get_registered_leaderboard()
    assert [i["Model"] for i in items] == list(lb["Model"])
    for item, row in zip(items, lb.to_dict("records")):
        for k, v in row.items():
            assert item[k] == (round(v, 4) if k != "Model" else v)
    assert dict(r.leaderboard_out.item_to_edit["xgb"]["desserts"])["max_depth"] == "3"
    # Another data set of the experiment: its own xgb.
    r.connect_data(None, None, "four_rank")
    assert [i["Model"] for i in r.leaderboard_out.items] == ["xgb"] and r.ds.name == "four_rank"
    assert dict(r.leaderboard_out.item_to_edit["xgb"]["desserts"])["max_depth"] == "2"
    assert r.model_param_dict["LoXGBClassifier"]["mono_increasing_list"]["info"] == ["LIMIT_BAL", "AGE", "PAY_1"]
    assert r.model_zoo.experiment_name == "four_rank:rank"
    # Delete on four_rank: md_rank's xgb stays (the experiment's own data set is the raw one).
    r.delete_model(r.leaderboard_out.items[0])
    assert alerts(r) == [] and r.leaderboard_out.items == [] and r.leaderboard_out.headers == EXTRA
    assert [t["dataset"] for t in r.model_zoo.list_registered_models("xgb")["Tags"]] == ["md_rank"]
    r.connect_data(None, None, "md_rank")
    assert sorted(i["Model"] for i in r.leaderboard_out.items) == ["other", "xgb"]


def test_built_tab_reads_nothing_again(two, monkeypatch):
    r = ranking(two)
    shown = list(r.switch_dict["leaderboard"]["output_area"])

    def refuse(*a, **kw):
        raise AssertionError("the registry was read")
    monkeypatch.setattr(r.model_zoo, "list_registered_models", refuse)
    monkeypatch.setattr(r.model_zoo, "_list_registered_versions", refuse)
    r._ranking_panel()
    assert r.switch_dict["leaderboard"]["output_area"] == shown


def test_own_parameter_table(two, store):
    r = ranking(two)
    before = [s.get("info") for s in MODEL_PARAM_DICT["LoXGBClassifier"].values()]
    r.connect_data(None, None, "four_rank")
    assert r.model_param_dict is not MODEL_PARAM_DICT
    assert [s.get("info") for s in MODEL_PARAM_DICT["LoXGBClassifier"].values()] == before
    assert "output" in r.model_param_dict["LoXGBClassifier"]["n_estimators"]
    with pytest.raises(TypeError, match="param_dict"):
        ModelRankingPanel(experiment=two, param_dict="x")


def test_failures_show_as_alerts(two, monkeypatch):
    r = ranking(two)

    def refuse(**kw):
        raise OSError("store is read-only")
    monkeypatch.setattr(r.experiment, "delete_model", refuse)
    sent = []
    r.content_area.observe(lambda change: sent.append(change["new"]), "children")
    r.delete_model({"Model": "xgb"})
    assert alerts(r) == ["Deleting the model failed: store is read-only."] and len(sent) == 1
    r.delete_model(["xgb"])
    assert len(alerts(r)) == 1 and "record" in alerts(r)[0]   # the earlier action's alert is gone
    # A listing that fails while the tab is first built: the card with the message below it.
    fresh = ModelRankingPanel(experiment=two)

    def broken(*a, **kw):
        raise OSError("listing failed")
    monkeypatch.setattr(fresh.model_zoo, "list_registered_models", broken)
    monkeypatch.setattr(fresh.model_zoo, "_list_registered_versions", broken)
    fresh.show_panel()
    assert alerts(fresh) == ["Listing the registered models failed: listing failed."] and fresh.register_card in fresh.content_area.children

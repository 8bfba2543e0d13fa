"""Experiment: state in the store experiment's tags, data loading that refuses before it changes anything,
registrations and links, the report records and file, the launchers' data-set flag, and state that a new
process reads back. One tracking home per module (the demonstration data are registered once); each test
works on experiments of its own names."""
import json
import os
import subprocess
import sys
import types
import uuid

import mlflow
import numpy as np
import pandas as pd
import pytest

from lorimet.dashboard.experiment import Experiment
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.utils.constants import LORIMET_DATASET_TAG, LORIMET_MODEL_TAG, LORIMET_TEST_TAG
from lorimet.utils.results import ValidationResult

STATE = ("md_datasets", "raw_dataset", "models", "single_dataset")


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    home = tmp_path_factory.mktemp("exp") / "mlflow"
    mp.setenv("MLFLOW_HOME", str(home))
    Experiment("warm-up")  # registers the demonstration data sets once
    yield home
    mp.undo()


@pytest.fixture
def name(store):
    return "exp-" + uuid.uuid4().hex[:8]


def tags(exp):
    return dict(exp.get_mlflow_experiment().tags)


def members(text):
    """A set-valued tag as readers take it: "{}" and empty members ignored."""
    return {m for m in text.split(",") if m not in ("", "{}")}


def result(data="Demo-CardDefault", model="m1", inputs=None, table=None, options=None):
    return ValidationResult("key", data=data, model=model, inputs=inputs or {"a": 1}, table=table, options=options)


def with_tags(name, given):
    """An experiment whose store experiment was made outside the dashboard with these tags only."""
    mlflow.MlflowClient().create_experiment(name, tags=given)
    return Experiment(name)


def registered_tests(exp):
    return sorted(exp.fs.list_registered_tests()["Name"])


# ---- construction -------------------------------------------------------------------------------------

def test_new_experiment(name):
    exp = Experiment(name)
    assert tags(exp) == {"md_datasets": "{}", "raw_dataset": "", "models": "{}", "single_dataset": "True"}
    assert exp.ds.data is None and exp.register_name is None and not hasattr(exp, "md_data_name")
    assert exp.fs.experiment_id == exp.experiment_id and exp.clear_tag is False
    assert exp.get_dataset_info() == {"all_feature_names": ["", ""], "task_type": "Classification",
                                      "feature_names": [], "target_name": ""}
    names = set(TabularDataSet().list_registered_data()["Name"])
    assert {"Demo-CycleRent", "Demo-HomeValue", "Demo-LoanSynth", "Demo-CardDefault"} <= names


def test_reopened_experiment_keeps_its_state(name):
    first = Experiment(name)
    first.data_load("Demo-CardDefault")
    first.support_multiple_datasets()
    first.register_factsheet("kept", result())
    again = Experiment(name)
    assert again.experiment_id == first.experiment_id
    assert tags(again) == tags(first) and tags(again)["single_dataset"] == "False"
    assert again.ds.name == "Demo-CardDefault" and again.ds.data.shape == first.ds.data.shape
    assert again.md_data_name == "Demo-CardDefault_md_" + name and again.register_name is None
    assert registered_tests(again) == ["kept"]
    info = again.get_dataset_info()
    assert info["target_name"] == again.ds.target_feature_name and info["feature_names"] == again.ds.feature_names


def test_deleted_experiment_comes_back_cleared(name):
    first = Experiment(name)
    first.data_load("Demo-CardDefault")
    first.link_dataset("p", md=True)
    first.register_factsheet("gone", result())
    first.mlflow_client.delete_experiment(first.experiment_id)
    again = Experiment(name)
    assert again.experiment_id == first.experiment_id and again.clear_tag is True
    assert tags(again) == {"md_datasets": "", "raw_dataset": "", "models": "", "single_dataset": "True"}
    assert registered_tests(again) == [] and again.ds.data is None


def test_foreign_experiment_is_reused_with_its_tags(name):
    exp_id = mlflow.MlflowClient().create_experiment(name, tags={"mine": "x"})
    exp = Experiment(name)
    assert exp.experiment_id == exp_id
    assert tags(exp) == {"mine": "x", "single_dataset": "True"} and exp.ds.data is None
    exp._set_experiment_tag_("md_datasets", "a")
    assert tags(exp)["md_datasets"] == "a"
    exp.data_load("Demo-LoanSynth")  # no raw data set yet
    assert tags(exp)["raw_dataset"] == "Demo-LoanSynth"


def test_raw_data_set_deleted_elsewhere_opens_without_data(name):
    ds = TabularDataSet()
    ds.load("LoanSynth")
    reg = "gone-" + name
    Experiment(name).data_load(ds, register_name=reg)
    TabularDataSet().delete_registered_data(reg)
    with pytest.warns(UserWarning, match=f"its data set '{reg}' is no longer registered"):
        exp = Experiment(name)
    assert exp.ds.data is None and not hasattr(exp, "md_data_name")
    with pytest.raises(ValueError, match="override"):
        exp.data_load("Demo-LoanSynth")
    exp.data_load("Demo-LoanSynth", override=True)
    assert tags(exp)["raw_dataset"] == "Demo-LoanSynth"


@pytest.mark.parametrize("value", [None, 3, b"x"])
def test_constructor_refuses_non_text(store, value):
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        Experiment(value)


# ---- tag rule and listing -----------------------------------------------------------------------------

@pytest.mark.parametrize(
    "before, resource, added, after",
    [
        ("{}", "md_datasets", "a", "a"),  # the placeholders are no members
        ("", "md_datasets", "a", "a"),
        ("{},a", "md_datasets", "a", "a"),  # texts written by earlier versions keep their members
        ("a,{}", "md_datasets", "b", "a,b"),
        ("{},a", "models", "d:m", "a,d:m"),
        ("zeta,alpha", "md_datasets", "beta", "zeta,alpha,beta"),  # insertion order
        ("zeta,alpha,zeta", "md_datasets", "alpha", "zeta,alpha"),
        (None, "md_datasets", "a", "a"),
        ("x,y", "raw_dataset", "z", "z"),
    ],
)
@pytest.mark.filterwarnings("ignore:Experiment .* is no longer registered")
def test_tag_update_rule(name, before, resource, added, after):
    exp = with_tags(name, {} if before is None else {resource: before})
    exp._set_experiment_tag_(resource, added)
    assert tags(exp)[resource] == after


def test_tag_order_does_not_follow_the_hash_seed(name, store):
    # Members once went through a hash set: their order, and so a panel's default data set, changed
    # from one process to the next.
    code = ("import sys\nfrom lorimet.dashboard.experiment import Experiment\n"
            "e = Experiment(sys.argv[1])\n"
            "for n in ['zeta', 'alpha', 'mid', 'beta', 'omega', 'kappa']:\n"
            "    e.link_dataset(n, md=True)\n"
            "    e._set_experiment_tag_('models', n + ':m')\n"
            "e.unlink_dataset('mid', md=True)\n"
            "e.delete_model('m', 'beta')\n"
            "t = e.get_mlflow_experiment().tags\n"
            "print(t['md_datasets'] + '|' + t['models'])")
    seen = set()
    for seed in ("0", "1", "2", "3"):
        env = dict(os.environ, MLFLOW_HOME=str(store), PYTHONHASHSEED=seed)
        out = subprocess.run([sys.executable, "-c", code, f"{name}-{seed}"], capture_output=True, text=True, env=env,
                             timeout=300)
        assert out.returncode == 0, out.stderr[-3000:]
        seen.add(out.stdout.strip().splitlines()[-1])
    assert seen == {"zeta,alpha,beta,omega,kappa|zeta:m,alpha:m,omega:m,kappa:m"}


@pytest.mark.parametrize("bad", ["a,b", "a/b", "a..b", "x" * 196, "é"])
def test_new_experiment_name_the_registry_would_refuse(store, bad):
    with pytest.raises(ValueError, match=r"Invalid experiment name .*_md_.*letters, digits"):
        Experiment(bad)
    assert mlflow.MlflowClient().get_experiment_by_name(bad) is None


@pytest.mark.parametrize("stored", ["old/one", "old,two"])
def test_stored_experiment_of_any_name_still_opens(store, stored):
    exp_id = mlflow.MlflowClient().create_experiment(f"{stored}-{uuid.uuid4().hex[:6]}")
    name = mlflow.MlflowClient().get_experiment(exp_id).name
    assert Experiment(name).experiment_id == exp_id


def test_name_at_the_length_limit(store):
    assert Experiment("x" * 194 + uuid.uuid4().hex[:1]).name.startswith("x")


def test_tag_rule_refuses(name):
    exp = Experiment(name)
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        exp._set_experiment_tag_("models", None)
    with pytest.raises(ValueError, match="must not hold"):
        exp._set_experiment_tag_("models", "a,b")
    assert tags(exp)["models"] == "{}"


def test_list_experiments_leaves_out_registries(name):
    exp = Experiment(name)
    client = exp.mlflow_client
    for tag in (LORIMET_DATASET_TAG, LORIMET_MODEL_TAG, LORIMET_TEST_TAG):
        client.create_experiment(f"{name}-{tag}", tags={"type": tag})
    client.create_experiment(f"{name}-purpose", tags={"register_purpose": "True"})
    table = exp.list_experiments()
    assert list(table.columns) == ["id", "name", "creation_time", "last_update_time", "tags"]
    listed = set(table["name"])
    assert name in listed and LORIMET_DATASET_TAG not in listed
    assert not any(n.startswith(name + "-") or n.startswith("modelzoo-") for n in listed)
    row = table[table["name"] == name].iloc[0]
    assert isinstance(row["tags"], str) and "'single_dataset': 'True'" in row["tags"]
    assert row["id"] == exp.experiment_id


# ---- data loading -------------------------------------------------------------------------------------

def test_load_by_name(name):
    exp = Experiment(name)
    exp.data_load("Demo-CycleRent")
    assert tags(exp)["raw_dataset"] == "Demo-CycleRent"
    assert exp.md_data_name == "Demo-CycleRent_md_" + name and exp.register_name is None


def test_load_object_registers_it(name):
    ds = TabularDataSet(name="obj-" + name)
    ds.load("LoanSynth")
    exp = Experiment(name)
    exp.data_load(ds)
    assert exp.ds is ds and exp.register_name == "obj-" + name
    assert tags(exp)["raw_dataset"] == "obj-" + name and "obj-" + name in set(ds.list_registered_data()["Name"])
    assert exp.md_data_name == "obj-" + name + "_md_" + name


def test_override_resets_and_keeps_the_policy(name):
    exp = Experiment(name)
    exp.data_load("Demo-CycleRent")
    exp.support_multiple_datasets()
    exp.link_dataset("p", md=True)
    exp.register_factsheet("r", result())
    exp.data_load("Demo-LoanSynth", override=True)
    assert tags(exp) == {"md_datasets": "", "raw_dataset": "Demo-LoanSynth", "models": "", "single_dataset": "False"}
    assert registered_tests(exp) == [] and exp.ds.name == "Demo-LoanSynth"


def _loaded(name):
    exp = Experiment(name)
    exp.data_load("Demo-CycleRent")
    exp.link_dataset("p", md=True)
    exp.register_factsheet("r", result())
    return exp


def _taken_object():
    ds = TabularDataSet()
    ds.load("LoanSynth")
    return ds


def _empty_object():
    return TabularDataSet()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda e: e.data_load("Demo-LoanSynth"), ValueError, "run exp.clear() or set override to True first"),
        (lambda e: e.data_load("No-Such", override=True), ValueError, "No registered dataset No-Such"),
        (lambda e: e.data_load(_taken_object(), register_name="Demo-LoanSynth", override=True), ValueError,
         "Register name is exist, please change another one"),
        (lambda e: e.data_load(_taken_object(), register_name="../x", override=True), ValueError, "Invalid register name"),
        (lambda e: e.data_load(_empty_object(), register_name="fresh", override=True), ValueError, "holds no data"),
        (lambda e: e.data_load(42, override=True), TypeError, "Argument 'dataset' has incorrect type"),
        (lambda e: e.data_load("Demo-LoanSynth", register_name=5, override=True), TypeError,
         "Argument 'register_name' has incorrect type"),
    ],
    ids=["second-load", "unknown-name", "taken-register-name", "bad-register-name", "no-data", "not-a-data-set", "name-type"],
)
def test_refused_loads_change_nothing(name, call, error, message):
    exp = _loaded(name)
    before_tags, before_ds = tags(exp), exp.ds
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)").replace(".", r"\.")):
        call(exp)
    assert tags(exp) == before_tags and exp.ds is before_ds
    assert registered_tests(exp) == ["r"] and exp.register_name is None


DEMOS = "Demo-CycleRent, Demo-HomeValue, Demo-LoanSynth, Demo-CardDefault"


@pytest.mark.parametrize(
    "asked, hint",
    [("LoanSynth", "The built-in data set LoanSynth is registered as 'Demo-LoanSynth'."),
     ("CycleRentals", "The built-in data set CycleRentals is registered as 'Demo-CycleRent'."),
     ("No-Such", None)],
)
def test_unknown_name_lists_the_registered_ones(name, asked, hint):
    exp = Experiment(name)
    with pytest.raises(ValueError) as got:
        exp.data_load(asked)
    text = str(got.value)
    assert text.startswith(f"No registered dataset {asked}. Registered data sets: {DEMOS}")
    assert (hint in text) if hint else "built-in" not in text
    assert tags(exp)["raw_dataset"] == ""


# Each call as the second object of one name makes it after the first deleted the store experiment.
AFTER_DELETION = [
    ("link", lambda e: e.link_dataset("p", md=True)),
    ("tag", lambda e: e._set_experiment_tag_("models", "d:m")),
    ("policy", lambda e: e.support_multiple_datasets()),
    ("load", lambda e: e.data_load("Demo-LoanSynth")),
    ("clear", lambda e: e.clear()),
    ("unlink", lambda e: e.unlink_dataset("Demo-CycleRent")),
    ("register-test", lambda e: e.register_factsheet("r", result())),
    ("delete-test", lambda e: e.delete_factsheet("r", "x")),
    ("delete-model", lambda e: e.delete_model("m", "d")),
]


@pytest.mark.parametrize("call", [c for _, c in AFTER_DELETION], ids=[i for i, _ in AFTER_DELETION])
def test_store_experiment_deleted_by_another_object(name, call):
    mine = Experiment(name)
    mine.data_load("Demo-CycleRent")
    other = Experiment(name)
    other.mlflow_client.delete_experiment(other.experiment_id)
    with pytest.raises(mlflow.exceptions.MlflowException,
                       match=f"The experiment '{name}' was deleted from the tracking store .* Make Experiment\\('{name}'\\) again"):
        call(mine)
    assert mine.get_mlflow_experiment().lifecycle_stage == "deleted"
    assert tags(mine)["raw_dataset"] == "Demo-CycleRent"


def test_register_model_after_deletion_registers_nothing(name, trained):
    mine = Experiment(name)
    Experiment(name).mlflow_client.delete_experiment(mine.experiment_id)
    before = len(trained.list_registered_models())
    with pytest.raises(mlflow.exceptions.MlflowException, match=f"The experiment '{name}' was deleted"):
        mine.register_model("dt", modelzoo=trained)
    assert len(trained.list_registered_models()) == before


def test_clear_twice(name):
    exp = _loaded(name)
    exp.md_data_name = "kept"
    exp.clear()
    first = tags(exp)
    exp.clear()
    assert tags(exp) == first == {"md_datasets": "", "raw_dataset": "", "models": "", "single_dataset": "True"}
    assert registered_tests(exp) == [] and exp.ds.data is None and exp.md_data_name == "kept"


# ---- links and registrations --------------------------------------------------------------------------

def test_links(name):
    exp = Experiment(name)
    exp.link_dataset("a")
    exp.link_dataset("b")
    assert tags(exp)["raw_dataset"] == "b"
    exp.link_dataset("p", md=True)
    exp.link_dataset("p", md=1)
    assert tags(exp)["md_datasets"].split(",").count("p") == 1
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        exp.link_dataset(None)
    assert members(tags(exp)["md_datasets"]) == {"p"}


@pytest.mark.parametrize("bad, char", [("q,r", ","), ("p:x", ":"), ("a:b,c", ",")])
@pytest.mark.parametrize("md", [True, False])
def test_link_refuses_what_the_registry_refuses(name, bad, char, md):
    exp = Experiment(name)
    exp.link_dataset("p", md=True)
    before = tags(exp)
    with pytest.raises(ValueError, match=f"must not hold \"{char}\".*registered data-set names"):
        exp.link_dataset(bad, md=md)
    assert tags(exp) == before


@pytest.mark.parametrize(
    "md, models, unlink, md_after, models_after",
    [
        ("loans_md_exp1", "loans_md_exp1:m", "loans", {"loans_md_exp1"}, {"loans_md_exp1:m"}),  # no substring match
        ("{},p,q", "{},p:m1,q:m2,p:m3", "p", {"q"}, {"q:m2"}),
        ("{},p,p:x", "{},p:m1,p:x:m2", "p", {"p:x"}, {"p:x:m2"}),  # stored before ":" was refused: exact data set
        ("p,p:x", "p:m1,p:x:m2", "p:x", {"p"}, {"p:m1"}),
        ("{},p", None, "p", set(), None),
        (None, "{},p:m", "p", None, {"p:m"}),
    ],
)
def test_unlink_processed(name, md, models, unlink, md_after, models_after):
    exp = with_tags(name, {k: v for k, v in (("md_datasets", md), ("models", models)) if v is not None})
    exp.unlink_dataset(unlink, md=True)
    t = tags(exp)
    assert (members(t["md_datasets"]) if "md_datasets" in t else None) == md_after
    assert (members(t["models"]) if "models" in t else None) == models_after


@pytest.mark.parametrize("unlink, cleared", [("Demo-CycleRent", True), ("other", False)])
def test_unlink_raw(name, unlink, cleared):
    exp = _loaded(name)
    exp.unlink_dataset(unlink)
    assert (tags(exp)["raw_dataset"] == "") is cleared
    assert registered_tests(exp) == ([] if cleared else ["r"])


@pytest.fixture(scope="module")
def trained(store):
    from sklearn.tree import DecisionTreeClassifier

    from lorimet.models import LoSKLearnClassifier, ModelCollection

    ds = TabularDataSet(name="Demo-LoanSynth")
    ds.load_registered_data("Demo-LoanSynth")
    ds.set_random_split()
    mz = ModelCollection(ds)
    mz.add_model(LoSKLearnClassifier(DecisionTreeClassifier(max_depth=2, random_state=0), name="dt"))
    mz.train("dt")
    return mz


def test_register_and_delete_model(name, trained):
    exp = Experiment(name)
    exp.register_model("dt", modelzoo=trained)
    entry = "Demo-LoanSynth:dt"
    assert entry in members(tags(exp)["models"])
    exp.register_model("dt", modelzoo=trained)
    assert tags(exp)["models"].split(",").count(entry) == 1
    with pytest.raises(ValueError, match="Model nope not found"):
        exp.register_model("nope", modelzoo=trained)
    with pytest.raises(ValueError, match="must not hold"):
        exp.register_model("a,b", modelzoo=trained)
    with pytest.raises(TypeError, match="Argument 'modelzoo' has incorrect type"):
        exp.register_model("dt", modelzoo="zoo")
    assert members(tags(exp)["models"]) == {entry}
    exp.mlflow_client.set_experiment_tag(exp.experiment_id, "models", tags(exp)["models"] + ",other:m")
    exp.delete_model("dt", "Demo-LoanSynth")
    assert members(tags(exp)["models"]) == {"other:m"}
    listing = trained.list_registered_models()
    assert "dt" not in set(listing["Name"]) if len(listing) else True


def test_refused_model_deletion_keeps_the_entry(name, monkeypatch):
    import lorimet.utils.registry as registry

    exp = Experiment(name)
    exp.mlflow_client.set_experiment_tag(exp.experiment_id, "models", "{},d:m")
    calls = []

    def refuse(**kw):
        calls.append(kw)
        raise mlflow.exceptions.MlflowException("store is read-only")

    monkeypatch.setattr(registry, "delete_registered_model_", refuse)
    with pytest.raises(mlflow.exceptions.MlflowException, match="read-only"):
        exp.delete_model("m", "d")
    assert tags(exp)["models"] == "{},d:m"
    assert calls == [{"mlflow_client": exp.mz.mlflow_client, "name": "m", "dataset": "d", "experiment_id": exp.mz.experiment_id}]


def test_factsheets(name):
    exp = Experiment(name)
    exp.register_factsheet("cmp", result(model=["m1", "m2"], inputs={"x": "it's"}))
    listing = exp.list_factsheet()
    assert "Experiment Id" not in listing.columns and list(listing["Name"]) == ["cmp"]
    assert listing["Tags"][0] == {"dataset": "Demo-CardDefault", "model": "['m1', 'm2']", "inputs": str({"x": "it's"})}
    with pytest.raises(TypeError, match="Argument 'test_result' has incorrect type"):
        exp.register_factsheet("x", {"data": 1})
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        exp.delete_factsheet(None, listing["Id"][0])
    exp.delete_factsheet("cmp", "no-such-run")
    assert registered_tests(exp) == ["cmp"]
    exp.delete_factsheet("cmp", listing["Id"][0])
    assert registered_tests(exp) == []


# ---- launchers ----------------------------------------------------------------------------------------

LAUNCHERS = [
    ("data_summary", "profile_panel", "ProfilePanel", False),
    ("data_process", "preparation_panel", "PreparationPanel", True),
    ("explore_2d", "explore2d_panel", "Explore2DPanel", False),
    ("explore_3d", "scatter_panel", "ScatterPanel", False),
    ("eda_multivariate", "projection_panel", "ProjectionPanel", False),
    ("model_compare", "contrast_panel", "ModelContrastPanel", True),
    ("model_train", "training_panel", "TrainingPanel", True),
    ("model_tune", "tuning_panel", "TuningPanel", True),
    ("model_leaderboard", "ranking_panel", "ModelRankingPanel", True),
    ("model_test", "check_panel", "ModelCheckPanel", True),
    ("test_explainability", "insight_panel", "InsightPanel", True),
    ("test_weakness", "weakness_panel", "WeaknessPanel", True),
    ("test_fairness", "equity_panel", "EquityPanel", True),
]


@pytest.fixture(scope="module")
def launched(store):
    return Experiment("launchers")


def fake_panels(monkeypatch):
    built = []
    for _, module, cls, _ in LAUNCHERS:
        class Panel:
            def __init__(self, experiment, data_select_disable=False, param_dict=None):
                self.args = (experiment, data_select_disable, param_dict)
                built.append(self)

            def show_panel(self):
                return ("page", self)

        Panel.__name__ = cls
        mod = types.ModuleType("lorimet.dashboard.panels." + module)
        setattr(mod, cls, Panel)
        monkeypatch.setitem(sys.modules, mod.__name__, mod)
    return built


@pytest.mark.parametrize("method, module, cls, tag_rule", LAUNCHERS)
@pytest.mark.parametrize("single, expected", [("True", True), ("False", False), ("true", False), ("True ", False), (None, False)])
def test_launcher_flag(launched, monkeypatch, method, module, cls, tag_rule, single, expected):
    built = fake_panels(monkeypatch)
    if single is None:
        reads = []
        monkeypatch.setattr(launched, "get_mlflow_experiment",
                            lambda: reads.append(1) or types.SimpleNamespace(tags={"raw_dataset": ""}), raising=False)
    else:
        launched.mlflow_client.set_experiment_tag(launched.experiment_id, "single_dataset", single)
    first, second = getattr(launched, method)(), getattr(launched, method)()
    assert first[0] == "page" and first[1] is built[0] and second[1] is built[1] and built[0] is not built[1]
    assert type(built[0]).__name__ == cls
    assert built[0].args == (launched, expected if tag_rule else False, None)


@pytest.mark.parametrize("method, module, cls, tag_rule", LAUNCHERS)
def test_launcher_without_its_panel(launched, monkeypatch, method, module, cls, tag_rule):
    import importlib.util

    if importlib.util.find_spec("lorimet.dashboard.panels." + module) is not None:
        pytest.skip(f"{cls} is present")
    with pytest.raises(NotImplementedError, match=cls):
        getattr(launched, method)()
    with pytest.raises(TypeError):
        getattr(launched, method)(True)


# ---- report -------------------------------------------------------------------------------------------

@pytest.fixture
def captured(monkeypatch):
    import lorimet.dashboard.utils.report as report

    calls = []

    def fake(name, records):
        calls.append((name, records))
        return "<html>report of %s</html>" % len(records)

    monkeypatch.setattr(report, "create_html_reprt", fake)
    return calls


def chart(title):
    return {"chart_id": title, "title": {"text": title}, "series": [{"type": "bar", "data": [1, 2]}],
            "xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"}}


def test_export_records(name, captured, tmp_path):
    exp = Experiment(name)
    table = pd.DataFrame({"score": [0.1234567, np.nan], "n": [1, 2]}, index=["x", "y"])
    exp.register_factsheet("twice", result(options=chart("first")))
    exp.register_factsheet("twice", result(options=chart("second")))
    exp.register_factsheet("named", result(options={"a": chart("A"), "b": chart("B"), "c": chart("C")}, table=table))
    exp.register_factsheet("bare", result(data="Données", model=["m1", "m2"], options=None))
    path = tmp_path / "r.html"
    exp.export_report(str(path))
    assert path.read_text(encoding="utf-8") == "<html>report of 3</html>"
    (title, records), = captured
    assert title == name
    by_name = {r["name"]: r for r in records}
    assert sorted(by_name) == ["bare", "named", "twice"]
    for r in records:
        assert list(r) == ["name", "data", "model", "inputs", "table", "plots"]
    assert [p["title"]["text"] for p in json.loads(by_name["twice"]["plots"])] == ["second"]
    assert [p["title"]["text"] for p in json.loads(by_name["named"]["plots"])] == ["A", "B", "C"]
    assert by_name["bare"]["plots"] == "[]" and by_name["bare"]["table"] == "{}"
    assert by_name["bare"]["data"] == '"Donn\\u00e9es"' and by_name["bare"]["model"] == '["m1", "m2"]'
    assert by_name["twice"]["inputs"] == '{"a": 1}'
    assert json.loads(by_name["named"]["table"]) == {"index": ["x", "y"], "columns": ["score", "n"],
                                                     "data": [[0.123457, 1], [None, 2]]}


def test_export_refusals_and_replacement(name, tmp_path, monkeypatch):
    import lorimet.dashboard.utils.report as report

    exp = Experiment(name)
    exp.register_factsheet("one", result(options=chart("c")))
    path = tmp_path / "r.html"
    with pytest.raises(TypeError, match="Argument 'path' has incorrect type"):
        exp.export_report(None)
    assert os.listdir(tmp_path) == []
    exp.export_report(str(path))
    first = path.read_text(encoding="utf-8")
    exp.register_factsheet("two", result(options=chart("d")))
    exp.export_report(str(path))
    second = path.read_text(encoding="utf-8")
    assert second != first and second.count("<section") == 2 and second.rstrip().endswith("</html>")

    def broken(name, records):
        raise RuntimeError("builder failed")

    monkeypatch.setattr(report, "create_html_reprt", broken)
    with pytest.raises(RuntimeError, match="builder failed"):
        exp.export_report(str(path))
    assert path.read_text(encoding="utf-8") == second and os.listdir(tmp_path) == ["r.html"]
    # A write that fails part-way (the encoder refuses a lone surrogate) keeps the old file.
    monkeypatch.setattr(report, "create_html_reprt", lambda name, records: "ok \ud800")
    with pytest.raises(UnicodeEncodeError):
        exp.export_report(str(path))
    assert path.read_text(encoding="utf-8") == second and os.listdir(tmp_path) == ["r.html"]
    with pytest.raises(FileNotFoundError):
        exp.export_report(str(tmp_path / "missing" / "r.html"))


def test_export_after_deletion_elsewhere_is_refused(name, tmp_path):
    mine = Experiment(name)
    mine.register_factsheet("one", result(options=chart("c")))
    Experiment(name).mlflow_client.delete_experiment(mine.experiment_id)
    with pytest.raises(mlflow.exceptions.MlflowException, match=f"The experiment '{name}' was deleted from the tracking store"):
        mine.export_report(str(tmp_path / "r.html"))
    assert os.listdir(tmp_path) == []


KILLED_EXPORT = """
import os, sys
from lorimet.dashboard.experiment import Experiment
os.replace = lambda *args: os._exit(9)  # killed between writing the temporary file and renaming it
Experiment(sys.argv[1]).export_report(sys.argv[2])
"""


def test_a_temporary_file_left_by_a_killed_export_is_removed_by_the_next(name, store, tmp_path):
    exp = Experiment(name)
    exp.register_factsheet("one", result(options=chart("c")))
    path = tmp_path / "r.html"
    env = dict(os.environ, MLFLOW_HOME=str(store))
    out = subprocess.run([sys.executable, "-c", KILLED_EXPORT, name, str(path)], capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 9, out.stderr[-3000:]
    left, = os.listdir(tmp_path)
    assert left.startswith(".r.html") and left.endswith(".tmp")
    # Files of running processes (pid 1, this one) may still be renamed; other names are not ours.
    kept = [".r.html.1.abcd1234.tmp", f".r.html.{os.getpid()}.abcd1234.tmp", ".r.html.notes.tmp", ".other.html.99999999.x.tmp"]
    for k in kept:
        (tmp_path / k).write_text("x")
    exp.export_report(str(path))
    assert left not in os.listdir(tmp_path)
    assert sorted(os.listdir(tmp_path)) == sorted(kept + ["r.html"])
    assert path.read_text(encoding="utf-8").rstrip().endswith("</html>")


def test_report_page(name, monkeypatch):
    from lorimet.factsheet.validation_suite import ValidationSuite

    exp = Experiment(name)
    calls = []
    monkeypatch.setattr(ValidationSuite, "display_test_results", lambda self, **kw: calls.append(kw) or "page")
    with pytest.raises(TypeError, match="Argument 'factsheets' has incorrect type"):
        exp.report(("a",))
    assert exp.report(["a"]) == "page" and exp.report() == "page"
    assert calls == [{"factsheet_name": name, "test_list": ["a"]}, {"factsheet_name": name, "test_list": None}]


# ---- a new process ------------------------------------------------------------------------------------

def test_state_survives_a_new_process(name, store):
    exp = Experiment(name)
    exp.data_load("Demo-CardDefault")
    exp.support_multiple_datasets()
    exp.link_dataset("p", md=True)
    exp.register_factsheet("kept", result())
    code = ("import json, sys\nfrom lorimet.dashboard.experiment import Experiment\n"
            "e = Experiment(sys.argv[1])\n"
            "print(json.dumps([dict(e.get_mlflow_experiment().tags), e.ds.name, e.md_data_name, list(e.list_factsheet()['Name'])]))")
    env = dict(os.environ, MLFLOW_HOME=str(store))
    out = subprocess.run([sys.executable, "-c", code, name], capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 0, out.stderr
    got_tags, ds_name, md_name, names = json.loads(out.stdout.strip().splitlines()[-1])
    assert got_tags == tags(exp) and ds_name == "Demo-CardDefault" and md_name == "Demo-CardDefault_md_" + name
    assert names == ["kept"]

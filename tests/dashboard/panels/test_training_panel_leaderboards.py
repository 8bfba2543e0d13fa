"""The model leaderboards the training and ranking panels share, on processed Demo-CardDefault and Demo-HomeValue:
scores against scikit-learn, names without their version, sorting (missing scores last), the kept metrics, which
registered versions count (data set, experiment's data sets, newest first), and parameter tables of the very
versions the leaderboard scores, also when a newer version of that name belongs to another data set."""
import math
import types

import numpy as np
import pytest
from sklearn.metrics import accuracy_score, mean_absolute_error, mean_squared_error, roc_auc_score
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import lorimet.factsheet.validation_suite as suite_module
from lorimet.dashboard.panels.ranking_panel import ModelRankingPanel
from lorimet.dashboard.panels.training_panel import TrainingPanel
from lorimet.models import LoSKLearnClassifier, LoSKLearnRegressor, ModelCollection
from lorimet.models.wrappers.xgb import LoXGBClassifier, LoXGBRegressor
from lorimet.utils.constants import CLASSIFICATION
from tests.dashboard.panels.test_training_panel import panel, processed, small_model, train


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("boards") / "mlflow"))
    yield
    mp.undo()


@pytest.fixture(scope="module")
def board(store):
    return processed("board", "Demo-CardDefault")


@pytest.fixture(scope="module")
def other(store):
    return processed("other", "Demo-CardDefault", keep={"LIMIT_BAL", "AGE", "PAY_1", "PAY_2", "FlagDefault"})


@pytest.fixture(scope="module")
def homes(store):
    return processed("homesb", "Demo-HomeValue")


def split(p, name):
    return p.ds.get_X_y_data(name)[:2]


def trained(ds, cls, **params):
    mz = ModelCollection(ds, experiment_name="scratch")
    mz.add_model(cls(**params), name="m")
    mz.train("m")
    return mz.get_model("m")


def test_scores_names_and_order_classification(board):
    p = panel(board)
    models = []
    for depth, name in ((1, "credit-xgb-3"), (4, "deep-1"), (2, "plain")):
        m = trained(p.ds, LoXGBClassifier, n_estimators=6, max_depth=depth, random_state=0)
        m.name = name
        models.append(m)
    lb = p._get_leaderboard(models)
    assert list(lb.columns) == ["Model", "train ACC", "test ACC", "train AUC", "test AUC"]
    oracle = {}
    for m, shown in zip(models, ("credit-xgb", "deep", "")):
        row = [shown]
        for metric in (accuracy_score, roc_auc_score):
            for part in ("train", "test"):
                X, y = split(p, part)
                pred = m.predict_proba(X)[:, 1]
                row.append(metric(y, pred > 0.5) if metric is accuracy_score else metric(y, pred))
        oracle[shown] = row
    assert list(lb["Model"]) == sorted(oracle, key=lambda k: -oracle[k][4])
    for rec in lb.values.tolist():
        assert rec[1:] == pytest.approx(oracle[rec[0]][1:], abs=1e-9)


def test_scores_and_order_regression(homes):
    p = panel(homes)
    models = []
    for depth, name in ((1, "a-1"), (5, "b-1")):
        m = trained(p.ds, LoXGBRegressor, n_estimators=6, max_depth=depth, random_state=0)
        m.name = name
        models.append(m)
    lb = p._get_leaderboard(models)
    assert list(lb.columns) == ["Model", "train MSE", "test MSE", "train MAE", "test MAE"]
    X, y = split(p, "test")
    mse = {n: mean_squared_error(y, m.predict(X)) for n, m in zip("ab", models)}
    assert list(lb["Model"]) == sorted(mse, key=mse.get)
    got = dict(zip(lb["Model"], lb["test MAE"]))
    assert got["b"] == pytest.approx(mean_absolute_error(y, models[1].predict(X)))


class FakeSuite:
    value = None

    def __init__(self, ds, models):
        self.models = models

    def compare_accuracy_table(self, train_dataset, test_dataset, metric):
        assert (train_dataset, test_dataset, metric) == ("train", "test", None)
        return type("R", (), {"value": FakeSuite.value})()


NAN = math.nan


@pytest.mark.parametrize("value, columns, rows", [
    # Missing test scores sort last.
    ({"a-1": {"MSE": {"train": 1.0, "test": NAN}}, "b-1": {"MSE": {"train": 1.0, "test": 3.0}}, "c-1": {"MSE": {"train": 1.0, "test": 2.0}}},
     ["Model", "train MSE", "test MSE"], ["c", "b", "a"]),
    ({"a-1": {"AUC": {"train": 0.9, "test": NAN}}, "b-1": {"AUC": {"train": 0.9, "test": 0.7}}, "c-1": {"AUC": {"train": 0.9, "test": 0.8}}},
     ["Model", "train AUC", "test AUC"], ["c", "b", "a"]),
    # No kept metric: only the names, in the comparison's order.
    ({"z-1": {"R2": {"train": 1.0, "test": 0.5}, "F1": {"train": 1.0, "test": 0.5}}, "y-2": {"R2": {"train": 1.0, "test": 0.9}}},
     ["Model"], ["z", "y"]),
    # Other metrics dropped, the comparison's metric order kept.
    ({"m-4": {"R2": {"train": 1, "test": 1}, "MAE": {"train": 2, "test": 3}, "MSE": {"train": 4, "test": 5}}},
     ["Model", "train MAE", "test MAE", "train MSE", "test MSE"], ["m"]),
])
def test_leaderboard_shape(board, monkeypatch, value, columns, rows):
    p = panel(board)
    monkeypatch.setattr(suite_module, "ValidationSuite", FakeSuite)
    FakeSuite.value = value
    lb = p._get_leaderboard([object()])
    assert list(lb.columns) == columns and list(lb["Model"]) == rows


@pytest.mark.parametrize("bad, error", [([], ValueError), ("m", TypeError)])
def test_leaderboard_needs_a_list_of_models(board, bad, error):
    with pytest.raises(error, match="model_list"):
        panel(board)._get_leaderboard(bad)


def test_which_registered_versions_count(board, other):
    p = panel(board)
    lb = p._get_registered_leaderboard()
    assert lb.shape == (0, 0) and p._get_registered_model_params() == {} and p._get_trained_leaderboard().shape == (0, 0)
    for depth in ("1", "3"):
        small_model(p, trees="4", depth=depth)
        train(p, "alpha")
        p.register_model(["alpha" if depth == "1" else "alpha_v2"])
    names = list(p._get_registered_leaderboard()["Model"])
    assert sorted(names) == ["alpha", "alpha_v2"]
    mz = p.model_zoo
    board.register_model("alpha_v2", modelzoo=mz)   # a second version for this data set: one row still
    assert list(mz.list_registered_models("alpha_v2")["Version"]) == [2, 1]
    # "beta": version 1 for this data set (depth 2), version 2 for another data set (depth 5).
    small_model(p, trees="4", depth="2")
    train(p, "beta")
    p.register_model(["beta"])
    q = panel(other)
    small_model(q, trees="4", depth="5")
    train(q, "beta")
    q.register_model(["beta"])
    assert [t["dataset"] for t in mz.list_registered_models("beta")["Tags"]] == ["md_other", "md_board"]
    lb = p._get_registered_leaderboard()
    assert sorted(lb["Model"]) == ["alpha", "alpha_v2", "beta"]
    params = p._get_registered_model_params()
    assert dict(params["beta"]["desserts"])["max_depth"] == "2" and params["beta"]["headers"] == ["Parameter", "Value"]
    # The beta row scores version 1, this data set's model.
    X, y = split(p, "test")
    v1 = mz.load_registered_model("beta", 1)
    row = lb.set_index("Model").loc["beta"]
    assert row["test AUC"] == pytest.approx(roc_auc_score(y, v1.predict_proba(X)[:, 1]))
    # The ranking panel lists the same rows and dialogs.
    r = ModelRankingPanel(experiment=board)
    r.show_panel()
    assert sorted(i["Model"] for i in r.leaderboard_out.items) == ["alpha", "alpha_v2", "beta"]
    assert dict(r.leaderboard_out.item_to_edit["beta"]["desserts"])["max_depth"] == "2"
    # A data set the experiment no longer lists: the registered leaderboard drops it, the trained one keeps it.
    board.unlink_dataset("md_board", md=True)
    try:
        assert p._get_registered_leaderboard().shape == (0, 0)
        assert sorted(p._get_trained_leaderboard()["Model"]) == ["alpha", "alpha_v2", "beta"]
    finally:
        board.link_dataset("md_board", md=True)


@pytest.fixture(scope="module")
def boards(store):
    return {"classification": processed("regboard", "Demo-CardDefault"), "regression": processed("reghomes", "Demo-HomeValue")}


@pytest.mark.parametrize("task, makers", [
    ("classification", [lambda: LoXGBClassifier(n_estimators=6, max_depth=2, random_state=0),
                        lambda: LoXGBClassifier(n_estimators=9, max_depth=4, random_state=1),
                        # Two and a few distinct scores: ties and collinear points of the ROC curve.
                        lambda: LoXGBClassifier(n_estimators=1, max_depth=1, random_state=0),
                        lambda: LoXGBClassifier(n_estimators=3, max_depth=1, random_state=0),
                        lambda: LoSKLearnClassifier(DecisionTreeClassifier(max_depth=3, random_state=0))]),
    ("regression", [lambda: LoXGBRegressor(n_estimators=6, max_depth=2, random_state=0),
                    lambda: LoSKLearnRegressor(DecisionTreeRegressor(max_depth=3, random_state=0))]),
])
def test_registered_board_is_the_comparison_board(boards, monkeypatch, task, makers):
    import pandas as pd
    import xgboost

    exp = boards[task]
    p = panel(exp)
    names, n_xgb_classifiers = [], 0
    for i, make in enumerate(makers):
        name = f"{task[:3]}{i}"
        model = make()
        n_xgb_classifiers += isinstance(model, LoXGBClassifier)
        p.model_zoo.add_model(model, name=name)
        p.model_zoo.train(name)
        exp.register_model(name=name, modelzoo=p.model_zoo)
        names.append(name)
    expected = p._get_leaderboard([p.model_zoo.load_registered_model(n, 1) for n in names])

    # The registry is listed once and loaded in one batch; no comparison suite; XGBoost predicts once per split.
    calls = {"list": 0, "predict": 0, "predict_proba": 0}
    listing = p.model_zoo._list_registered_versions

    def counted_listing():
        calls["list"] += 1
        return listing()

    def refuse(*a, **kw):
        raise AssertionError("not on this road")
    monkeypatch.setattr(p.model_zoo, "_list_registered_versions", counted_listing)
    monkeypatch.setattr(p.model_zoo, "list_registered_models", refuse)
    monkeypatch.setattr(p.model_zoo, "load_registered_model", refuse)
    monkeypatch.setattr(suite_module, "ValidationSuite", refuse)
    for method in ("predict", "predict_proba"):
        original = getattr(xgboost.XGBClassifier, method)

        def counted(self, *a, _original=original, _method=method, **kw):
            calls[_method] += 1
            return _original(self, *a, **kw)
        monkeypatch.setattr(xgboost.XGBClassifier, method, counted)

    # The XGBoost classifiers' accuracy and AUC are computed natively, the other models' by scikit-learn.
    import lorimet.factsheet.utils.metric_lookup as lookup
    for scorer in ("safe_accuracy_score", "safe_roc_auc_score", "safe_mean_squared_error", "safe_mean_absolute_error"):
        original = getattr(lookup, scorer)

        def counted(*a, _original=original, **kw):
            scored.append(1)
            return _original(*a, **kw)
        monkeypatch.setattr(lookup, scorer, counted)
    scored = []

    got = p._get_registered_leaderboard()
    pd.testing.assert_frame_equal(got, expected, check_exact=True)
    assert len(scored) == 4 * (len(makers) - n_xgb_classifiers)
    assert sorted(got["Model"]) == sorted(names)
    assert calls == {"list": 1, "predict": 0, "predict_proba": 2 * n_xgb_classifiers}
    pd.testing.assert_frame_equal(p._get_trained_leaderboard(), expected, check_exact=True)


def scores(kind, n, rng):
    return {"distinct": rng.random(n), "seven values": rng.integers(0, 7, n) / 6, "two decimals": rng.random(n).round(2),
            "half at 0.5": np.where(rng.random(n) < 0.5, 0.5, rng.random(n))}[kind].astype(np.float32)


@pytest.mark.parametrize("n", [5, 130, 8191, 20000])
@pytest.mark.parametrize("kind", ["distinct", "seven values", "two decimals", "half at 0.5"])
@pytest.mark.parametrize("weighted", [False, True])
def test_board_scores_are_scikit_learns_to_the_bit(n, kind, weighted):
    # An XGBoost classifier whose probabilities are given: the board's native accuracy and AUC (and the
    # scikit-learn scorers it falls back to with weights or one class) against scikit-learn itself.
    rng = np.random.default_rng(n + len(kind))
    p = scores(kind, n, rng)
    y = (rng.random((n, 1)) < 0.3).astype(float)
    w = rng.random(n) if weighted else None
    m = LoXGBClassifier(n_estimators=1, max_depth=1)
    m.fit(rng.random((40, 2)), np.arange(40) % 2)
    m.estimator.predict_proba = lambda X: np.vstack([1 - p, p]).T
    m.name = "m-1"
    ds = types.SimpleNamespace(name="d", task_type=CLASSIFICATION, get_X_y_data=lambda dataset: (np.zeros((n, 2)), y, w))
    zoo = types.SimpleNamespace(_list_registered_versions=lambda: [{"Name": "m", "Version": 1, "Tags": {"dataset": "d"}, "Run": "r"}],
                                _load_registered_versions=lambda pairs: [m])
    row = TrainingPanel._get_trained_leaderboard(types.SimpleNamespace(model_zoo=zoo, ds=ds)).iloc[0]
    acc = accuracy_score(y.ravel(), (p > 0.5).astype(float), sample_weight=w)
    auc = roc_auc_score(y.ravel(), p.astype(float), sample_weight=w) if len(np.unique(y)) == 2 else math.nan
    assert row["Model"] == "m" and row["test ACC"] == acc and row["train ACC"] == acc
    assert row["test AUC"] == auc or (math.isnan(auc) and math.isnan(row["test AUC"]))

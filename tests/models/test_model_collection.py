"""ModelCollection: names, the model check, training with scores equal to scikit-learn's, the leaderboard."""
import re

import mlflow
import numpy as np
import pytest
from sklearn import metrics as skm
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from lorimet.exceptions import ModelNotSupported
from lorimet.models import LoSKLearnClassifier, LoSKLearnRegressor, ModelCollection


def lin():
    return LoSKLearnRegressor(make_pipeline(SimpleImputer(), LinearRegression()), name="lin")


def tree(depth=4):
    return LoSKLearnRegressor(DecisionTreeRegressor(max_depth=depth, random_state=0), name="tree")


def test_experiments(home, cycle):
    a, b = ModelCollection(cycle), ModelCollection(cycle)
    for mc in (a, b):
        assert re.fullmatch(r"modelzoo-[0-9a-f]{8}", mc.experiment_name)
        assert mc.run_logs == {} and mc.mlflow_tag == "lorimet-model-registry"
    assert a.experiment_id != b.experiment_id
    assert ModelCollection(cycle, name="by name").experiment_name == "by name"
    both = ModelCollection(cycle, name="n", experiment_name="e")
    assert both.experiment_name == "e"
    mlflow.MlflowClient().set_experiment_tag(both.experiment_id, "mine", "kept")
    again = ModelCollection(cycle, experiment_name="e")
    assert again.experiment_id == both.experiment_id
    assert again.mlflow_client.get_experiment(again.experiment_id).tags == {"register_purpose": "True", "mine": "kept"}


@pytest.mark.parametrize(
    "kwargs, arg",
    [({"models": []}, "models"), ({"name": 1}, "name"), ({"random_state": None}, "random_state"),
     ({"random_state": True}, "random_state"), ({"experiment_name": b"x"}, "experiment_name")],
)
def test_constructor_types(home, cycle, kwargs, arg):
    with pytest.raises(TypeError, match=f"Argument '{arg}' has incorrect type"):
        ModelCollection(cycle, **kwargs)


def test_add_get_and_names(home, cycle, loan):
    given = {"held": "anything"}
    mc = ModelCollection(cycle, models=given)
    assert mc.models is given and mc.dataset is cycle  # given models are not checked
    m = tree()
    mc.add_model(m)
    with pytest.raises(NameError, match="^Model name tree exists, please provide a new name.$"):
        mc.add_model(tree())
    with pytest.raises(NameError, match="Model name tree exists"):
        mc.add_model(DecisionTreeRegressor(), name="tree")  # the name test comes first
    mc.add_model(lin(), name="tree", replace=True)
    assert mc.get_model("tree").name == "lin" and mc.list_model_names() == ["held", "tree"]
    with pytest.raises(ModelNotSupported, match="lorimet_sklearn_regressor or lorimet_arbitrary_regressor$"):
        mc.add_model(LinearRegression(), name="plain")
    with pytest.raises(ModelNotSupported, match="lorimet_sklearn_classifier or lorimet_arbitrary_classifier$"):
        ModelCollection(loan).add_model(LogisticRegression(), name="plain")
    with pytest.raises(ValueError, match="^Model nope not found$"):
        mc.get_model("nope")
    with pytest.raises(TypeError, match="Argument 'name'"):
        mc.add_model(tree(), name=3)
    with pytest.raises(TypeError, match="Argument 'name'"):
        mc.get_model(None)
    assert "plain" not in mc.models


def test_train_scores_equal_scikit_learn(home, cycle):
    mc = ModelCollection(cycle)
    mc.add_model(tree())
    mc.train("tree")
    log = mc.run_logs["tree"]
    assert list(log)[:3] == ["start_time", "end_time", "Duration"]
    assert [k for k in log][3:] == [f"{s} {m}" for m in ("MSE", "MAE", "R2") for s in ("train", "test")]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", log["start_time"]) and log["Duration"] >= 0
    ref = DecisionTreeRegressor(max_depth=4, random_state=0)
    Xtr, ytr, _ = cycle.get_X_y_data("train")
    Xte, yte, _ = cycle.get_X_y_data("test")
    ref.fit(Xtr, ytr.ravel())
    for split, X, y in (("train", Xtr, ytr), ("test", Xte, yte)):
        p = ref.predict(X)
        assert log[f"{split} MSE"] == pytest.approx(skm.mean_squared_error(y, p))
        assert log[f"{split} MAE"] == pytest.approx(skm.mean_absolute_error(y, p))
        assert log[f"{split} R2"] == pytest.approx(skm.r2_score(y, p))


def test_train_classifier_scores(home, loan):
    mc = ModelCollection(loan)
    mc.add_model(LoSKLearnClassifier(DecisionTreeClassifier(max_depth=3, random_state=0), name="dt"))
    mc.train("dt")
    ref = DecisionTreeClassifier(max_depth=3, random_state=0)
    X, y, _ = loan.get_X_y_data("train")
    Xte, yte, _ = loan.get_X_y_data("test")
    ref.fit(X, y.ravel())
    log = mc.leaderboard().loc["dt"]
    assert log["test AUC"] == pytest.approx(skm.roc_auc_score(yte.ravel(), ref.predict_proba(Xte)[:, 1]))
    assert log["test ACC"] == pytest.approx(skm.accuracy_score(yte.ravel(), ref.predict(Xte)))


def test_leaderboard_order_and_failures(home, cycle):
    mc = ModelCollection(cycle)
    assert mc.leaderboard().empty
    mc.train_all(silent=True)  # nothing to train
    mc.add_model(tree(2), name="A")
    mc.add_model(tree(6), name="B")
    mc.train("A")
    mc.train("B")
    first_a = mc.run_logs["A"]
    mc.train("A")
    board = mc.leaderboard()
    assert list(board.index) == ["A", "B"] and mc.run_logs["A"] is not first_a
    assert list(mc.leaderboard(order_by="test MSE").index) == ["A", "B"]  # depth 2 errs more: largest first
    assert list(mc.leaderboard(order_by="test MSE", ascending=True).index) == ["B", "A"]
    with pytest.raises(KeyError):
        mc.leaderboard(order_by="nope")
    with pytest.raises(ValueError, match="^Model Z not found$"):
        mc.train("Z")

    # A failing model does not keep the others from training, and is named.
    mc.add_model(LoSKLearnRegressor(LinearRegression(), name="nan-averse"))  # the data has missing values
    mc.add_model(tree(3), name="C")
    with pytest.raises(RuntimeError, match=r"Training failed for 1 of 4 models: 'nan-averse' \(ValueError: Input X contains NaN") as err:
        mc.train_all(silent=True)
    assert isinstance(err.value.__cause__, ValueError)
    assert list(mc.leaderboard().index) == ["A", "B", "C"]


def test_train_all_shows_a_progress_bar(home, cycle, capsys):
    mc = ModelCollection(cycle)
    mc.add_model(tree(1), name="one")
    mc.train_all()
    assert "1/1" in capsys.readouterr().err
    mc.train_all(silent=True)
    assert capsys.readouterr().err == ""

"""The column schema's setters, roles and active sets."""
import numpy as np
import pytest

from lorimet.data.column_schema import DataColumnSchema
from lorimet.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION

ROLES = {
    "target": ("set_target_feature", "target_feature_name", "has_target"),
    "sample_weight": ("set_sample_weight", "sample_weight_name", "has_sample_weight"),
    "prediction": ("set_prediction", "prediction_name", "has_prediction"),
    "prediction_proba": ("set_prediction_proba", "prediction_proba_name", "has_prediction_proba"),
}


@pytest.fixture
def s():
    # a, b, p, q, w are inputs, y the target
    return DataColumnSchema(feature_names=list("abpqwy"),
                            feature_types=[NUMERICAL, CATEGORICAL, NUMERICAL, NUMERICAL, NUMERICAL, NUMERICAL])


def snapshot(s):
    return ({k: v.to_dict() for k, v in s.features.items()},
            [getattr(s, view) for _, view, _ in ROLES.values()], s.task_type)


def test_moving_the_target(s):
    s.set_target_feature("b")
    assert s.get_feature("y").is_active() and not s.get_feature("y").is_target()
    assert s.target_feature_name == "b" and s.task_type == CLASSIFICATION
    assert s.feature_names == ["a", "p", "q", "w", "y"]
    s.set_target_feature("b")  # same column again
    assert s.get_feature("b").is_target() and s.get_feature("b").is_active() and s.task_type == CLASSIFICATION
    s.set_target_feature(None)
    assert s.has_target() is False and s.task_type == CLASSIFICATION and "b" in s.feature_names


def test_target_of_other_type_keeps_task_type():
    s = DataColumnSchema(feature_names=["a", "t"], feature_types=[NUMERICAL, "text"], task_type="kept")
    assert s.task_type == "kept" and s.target_feature_name == "t"
    s.set_target_feature("a")
    assert s.task_type == REGRESSION


@pytest.mark.parametrize("role", list(ROLES))
def test_each_role_moves_between_columns(s, role):
    setter, view, has = ROLES[role]
    if role != "target":
        s.set_target_feature(None)
    s.get_feature("p").deactivate()
    getattr(s, setter)("p")
    assert getattr(s, view) == "p" and getattr(s, has)() is True
    assert s.get_feature("p").is_active() and "p" not in s.feature_names
    getattr(s, setter)("q")
    assert getattr(s, view) == "q"
    assert not getattr(s.get_feature("p"), f"is_{role}")() and s.get_feature("p").is_active()
    getattr(s, setter)(None)
    assert getattr(s, view) is None and getattr(s, has)() is False
    assert not getattr(s.get_feature("q"), f"is_{role}")()


def test_roles_leave_other_slots_alone(s):
    s.set_prediction("q")
    s.set_prediction_proba("p")
    assert s.prediction_name == "q" and s.prediction_proba_name == "p" and s.target_feature_name == "y"
    assert s.prediction_index == 3 and s.prediction_proba_index == 2 and s.sample_weight_index is None
    s.set_sample_weight("w")
    assert s.sample_weight_index == 4 and s.feature_names == ["a", "b"]
    assert s.task_type == REGRESSION


def msg(held, setting):
    return (f"This feature is already assigned to be {held}.Please reset {held} to be None or another feature "
            f"before setting it as {setting} feature.")


@pytest.mark.parametrize(
    "setter, column, message",
    [
        ("set_target_feature", "p", msg("prediction", "target")),
        ("set_target_feature", "q", msg("prediction_proba", "target")),
        ("set_target_feature", "w", msg("sample_weight", "target")),
        ("set_sample_weight", "p", msg("prediction", "sample_weight")),
        ("set_sample_weight", "q", msg("prediction_proba", "sample_weight")),
        ("set_sample_weight", "b", msg("target", "sample_weight")),
        ("set_prediction", "w", msg("sample_weight", "prediction")),
        ("set_prediction", "q", msg("prediction_proba", "prediction")),
        ("set_prediction", "b", msg("target", "prediction")),
        ("set_prediction_proba", "p", msg("prediction", "prediction_proba")),
        ("set_prediction_proba", "w", msg("sample_weight", "prediction_proba")),
        ("set_prediction_proba", "b", msg("target", "prediction_proba")),
        ("set_target_feature", "zz", "Invalid feature name"),
        ("set_prediction", "zz", "Invalid feature name"),
    ],
)
def test_refused_role_leaves_schema_unchanged(s, setter, column, message):
    s.set_prediction("p")
    s.set_prediction_proba("q")
    s.set_sample_weight("w")
    s.set_target_feature("b")
    before = snapshot(s)
    with pytest.raises(ValueError) as err:
        getattr(s, setter)(column)
    assert str(err.value) == message
    assert snapshot(s) == before


@pytest.mark.parametrize("setter", [v[0] for v in ROLES.values()])
def test_role_setters_require_their_argument(s, setter):
    with pytest.raises(TypeError, match=rf"^DataColumnSchema.{setter}\(\) missing 1 required positional argument: 'feature'$"):
        getattr(s, setter)()
    assert s.target_feature_name == "y"


@pytest.mark.parametrize("setter", [v[0] for v in ROLES.values()])
@pytest.mark.parametrize("value, got", [(1, "int"), (np.str_("a"), "numpy.str_"), (["a"], "list")])
def test_role_setters_type_test(s, setter, value, got):
    before = snapshot(s)
    with pytest.raises(TypeError, match=rf"^Argument 'feature' has incorrect type \(expected str, got {got}\)$"):
        getattr(s, setter)(value)
    assert snapshot(s) == before


def test_active_features(s):
    s.set_prediction("p")
    s.set_active_features(["a", "unknown", "a"])
    assert [n for n in s.all_feature_names if s.get_feature(n).is_active()] == ["a"]
    assert s.get_feature("p").is_prediction() and s.feature_names == ["a"]
    s.set_active_features([])
    assert s.has_features() is False and s.target_feature_name == "y"
    with pytest.raises(TypeError, match=r"^Argument 'features' has incorrect type \(expected list, got tuple\)$"):
        s.set_active_features(("a",))


@pytest.mark.parametrize("container", [["a"], ("a",), {"a"}, np.array(["a"])])
def test_inactive_features_sets_whole_active_set(s, container):
    s.set_active_features(["b"])
    s.set_inactive_features(container)
    assert [n for n in s.all_feature_names if not s.get_feature(n).is_active()] == ["a"]
    s.set_inactive_features([])
    assert all(s.get_feature(n).is_active() for n in s.all_feature_names)


def test_inactive_features_protects_target_and_sample_weight(s):
    s.set_sample_weight("w")
    s.set_prediction("p")
    before = snapshot(s)
    with pytest.raises(RuntimeError, match="^Cannot set target feature as inactive features$"):
        s.set_inactive_features(["a", "w", "y"])
    with pytest.raises(RuntimeError, match="^Cannot set sample_weight feature as inactive features$"):
        s.set_inactive_features(["a", "w"])
    assert snapshot(s) == before
    s.set_inactive_features(["p"])
    assert not s.get_feature("p").is_active() and s.get_feature("p").is_prediction()


def test_inactive_features_safe_inputs(s):
    # an unset role is no name, and a lone string is no list of names
    s.set_target_feature(None)
    s.set_inactive_features([None, "a"])
    assert not s.get_feature("a").is_active()
    with pytest.raises(TypeError, match=r"^Argument 'features' has incorrect type \(expected list, got str\)$"):
        s.set_inactive_features("ab")
    assert s.get_feature("b").is_active()


def test_has_features():
    only_roles = DataColumnSchema(feature_names=["p", "y"], feature_types=[NUMERICAL, NUMERICAL])
    only_roles.set_prediction("p")
    assert only_roles.has_features() is False
    assert DataColumnSchema(features={}).has_features() is False


def test_plain_setters(s):
    idx = np.arange(2)
    s.set_name("n"), s.set_version(3), s.set_description("d"), s.set_tags({"k": "v"}), s.set_task_type("anything")
    s.set_train_idx(idx), s.set_test_idx([1]), s.set_inactive_sample_idx(None)
    s.set_inactive_sample_idx_train([0]), s.set_inactive_sample_idx_test((4,))
    assert (s.name, s.version, s.description, s.tags, s.task_type) == ("n", 3, "d", {"k": "v"}, "anything")
    assert s.raw_train_idx is idx and s.raw_test_idx == [1] and s.inactive_sample_idx is None
    assert s.inactive_sample_idx_train == [0] and s.inactive_sample_idx_test == (4,)
    assert not s.is_regression() and not s.is_classification()


@pytest.mark.parametrize(
    "method, value, expected",
    [("set_version", True, "int"), ("set_name", None, "str"), ("set_description", 1, "str"),
     ("set_tags", [], "dict"), ("set_task_type", None, "str")],
)
def test_plain_setters_type_test(s, method, value, expected):
    with pytest.raises(TypeError, match=rf"incorrect type \(expected {expected}, got {type(value).__name__}\)$"):
        getattr(s, method)(value)


def test_feature_type_and_statistics(s):
    s.set_feature_type("y", CATEGORICAL)
    assert s.get_feature("y").type == CATEGORICAL and s.task_type == REGRESSION
    with pytest.raises(ValueError, match="^Invalid feature name$"):
        s.set_feature_type("unknown", NUMERICAL)
    with pytest.raises(ValueError, match="^Invalid feature type, must be numerical or categorical$"):
        s.set_feature_type("a", "text")
    with pytest.raises(KeyError, match="unknown"):
        s.set_feature_statistics("unknown", {})
    with pytest.raises(TypeError, match=r"'statistics' has incorrect type \(expected dict, got NoneType\)"):
        s.set_feature_statistics("a", None)
    stats = {"mean": 0.5}
    s.set_feature_statistics("a", stats)
    assert s.get_feature("a").statistics is stats and s.get_feature("a").is_active()


@pytest.mark.parametrize(
    "setter, summary, described",
    [
        ("set_target_feature", "Remove previous target feature and set new target feature", "target feature"),
        ("set_sample_weight", "Remove previous sample_weight feature and set new sample_weight feature", "sample_weight feature"),
        ("set_prediction", "Remove previous prediction feature and set new prediction feature.", "prediction feature"),
        ("set_prediction_proba",
         "Remove previous prediction probability feature and set new prediction probability feature.",
         "prediction probability feature"),
    ],
)
def test_role_setter_docs(setter, summary, described):
    lines = [line.strip() for line in getattr(DataColumnSchema, setter).__doc__.splitlines()]
    assert lines[0] == summary and "feature : str" in lines
    # the sample_weight sentence has no full stop
    stop = "" if setter == "set_sample_weight" else "."
    i = lines.index("feature : str")
    assert lines[i + 1:i + 3] == [f"The name of the {described}{stop}", f"If None, the {described} (if exist) will be removed."]


def test_setter_docs():
    assert DataColumnSchema.set_active_features.__doc__.startswith(
        "Set active features, and features not in the list will be set as inactive features")
    assert DataColumnSchema.set_inactive_features.__doc__.startswith("Exclude features, marked as inactive features")

"""The column record: construction, queries, role flags and its dictionary form."""
import copy
import pickle

import numpy as np
import pytest

from lorimet.data.column_schema import Feature
from lorimet.utils.constants import CATEGORICAL, NUMERICAL

FIELDS = ["id", "name", "type", "active", "target", "sample_weight", "prediction", "prediction_proba"]


def test_defaults_and_dictionary_forms():
    f = Feature(0, "a", NUMERICAL)
    assert f.is_active() is True and f.is_feature() is True
    assert not any([f.is_target(), f.is_sample_weight(), f.is_prediction(), f.is_prediction_proba()])
    assert f.statistics is None and f.is_numerical() and not f.is_categorical()
    assert list(f.to_dict()) == FIELDS
    full = f.to_dict(light=False)
    assert list(full) == FIELDS + ["statistics"] and full["statistics"] is None
    assert list(f.to_dict(light=0)) == FIELDS + ["statistics"]
    # state lives in name-mangled instance attributes, in constructor order
    assert list(vars(f)) == ["_Feature__" + k for k in FIELDS + ["statistics"]]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(id=True, name="a", type=NUMERICAL), "Argument 'id' has incorrect type (expected int, got bool)"),
        (dict(id=np.int64(1), name="a", type=NUMERICAL), "Argument 'id' has incorrect type (expected int, got numpy.int64)"),
        (dict(id=0, name=np.str_("a"), type=NUMERICAL), "Argument 'name' has incorrect type (expected str, got numpy.str_)"),
        (dict(id=0, name="a", type=None), "Argument 'type' has incorrect type (expected str, got NoneType)"),
        (dict(id=0, name="a", type=NUMERICAL, statistics=[]), "Argument 'statistics' has incorrect type (expected dict, got list)"),
        (dict(id=1.0, name=1, type=NUMERICAL), "Argument 'id' has incorrect type (expected int, got float)"),
        (dict(name="a", type=NUMERICAL), "Feature.__init__() missing 1 required positional argument: 'id'"),
        (dict(id=0, name="a", type=NUMERICAL, bogus=1), "Feature.__init__() got an unexpected keyword argument 'bogus'"),
    ],
)
def test_constructor_refuses(kwargs, message):
    with pytest.raises(TypeError) as err:
        Feature(**kwargs)
    assert str(err.value) == message


def test_properties_are_read_only():
    f = Feature(0, "a", NUMERICAL)
    for prop in ["id", "name", "type", "statistics"]:
        with pytest.raises(AttributeError):
            setattr(f, prop, 1)
    assert Feature.__doc__ is None
    assert all(getattr(Feature, m).__doc__ is None for m in ["__init__", "is_feature", "set_type", "to_dict"])


def test_set_type_and_statistics():
    f = Feature(0, "a", "text")
    assert not f.is_numerical() and not f.is_categorical()
    with pytest.raises(ValueError, match="^Invalid feature type, must be numerical or categorical$"):
        f.set_type("text")
    assert f.type == "text"
    with pytest.raises(TypeError, match=r"Argument 'type_value' has incorrect type \(expected str, got int\)"):
        f.set_type(1)
    f.set_type(CATEGORICAL)
    assert f.is_categorical()
    with pytest.raises(TypeError, match=r"Argument 'statistics' has incorrect type \(expected dict, got NoneType\)"):
        f.set_statistics(None)
    stats = {"mean": 1.0}
    f.set_statistics(stats)
    assert f.statistics is stats and f.to_dict(False)["statistics"] is stats
    f.statistics["max"] = 2
    assert stats["max"] == 2


@pytest.mark.parametrize("role", ["target", "sample_weight", "prediction", "prediction_proba"])
def test_role_marks_activate_and_removal_keeps_activity(role):
    f = Feature(0, "a", NUMERICAL, active=False)
    getattr(f, f"set_as_{role}")()
    assert f.is_active() is True and getattr(f, f"is_{role}")() is True and f.is_feature() is False
    getattr(f, f"remove_as_{role}")()
    assert f.is_active() is True and f.is_feature() is True


def test_roles_are_not_exclusive_on_the_record_and_remove_all_tags():
    f = Feature(0, "a", NUMERICAL, prediction=True)
    f.set_as_target()
    assert f.is_prediction() and f.is_target()
    f.deactivate()
    f.remove_all_tags()
    assert f.is_active() is False
    assert not any([f.is_target(), f.is_sample_weight(), f.is_prediction(), f.is_prediction_proba()])
    f.activate()
    assert f.is_feature() is True


def test_flags_kept_as_given_and_is_feature_boolean():
    f = Feature(0, "a", NUMERICAL, active=1, target="")
    assert f.is_active() == 1 and type(f.is_active()) is int
    assert f.to_dict()["target"] == ""
    assert f.is_feature() is True
    g = Feature(0, "a", NUMERICAL, active="yes", prediction=[0])
    assert g.is_feature() is False


def test_is_feature_reads_through_queries():
    class Always(Feature):
        def is_target(self):
            return True

    assert Always(0, "a", NUMERICAL).is_feature() is False


def test_round_trip_through_dictionary_copy_and_pickle():
    stats = {"n": 3}
    f = Feature(4, "a", CATEGORICAL, False, False, True, False, False, stats)
    full = Feature(**f.to_dict(light=False))
    assert full.to_dict(False) == f.to_dict(False)
    assert Feature(**f.to_dict()).statistics is None
    for g in (copy.deepcopy(f), pickle.loads(pickle.dumps(f))):
        assert type(g) is Feature and g.to_dict(False) == f.to_dict(False) and g.statistics is not stats

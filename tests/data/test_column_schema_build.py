"""The column schema: construction paths, lookups and derived views."""
import copy
import pickle

import numpy as np
import pytest

from lorimet.data.column_schema import DataColumnSchema, Feature
from lorimet.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION


def schema(types=(NUMERICAL, CATEGORICAL, NUMERICAL), names=("a", "b", "y"), **kwargs):
    return DataColumnSchema(feature_names=list(names), feature_types=list(types), **kwargs)


def record(i, name, type_=NUMERICAL, **flags):
    d = dict(id=i, name=name, type=type_, active=True, target=False, sample_weight=False, prediction=False, prediction_proba=False)
    d.update(flags)
    return d


def test_from_names_makes_last_column_the_target():
    s = schema(task_type=CLASSIFICATION)
    assert [s.get_feature(n).id for n in "aby"] == [0, 1, 2]
    assert s.target_feature_name == "y" and s.target_feature_index == 2
    assert s.task_type == REGRESSION and s.is_regression() and not s.is_classification()
    assert s.feature_names == ["a", "b"] and s.feature_types == [NUMERICAL, CATEGORICAL]
    assert s.feature_indices == [0, 1] and s.all_feature_names == ["a", "b", "y"]
    assert s.all_feature_types == [NUMERICAL, CATEGORICAL, NUMERICAL]
    assert schema((NUMERICAL, CATEGORICAL, CATEGORICAL)).task_type == CLASSIFICATION
    assert schema((NUMERICAL, NUMERICAL, "text"), task_type="given").task_type == "given"
    assert s.version == 1 and s.name is None and s.tags is None


def test_state_is_mangled_and_ordered():
    keys = [k.replace("_DataColumnSchema__", "") for k in vars(schema())]
    assert keys == ["name", "description", "tags", "version", "raw_train_idx", "raw_test_idx", "inactive_sample_idx",
                    "inactive_sample_idx_train", "inactive_sample_idx_test", "task_type", "features", "target_feature",
                    "sample_weight_feature", "prediction_feature", "prediction_proba_feature"]


def test_empty_feature_dict_gives_no_columns():
    s = DataColumnSchema(features={}, feature_names=["x"], feature_types=[NUMERICAL])
    assert s.all_feature_names == [] and s.feature_names == [] and s.feature_indices == [] and s.all_feature_types == []
    for view in ["target_feature_name", "sample_weight_name", "prediction_name", "prediction_proba_name",
                 "sample_weight_index", "prediction_index", "prediction_proba_index"]:
        assert getattr(s, view) is None
    with pytest.raises(TypeError, match=r"Argument 'name' has incorrect type \(expected str, got NoneType\)"):
        s.target_feature_index
    assert s.has_features() is False


def test_from_dict_takes_roles_from_flags_and_keys_over_names():
    feats = {
        "k1": record(0, "other"),
        "t1": record(1, "t1", target=True),
        "w": record(2, "w", sample_weight=True, active=False),
        "t2": record(3, "t2", CATEGORICAL, target=True),
        "p": record(4, "p", prediction=True),
    }
    s = DataColumnSchema(features=feats, feature_names=["zzz"], feature_types=[NUMERICAL], task_type=REGRESSION)
    assert s.all_feature_names == ["k1", "t1", "w", "t2", "p"]
    assert s.target_feature_name == "t2" and s.get_feature("t1").is_target()
    assert s.sample_weight_name == "w" and s.sample_weight_index == 2 and s.prediction_index == 4
    assert s.prediction_proba_index is None
    assert s.feature_names == ["k1"] and s.task_type == REGRESSION
    assert s.get_feature("k1").name == "other"


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(), TypeError, "Argument 'feature_names' has incorrect type (expected list, got NoneType)"),
        (dict(feature_names=["a"]), TypeError, "Argument 'feature_types' has incorrect type (expected list, got NoneType)"),
        (dict(feature_names=("a",), feature_types=[NUMERICAL]), TypeError,
         "Argument 'feature_names' has incorrect type (expected list, got tuple)"),
        (dict(features={}, version=True), TypeError, "Argument 'version' has incorrect type (expected int, got bool)"),
        (dict(features={}, version=1.0), TypeError, "Argument 'version' has incorrect type (expected int, got float)"),
        (dict(features={}, name=1), TypeError, "Argument 'name' has incorrect type (expected str, got int)"),
        (dict(features={}, tags=[]), TypeError, "Argument 'tags' has incorrect type (expected dict, got list)"),
        (dict(features=[]), TypeError, "Argument 'features' has incorrect type (expected dict, got list)"),
        (dict(feature_names=[np.str_("a")], feature_types=[NUMERICAL]), TypeError,
         "Argument 'name' has incorrect type (expected str, got numpy.str_)"),
        (dict(feature_names=["a", "b"], feature_types=[NUMERICAL]), ValueError, "Invalid feature name"),
        (dict(features={"a": {"id": 0, "name": "a", "type": NUMERICAL}}), KeyError, "'sample_weight'"),
        (dict(features={}, statistics={}), TypeError, "DataColumnSchema.__init__() got an unexpected keyword argument 'statistics'"),
        # arguments are tested in their order, before any column is built
        (dict(features=[], name=1, version=True), TypeError, "Argument 'name' has incorrect type (expected str, got int)"),
        (dict(features={}, task_type=1, version=True), TypeError, "Argument 'task_type' has incorrect type (expected str, got int)"),
        (dict(feature_types=(), tags=[]), TypeError, "Argument 'feature_types' has incorrect type (expected list, got tuple)"),
        # role entries are read sample_weight, target, prediction, prediction_proba
        (dict(features={"a": {"sample_weight": False}}), KeyError, "'target'"),
        (dict(features={"a": 5}), TypeError, "'int' object is not subscriptable"),
        (dict(features={"a": dict(record(0, "a"), bogus=1)}), TypeError, "Feature.__init__() got an unexpected keyword argument 'bogus'"),
        (dict(feature_names=["a", None], feature_types=[NUMERICAL, NUMERICAL]), TypeError,
         "Argument 'name' has incorrect type (expected str, got NoneType)"),
        (dict(feature_names=["a"], feature_types=[1]), TypeError, "Argument 'type' has incorrect type (expected str, got int)"),
    ],
)
def test_constructor_refuses(kwargs, error, message):
    with pytest.raises(error) as err:
        DataColumnSchema(**kwargs)
    assert str(err.value) == message


def test_edge_constructions():
    with pytest.raises(IndexError):
        DataColumnSchema(feature_names=[], feature_types=[])
    s = schema((NUMERICAL, NUMERICAL, CATEGORICAL, NUMERICAL))  # surplus types ignored
    assert s.all_feature_names == ["a", "b", "y"] and s.task_type == CLASSIFICATION
    d = schema((NUMERICAL, CATEGORICAL, NUMERICAL), names=("a", "b", "a"))
    assert d.all_feature_names == ["a", "b"] and [d.get_feature(n).id for n in "ab"] == [2, 1]
    assert DataColumnSchema(features={}, version=None).version is None


def test_stored_objects_are_handed_out_as_is():
    idx, tags = np.arange(3), {"k": "v"}
    s = schema(train_idx=idx, tags=tags, test_idx=[1])
    assert s.raw_train_idx is idx and s.tags is tags and s.raw_test_idx == [1]
    s.features["a"].deactivate()
    assert s.feature_names == ["b"]
    assert s.get_feature("a") is s.features["a"]


def test_lookup_errors():
    s = schema()
    with pytest.raises(ValueError, match="^Invalid feature name$"):
        s.get_feature("zz")
    with pytest.raises(TypeError, match=r"expected str, got NoneType"):
        s.get_feature(None)
    assert s._validate_feature_name_("a") is None


def test_views_check_their_results():
    feats = {"x": record(0, "x"), "y": record(1, "y", target=True)}
    s = DataColumnSchema(features=feats)
    s.get_feature("y")._Feature__id = 1.0
    with pytest.raises(TypeError, match="^Expected int, got float$"):
        s.target_feature_index
    s._DataColumnSchema__target_feature = 5
    with pytest.raises(TypeError, match="^Expected unicode, got int$"):
        s.target_feature_name


def test_read_only_properties_and_docs():
    s = schema()
    for prop in ["name", "features", "feature_names", "target_feature_index", "raw_train_idx", "task_type"]:
        with pytest.raises(AttributeError):
            setattr(s, prop, None)
    assert DataColumnSchema.__doc__.startswith("Dataset ColumnSchema")


def test_copy_and_pickle_keep_everything():
    s = schema(name="n", tags={"a": "b"}, train_idx=np.arange(4))
    s.set_feature_statistics("a", {"mean": 1})
    for c in (copy.deepcopy(s), pickle.loads(pickle.dumps(s))):
        assert type(c) is DataColumnSchema and isinstance(c.get_feature("a"), Feature)
        assert c.all_feature_names == s.all_feature_names and c.target_feature_name == "y"
        assert c.get_feature("a").statistics == {"mean": 1} and c.name == "n"
        np.testing.assert_array_equal(c.raw_train_idx, np.arange(4))
        c.set_target_feature("b")
        assert s.target_feature_name == "y" and s.get_feature("y").is_target()


def test_signatures_carry_documented_types():
    import inspect
    from typing import Dict, List, Optional

    sig = inspect.signature(DataColumnSchema)
    assert list(sig.parameters)[:5] == ["name", "description", "features", "feature_names", "feature_types"]
    assert sig.parameters["features"].annotation == Optional[Dict[str, Feature]]
    assert sig.parameters["version"].default == 1
    assert inspect.signature(Feature).parameters["statistics"].annotation == Dict
    assert DataColumnSchema.feature_names.fget.__annotations__["return"] == List[str]

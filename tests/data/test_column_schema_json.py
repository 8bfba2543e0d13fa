"""The column schema's dictionary form, JSON reader and notebook display."""
import json

import numpy as np
import pytest

from lorimet.data.column_schema import DataColumnSchema
from lorimet.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION

KEYS = ["name", "description", "tags", "version", "features", "feature_names", "feature_types", "train_idx", "test_idx",
        "inactive_sample_idx", "inactive_sample_idx_train", "inactive_sample_idx_test", "task_type"]


def write(tmp_path, doc, text=None):
    path = tmp_path / "schema.json"
    path.write_text(text if text is not None else json.dumps(doc), encoding="utf-8")
    return path


def test_document_of_a_simple_schema():
    s = DataColumnSchema(feature_names=["a", "b"], feature_types=[NUMERICAL, CATEGORICAL])
    doc = s.to_dict()
    assert list(doc) == KEYS
    assert list(doc["features"]) == ["a", "b"]
    assert doc["features"]["a"]["target"] is False and doc["features"]["b"]["target"] is True
    assert "statistics" not in doc["features"]["a"]
    assert doc["feature_names"] == ["a", "b"] and doc["feature_types"] == [NUMERICAL, CATEGORICAL]
    assert doc["task_type"] == CLASSIFICATION and doc["version"] == 1
    assert all(doc[k] is None for k in KEYS[7:12])


def test_document_holds_the_schema_objects_and_all_columns():
    idx, tags = np.arange(3), {"k": "v"}
    s = DataColumnSchema(feature_names=["a", "b", "y"], feature_types=[NUMERICAL] * 3, train_idx=idx, tags=tags)
    s.set_inactive_features(["a"])
    s.set_feature_statistics("b", {"mean": 1})
    doc = s.to_dict()
    assert doc["train_idx"] is idx and doc["tags"] is tags
    assert doc["feature_names"] == ["a", "b", "y"]
    assert "statistics" not in doc["features"]["b"]
    assert s.features_to_dict() == doc["features"]


def test_round_trip(tmp_path):
    s = DataColumnSchema(name="données ✓", description="d", tags={"t": "ü"}, version=4,
                         feature_names=["a", "b", "p", "w", "y"], feature_types=[NUMERICAL, CATEGORICAL, NUMERICAL, NUMERICAL, NUMERICAL],
                         train_idx=np.array([0, 2]), test_idx=[1], inactive_sample_idx=[3])
    s.set_prediction("p")
    s.set_sample_weight("w")
    s.set_inactive_features(["a"])
    s.set_feature_statistics("b", {"n": 1})
    doc = s.to_dict()
    doc["train_idx"] = doc["train_idx"].tolist()
    back = DataColumnSchema.from_json(str(write(tmp_path, doc)))
    assert back.features_to_dict() == s.features_to_dict()
    assert [back.target_feature_name, back.sample_weight_name, back.prediction_name, back.prediction_proba_name] == \
        ["y", "w", "p", None]
    assert (back.name, back.description, back.tags, back.version, back.task_type) == ("données ✓", "d", {"t": "ü"}, 4, REGRESSION)
    assert back.raw_train_idx == [0, 2] and back.raw_test_idx == [1] and back.inactive_sample_idx == [3]
    assert back.get_feature("b").statistics is None


def test_reader_follows_features_over_names(tmp_path):
    s = DataColumnSchema(feature_names=["a", "b"], feature_types=[NUMERICAL, CATEGORICAL])
    doc = json.loads(json.dumps(s.to_dict()))
    doc["feature_names"], doc["feature_types"] = ["x", "y", "z"], [NUMERICAL] * 3
    assert DataColumnSchema.from_json(write(tmp_path, doc)).all_feature_names == ["a", "b"]
    doc["features"] = {}
    assert DataColumnSchema.from_json(write(tmp_path, doc)).all_feature_names == []
    back = DataColumnSchema.from_json(write(tmp_path, {"feature_names": ["a", "b", "y"], "feature_types": [NUMERICAL] * 3}))
    assert back.target_feature_name == "y" and back.task_type == REGRESSION and back.version == 1


@pytest.mark.parametrize(
    "text, error, message",
    [
        ('{"features": {}, "statistics": {}}', TypeError, "unexpected keyword argument 'statistics'"),
        ('{"features": {}, "version": 1.5}', TypeError, r"'version' has incorrect type \(expected int, got float\)"),
        ('{"features": {"a": {"id": 0, "name": "a", "type": "numerical"}}}', KeyError, "sample_weight"),
        ("null", TypeError, "argument after \\*\\* must be a mapping, not NoneType"),
        ("3", TypeError, "not iterable"),
        ('[["features", {}]]', None, None),
        ("{not json", json.JSONDecodeError, ""),
        ("{}", TypeError, r"'feature_names' has incorrect type \(expected list, got NoneType\)"),
    ],
)
def test_reader_failures(tmp_path, text, error, message):
    path = write(tmp_path, None, text)
    if error is None:
        assert DataColumnSchema.from_json(path).all_feature_names == []
        return
    with pytest.raises(error, match=message):
        DataColumnSchema.from_json(path)


def test_reader_takes_only_paths(tmp_path):
    with pytest.raises(FileNotFoundError):
        DataColumnSchema.from_json(json.dumps({"features": {}}))
    with pytest.raises(TypeError):
        DataColumnSchema.from_json({"features": {}})


def test_reader_is_utf8_and_builds_subclasses(tmp_path, monkeypatch):
    class Sub(DataColumnSchema):
        pass

    import builtins

    real_open, seen, files = builtins.open, [], []

    def spying_open(*args, **kwargs):
        seen.append(kwargs.get("encoding"))
        files.append(real_open(*args, **kwargs))
        return files[-1]

    path = write(tmp_path, {"features": {}, "name": "ß→✓"})
    monkeypatch.setattr(builtins, "open", spying_open)
    back = Sub.from_json(path)
    assert seen == ["utf-8"] and files[0].closed
    assert type(back) is Sub and back.name == "ß→✓"


def test_repr_html_is_escaped_table():
    s = DataColumnSchema(name="<b>set</b>", feature_names=["a<script>", "y&z"], feature_types=[NUMERICAL, NUMERICAL])
    html = s._repr_html_()
    assert isinstance(html, str) and "<table" in html
    assert "a&lt;script&gt;" in html and "y&amp;z" in html and "&lt;b&gt;set&lt;/b&gt;" in html
    assert "<script>" not in html and "target" in html


def test_docs():
    assert DataColumnSchema.features_to_dict.__doc__.startswith(
        "Convert DataColumnSchema features to dictionary ** w/wo feature stats **")
    assert DataColumnSchema.from_json.__doc__.startswith("Construct DataSetColumnSchema from json file")
    assert DataColumnSchema.to_dict.__doc__ is None

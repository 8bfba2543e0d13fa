"""A refused or failed preprocessing step changes nothing: arguments a step cannot run with are refused when
the step is recorded (or loaded); a step that fails only on the data is taken out by `preprocess`. Either
way the recorded steps, the data and later `preprocess()` calls are as before."""
import io
import json
import warnings

import numpy as np
import pandas as pd
import pytest

from lorimet.data.tabular_dataset import TabularDataSet

warnings.filterwarnings("ignore", category=UserWarning)


@pytest.fixture(autouse=True)
def _env(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


@pytest.fixture
def ds():
    """A fitted pipeline (scaling, binning and encoding recorded and applied) beside a constant and an
    all-missing numerical column."""
    d = TabularDataSet(name="refusals")
    d.load_dataframe(pd.DataFrame({
        "a": np.linspace(0.0, 9.0, 24), "k": np.full(24, 2.5), "m": np.full(24, np.nan),
        "c": list("uvw") * 8, "y": np.arange(24) % 2}))
    for f, t in (("a", "numerical"), ("k", "numerical"), ("m", "numerical"), ("c", "categorical")):
        d.set_feature_type(f, t)
    d.scale_numerical(features="a", method="standardize")
    d.bin_numerical(features="a", bins=4)
    d.encode_categorical(features="c")
    d.preprocess()
    return d


def state(d):
    return d.get_preprocessor().steps, d.data.copy()


# (method, keyword arguments, error, words the message holds)
AT_RECORDING = [
    ("impute_missing", {"method": "nope"}, ValueError, ["method", "nope"]),
    ("impute_missing", {"dataset": "nope"}, ValueError, ["dataset", "nope"]),
    ("scale_numerical", {"method": "nope"}, ValueError, ["method", "nope"]),
    ("scale_numerical", {"dataset": "validation"}, ValueError, ["dataset", "validation"]),
    ("scale_numerical", {"minmax_range": (1, 0)}, ValueError, ["minmax_range", "(1, 0)"]),
    ("scale_numerical", {"minmax_range": (1, 1)}, ValueError, ["minmax_range"]),
    ("scale_numerical", {"minmax_range": None}, ValueError, ["minmax_range"]),
    ("scale_numerical", {"minmax_range": (0, float("inf"))}, ValueError, ["minmax_range"]),
    ("scale_numerical", {"method": "quantile", "n_quantiles": 0}, ValueError, ["n_quantiles", "0"]),
    ("scale_numerical", {"method": "quantile", "n_quantiles": -3}, ValueError, ["n_quantiles"]),
    ("bin_numerical", {"features": ["a"], "bins": 0}, ValueError, ["bins"]),
    ("bin_numerical", {"features": ["a"], "bins": -2, "method": "quantile"}, ValueError, ["bins"]),
    ("bin_numerical", {"features": ["a"], "bins": "4"}, ValueError, ["bins"]),
    ("bin_numerical", {"method": "nope"}, ValueError, ["method", "nope"]),
    ("bin_numerical", {"dataset": "nope"}, ValueError, ["dataset"]),
    ("bin_numerical", {"method": "precompute", "bins": 5}, ValueError, ["bins", "precompute"]),
    ("bin_numerical", {"method": "precompute", "bins": {"a": [3, 1]}}, ValueError, ["edges", "'a'"]),
    ("bin_numerical", {"method": "precompute", "bins": {"a": [1.0]}}, ValueError, ["edges", "'a'"]),
    ("encode_categorical", {"method": "nope"}, ValueError, ["method", "nope"]),
    ("encode_categorical", {"dataset": "nope"}, ValueError, ["dataset"]),
]

# Faults only the data show: recorded, then `preprocess` fails and takes the step out.
AT_PREPROCESS = [
    ("bin_numerical", {"features": ["k"], "method": "quantile"}, ValueError, ["'k'", "equal"]),
    ("bin_numerical", {"features": ["m"], "method": "quantile"}, ValueError, ["'m'", "no values"]),
    ("bin_numerical", {"features": ["m"]}, ValueError, ["'m'", "no values"]),
    ("bin_numerical", {"features": ["a"], "method": "precompute", "bins": {"b": [0, 1]}}, KeyError, ["a"]),
    ("scale_numerical", {"features": ["c"]}, ValueError, ["'c'", "not numbers"]),
    ("impute_missing", {"features": ["m"]}, ValueError, ["'m'", "every value is missing"]),
    # A name that is no column would be skipped, and the step would do nothing.
    ("bin_numerical", {"features": ["zz"]}, ValueError, ["bin_numerical", "'zz'", "not a column"]),
    ("bin_numerical", {"features": ["a", "k "]}, ValueError, ["bin_numerical", "'k '", "Did you mean 'k'"]),
    ("scale_numerical", {"features": "A"}, ValueError, ["scale_numerical", "'A'", "not a column"]),
    ("scale_numerical", {"features": ("a", 3)}, ValueError, ["scale_numerical", "3", "not a column"]),
    ("impute_missing", {"features": ["a", "nope"]}, ValueError, ["impute_missing", "'nope'", "not a column"]),
    ("encode_categorical", {"features": "cc"}, ValueError, ["encode_categorical", "'cc'", "not a column"]),
]


def words_in(exc, words):
    text = str(exc.value)
    return all(w in text for w in words)


@pytest.mark.parametrize("method, kw, error, words", AT_RECORDING, ids=[f"{m}-{kw}" for m, kw, *_ in AT_RECORDING])
def test_argument_faults_are_refused_on_recording(ds, method, kw, error, words):
    steps, data = state(ds)
    with pytest.raises(error) as exc:
        getattr(ds, method)(**kw)
    assert words_in(exc, words), str(exc.value)
    assert ds.get_preprocessor().steps == steps
    ds.preprocess()
    pd.testing.assert_frame_equal(ds.data, data)
    assert ds.get_preprocessor().steps == steps


@pytest.mark.parametrize("method, kw, error, words", AT_PREPROCESS, ids=[f"{m}-{kw}" for m, kw, *_ in AT_PREPROCESS])
def test_steps_failing_on_the_data_are_taken_out(ds, method, kw, error, words):
    steps, data = state(ds)
    getattr(ds, method)(**kw)
    with pytest.raises(error) as exc:
        ds.preprocess()
    assert words_in(exc, words), str(exc.value)
    assert any("taken out" in n for n in getattr(exc.value, "__notes__", []))
    # The data stay, the step is gone (a scaling or binning step it replaced is back), and the next
    # preprocess gives what the steps gave before.
    pd.testing.assert_frame_equal(ds.data, data)
    assert ds.get_preprocessor().steps == steps
    ds.preprocess()
    pd.testing.assert_frame_equal(ds.data, data)


def test_a_column_an_earlier_step_replaced_is_no_column_of_a_later_step(ds):
    ds.reset_preprocess()
    ds.encode_categorical(features="c", method="onehot")
    ds.preprocess()
    steps, data = state(ds)
    ds.impute_missing(features=["a", "c"], method="most_frequent")
    with pytest.raises(ValueError, match="impute_missing: features: 'c' is not a column") as exc:
        ds.preprocess()
    assert "'c_u'" in str(exc.value)
    assert ds.get_preprocessor().steps == steps
    pd.testing.assert_frame_equal(ds.data, data)
    ds.impute_missing(features=["a", "c_u"], method="most_frequent")  # the columns it made are named
    ds.preprocess()
    assert len(ds.get_preprocessor().fitted_steps) == 2


def test_replaced_step_comes_back_only_until_the_replacement_is_fitted(ds):
    steps, _ = state(ds)
    ds.bin_numerical(features="a", bins=2)
    ds.preprocess()
    assert ds.data["a"].nunique() == 2
    ds.bin_numerical(features=["k"], method="quantile")  # fails on the data
    with pytest.raises(ValueError):
        ds.preprocess()
    # The step that came back is the fitted two-bin one, not the first four-bin one.
    assert [kw.get("bins") for m, kw in ds.get_preprocessor().steps if m == "bin_numerical"] == [2]


def test_component_without_data_set_checks_on_recording():
    from lorimet.data.preprocessing.base import Preprocessing

    p = Preprocessing(dataset=None)
    p.scale_numerical(method="standardize")
    with pytest.raises(ValueError, match="method"):
        p.scale_numerical(method="Standardize")
    assert [kw["method"] for _, kw in p.steps] == ["standardize"]


@pytest.mark.parametrize("step, kw", [
    ("bin_numerical", {"bins": 0}),
    ("scale_numerical", {"minmax_range": [5, 1]}),
    ("encode_categorical", {"method": "binary"}),
])
def test_loading_saved_steps_checks_them(ds, step, kw):
    steps, data = state(ds)
    doc = {"format": "lorimet-preprocessing", "version": 1, "steps": [[step, kw]]}
    with pytest.raises(ValueError):
        ds.get_preprocessor().load(io.StringIO(json.dumps(doc)))
    assert ds.get_preprocessor().steps == steps
    ds.preprocess()
    pd.testing.assert_frame_equal(ds.data, data)


@pytest.mark.parametrize("step, kw", [
    ("impute_missing", {"method": "mean"}), ("impute_missing", {"method": "median"}),
    ("impute_missing", {"method": "most_frequent"}), ("impute_missing", {"method": "constant", "fill_value": 0}),
    ("scale_numerical", {"method": "standardize"}), ("scale_numerical", {"method": "minmax", "minmax_range": (-1, 1)}),
    ("scale_numerical", {"method": "quantile", "n_quantiles": 1}), ("scale_numerical", {"method": "log1p"}),
    ("scale_numerical", {"method": "square"}),
    ("bin_numerical", {"method": "uniform", "bins": 1}), ("bin_numerical", {"method": "quantile", "bins": 3}),
    ("bin_numerical", {"method": "precompute", "bins": {"a": [0, 4.5, 9]}}),
    ("encode_categorical", {"method": "ordinal"}), ("encode_categorical", {"method": "onehot"}),
])
def test_every_accepted_argument_runs(ds, step, kw):
    """The recording checks accept exactly what the steps run with: each accepted method fits."""
    ds.reset_preprocess()
    feature = "c" if step == "encode_categorical" else "a"
    getattr(ds, step)(features=feature, **kw)
    ds.preprocess()
    assert len(ds.get_preprocessor().fitted_steps) == 1

"""TabularDataSet: construction, argument checks, forwarding, documentation and the preprocessing front."""
import importlib
import inspect

import numpy as np
import pandas as pd
import pytest

import lorimet.data.base as base_mod
import lorimet.data.tabular_dataset as td

COMPONENTS = [
    ("lorimet.data.exploration.base", "DataExplorer"),
    ("lorimet.data.preprocessing.base", "Preprocessing"),
    ("lorimet.data.feature_selection.base", "FeatureSelection"),
    ("lorimet.data.outlier_detection.base", "OutlierDetection"),
    ("lorimet.data.subsampling.base", "SubSampling"),
    ("lorimet.data.data_tests.data_drift", "DataDriftTest"),
]


class Log(list):
    pass


def fake_component(cls_name, log, result):
    class Fake:
        def __init__(self, **kw):
            log.append(("new", cls_name, kw))

        def __getattr__(self, item):
            def call(*args, **kw):
                log.append(("call", cls_name, item, args, kw))
                if isinstance(result.get(item), Exception):
                    raise result[item]
                return result.get(item, result.get("*"))

            return call

    Fake.__name__ = cls_name
    return Fake


@pytest.fixture
def env(monkeypatch, tmp_path):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "mlflow"))
    monkeypatch.chdir(tmp_path)
    log = Log()
    result = {"*": "RESULT"}
    for mod, name in COMPONENTS:
        monkeypatch.setattr(importlib.import_module(mod), name, fake_component(name, log, result))
    orig_init = base_mod.DataSetBase.__init__

    def base_init(self, *args, **kw):
        log.append(("base_init", args, kw))
        orig_init(self, *args, **kw)

    monkeypatch.setattr(base_mod.DataSetBase, "__init__", base_init)
    monkeypatch.setattr(base_mod.DataSetBase, "_init_mlflow_settings", lambda self: log.append(("mlflow",)))
    log.result = result
    return log


def calls(log):
    return [e for e in log if e[0] == "call"]


def test_construction_order(env):
    ds = td.TabularDataSet()
    assert env[0] == ("base_init", (), {"name": "dataset", "experiment_name": "default"})
    assert [e[1] for e in env[1:7]] == [name for _, name in COMPONENTS]
    assert all(e[2] == {"dataset": ds} for e in env[1:7])
    assert env[7:] == [("mlflow",)]
    assert ds.plot == ds.eda_1d and "plot" in vars(ds)
    assert [k for k in vars(ds) if k.startswith("_TabularDataSet")] == [
        "_TabularDataSet__explorer", "_TabularDataSet__preprocessing", "_TabularDataSet__feature_selection",
        "_TabularDataSet__outlier_detection", "_TabularDataSet__subsampling", "_TabularDataSet__data_testing"]
    assert td.TabularDataSet.__bases__ == (base_mod.DataSetBase,)


@pytest.mark.parametrize("args, kw, name, got", [
    ((), {"name": None}, "name", "NoneType"),
    (("a", 5), {}, "experiment_name", "int"),
])
def test_construction_type_errors(env, args, kw, name, got):
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type \\(expected str, got {got}\\)"):
        td.TabularDataSet(*args, **kw)
    assert env == []


NAN = np.nan
FORWARDS = [
    ("plot", ("f",), {}, "DataExplorer", "eda_1d",
     dict(feature="f", dataset="main", plot_type="density", bins=10, sample_size=None, random_state=0)),
    ("summary", ("train",), {}, "DataExplorer", "summary", dict(dataset="train")),
    ("explore_2d", ("a", "b"), {"sample_size": None}, "DataExplorer", "explore_2d",
     dict(feature_x="a", feature_y="b", feature_color=None, dataset="main", sample_size=None, smoother_order=None, random_state=0)),
    ("explore_pca", (), {"n_components": None}, "DataExplorer", "explore_pca",
     dict(features=None, n_components=None, dataset="main", sample_size=None, categorical_encoding="ordinal", random_state=0)),
    ("explore_umap", (), {}, "DataExplorer", "explore_umap",
     dict(features=None, n_neighbors=15, n_components=2, metric="euclidean", dataset="main", sample_size=None,
          categorical_encoding="ordinal", random_state=0)),
    ("impute_missing", (), {}, "Preprocessing", "impute_missing",
     dict(features=None, dataset="main", method="mean", missing_values=NAN, fill_value=None)),
    ("scale_numerical", (), {"minmax_range": None}, "Preprocessing", "scale_numerical",
     dict(features=None, dataset="main", method="minmax", minmax_range=None, n_quantiles=1000)),
    ("feature_select_corr", (), {"threshold": 1}, "FeatureSelection", "feature_select_corr",
     dict(dataset="train", threshold=1.0, random_state=0)),
    ("feature_select_boosted_shuffle", ("test", 5), {}, "FeatureSelection", "feature_select_boosted_shuffle",
     dict(dataset="test", n_repeats=5, threshold=0.1, random_state=0)),
    ("feature_select_independence", (), {}, "FeatureSelection", "feature_select_independence",
     dict(dataset="train", threshold=1e-06, n_fourier=25, n_fourier2=5, n_forwards=2, random_state=0)),
    ("detect_outlier_pca", (), {"sparse_pca": "yes", "threshold": 2.5}, "OutlierDetection", "detect_outlier_pca",
     dict(dataset="main", threshold=2.5, cumulative_variance_threshold=0.9, method="mahalanobis", sparse_pca="yes",
          alpha=1.0, random_state=0)),
    ("detect_outlier_random_partition", (), {}, "OutlierDetection", "detect_outlier_random_partition",
     dict(dataset="main", threshold=0.99, n_estimators=100)),
    ("subsample_random", (), {"sample_size": 500}, "SubSampling", "subsample_random",
     dict(dataset="main", sample_size=500, shuffle=True, stratify=None, random_state=0)),
    ("explore_3d", ("a", "b", "c"), {}, "DataExplorer", "explore_3d",
     dict(feature_x="a", feature_y="b", feature_z="c", feature_color=None, dataset="main", sample_size=1000, random_state=0)),
    ("explore_correlation", (), {}, "DataExplorer", "explore_correlation",
     dict(features=None, dataset="main", sample_size=None, random_state=0)),
    ("bin_numerical", (), {}, "Preprocessing", "bin_numerical", dict(features=None, dataset="main", method="uniform", bins=10)),
    ("encode_categorical", (), {}, "Preprocessing", "encode_categorical", dict(features=None, dataset="main", method="ordinal")),
    ("detect_outlier_cluster_factor", (), {"cluster_threshold": 1}, "OutlierDetection", "detect_outlier_cluster_factor",
     dict(dataset="main", threshold=0.99, method="kmeans", n_clusters=10, cluster_threshold=1.0, use_weights=False,
          random_state=0)),
    ("data_drift_test", (), {}, "DataDriftTest", "run",
     dict(dataset1="train", dataset2="test", sample_idx1=None, sample_idx2=None, name1=None, name2=None,
          distance_metric="PSI", psi_method="uniform", psi_bins=10)),
]


@pytest.mark.parametrize("method, args, kw, comp, target, expected", FORWARDS, ids=[f[0] for f in FORWARDS])
def test_forwarding(env, method, args, kw, comp, target, expected):
    ds = td.TabularDataSet()
    assert getattr(ds, method)(*args, **kw) == "RESULT"
    (call,) = calls(env)
    assert call[1:4] == (comp, target, ())
    got = call[4]
    assert list(got) == list(expected)
    for k, v in expected.items():
        if v is NAN:
            assert got[k] is np.nan
        else:
            assert got[k] == v and type(got[k]) is type(v)


def test_untested_arguments_pass_the_very_object(env):
    ds = td.TabularDataSet()
    names = ("a", "b")
    idx = [0, 1, 2]
    ds.explore_correlation(features=names)
    ds.data_drift_test(sample_idx1=idx)
    ds.data_drift_test()
    assert calls(env)[0][4]["features"] is names
    assert calls(env)[1][4]["sample_idx1"] is idx
    env.result["*"] = None
    assert ds.summary() is None


TYPE_ERRORS = [
    ("summary", (None,), {}, "dataset", "str", "NoneType"),
    ("explore_3d", ("a", "b", "c"), {"sample_size": None}, "sample_size", "int", "NoneType"),
    ("explore_umap", (), {"n_neighbors": None}, "n_neighbors", "int", "NoneType"),
    ("explore_umap", (), {"n_components": None}, "n_components", "int", "NoneType"),
    ("eda_1d", ("f",), {"bins": True}, "bins", "int", "bool"),
    ("eda_1d", ("f",), {"bins": 10.0}, "bins", "int", "float"),
    ("detect_outlier_pca", (), {"random_state": True}, "random_state", "int", "bool"),
    ("detect_outlier_pca", (), {"random_state": np.int64(1)}, "random_state", "int", "numpy.int64"),
    ("detect_outlier_cluster_factor", (), {"n_clusters": 10.0}, "n_clusters", "int", "float"),
    ("detect_outlier_cluster_factor", (), {"method": None}, "method", "str", "NoneType"),
    ("data_drift_test", (), {"psi_bins": 10.0}, "psi_bins", "int", "float"),
    ("data_drift_test", (), {"name1": 3}, "name1", "str", "int"),
    ("scale_numerical", (), {"minmax_range": [0, 1]}, "minmax_range", "tuple", "list"),
    ("subsample_random", (), {"dataset": None}, "dataset", "str", "NoneType"),
]


@pytest.mark.parametrize("method, args, kw, name, exp, got", TYPE_ERRORS)
def test_type_errors_call_nothing(env, method, args, kw, name, exp, got):
    ds = td.TabularDataSet()
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type \\(expected {exp}, got {got}\\)"):
        getattr(ds, method)(*args, **kw)
    assert calls(env) == []


# A float argument without a float conversion fails with the conversion's own error, before the
# exact-type tests of the other arguments.
FLOAT_ERRORS = [
    ("feature_select_corr", {"threshold": "x"}, TypeError, "must be real number, not str"),
    ("feature_select_corr", {"dataset": 5, "threshold": "x"}, TypeError, "must be real number, not str"),
    ("detect_outlier_pca", {"alpha": None}, TypeError, "must be real number, not NoneType"),
    ("detect_outlier_cluster_factor", {"method": None, "cluster_threshold": [0.1]}, TypeError, "must be real number, not list"),
    ("feature_select_independence", {"threshold": 10 ** 400}, OverflowError, "too large to convert to float"),
]


@pytest.mark.parametrize("method, kw, exc, message", FLOAT_ERRORS)
def test_float_conversion_errors_call_nothing(env, method, kw, exc, message):
    ds = td.TabularDataSet()
    with pytest.raises(exc, match=message) as info:
        getattr(ds, method)(**kw)
    assert "Argument" not in str(info.value)
    assert calls(env) == []


def test_unknown_keyword_and_component_errors_pass(env):
    ds = td.TabularDataSet()
    with pytest.raises(TypeError):
        ds.summary(split="main")
    env.result["summary"] = KeyError("boom")
    with pytest.raises(KeyError, match="boom"):
        ds.summary()


DOCS = [
    ("summary", "lorimet.data.exploration.summary", "DataSummary"),
    ("eda_1d", "lorimet.data.exploration.eda1d", "EDA1D"),
    ("explore_umap", "lorimet.data.exploration.explore_umap", "ExploreUMAP"),
    ("scale_numerical", "lorimet.data.preprocessing.scaling", "NumericalScaling"),
    ("encode_categorical", "lorimet.data.preprocessing.encoding", "CategoricalEncoding"),
    ("detect_outlier_pca", "lorimet.data.outlier_detection.pca", "ODPCA"),
    ("subsample_random", "lorimet.data.subsampling.random", "SubsampleRandom"),
    ("data_drift_test", "lorimet.data.data_tests.data_drift", "DataDriftTest"),
    ("explore_2d", "lorimet.data.exploration.explore2d", "Explore2D"),
    ("explore_3d", "lorimet.data.exploration.explore3d", "Explore3D"),
    ("explore_correlation", "lorimet.data.exploration.explore_correlation", "ExploreCorrelation"),
    ("explore_pca", "lorimet.data.exploration.explore_pca", "ExplorePCA"),
    ("impute_missing", "lorimet.data.preprocessing.gap_filling", "DataImputation"),
    ("bin_numerical", "lorimet.data.preprocessing.binning", "NumericalBinning"),
    ("feature_select_corr", "lorimet.data.feature_selection.correlation", "FeatureSelectCORR"),
    ("feature_select_boosted_shuffle", "lorimet.data.feature_selection.boosted_shuffle", "FeatureSelectBoostedShuffle"),
    ("feature_select_independence", "lorimet.data.feature_selection.independence", "FeatureSelectIndependence"),
    ("detect_outlier_random_partition", "lorimet.data.outlier_detection.random_partition", "ODRandomPartition"),
    ("detect_outlier_cluster_factor", "lorimet.data.outlier_detection.cluster_factor", "ODClusterFactor"),
]


@pytest.mark.parametrize("method, mod, cls", DOCS)
def test_methods_carry_step_documentation(method, mod, cls):
    doc = getattr(importlib.import_module(mod), cls).run.__doc__
    assert doc and getattr(td.TabularDataSet, method).__doc__ == doc


# Methods whose parameters differ from their step's run on purpose, each with its reason; every
# other method takes its run's parameters (names, order, defaults) as they are.
INTENDED = {
    "explore_2d": "the data set's method has no sample_method: its rows are always drawn at random",
    "explore_3d": "the data set's method has no sample_method: its rows are always drawn at random",
    "explore_umap": "the data set's method embeds in two components by default, the step's run in three",
}


def parameter_shape(f):
    def default(d):
        return "nan" if isinstance(d, float) and d != d else (type(d), d)

    return [(p.name, p.kind, default(p.default)) for p in list(inspect.signature(f).parameters.values())[1:]]


@pytest.mark.parametrize("method, mod, cls", DOCS)
def test_methods_take_their_steps_run_parameters(method, mod, cls):
    ran = parameter_shape(getattr(importlib.import_module(mod), cls).run)
    own = parameter_shape(getattr(td.TabularDataSet, method))
    if method in INTENDED:
        assert own != ran, f"{method} no longer differs from its step: drop it from INTENDED"
    else:
        assert own == ran


def test_intended_differences_name_real_methods():
    assert set(INTENDED) <= {d[0] for d in DOCS}


def test_own_documentation():
    T = td.TabularDataSet
    assert T.get_preprocessor.__doc__ == "Get preprocessor."
    assert T.reset_preprocess.__doc__ == "Remove all previous preprocess steps."
    assert T.save_preprocessing.__doc__.startswith("Save the preprocessing steps to file.")
    assert T.load_preprocessing.__doc__ is None


# ---- preprocessing front ------------------------------------------------------------------------

@pytest.fixture
def loaded(env):
    ds = td.TabularDataSet(name="t")
    ds.load_dataframe(pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "y": [0.5, 1, 2, 3, 4, 5]}))
    del env[:]
    return ds


class Client:
    def __init__(self, log):
        self.log = log

    def log_artifact(self, *args):
        self.log.append(("log_artifact",) + args)


def test_preprocess_without_extra_data(env, loaded):
    assert loaded.get_preprocessor() is loaded.get_preprocessor()
    assert loaded.preprocess() is None
    (call,) = calls(env)
    assert call[1:3] == ("Preprocessing", "preprocess")
    pd.testing.assert_frame_equal(call[3][0], loaded.raw_data)


def test_extra_data_transformed_in_order_or_not_at_all(env, loaded):
    raw = loaded.raw_data
    loaded.set_raw_extra_data(data=raw.iloc[:2], name="e1")
    loaded.set_raw_extra_data(data=raw.iloc[2:4], name="e2")
    marker = pd.DataFrame({"a": [9.0], "y": [9.0]})
    env.result["transform"] = marker
    loaded._preprocess_data()
    assert [c[2] for c in calls(env)] == ["transform", "transform"]
    assert [c[3][0]["a"].iloc[0] for c in calls(env)] == [1.0, 3.0]
    assert loaded.extra_data["e1"] is marker and loaded.extra_data["e2"] is marker

    loaded.reset_preprocess()
    seen = []

    def flaky(frame):
        seen.append(frame)
        if len(seen) == 2:
            raise RuntimeError("second fails")
        return marker

    prep = loaded.get_preprocessor()
    type(prep).transform = lambda self, f: flaky(f)
    with pytest.raises(RuntimeError):
        loaded._preprocess_data()
    pd.testing.assert_frame_equal(loaded.extra_data["e1"], loaded.raw_extra_data["e1"])


def test_reset_order(env, loaded, monkeypatch):
    monkeypatch.setattr(base_mod.DataSetBase, "_set_data", lambda self, data=None: env.append(("_set_data", data)))
    monkeypatch.setattr(base_mod.DataSetBase, "_set_extra_data",
                        lambda self, name=None, data=None: env.append(("_set_extra_data", name, data)))
    assert loaded.reset_preprocess() is None
    assert [e[0] if e[0] != "call" else e[2] for e in env] == ["reset", "_set_data", "_set_extra_data"]
    assert env[1] == ("_set_data", None) and env[2] == ("_set_extra_data", None, None)


# Paths made from undecodable file-system bytes carry surrogates and must pass through as they are.
@pytest.mark.parametrize("name, path, expected", [
    ("t", None, "./t.pkl"), ("t", "out/p", "out/p.pkl"), ("t", "q.pkl", "q.pkl"),
    ("t", "out/caf\udce9", "out/caf\udce9.pkl"), ("t", "caf\udce9.pkl", "caf\udce9.pkl"),
    ("caf\udce9", None, "./caf\udce9.pkl"),
])
def test_save_preprocessing_file_names(env, loaded, name, path, expected):
    loaded._DataSetBase__mlflow_client = Client(env)
    loaded._DataSetBase__name = name
    assert loaded.save_preprocessing(path, "run1") is None
    assert calls(env)[0][2:4] == ("save", (expected,))
    assert env[-1] == ("log_artifact", "run1", expected)


@pytest.mark.parametrize("name", ["../evil", "a/b", "..", "x\\y"])
def test_save_preprocessing_refuses_names_that_leave_the_folder(env, name):
    ds = td.TabularDataSet(name=name)
    ds._DataSetBase__mlflow_client = Client(env)
    with pytest.raises(ValueError, match="cannot be used as a file name"):
        ds.save_preprocessing(None, "run1")
    assert calls(env) == []


@pytest.mark.parametrize("path, run_id", [(None, None), (5, "r")])
def test_save_preprocessing_type_errors(env, loaded, path, run_id):
    loaded._DataSetBase__mlflow_client = Client(env)
    with pytest.raises(TypeError):
        loaded.save_preprocessing(path, run_id)
    assert calls(env) == []


def test_load_preprocessing_mirrors_save(env, loaded, tmp_path):
    (tmp_path / "p.pkl").write_text("{}")
    loaded.load_preprocessing(str(tmp_path / "p"))
    (tmp_path / "exact").write_text("{}")
    loaded.load_preprocessing(str(tmp_path / "exact"))
    buf = object()
    loaded.load_preprocessing(buf)
    (tmp_path / "caf\udce9.pkl").write_text("{}")
    loaded.load_preprocessing(str(tmp_path / "caf\udce9"))
    assert [c[3][0] for c in calls(env)] == [str(tmp_path / "p.pkl"), str(tmp_path / "exact"), buf,
                                               str(tmp_path / "caf\udce9.pkl")]

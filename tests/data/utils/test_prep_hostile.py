"""Odd inputs to the native preparation code end in errors, not crashes (run in a child interpreter)."""
import subprocess
import sys
import textwrap

SCRIPT = textwrap.dedent("""
    import numpy as np
    from lorimet.data.outlier_detection.cluster_factor import ODClusterFactor
    from lorimet.data.utils.preprocess import preprocess_data
    from lorimet.data.utils.correlation import calculate_corr
    from lorimet.data.preprocessing.binning import NumericalBinning
    from lorimet.data.feature_selection.independence import FeatureSelectIndependence as F

    class Model:
        def __init__(self, labels): self.labels = labels
        def predict(self, d): return self.labels

    def expect_error(fn):
        try:
            fn()
        except Exception:
            return
        raise SystemExit("no error")

    c = np.zeros((2, 3))
    for labels in ([0, 5], [0], [-1, 0], [[0, 1, 2]]):
        s = ODClusterFactor._wrapper_func(lambda d: d, Model(labels), np.array([1]), np.array([0]), c, np.array([1, 1]), True)
        expect_error(lambda: s(np.zeros((2, 3))))
    s = ODClusterFactor._wrapper_func(lambda d: d, Model([0, 1]), np.array([1]), np.array([0]), np.zeros((2, 4)), np.array([1, 1]), True)
    expect_error(lambda: s(np.zeros((2, 3))))
    s = ODClusterFactor._wrapper_func(lambda d: d, Model([0, 1]), np.array([1]), np.array([7]), c, np.array([1]), True)
    expect_error(lambda: s(np.zeros((2, 3))))
    Z, t = preprocess_data(np.zeros((3, 2)))
    expect_error(lambda: t(np.zeros(3)))
    expect_error(lambda: t(np.zeros((3, 5))))
    expect_error(lambda: preprocess_data(np.zeros((3, 2)), feature_types=["numerical"]))
    expect_error(lambda: calculate_corr(data=np.zeros(3), features=["a"], feature_names=["a"], feature_types=["numerical"]))
    expect_error(lambda: calculate_corr(data=np.zeros((3, 1)), features=["b"], feature_names=["a"], feature_types=["numerical"]))
    b = NumericalBinning(dataset=None)
    b.config = {"a": {"fidx": 0, "bins": [1.0], "feature_names_out": ["a"]}}
    b.all_feature_names_in_ = b.all_feature_names_out_ = ["a"]
    expect_error(lambda: b.transform(np.zeros((2, 1))))
    b.config["a"]["bins"] = [0.0, 1.0]
    expect_error(lambda: b.inverse_transform(np.array([[1e300]])))
    expect_error(lambda: F.independence(x=np.zeros(4) + np.arange(4), y=np.arange(4.0), z=np.arange(6.0).reshape(3, 2)))
    expect_error(lambda: F.random_fourier_features(np.zeros(3)))
    print("ok")
""")


def test_hostile_inputs_fail_cleanly():
    r = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and r.stdout.strip().endswith("ok"), r.stderr[-2000:]

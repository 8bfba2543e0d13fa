"""The shared digitize kernel against numpy.digitize: every edge layout, side, dtype and missing-value rule."""
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import digitize_probe as probe  # noqa: E402

INF = np.inf
EDGES = {
    "even": np.linspace(-2.0, 2.0, 9),
    "uneven": np.array([-3.0, -1.0, 0.0, 0.5, 4.0]),
    "repeated": np.array([0.0, 1.0, 1.0, 1.0, 2.0]),
    "one": np.array([0.5]),
    "none": np.array([]),
    "all equal": np.array([1.0, 1.0, 1.0]),
    "many even": np.linspace(-50.0, 50.0, 101),
    "many uneven": np.sort(np.random.default_rng(3).normal(size=80)),
    "infinite ends": np.array([-INF, 0.0, 1.0, INF]),
    "decreasing": np.array([4.0, 0.5, 0.0, -1.0, -3.0]),
    "decreasing even": np.linspace(2.0, -2.0, 9),
}


def values_for(edges):
    picks = [np.nan, INF, -INF, 0.0, -0.0, 1e300, -1e300]
    if edges.size:
        picks += list(edges) + [edges.min() - 1, edges.max() + 1]
        picks += list(np.nextafter(edges, INF)) + list(np.nextafter(edges, -INF))
        picks += list((edges[1:] + edges[:-1]) / 2)
    return np.array(picks, dtype=float)


@pytest.mark.parametrize("right", [False, True])
@pytest.mark.parametrize("name", EDGES)
def test_float64_as_numpy(name, right):
    edges = EDGES[name]
    x = values_for(edges)
    with np.errstate(invalid="ignore"):
        got, missing = probe.digitize(x, edges.tolist(), right, "numpy")
    assert missing
    np.testing.assert_array_equal(got, np.digitize(x, edges, right=right))


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
                                   np.float32, np.bool_])
@pytest.mark.parametrize("right", [False, True])
def test_other_dtypes_as_numpy(dtype, right):
    edges = np.array([0.0, 1.0, 2.5, 3.0, 100.0])
    x = np.array([0, 1, 2, 3, 4, 99, 100, 101, 120], dtype=np.float64)
    if dtype is np.float32:
        x = np.concatenate([x, [2.5, np.float32(0.1), np.nextafter(np.float32(3), np.float32(0))]]).astype(np.float32)
    else:
        x = x.astype(dtype)
    got, missing = probe.digitize(x, edges.tolist(), right, "numpy")
    assert not missing
    np.testing.assert_array_equal(got, np.digitize(x, edges, right=right))
    # a strided view reads the same values
    wide = np.repeat(x, 2)[::2]
    np.testing.assert_array_equal(probe.digitize(wide, edges.tolist(), right)[0], np.digitize(x, edges, right=right))


@pytest.mark.parametrize(
    "rule, code, expected",
    [
        ("numpy", -1, [0, 2, 3, 1]),
        ("code", 7, [0, 2, 7, 1]),
        ("missing", -1, [0, 2, np.nan, 1]),
        ("refuse", -1, [0, 2, -1, -1]),  # stops at the missing value (the output is left as it was)
    ],
)
def test_missing_value_rules(rule, code, expected):
    got, missing = probe.digitize(np.array([-5.0, 1.5, np.nan, 0.5]), [0.0, 1.0, 2.0], False, rule, code)
    assert missing
    np.testing.assert_array_equal(got, expected)


def test_threaded_column_as_numpy():
    x = np.random.default_rng(0).normal(size=300_000)
    x[::1000] = np.nan
    edges = np.linspace(-3, 3, 41)
    got, missing = probe.digitize(x, edges.tolist(), False, "code", 99, 8)
    want = np.where(np.isnan(x), 99, np.digitize(x, edges))
    assert missing
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("edges", [[0.0, 2.0, 1.0], [1.0, 0.0, 1.0], [0.0, 1.0, 0.0, 1.0]])
def test_unordered_edges_are_reported(edges):
    assert probe.edge_order(edges) == 0
    with pytest.raises(ValueError, match="monotonically"):
        np.digitize([0.5], edges)
    with pytest.raises(ValueError, match="monotonically"):
        probe.digitize(np.array([0.5]), edges)

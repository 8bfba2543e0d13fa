"""Histograms, kernel densities, the smoother and the clustering order, against numpy and SciPy."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from scipy.stats import gaussian_kde

from lorimet.skorvi.calculation.plugin import hierarchical_heatmap, smooth_fit
from lorimet.skorvi.calculation.utils import cal_hist, cal_hist_groups, calculate_density_curve, kde_evaluate


@pytest.mark.parametrize("values, bins, rng", [
    (np.random.default_rng(0).normal(size=1001), 10, None), (np.arange(10.0), 3, (0, 9)), (np.array([5.0, 5.0]), 4, None),
    (np.array([0.1, 0.2, 0.7, 1.0, 2.0, -1.0]), 5, (0, 1)), (np.random.default_rng(1).integers(0, 7, 500), 7, None)])
def test_cal_hist_counts_as_numpy(values, bins, rng):
    h, e = cal_hist(values, bins=bins, range=rng)
    h2, e2 = np.histogram(values, bins=bins, range=rng)
    assert np.array_equal(h, h2) and np.array_equal(e, e2)


@pytest.mark.parametrize("values, bins, rng", [
    (np.array([np.nan, np.inf, -np.inf, 0.0, 0.2, 0.4, 0.6, 0.8, 1.0, -0.1, 1.1, np.nextafter(0.2, 0)]), 5, (0, 1)),
    (np.linspace(-1, 2, 301), 7, (-1, 2)),
    (np.array([0, 1, 2, 3, 4, 5, 6, 9, 12], dtype=np.int16), 4, (1, 9)),
    (np.array([0.1, 0.3, 0.5, 0.7, np.nan, 0.9, 1.0], dtype=np.float32), 3, (0.1, 0.9)),
    (np.random.default_rng(2).normal(size=5000), 64, (-2, 2)),
])
def test_cal_hist_edges_and_missing_values_as_numpy(values, bins, rng):
    # Values on edges join the bin above (the last edge closes the last bin); outside, NaN and infinities are left
    # out. Values are read as float64 (numpy would keep float32 edges for float32 values).
    h, e = cal_hist(values, bins=bins, range=rng)
    h2, e2 = np.histogram(values.astype(np.float64), bins=bins, range=rng)
    np.testing.assert_array_equal(h, h2)
    np.testing.assert_array_equal(e, e2)
    codes = np.zeros(len(values), dtype=np.int64)
    codes[1::2] = 1
    hg, _ = cal_hist_groups(values, codes, 2, bins=bins, range=rng)
    np.testing.assert_array_equal(hg, [np.histogram(values[codes == g], bins=bins, range=rng)[0] for g in (0, 1)])


def test_cal_hist_statistics():
    x = np.random.default_rng(2).normal(size=400)
    h, e = cal_hist(x, stat="density", bins=8)
    assert np.allclose(h, np.histogram(x, bins=8, density=True)[0])
    assert cal_hist(x, stat="percent")[0].sum() == pytest.approx(100)
    with pytest.raises(ValueError, match="stat"):
        cal_hist(x, stat="mean")


def test_cal_hist_groups_equal_per_group_histograms():
    rng = np.random.default_rng(3)
    x, codes = rng.normal(size=5000), rng.integers(0, 4, 5000)
    table, edges = cal_hist_groups(x, codes, 4, bins=9, range=[x.min(), x.max()])
    for g in range(4):
        assert np.array_equal(table[g], np.histogram(x[codes == g], bins=9, range=(x.min(), x.max()))[0])
    with pytest.raises(ValueError, match="group code"):
        cal_hist_groups(x, codes, 3)


@pytest.mark.parametrize("threads", ["1", "8"])
def test_histograms_of_many_values_count_every_block(threads, monkeypatch):
    # 1.2M values: several blocks of rows, each counted apart; edge values and values outside the range included
    monkeypatch.setenv("LORIMET_NUM_THREADS", threads)
    rng = np.random.default_rng(4)
    edges = np.linspace(-2.0, 2.5, 8)
    x = np.concatenate([rng.normal(size=1_200_000), np.repeat(edges, 1000), [np.nan, -7.0, 9.0]])
    codes = rng.integers(0, 5, len(x))
    h, e = cal_hist(x, bins=7, range=[-2.0, 2.5])
    assert np.array_equal(e, edges) and np.array_equal(h, np.histogram(x, bins=7, range=(-2.0, 2.5))[0])
    table, _ = cal_hist_groups(x, codes, 5, bins=7, range=[-2.0, 2.5])
    for g in range(5):
        assert np.array_equal(table[g], np.histogram(x[codes == g], bins=7, range=(-2.0, 2.5))[0])
    codes[-5] = 5  # a bad code in the last block only
    with pytest.raises(ValueError, match="group code"):
        cal_hist_groups(x, codes, 5, bins=7, range=[-2.0, 2.5])


@pytest.mark.parametrize("shape", [(1, 300), (2, 250), (3, 100)])
def test_kde_evaluate_equals_scipy(shape):
    rng = np.random.default_rng(4)
    data, points = rng.normal(size=shape), rng.normal(size=(shape[0], 700))
    expected = gaussian_kde(data)(points)
    for jobs in (1, 4):
        assert np.allclose(kde_evaluate(data, points, n_jobs=jobs), expected, rtol=1e-12, atol=0)


PEAK_THREADS = textwrap.dedent("""
    import os, sys, threading
    if int(sys.argv[3]):  # as under taskset: this process may run on the first few of its CPUs only
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:int(sys.argv[3])])
    import numpy as np
    from lorimet.skorvi.calculation.utils import cal_hist, calculate_density_curve, kde_evaluate
    def tasks():
        return len(os.listdir("/proc/self/task"))
    rng = np.random.default_rng(6)
    data, points = rng.normal(size=(2, 3000)), rng.normal(size=(2, 20000))
    many = rng.normal(size=12_000_000)
    calls = {"kde": lambda: kde_evaluate(data, points, n_jobs=int(sys.argv[1])),
             "curve": lambda: calculate_density_curve(rng.normal(size=400000), grid_size=400),
             "hist": lambda: cal_hist(many, bins=50)}
    kde_evaluate(data[:, :5], points[:, :5])  # SciPy's libraries (and their pools) loaded before the count
    before, peak, done = tasks(), [0], threading.Event()
    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], tasks())
    w = threading.Thread(target=watch)
    w.start()
    calls[sys.argv[2]]()
    done.set()
    w.join()
    print(peak[0] - before - 1)  # threads beyond this interpreter's and the watcher
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="counts threads in /proc")
@pytest.mark.parametrize("call, jobs, limit, cpus, most, least", [
    ("kde", 4, None, 0, 4, 2), ("kde", 4, "1", 0, 0, 0), ("kde", 0, "1", 0, 0, 0), ("kde", 8, "2", 0, 2, 1), ("curve", 0, "1", 0, 0, 0),
    # the CPUs the process may use (its affinity mask) bound the workers, whatever n_jobs asks for
    ("kde", 0, None, 1, 0, 0), ("kde", 8, None, 1, 0, 0), ("curve", 0, None, 1, 0, 0), ("hist", 0, None, 1, 0, 0),
    ("kde", 8, None, 2, 2, 1), ("hist", 0, None, 2, 2, 1), ("hist", 0, "1", 2, 0, 0)])
def test_kernel_sums_keep_to_the_thread_setting(call, jobs, limit, cpus, most, least):
    """LORIMET_NUM_THREADS caps the threads of the kernel sums, as the benchmarks' one-thread runs need, and so
    does the affinity mask (taskset -c 0 leaves one CPU: no worker starts)."""
    import os

    if cpus > len(os.sched_getaffinity(0)):
        pytest.skip(f"needs {cpus} CPUs")
    env = {k: v for k, v in os.environ.items() if k != "LORIMET_NUM_THREADS"}
    if limit:
        env["LORIMET_NUM_THREADS"] = limit
    out = subprocess.run([sys.executable, "-c", PEAK_THREADS, str(jobs), call, str(cpus)], env=env, capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert least <= int(out.stdout) <= most


def test_density_curve():
    x = np.random.default_rng(5).normal(size=200)
    rows, (lo, hi) = calculate_density_curve(x, "value", weight=0.25)
    sd = np.sqrt(gaussian_kde(x).covariance[0, 0])
    assert lo == pytest.approx(x.min() - 3 * sd) and hi == pytest.approx(x.max() + 3 * sd)
    grid = np.array([r[0] for r in rows])
    assert np.allclose([r[1] for r in rows], 0.25 * gaussian_kde(x)(grid), rtol=1e-12)
    cats, rng = calculate_density_curve(np.array(["b", "a", "b", "b"]), "category")
    assert cats == [["b", 0.75], ["a", 0.25]] and rng == (None, None)


_R = np.random.default_rng(9)
CURVE_VALUES = {
    "two values": np.array([1.0, 2.0]),
    "normal": _R.normal(size=2000),
    "far from zero": _R.normal(1e5, 3.7, 4000),
    "narrow spread far from zero": _R.normal(7.0, 1e-3, 300),
    "more values than numpy sums in one buffer": _R.exponential(size=15000) * 1e-8,
    "few distinct integers": _R.integers(0, 3, 50),
    "float32": _R.normal(size=500).astype(np.float32),
}


@pytest.mark.parametrize("values", CURVE_VALUES.values(), ids=CURVE_VALUES.keys())
def test_density_curve_is_scipys_without_its_linear_algebra(values, monkeypatch):
    # The one-dimensional kernel is taken natively (no BLAS call whose threads queue behind other work):
    # the limits are SciPy's to the bit, the densities within 1e-12.
    import scipy.linalg

    def refused(*args, **kwargs):
        raise AssertionError("a triangular solve was called")

    kde = gaussian_kde(values)
    monkeypatch.setattr(scipy.linalg, "solve_triangular", refused)
    rows, (lo, hi) = calculate_density_curve(values, "value", weight=0.5, grid_size=300)
    monkeypatch.undo()
    sd = np.sqrt(kde.covariance.squeeze())
    x = values.astype(np.float64)
    assert (lo, hi) == (x.min() - 3 * sd, x.max() + 3 * sd)
    grid = np.array([r[0] for r in rows])
    assert np.array_equal(grid, np.linspace(lo, hi, 300))
    assert np.allclose([r[1] for r in rows], 0.5 * kde(grid), rtol=1e-12, atol=0)


@pytest.mark.parametrize("values", [[1.0], [], [2.0, 2.0, 2.0], [1.0, np.nan, 2.0], [1.0, np.inf], [-np.inf, 0.0, 1.0]])
def test_density_curve_of_values_scipy_refuses(values):
    with pytest.raises(Exception) as ours:
        calculate_density_curve(np.array(values), "value")
    with pytest.raises(Exception) as scipys:
        gaussian_kde(np.array(values))
    assert (type(ours.value), str(ours.value)) == (type(scipys.value), str(scipys.value))


def test_smooth_fit_and_clustering_order():
    x = np.linspace(0, 2, 30)
    rows = smooth_fit(x, 1 + 2 * x - x ** 2, 2)
    assert np.allclose([r[1] for r in rows], [1 + 2 * r[0] - r[0] ** 2 for r in rows])
    assert np.allclose(smooth_fit([1, 1, 1], [1, 2, 3], 3), [[1.0, 2.0]])
    assert smooth_fit([], [], 1) == []
    m = np.array([[0, 0], [10, 10], [0.1, 0], [10, 10.2], [np.nan, 0]])
    order = list(hierarchical_heatmap(m))
    assert sorted(order) == list(range(5)) and abs(order.index(1) - order.index(3)) == 1
    assert list(hierarchical_heatmap(np.ones((2, 2)))) == [0, 1]


def test_hostile_inputs_do_not_crash_the_interpreter():
    code = textwrap.dedent("""
        import numpy as np
        from lorimet.skorvi.calculation.utils import cal_hist, cal_hist_groups, kde_evaluate
        from lorimet.skorvi.calculation.sampler import RosenblattSubsampler
        import lorimet.skorvi as sk
        cases = [
            lambda: cal_hist(np.array([np.nan, 1.0])),
            lambda: cal_hist([1, 2], bins=0),
            lambda: cal_hist([1, 2], range=(2, 1)),
            lambda: cal_hist_groups([1.0, 2.0], [0, 5], 2),
            lambda: cal_hist_groups([1.0, 2.0], [0], 2),
            lambda: kde_evaluate(np.zeros((2, 5)), np.zeros((2, 3))),
            lambda: RosenblattSubsampler(0.1, 100, 10, 5).sample(np.zeros((50, 2)), 7, 0),
            lambda: RosenblattSubsampler(0.1, 100, 10, -1).sample(np.zeros((50, 2))),
            lambda: RosenblattSubsampler(5.0, 100, 40, 5).sample(np.arange(100.0).reshape(50, 2)),
            lambda: sk.heatmap(np.arange(4.0)),
            lambda: sk.box_chart([1, 2], [np.nan, 1.0]).render(),
            lambda: sk.scatter_chart([1, 2], [1], label=["a", "b"]),
            lambda: sk.parallel(np.zeros((2, 3)), [{}]),
            lambda: sk.density_chart([1.0, 1.0]),
        ]
        for c in cases:
            try:
                c()
            except Exception:
                pass
        print("alive")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and "alive" in done.stdout, done.stderr[-2000:]


def test_mismatched_point_columns_fail_cleanly():
    code = textwrap.dedent("""
        import lorimet.skorvi as sk
        for call in (lambda: sk.scatter_chart([1, 2, 3], [1, 2, 3], symbol_size=[4, 5]),
                     lambda: sk.scatter_chart(5, 6),
                     lambda: sk.point_cloud([1, 2], [1, 2], [1, 2], label=object(), show_label=True),
                     lambda: sk.box_chart([1, 2, 3], [1, 2, 3], label=[1, 2])):
            try:
                call()
            except Exception as e:
                print(type(e).__name__)
        print("alive")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip().endswith("alive"), done.stderr[-2000:]


# A LORIMET_NUM_THREADS that holds no thread count is ignored by the kernels; the chart routines that size
# threads say so once per process for each value, naming it, and draw as without it.
THREAD_SETTING = """
import json, os, warnings
import numpy as np
from lorimet.skorvi.calculation.utils import cal_hist, cal_hist_groups, calculate_density_curve, kde_evaluate

def calls():
    v = np.random.default_rng(0).normal(size=3000)
    return [cal_hist(v, bins=7)[0].tolist(), cal_hist_groups(v, np.arange(3000) % 2, 2)[0].tolist(),
            calculate_density_curve(v)[0][:5], kde_evaluate(v[:500], np.linspace(-2, 2, 500)).tolist()[:5]]

with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    first = calls()
    calls()
    os.environ["LORIMET_NUM_THREADS"] = "-1"
    calls()
    os.environ["LORIMET_NUM_THREADS"] = "2"
    calls()
    os.environ["LORIMET_NUM_THREADS"] = "abc"
    calls()
print(json.dumps([[w.category.__name__, str(w.message)] for w in seen]))
print(json.dumps(first))
"""


def test_a_thread_count_setting_that_is_no_count_warns_once_naming_it():
    env = dict(os.environ, LORIMET_NUM_THREADS="abc")
    out = subprocess.run([sys.executable, "-c", THREAD_SETTING], env=env, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    warned, first = (json.loads(line) for line in out.stdout.strip().splitlines()[-2:])
    assert [c for c, _ in warned] == ["RuntimeWarning", "RuntimeWarning"]
    assert [m.split(" is not")[0] for _, m in warned] == ["LORIMET_NUM_THREADS='abc'", "LORIMET_NUM_THREADS='-1'"]
    assert all("is ignored" in m and "unset it" in m for _, m in warned)
    env["LORIMET_NUM_THREADS"] = "1"
    plain = subprocess.run([sys.executable, "-c", THREAD_SETTING.replace('"abc"', '"1"').replace('"-1"', '"1"')], env=env,
                           capture_output=True, text=True, timeout=300)
    assert plain.returncode == 0, plain.stderr
    none, same = (json.loads(line) for line in plain.stdout.strip().splitlines()[-2:])
    assert none == [] and same == first

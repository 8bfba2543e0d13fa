"""The CPUs thread pools are sized from: the affinity mask (as taskset sets it) and the control-group CPU quota."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(Path(__file__).resolve().parent))
import cpus_probe as probe  # noqa: E402

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="affinity masks and control groups are Linux's")

UNDER_MASK = textwrap.dedent("""
    import os, sys
    sys.path.insert(0, sys.argv[1])
    import cpus_probe as probe
    n = int(sys.argv[2])
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:n])
    print(len(os.sched_getaffinity(0)), probe.usable_cpus(), probe.thread_budget(8), probe.thread_budget(64))
""")


@pytest.mark.parametrize("cpus", [1, 2, 3, 8])
def test_the_budget_keeps_to_the_affinity_mask(cpus):
    if cpus > len(os.sched_getaffinity(0)):
        pytest.skip(f"needs {cpus} CPUs")
    env = {k: v for k, v in os.environ.items() if k != "LORIMET_NUM_THREADS"}
    out = subprocess.run([sys.executable, "-c", UNDER_MASK, str(Path(__file__).resolve().parent), str(cpus)], env=env,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    mask, usable, budget8, budget64 = map(int, out.stdout.split())
    assert mask == cpus and 1 <= usable <= cpus
    assert budget8 == min(8, usable) and budget64 == usable
    if cpus == 1:
        assert (usable, budget8) == (1, 1)


def test_the_budget_never_exceeds_this_process_mask(monkeypatch):
    monkeypatch.delenv("LORIMET_NUM_THREADS", raising=False)
    mask = len(os.sched_getaffinity(0))
    assert 1 <= probe.usable_cpus() <= mask
    assert all(1 <= probe.thread_budget(cap) <= min(max(cap, 1), mask) for cap in (0, 1, 2, 8, 64, 1024))
    monkeypatch.setenv("LORIMET_NUM_THREADS", "1")
    assert probe.thread_budget(8) == 1


def write(root, files):
    for rel, text in files.items():
        path = root / rel.lstrip("/")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


# (files under the mount point, mount root, the group path of /proc/self/cgroup, cgroup v2, CPUs allowed or 0)
QUOTAS = {
    "v2 no quota": ({"/a/cpu.max": "max 100000\n"}, "/", "/a", True, 0),
    "v2 whole CPUs": ({"/a/cpu.max": "200000 100000\n"}, "/", "/a", True, 2),
    "v2 part of a CPU is one": ({"/a/cpu.max": "50000 100000\n"}, "/", "/a", True, 1),
    "v2 a CPU and a half rounds up": ({"/a/cpu.max": "150000 100000\n"}, "/", "/a", True, 2),
    "v2 a parent's tighter quota holds": ({"/a/cpu.max": "100000 100000\n", "/a/b/cpu.max": "400000 100000\n"}, "/", "/a/b", True, 1),
    "v2 the group's own tighter quota": ({"/a/cpu.max": "800000 100000\n", "/a/b/cpu.max": "300000 100000\n"}, "/", "/a/b/", True, 3),
    "v2 root of the mount": ({"/cpu.max": "200000 100000\n"}, "/", "/", True, 2),
    "v2 container: mount of the group itself": ({"/cpu.max": "300000 100000\n"}, "/kubepods/pod1", "/kubepods/pod1", True, 3),
    "v2 container: path below the mount root": ({"/c/cpu.max": "100000 50000\n"}, "/kubepods", "/kubepods/c", True, 2),
    "v2 container: path outside the mount root": ({"/cpu.max": "100000 100000\n"}, "/kubepods", "/elsewhere", True, 1),
    "v2 unreadable text": ({"/a/cpu.max": "lots\n"}, "/", "/a", True, 0),
    "v1 no quota": ({"/a/cpu.cfs_quota_us": "-1\n", "/a/cpu.cfs_period_us": "100000\n"}, "/", "/a", False, 0),
    "v1 quota": ({"/a/cpu.cfs_quota_us": "250000\n", "/a/cpu.cfs_period_us": "100000\n"}, "/", "/a", False, 3),
    "v1 quota without period": ({"/a/cpu.cfs_quota_us": "250000\n"}, "/", "/a", False, 0),
    "v1 parent's quota": ({"/cpu.cfs_quota_us": "100000\n", "/cpu.cfs_period_us": "100000\n",
                           "/a/cpu.cfs_quota_us": "-1\n", "/a/cpu.cfs_period_us": "100000\n"}, "/", "/a", False, 1),
    "v1 files of v2 are not read": ({"/a/cpu.max": "100000 100000\n"}, "/", "/a", False, 0),
}


@pytest.mark.parametrize("files, root, path, v2, expected", QUOTAS.values(), ids=QUOTAS.keys())
def test_group_quotas(tmp_path, files, root, path, v2, expected):
    write(tmp_path, files)
    assert probe.hierarchy_quota(root, str(tmp_path), path, v2) == expected


# Calls on small inputs, which must not start a worker thread (a thread's start costs more than it saves
# there, milliseconds on a busy machine): (set-up, the call, repeated while a watcher counts the threads).
SMALL_INPUTS = {
    "distance report": ("""
        import lorimet.factsheet.utils.distance_measures as dm
        r = np.random.default_rng(5)
        X, Y = r.normal(size=(1000, 16)), r.normal(0.1, 1, size=(900, 16))
    """, "dm.get_data_distance(X, Y)"),
    "PCA exploration": ("""
        from tests.data.exploration.conftest import make_dataset
        from lorimet.data.exploration.explore_pca import ExplorePCA
        ds = make_dataset(2000)
    """, "ExplorePCA(ds).run()"),
    "pairs of two text columns": ("""
        from lorimet.data.exploration.explore2d import _category_pairs
        x = np.array(["a", "b", "c"] * 400, dtype=object)
        y = np.array(["p", "q"] * 600, dtype=object)
    """, "_category_pairs(x, y)"),
    "robustness draws": ("""
        from sklearn.linear_model import LinearRegression
        from tests.factsheet.diagnose.fakes import FakeData, fitted, regression
        from lorimet.factsheet.diagnose.robustness import RobustnessTest
        X, y = regression()
        ds, m = FakeData(X, y), fitted(LinearRegression(), X, y, "lr")
    """, "RobustnessTest(ds, m).run(n_repeats=3)"),
    "density curve": ("""
        from lorimet.skorvi.calculation.utils import calculate_density_curve
        values = np.random.default_rng(3).normal(size=2000)
    """, "calculate_density_curve(values)"),
}

WATCHED = """
import os, threading
import numpy as np
{setup}
{call}  # libraries and their pools loaded before the count
tasks = lambda: len(os.listdir("/proc/self/task"))
before, peak, done = tasks(), [0], threading.Event()
def watch():
    while not done.is_set():
        peak[0] = max(peak[0], tasks())
w = threading.Thread(target=watch)
w.start()
for _ in range(20):
    {call}
done.set()
w.join()
print(peak[0] - before - 1)  # threads beyond this interpreter's and the watcher
"""


@pytest.mark.parametrize("setup, call", SMALL_INPUTS.values(), ids=SMALL_INPUTS.keys())
def test_small_inputs_stay_on_the_calling_thread(setup, call):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one CPU: no worker starts anyway")
    env = {k: v for k, v in os.environ.items() if k != "LORIMET_NUM_THREADS"}
    code = WATCHED.format(setup=textwrap.dedent(setup), call=call)
    out = subprocess.run([sys.executable, "-c", code], env=env, cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert int(out.stdout.split()[-1]) == 0


# A group's CPU quota below the affinity mask caps the CPUs and the thread budget; above it, the mask
# holds. Stand-ins for /proc/self/mountinfo and /proc/self/cgroup name a hierarchy under a temporary
# folder, read in a child whose mask is narrowed to `cpus`.
UNDER_GROUPS = textwrap.dedent("""
    import os, sys
    sys.path.insert(0, sys.argv[1])
    import cpus_probe as probe
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:int(sys.argv[2])])
    mountinfo, cgroup = sys.argv[3], sys.argv[4]
    print(len(os.sched_getaffinity(0)), probe.usable_cpus_under(mountinfo, cgroup), probe.thread_budget_under(8, mountinfo, cgroup),
          probe.thread_budget_under(1, mountinfo, cgroup))
""")


@pytest.mark.parametrize("v2", [True, False], ids=["v2", "v1"])
@pytest.mark.parametrize("quota", [None, 1, 2, 3, 6])
def test_a_group_quota_below_the_mask_caps_the_budget(tmp_path, v2, quota):
    cpus = 3
    if len(os.sched_getaffinity(0)) < cpus:
        pytest.skip(f"needs {cpus} CPUs")
    point = tmp_path / "groups"
    if v2:
        write(point, {"/g/cpu.max": "max 100000\n" if quota is None else f"{quota * 100000} 100000\n"})
        mount, group = f"36 25 0:30 / {point} rw,nosuid - cgroup2 cgroup2 rw\n", "0::/g\n"
    else:
        write(point, {"/g/cpu.cfs_quota_us": "-1\n" if quota is None else f"{quota * 50000}\n", "/g/cpu.cfs_period_us": "50000\n"})
        mount, group = f"40 25 0:35 / {point} rw - cgroup cgroup rw,cpu,cpuacct\n", "4:cpu,cpuacct:/g\n"
    write(tmp_path, {"/mountinfo": mount, "/cgroup": group})
    env = {k: v for k, v in os.environ.items() if k != "LORIMET_NUM_THREADS"}
    out = subprocess.run([sys.executable, "-c", UNDER_GROUPS, str(Path(__file__).resolve().parent), str(cpus), str(tmp_path / "mountinfo"),
                          str(tmp_path / "cgroup")], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    mask, usable, budget8, budget1 = map(int, out.stdout.split())
    expected = cpus if quota is None else min(cpus, quota)
    assert (mask, usable, budget8, budget1) == (cpus, expected, expected, 1)


# LORIMET_NUM_THREADS caps the budget when it is a whole number of at least 1; any other text is ignored
# (the calls that size threads warn about it, tests/test_thread_setting.py).
@pytest.mark.parametrize("value, cap", [
    ("1", 1), ("2", 2), (" 2 ", 2), ("+2", 2), ("0002", 2), ("99999999999999999999", None), ("", None),
    ("abc", None), ("-1", None), ("0", None), ("2abc", None), ("2.5", None), ("0x2", None),
])
def test_the_thread_count_setting(monkeypatch, value, cap):
    monkeypatch.delenv("LORIMET_NUM_THREADS", raising=False)
    free = probe.thread_budget(64)
    monkeypatch.setenv("LORIMET_NUM_THREADS", value)
    assert probe.thread_budget(64) == (free if cap is None else min(cap, free))

"""The test runner's worker count: CPUs from the affinity mask and control group quotas (v1 and v2),
capped by free memory and control group memory limits."""
import importlib
import os
from pathlib import Path

import pytest

GiB = 1024**3
TOOLS = Path(__file__).resolve().parents[1] / "tools"


@pytest.fixture
def tw(tmp_path, monkeypatch):
    monkeypatch.syspath_prepend(str(TOOLS))
    mod = importlib.import_module("test_workers")
    monkeypatch.setattr(mod, "CGROUP", tmp_path / "cg")
    monkeypatch.setattr(mod, "PROC_CGROUP", tmp_path / "proc_cgroup")
    monkeypatch.setattr(mod, "MEMINFO", tmp_path / "meminfo")
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: set(range(8)))
    return mod


def write(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


NO_LIMIT = str(9223372036854771712)


@pytest.mark.parametrize("proc, files, free_gib, cpus, workers", [
    # cgroup v2: the smallest quota up the tree, rounded up; a memory limit below the free memory
    ("0::/a/b\n", {"cg/a/b/cpu.max": "150000 100000", "cg/a/cpu.max": "max 100000",
                   "cg/a/b/memory.max": str(8 * GiB), "cg/a/b/memory.current": str(2 * GiB)}, 20, 2, 2),
    ("0::/a/b\n", {"cg/a/b/cpu.max": "max 100000", "cg/a/cpu.max": "400000 100000",
                   "cg/a/b/memory.max": "max", "cg/a/b/memory.current": str(2 * GiB)}, 20, 4, 4),
    # cgroup v1 with joined controllers; the unlimited value is no limit
    ("4:memory:/x\n1:cpu,cpuacct:/x\n", {"cg/cpu,cpuacct/x/cpu.cfs_quota_us": "300000", "cg/cpu,cpuacct/x/cpu.cfs_period_us": "100000",
                                           "cg/memory/x/memory.limit_in_bytes": NO_LIMIT, "cg/memory/x/memory.usage_in_bytes": "1"}, 20, 3, 3),
    ("4:memory:/x\n1:cpu,cpuacct:/x\n", {"cg/cpu,cpuacct/x/cpu.cfs_quota_us": "-1", "cg/cpu,cpuacct/x/cpu.cfs_period_us": "100000",
                                           "cg/memory/x/memory.limit_in_bytes": str(10 * GiB), "cg/memory/x/memory.usage_in_bytes": str(GiB)}, 20, 8, 3),
    # a container's namespaced view: the group's path is not visible, the mount's root is its own group
    ("4:memory:/docker/abc\n", {"cg/memory/memory.limit_in_bytes": str(7 * GiB), "cg/memory/memory.usage_in_bytes": "0"}, 20, 8, 2),
    # no control groups at all: affinity and free memory; never fewer than one worker
    ("", {}, 20, 8, 6),
    ("", {}, 1, 8, 1),
])
def test_worker_count(tw, tmp_path, proc, files, free_gib, cpus, workers):
    write(tmp_path, {"proc_cgroup": proc, "meminfo": f"MemTotal: 99999999 kB\nMemAvailable: {free_gib * 1024 * 1024} kB\n", **files})
    assert tw.cpus() == cpus
    assert tw.workers() == workers

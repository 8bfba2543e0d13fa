"""How many pytest-xdist workers to start: one per CPU this process may use (its affinity mask, capped by
a control group's CPU quota), and no more than the free memory carries (a worker that has run the model
and notebook tests holds up to about 3 GB)."""
import os
from pathlib import Path

WORKER_BYTES = 3 * 1024**3
CGROUP = Path("/sys/fs/cgroup")
PROC_CGROUP = Path("/proc/self/cgroup")
MEMINFO = Path("/proc/meminfo")


def _groups(controller):
    """Folders of this process's control group and those above it, for one controller (v1) or the unified
    hierarchy (controller None), as mounted at the usual place; folders not visible are left out."""
    try:
        lines = PROC_CGROUP.read_text().splitlines()
    except OSError:
        return []
    for line in lines:
        _, names, path = line.split(":", 2)
        if (controller is None and names == "") or (controller and controller in names.split(",")):
            base = CGROUP if controller is None else CGROUP / names
            rel = Path(path.lstrip("/"))
            found = [base / p for p in (rel, *rel.parents) if (base / p).is_dir()]
            return found or ([base] if base.is_dir() else [])
    return []


def _words(path):
    """The words of a small control-group or proc file; None where it cannot be read."""
    try:
        return path.read_text().split()
    except OSError:
        return None


def cpus():
    n = len(os.sched_getaffinity(0))
    for d in _groups(None):
        quota = _words(d / "cpu.max")
        if quota and quota[0] != "max":
            n = min(n, max(1, -(-int(quota[0]) // int(quota[1]))))
    for d in _groups("cpu"):
        quota, period = _words(d / "cpu.cfs_quota_us"), _words(d / "cpu.cfs_period_us")
        if quota and period and int(quota[0]) > 0:
            n = min(n, max(1, -(-int(quota[0]) // int(period[0]))))
    return n


def free_bytes():
    free = None
    for line in MEMINFO.read_text().splitlines():
        if line.startswith("MemAvailable:"):
            free = int(line.split()[1]) * 1024
    limits = [(d / "memory.max", d / "memory.current") for d in _groups(None)]
    limits += [(d / "memory.limit_in_bytes", d / "memory.usage_in_bytes") for d in _groups("memory")]
    for limit_file, used_file in limits:
        limit, used = _words(limit_file), _words(used_file)
        if limit and used and limit[0] != "max" and int(limit[0]) < 2**60:
            left = int(limit[0]) - int(used[0])
            free = left if free is None else min(free, left)
    return free


def workers():
    n = cpus()
    free = free_bytes()
    if free is not None:
        n = min(n, free // WORKER_BYTES)
    return max(1, n)


if __name__ == "__main__":
    print(workers())

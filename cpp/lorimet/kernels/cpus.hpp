// The CPUs this process may run on: the calling thread's affinity mask (what `taskset` sets, and what the
// threads it starts inherit), capped by the CPU quota of its control group or any group above it (cgroup
// v2 `cpu.max`, v1 `cpu.cfs_quota_us` / `cpu.cfs_period_us`). A container limited to two CPUs' time on an
// eight-core host gets two, not eight threads that queue for it.
#pragma once
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace lorimet::kernels {

namespace cpus_detail {

// CPUs in the calling thread's affinity mask (0 when it cannot be read).
inline unsigned affinity_count() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    // A kernel built for more CPUs than cpu_set_t holds refuses the small mask: ask with larger ones.
    for (int ncpu = 2 * CPU_SETSIZE; errno == EINVAL && ncpu <= (1 << 20); ncpu *= 2) {
        cpu_set_t* big = CPU_ALLOC(ncpu);
        if (!big) break;
        const size_t size = CPU_ALLOC_SIZE(ncpu);
        CPU_ZERO_S(size, big);
        const bool ok = sched_getaffinity(0, size, big) == 0;
        const int count = ok ? CPU_COUNT_S(size, big) : 0;
        CPU_FREE(big);
        if (ok) return static_cast<unsigned>(count);
    }
#endif
    return 0;
}

inline bool read_line(const std::string& path, std::string& out) {
    std::ifstream f(path);
    return static_cast<bool>(std::getline(f, out));
}

// Whole CPUs a quota of `quota` per `period` allows (0: no quota).
inline unsigned quota_cpus(double quota, double period) {
    if (!(quota > 0) || !(period > 0)) return 0;
    return static_cast<unsigned>(std::max(1.0, std::ceil(quota / period)));
}

// The quota set in one group folder (0: none).
inline unsigned folder_quota(const std::string& dir, bool v2) {
    std::string line;
    if (v2) {
        if (!read_line(dir + "/cpu.max", line)) return 0;
        std::istringstream in(line);
        std::string quota;
        double period = 0;
        if (!(in >> quota >> period) || quota == "max") return 0;
        try {
            return quota_cpus(std::stod(quota), period);
        } catch (...) {
            return 0;
        }
    }
    std::string period;
    if (!read_line(dir + "/cpu.cfs_quota_us", line) || !read_line(dir + "/cpu.cfs_period_us", period)) return 0;
    try {
        return quota_cpus(std::stod(line), std::stod(period));
    } catch (...) {
        return 0;
    }
}

inline bool has_item(const std::string& list, const std::string& item) {
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');)
        if (part == item) return true;
    return false;
}

// The smallest quota from the process's group up to the root of the hierarchy mounted at `point` (whose
// own root is `root`), for the group path `path` named in /proc/self/cgroup (0: none).
inline unsigned hierarchy_quota(const std::string& root, const std::string& point, const std::string& path, bool v2) {
    std::string rel = path;
    if (root != "/") {
        // A mount of part of the hierarchy (as in a container): the path continues below the mount's root.
        if (rel.compare(0, root.size(), root) == 0 && (rel.size() == root.size() || rel[root.size()] == '/'))
            rel = rel.substr(root.size());
        else
            rel.clear();
    }
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    unsigned best = 0;
    for (;;) {
        const unsigned q = folder_quota(point + rel, v2);
        if (q && (!best || q < best)) best = q;
        if (rel.empty()) break;
        rel = rel.substr(0, rel.rfind('/'));
    }
    return best;
}

// CPUs the control groups' quotas allow this process (0: no quota found), from its mount table and its
// groups (the files of /proc/self, or stand-ins for them).
inline unsigned cgroup_cpus(const std::string& mountinfo = "/proc/self/mountinfo", const std::string& cgroup = "/proc/self/cgroup") {
#if defined(__linux__)
    std::string v1_root, v1_point, v2_root, v2_point;
    {
        std::ifstream mounts(mountinfo);
        for (std::string line; std::getline(mounts, line);) {
            const auto sep = line.find(" - ");
            if (sep == std::string::npos) continue;
            std::istringstream pre(line.substr(0, sep)), post(line.substr(sep + 3));
            std::string id, parent, dev, root, point, fstype, source, options;
            if (!(pre >> id >> parent >> dev >> root >> point) || !(post >> fstype >> source >> options)) continue;
            if (fstype == "cgroup2" && v2_point.empty()) v2_root = root, v2_point = point;
            else if (fstype == "cgroup" && v1_point.empty() && has_item(options, "cpu")) v1_root = root, v1_point = point;
        }
    }
    std::ifstream groups(cgroup);
    unsigned best = 0;
    for (std::string line; std::getline(groups, line);) {
        const auto a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        unsigned q = 0;
        if (line.compare(0, a, "0") == 0 && controllers.empty() && !v2_point.empty())
            q = hierarchy_quota(v2_root, v2_point, path, true);
        else if (!v1_point.empty() && has_item(controllers, "cpu"))
            q = hierarchy_quota(v1_root, v1_point, path, false);
        if (q && (!best || q < best)) best = q;
    }
    return best;
#else
    (void)mountinfo;
    (void)cgroup;
    return 0;
#endif
}

// CPUs the process may use under a group quota of `quota` CPUs (0: none): the fewer of those and the
// affinity mask's, at least 1.
inline unsigned usable_under(unsigned quota) {
    unsigned n = affinity_count();
    if (n == 0) n = std::thread::hardware_concurrency();
    if (quota) n = n ? std::min(n, quota) : quota;
    return std::max(1u, n);
}

}  // namespace cpus_detail

// CPUs this process may use now, at least 1. The affinity mask is read at each call (a caller may
// narrow it at run time); the group quota once per process.
inline unsigned usable_cpus() {
    static const unsigned quota = cpus_detail::cgroup_cpus();
    return cpus_detail::usable_under(quota);
}

}  // namespace lorimet::kernels

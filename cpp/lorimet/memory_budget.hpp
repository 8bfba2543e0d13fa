// Work whose size comes from a count the caller gives (repeats, bins, cut-offs) is weighed before
// anything is allocated: a count whose arrays cannot fit in the memory this process can still get is
// refused with a message naming the argument, instead of growing until the allocator fails or the
// kernel ends the process.
//
//   lorimet::budget::require("n_repeats", py::repr(value), bytes, "the predictions of every repeat");
//
// `bytes` is what the work keeps at once at the least (a lower bound), so only counts that truly
// cannot be met are refused.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "binder.hpp"

namespace lorimet::budget {

namespace detail {

inline const double UNLIMITED = std::numeric_limits<double>::infinity();

// A "Key:   123 kB" line of /proc/meminfo, in bytes; negative when absent.
inline double meminfo(const char* key) {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return -1;
    char line[256];
    double out = -1;
    const size_t k = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, k) == 0 && line[k] == ':') {
            double kb = 0;
            if (std::sscanf(line + k + 1, "%lf", &kb) == 1) out = kb * 1024.0;
            break;
        }
    }
    std::fclose(f);
    return out;
}

// The first number of a file ("max" or a missing file: unlimited).
inline double number_in(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return UNLIMITED;
    double v = UNLIMITED;
    char buf[64] = {0};
    if (std::fgets(buf, sizeof buf, f)) {
        char* end = nullptr;
        double d = std::strtod(buf, &end);
        if (end != buf && d >= 0) v = d;
    }
    std::fclose(f);
    return v;
}

// Field `index` of /proc/self/statm (pages), in bytes; 0 when unreadable.
inline double statm(int index) {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    double v[7] = {0};
    int got = std::fscanf(f, "%lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    std::fclose(f);
    if (got <= index) return 0;
    return v[index] * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// What a soft resource limit still allows, given what the process already holds of it.
inline double rlimit_left(int resource, double used) {
    struct rlimit rl;
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UNLIMITED;
    return std::max(0.0, static_cast<double>(rl.rlim_cur) - used);
}

}  // namespace detail

// Bytes this process can still obtain: the least of what the system has available (free memory
// and swap), the cgroup's remaining allowance and what the address-space and data limits leave.
inline double available_bytes() {
    using namespace detail;
    double sys = meminfo("MemAvailable");
    if (sys < 0) sys = static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    double swap = meminfo("SwapFree");
    if (swap > 0) sys += swap;
    double out = sys > 0 ? sys : UNLIMITED;
    double cg_max = number_in("/sys/fs/cgroup/memory.max");
    if (cg_max != UNLIMITED) out = std::min(out, std::max(0.0, cg_max - number_in("/sys/fs/cgroup/memory.current")));
    double cg1 = number_in("/sys/fs/cgroup/memory/memory.limit_in_bytes");
    if (cg1 != UNLIMITED && cg1 < 1e18) out = std::min(out, std::max(0.0, cg1 - number_in("/sys/fs/cgroup/memory/memory.usage_in_bytes")));
    out = std::min(out, rlimit_left(RLIMIT_AS, statm(0)));
#ifdef RLIMIT_DATA
    out = std::min(out, rlimit_left(RLIMIT_DATA, statm(5)));
#endif
    return out;
}

// "1.5 GB" and the like.
inline std::string size_text(double bytes) {
    static const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    while (bytes >= 1000.0 && u < 6) bytes /= 1000.0, ++u;
    char buf[64];
    if (u == 0) std::snprintf(buf, sizeof buf, "%.0f %s", bytes, units[u]);
    else if (bytes >= 1000.0) std::snprintf(buf, sizeof buf, "%.3g %s", bytes, units[u]);
    else std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
    return buf;
}

// ValueError when `bytes` (what the work needs for `what`) exceeds what the process can get:
// "<subject> needs at least ... of memory for <what>; this process can get about .... <advice>"
inline void require_for(const std::string& subject, double bytes, const std::string& what, const std::string& advice) {
    if (!(bytes > 0)) return;
    const double left = available_bytes();
    if (bytes <= left) return;
    lorimet::py::raise(PyExc_ValueError, subject + " needs at least " + size_text(bytes) + " of memory for " + what +
                                             "; this process can get about " + size_text(left) + ". " + advice);
}

// The same, naming the argument and its value as the caller wrote it (`shown`).
inline void require(const std::string& argument, const std::string& shown, double bytes, const std::string& what) {
    require_for(argument + "=" + shown, bytes, what, "Lower " + argument + ".");
}

}  // namespace lorimet::budget

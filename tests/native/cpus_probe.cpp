// Test-only module: the CPU count thread pools are sized from (affinity mask, control-group quota).
#include <pybind11/pybind11.h>

#include <string>

#include "lorimet/kernels/cpus.hpp"
#include "lorimet/kernels/fill.hpp"

namespace py = pybind11;
namespace k = lorimet::kernels;

PYBIND11_MODULE(cpus_probe, m) {
    m.def("usable_cpus", [] { return k::usable_cpus(); });
    m.def("thread_budget", [](unsigned cap) { return k::thread_budget(cap); });
    // The CPUs and the thread budget under the groups that stand-ins for /proc/self/mountinfo and
    // /proc/self/cgroup describe, with this process's affinity mask.
    m.def("usable_cpus_under", [](const std::string& mountinfo, const std::string& cgroup) {
        return k::cpus_detail::usable_under(k::cpus_detail::cgroup_cpus(mountinfo, cgroup));
    });
    m.def("thread_budget_under", [](unsigned cap, const std::string& mountinfo, const std::string& cgroup) {
        return k::thread_budget(cap, k::cpus_detail::usable_under(k::cpus_detail::cgroup_cpus(mountinfo, cgroup)));
    });
    // The quota of a group hierarchy mounted at `point` (mount root `root`) for the group path `path`.
    m.def("hierarchy_quota", [](const std::string& root, const std::string& point, const std::string& path, bool v2) {
        return k::cpus_detail::hierarchy_quota(root, point, path, v2);
    });
}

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
    // The quota of a group hierarchy mounted at `point` (mount root `root`) for the group path `path`.
    m.def("hierarchy_quota", [](const std::string& root, const std::string& point, const std::string& path, bool v2) {
        return k::cpus_detail::hierarchy_quota(root, point, path, v2);
    });
}

// The thread budget's setting seen from code with Python: a LORIMET_NUM_THREADS that holds no thread
// count is ignored by the kernels, which cannot say so; every native function whose call sized threads
// warns about it on its way back to Python (function.hpp).
#pragma once
#include <pybind11/pybind11.h>

#include <set>
#include <string>

#include "kernels/fill.hpp"

namespace lorimet::py {

// Warns that LORIMET_NUM_THREADS holds no thread count, naming its value, once per process for each
// value: the values warned about are kept in pybind11's data shared by every module of the process.
// Needs the GIL; a warnings filter that turns the warning into an error raises it.
inline void warn_bad_thread_env() {
    std::optional<std::string> bad = kernels::thread_cap_from_env().bad;
    if (!bad) return;
    const char* key = "lorimet_thread_env_warned";
    auto* seen = static_cast<std::set<std::string>*>(pybind11::get_shared_data(key));
    if (!seen) seen = static_cast<std::set<std::string>*>(pybind11::set_shared_data(key, new std::set<std::string>()));
    if (!seen->insert(*bad).second) return;
    // The text as os.environ shows it (bytes that are not UTF-8 escaped).
    pybind11::object text = pybind11::reinterpret_steal<pybind11::object>(PyUnicode_DecodeFSDefault(bad->c_str()));
    if (!text) throw pybind11::error_already_set();
    const std::string message = "LORIMET_NUM_THREADS=" + pybind11::repr(text).cast<std::string>() +
                                " is not a whole number of threads of at least 1, so it is ignored: lorimet's threads are "
                                "capped only by the CPUs this process may use. Set it to a count such as 1, or unset it.";
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) < 0) throw pybind11::error_already_set();
}

}  // namespace lorimet::py

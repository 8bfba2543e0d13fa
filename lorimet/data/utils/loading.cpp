// The built-in demonstration data sets: their names, and a reader that loads one by name from the
// dataset folder shipped inside the package.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(loading, m) {
    m.doc() = "Built-in demonstration data sets shipped with lorimet.";
    m.attr("BUILTIN_DATASETS") = py::list(py::make_tuple("CycleRentals", "CardDefault", "LoanSynth", "HomeValues"));

    // The module object is captured so that each call sees the module's current list and file path.
    py::object mod = m;
    def(m, "load_builtin_data", {arg("name", T::Str)}, [mod](const Args& a) -> py::object {
        py::object name = a["name"];
        // lorimet/data/utils/<this module> -> lorimet/data
        py::object folder = late("pathlib", "Path")(mod.attr("__file__")).attr("parent").attr("parent").attr("absolute")();
        std::string dir = py::str(folder).cast<std::string>() + "/dataset/";
        if (!contains(mod.attr("BUILTIN_DATASETS"), name)) {
            std::string known;
            for (auto n : snapshot(mod.attr("BUILTIN_DATASETS"))) known += (known.empty() ? "" : ", ") + py::repr(n).cast<std::string>();
            raise(PyExc_RuntimeError, "The specified data does not exist. name=" + py::repr(name).cast<std::string>() +
                                          "; the built-in data sets are " + known + ".");
        }
        return pandas().attr("read_csv")(dir + name.cast<std::string>() + ".csv");
    });
}

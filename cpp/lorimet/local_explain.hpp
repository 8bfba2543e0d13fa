// What the model-agnostic explanations of one sample share: the split's rows with the sample checked
// in range, a seeded stream of numpy's random C library, and the chart of the per-feature scores.
// A module including this is listed in CMakeLists.txt's npyrandom loop.
#pragma once
#include <numpy/random/distributions.h>

#include <string>

#include "interpret_run.hpp"
#include "model_test.hpp"
#include "py.hpp"

namespace lorimet::local_explain {
namespace py = pybind11;
namespace tk = lorimet::testkit;
using namespace lorimet::py;

using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A split's feature rows as a C-ordered float64 matrix, one column per feature of the data set.
inline DArr feature_rows(py::handle ds, py::object X, py::handle split) {
    DArr A = DArr::ensure(numpy().attr("ascontiguousarray")(X, py::arg("dtype") = "float64"));
    if (!A) throw py::error_already_set();
    const size_t p = py::len(py::reinterpret_borrow<py::object>(ds).attr("feature_names"));
    if (A.ndim() != 2 || static_cast<size_t>(A.shape(1)) != p)
        raise(PyExc_ValueError, "The data set " + py::repr(split).cast<std::string>() +
                                    " must give a feature matrix with one column per feature of the data set.");
    return A;
}

// Row `index` of a split (negative positions count from the end); an index outside the split is an
// IndexError naming the argument and the split's size.
inline py::ssize_t row_position(DArr& X, py::handle index, py::handle split, const char* argument) {
    try {
        lorimet::interp::check_sample_index(X, index, split);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_IndexError) || std::string(argument) == "sample_index") throw;
        std::string msg = py::str(e.value()).cast<std::string>();
        raise(PyExc_IndexError, argument + msg.substr(std::string("sample_index").size()));
    }
    long long i = py::cast<long long>(index);
    return static_cast<py::ssize_t>(i < 0 ? i + X.shape(0) : i);
}

// numpy's PCG64 seeded with `seed` (as default_rng(seed) seeds it) and its bitgen_t; the bit
// generator object is kept so the state outlives the draws.
struct Stream {
    py::object owner;
    bitgen_t* g = nullptr;
    explicit Stream(py::handle seed) {
        owner = numpy().attr("random").attr("PCG64")(seed);
        py::object cap = owner.attr("capsule");
        g = static_cast<bitgen_t*>(PyCapsule_GetPointer(cap.ptr(), "BitGenerator"));
        if (!g) throw py::error_already_set();
    }
};

// The scores of one sample as stem bars by feature (the largest absolute score last), the sample's
// values beside them, under `title`.
inline py::object score_chart(py::handle names, py::handle values, py::handle scores, const std::string& title) {
    py::module_ np = numpy();
    py::object order = lorimet::interp::abs_order(scores);
    py::object fig = late("lorimet.skorvi", "stem_bars")(py::arg("x") = np.attr("asarray")(names)[order],
                                                         py::arg("y") = np.attr("asarray")(scores)[order],
                                                         py::arg("value") = np.attr("asarray")(values)[order]);
    fig.attr("set_title")(title);
    return tk::rendered(fig);
}

// A number with four decimals, anything else (a class label) as text.
inline std::string number_text(py::handle v) {
    py::object x = numpy().attr("asarray")(v);
    if (py::str(x.attr("dtype").attr("kind")).cast<std::string>().find_first_of("biuf") == 0) return lorimet::interp::fixed4(x);
    return py::str(x.attr("item")()).cast<std::string>();
}

// The value and table of a one-sample explanation: names, scores and the sample's values.
inline py::object score_table(py::handle names, py::handle values, py::handle scores) {
    py::dict columns;
    columns["Name"] = names;
    columns["Scores"] = scores;
    columns["Values"] = values;
    return tk::pd().attr("DataFrame")(columns);
}

}  // namespace lorimet::local_explain

// The features an effect is asked for (a main effect or a pairwise interaction): the interpreters of
// one model and of a mixture of experts read them the same way.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "py.hpp"

namespace lorimet::interp {
namespace py = pybind11;

struct EffectFeatures {
    py::list names;                 // in the data set's column order
    std::vector<py::ssize_t> cols;  // their positions among the data set's features
    std::string effect;             // "a" or "a & b"
};

// The requested features (a name, or a list or tuple of one or two names; None entries dropped) in
// the data set's column order, `all` being the data set's feature names.
inline EffectFeatures effect_features(py::list all, py::object features) {
    using lorimet::py::raise;
    py::list given;
    if (PyUnicode_Check(features.ptr()))
        given.append(features);
    else if (PyList_Check(features.ptr()) || PyTuple_Check(features.ptr()))
        given = py::list(features);
    else
        raise(PyExc_TypeError, "features must be a feature name, or a list or tuple of one or two feature names.");
    EffectFeatures out;
    for (auto f : lorimet::py::snapshot(given)) {  // comparing names calls back into Python
        if (f.is_none()) continue;
        if (!all.contains(f)) raise(PyExc_ValueError, "Feature " + py::repr(f).cast<std::string>() + " is not a feature of the data set.");
        out.cols.push_back(all.attr("index")(f).cast<py::ssize_t>());
    }
    if (out.cols.empty() || out.cols.size() > 2) raise(PyExc_ValueError, "features must name one or two features.");
    std::sort(out.cols.begin(), out.cols.end());
    if (out.cols.size() == 2 && out.cols[0] == out.cols[1]) raise(PyExc_ValueError, "features must name two different features.");
    for (auto c : out.cols) out.names.append(all[static_cast<size_t>(c)]);
    out.effect = py::str(out.names[0]).cast<std::string>();
    if (out.cols.size() == 2) out.effect += " & " + py::str(out.names[1]).cast<std::string>();
    return out;
}

}  // namespace lorimet::interp

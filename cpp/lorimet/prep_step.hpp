// What the three preprocessing steps (scaling, binning, imputation) share: the chosen features, the
// column layouts, the frame a transform reads, and the state that becomes visible only once a run is
// complete (a failed run keeps the previous configuration for transform).
#pragma once
#include <string>

#include "py.hpp"

namespace lorimet::prep {
namespace py = pybind11;
using namespace lorimet::py;

// `features` as given: None selects every numerical column (when `numerical_default`) or every
// column; one name is a one-element list.
inline py::list chosen_features(py::object ds, py::object features, bool numerical_default) {
    if (features.is_none()) {
        py::list all = ds.attr("all_feature_names");
        if (!numerical_default) return py::list(all);
        py::list types = ds.attr("all_feature_types");
        py::object num = late("lorimet.utils.constants", "NUMERICAL");
        py::list out;
        for (size_t j = 0; j < py::len(all) && j < py::len(types); ++j)
            if (py_eq(types[j], num)) out.append(all[j]);
        return out;
    }
    if (py::isinstance<py::str>(features)) {
        py::list out;
        out.append(features);
        return out;
    }
    return py::list(features);
}

// A table as a frame with `columns`: a frame by column name (absent columns missing), a matrix by position.
inline py::object frame_of(py::object data, py::object columns) {
    // A frame that already has exactly these columns is read in place (transforms never write to it).
    if (py::isinstance(data, pandas().attr("DataFrame")) && py_eq(py::list(data.attr("columns")), py::list(columns))) return data;
    return pandas().attr("DataFrame")(data, py::arg("columns") = columns);
}

// Columns stored as objects (a frame of mixed columns read as one array) read as numbers; text fails.
inline py::object as_numbers(py::object sub) {
    for (auto dt : sub.attr("dtypes"))
        if (py::str(dt.attr("kind")).cast<std::string>() == "O") return sub.attr("apply")(pandas().attr("to_numeric"));
    return sub;
}

// The fitted state, set in one go after a run has completed.
inline void commit(py::object self, py::dict config, py::list names_in, py::list names_out) {
    self.attr("config") = config;
    self.attr("all_feature_names_in_") = names_in;
    self.attr("all_feature_names_out_") = names_out;
    self.attr("fitted_") = true;
}

// Column j of a 2-D array as a one-column frame named `name`.
inline py::object column_frame(py::object data, size_t j, py::object name) {
    py::object col = data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
    py::dict d;
    d[name] = col;
    return pandas().attr("DataFrame")(d);
}

}  // namespace lorimet::prep

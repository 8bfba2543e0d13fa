// What the exploration steps share: the rows a chart draws, charts coloured by one feature, the 3-D
// axes, the table of a projection (PCA, UMAP), and the result of a step that draws one chart.
#pragma once
#include <string>
#include <vector>

#include "py.hpp"
#include "step.hpp"

namespace lorimet::explore {
namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

inline py::object constant(const char* name) { return late("lorimet.utils.constants", name); }

inline py::object skorvi(const char* name) { return late("lorimet.skorvi", name); }

// Rows to use: every row in order, or a seeded draw of `sample_size` distinct rows in draw order, from a
// generator of its own seeded as numpy's global one would be (the same rows; the caller's stream untouched).
inline py::object sample_rows(py::ssize_t n, py::object sample_size, py::object random_state, const std::string& method = "random") {
    py::module_ np = numpy();
    if (!sample_size.is_none() && n > sample_size.cast<py::ssize_t>()) {
        if (method != "random") raise(PyExc_ValueError, "sample_method must be \"random\", got '" + method + "'.");
        return np.attr("random").attr("RandomState")(random_state).attr("choice")(n, sample_size, py::arg("replace") = false);
    }
    return np.attr("arange")(n);
}

// The number of rows of a table.
inline py::ssize_t rows_of(py::handle data) { return data.attr("shape").cast<py::tuple>()[0].cast<py::ssize_t>(); }

// The split's own frame, when the data set gives one of the working array's `n` rows; None otherwise.
inline py::object split_frame(py::object ds, py::object split, py::ssize_t n) {
    if (!py::hasattr(ds, "_get_frame")) return py::none();
    py::object frame = ds.attr("_get_frame")(split);
    return static_cast<py::ssize_t>(py::len(frame)) == n ? frame : py::object(py::none());
}

// A categorical feature's values on `rows` as the split's frame holds them (a whole-number category 3
// reads 3): the working array holds every column in one dtype, where it reads 3.0. The working array's
// column `col` where there is no frame (or it lacks the feature).
inline py::object held_values(py::object frame, py::object feature, py::object col, py::object rows) {
    if (!frame.is_none() && truthy(frame.attr("columns").attr("__contains__")(feature)))
        return frame[feature].attr("iloc")[rows].attr("to_numpy")(py::arg("dtype") = "object");
    return numpy().attr("asarray")(col, py::arg("dtype") = "object");
}

// A chart coloured by one feature's values: a colour scale when the feature is numerical, one series
// per category when it is categorical.
inline py::object coloured(py::object chart, py::dict kw, py::object values, py::object type, const std::string& name) {
    if (py_eq(type, constant("NUMERICAL"))) {
        kw["colors"] = values;
        py::object fig = chart(**kw);
        fig.attr("set_color_scale")(py::arg("map_min") = builtin("min")(values), py::arg("map_max") = builtin("max")(values),
                                    py::arg("calculable") = true, py::arg("title") = name,
                                    py::arg("precision") = late("lorimet.skorvi.plot.utils", "auto_round_num")(values));
        return fig;
    }
    if (py_eq(type, constant("CATEGORICAL"))) {
        kw["label"] = values;
        py::object fig = chart(**kw);
        fig.attr("set_legend")(py::arg("title") = name);
        return fig;
    }
    raise(PyExc_ValueError, "The colour feature '" + name + "' is neither numerical nor categorical.");
}

// The named axes and the cube of a 3-D chart.
inline void axes_3d(py::object fig, py::object xn, py::object yn, py::object zn) {
    fig.attr("set_xaxis")(py::arg("axis_name") = xn, py::arg("lim") = py::none());
    fig.attr("set_yaxis")(py::arg("axis_name") = yn, py::arg("lim") = py::none());
    fig.attr("set_zaxis")(py::arg("axis_name") = zn, py::arg("lim") = py::none());
    py::object grid = fig.attr("grid");
    grid.attr("boxWidth") = 120;
    grid.attr("boxHeight") = 120;
    grid.attr("boxDepth") = 120;
}

// The result of a step that draws one chart (tooltips to four digits), with its table if it has one.
inline py::object chart_result(const Run& r, py::object fig, py::object table = py::object()) {
    if (!table) return r.result({{"options", step::rendered(fig)}});
    return r.result({{"table", table}, {"options", step::rendered(fig)}});
}

// The parameters of a projection's 3-D scatter.
inline std::vector<Param> scatter_params() {
    return {arg("pca_data"), arg("x_component_idx", 0, T::Int), arg("y_component_idx", 1, T::Int), arg("z_component_idx", 2, T::Int),
            arg("feature_color", py::none(), T::Str), arg("sample_method", "random", T::Str), nullable(arg("sample_size", 1000, T::Int)),
            arg("random_state", 0, T::Int)};
}

// The documentation of a projection's 3-D scatter: what it draws and what `pca_data` holds.
inline std::string scatter_doc(const std::string& purpose, const std::string& data) {
    return purpose + "\n\n"
           "Parameters\n----------\n"
           "pca_data : numpy.ndarray\n    " + data + "\n"
           "x_component_idx, y_component_idx, z_component_idx : int, default=0, 1, 2\n    The columns drawn on the three axes.\n"
           "feature_color : str, default=None\n    A feature of the last run that colours the points.\n"
           "sample_method : str, default=\"random\"\n    How points are thinned; only \"random\".\n"
           "sample_size : int, default=1000\n    The largest number of points drawn; None for all.\n"
           "random_state : int, default=0\n    The seed of the draw.\n\n"
           "Returns\n-------\nValidationResult\n";
}

// The table of a projection's columns (prefix + "1", "2", ...). The step keeps the raw rows and the
// selection of `prepared` (the PCA module's preparation) for its scatter.
inline py::object projection_table(const Run& r, py::tuple prepared, py::object scores, const char* prefix) {
    r.self.attr("original_data") = prepared[2];
    r.self.attr("_original_features") = prepared[3];
    py::list names;
    const long long q = scores.attr("shape").cast<py::tuple>()[1].cast<long long>();
    for (long long i = 1; i <= q; ++i) names.append(py::str(prefix + std::to_string(i)));
    return pandas().attr("DataFrame")(scores, py::arg("columns") = names);
}

}  // namespace lorimet::explore

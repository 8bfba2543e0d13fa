// Explore3D: a 3-D scatter of three features of a split, optionally coloured by a fourth.
#include <cmath>
#include <string>

#include "lorimet/explore_step.hpp"

using namespace lorimet::explore;

namespace {

// A categorical feature's values as category labels, and its categories in axis order: codes in
// numeric order and written without a decimal point when whole (2.0 is "2"), text in sorted order.
py::object category_labels(py::object values, py::list& order) {
    py::module_ np = numpy();
    py::object codes;
    try {
        // The cast itself picks the branch: the texts "9" and "10" parse, so they count as codes
        // and order as 9, 10, while one entry such as "red" sends the whole column to the text
        // branch, where "10" sorts before "9".
        codes = np.attr("asarray")(values).attr("astype")("float64");
    } catch (py::error_already_set& e) {
        // These two kinds mean that the values are not numbers. Any other Python error goes on to
        // the caller.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        py::object text = np.attr("asarray")(values).attr("astype")(builtin("str"));
        // The order comes back through the reference argument, and both branches fill it before
        // they return. unique removes duplicates as well as sorting.
        order = np.attr("unique")(text).attr("tolist")();
        return text;
    }
    // The same function labels the points and the axis, so their strings match exactly. 2.0 gives
    // "2" and 2.5 gives "2.5"; NaN, infinities and magnitudes from 1e15 up keep Python's own text,
    // which also keeps the cast to long long in range.
    auto label = [](py::handle v) -> py::object {
        const double d = v.cast<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return py::str(std::to_string(static_cast<long long>(d)));
        return py::str(v);
    };
    py::list texts;
    for (auto v : py::list(codes.attr("tolist")())) texts.append(label(v));
    order = py::list();
    // Sorting happens on the numbers, before they become text: codes 10 and 2 give "2", "10",
    // where sorting the labels would put "10" first.
    for (auto v : py::list(np.attr("unique")(codes).attr("tolist")())) order.append(label(v));
    return np.attr("asarray")(texts, py::arg("dtype") = builtin("str"));
}

}  // namespace

PYBIND11_MODULE(explore3d, m) {
    Step step(m, "Explore3D", "data_explore_3d", "3-D scatter of three features.");
    step.run({arg("feature_x", T::Str), arg("feature_y", T::Str), arg("feature_z", T::Str), arg("feature_color", py::none(), T::Str),
              arg("dataset", "main", T::Str), arg("sample_method", "random", T::Str), nullable(arg("sample_size", 1000, T::Int)),
              arg("random_state", 0, T::Int)},
             [](const Run& r) {
                 const Args& a = r.a;
                 py::object names = r.ds.attr("all_feature_names");
                 // The position found here serves twice: as the feature's column in the split's
                 // matrix and as its index into all_feature_types.
                 auto place = [&](const char* feature) { return names.attr("index")(a[feature]); };
                 py::object fx = place("feature_x"), fy = place("feature_y"), fz = place("feature_z");
                 py::object data = r.ds.attr("get_data")(py::arg("dataset") = a["dataset"]);
                 // One draw of rows serves the three axes and the colour, so that the values of a
                 // point come from the same row. A separate draw for each column would mix rows.
                 py::object rows = sample_rows(rows_of(data), a["sample_size"], a["random_state"], a.str("sample_method"));
                 auto column = [&](py::object c) { return data[py::make_tuple(rows, c)]; };
                 // A categorical axis is drawn by its categories, not by its codes or as numbers it may not be.
                 py::object types = r.ds.attr("all_feature_types");
                 const char* dims[] = {"x", "y", "z"};
                 py::object places[] = {fx, fy, fz};
                 // Filled by category_labels for the categorical axes and left empty for the
                 // others; by_category tells which of them may be read.
                 py::list orders[3];
                 bool by_category[3] = {false, false, false};
                 py::dict kw;
                 for (int d = 0; d < 3; ++d) {
                     by_category[d] = py_eq(types[places[d]], constant("CATEGORICAL"));
                     // Besides returning the labels, category_labels writes orders[d], which the
                     // axis set-up below needs. Since it sees the drawn rows alone, a category
                     // that the draw misses is absent from its axis.
                     kw[dims[d]] = by_category[d] ? category_labels(column(places[d]), orders[d]) : column(places[d]);
                 }
                 py::object fig;
                 if (a.is_none("feature_color")) {
                     fig = skorvi("point_cloud")(**kw);
                 } else {
                     // The colour feature is resolved only when one is named, since None has no
                     // place in the list of names. Its values go in as they are, with the
                     // feature's type beside them, and not through category_labels.
                     py::object fc = place("feature_color");
                     fig = coloured(skorvi("point_cloud"), kw, column(fc), r.ds.attr("all_feature_types")[fc], a.str("feature_color"));
                 }
                 axes_3d(fig, a["feature_x"], a["feature_y"], a["feature_z"]);
                 const char* setters[] = {"set_xaxis", "set_yaxis", "set_zaxis"};
                 const char* features[] = {"feature_x", "feature_y", "feature_z"};
                 // This runs after axes_3d, so the category settings are the later ones on these
                 // axes. The list passed as data holds the very strings given as coordinates, in
                 // the order category_labels chose.
                 for (int d = 0; d < 3; ++d)
                     if (by_category[d])
                         fig.attr(setters[d])(py::arg("axis_name") = a[features[d]], py::arg("axis_type") = "category",
                                              py::arg("data") = orders[d], py::arg("lim") = py::none());
                 return chart_result(r, fig);
             },
             run_doc("3-D scatter of three features of a split.",
                     "feature_x, feature_y, feature_z : str\n"
                     "    The features drawn on the x, y and z axes; a categorical one on an axis of its categories.\n"
                     "feature_color : str, default=None\n"
                     "    A feature that colours the points: a colour scale when numerical, one series per category\n"
                     "    when categorical; None for one uncoloured series.\n"
                     "dataset : str, default=\"main\"\n"
                     "    The split whose rows are drawn: \"main\", \"train\" or \"test\".\n"
                     "sample_method : str, default=\"random\"\n"
                     "    How rows are thinned; only \"random\".\n"
                     "sample_size : int, default=1000\n"
                     "    The largest number of points drawn; None for every row.\n"
                     "random_state : int, default=0\n"
                     "    The seed of the draw.\n"));
    step.finish();
}

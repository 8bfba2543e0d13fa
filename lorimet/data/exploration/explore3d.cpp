// Explore3D: a 3-D scatter of three features of a split, optionally coloured by a fourth.
#include "lorimet/step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

PYBIND11_MODULE(explore3d, m) {
    Step step(m, "Explore3D", "data_explore_3d", "3-D scatter of three features.");
    step.run({arg("feature_x", T::Str), arg("feature_y", T::Str), arg("feature_z", T::Str), arg("feature_color", py::none(), T::Str),
              arg("dataset", "main", T::Str), arg("sample_method", "random", T::Str), nullable(arg("sample_size", 1000, T::Int)),
              arg("random_state", 0, T::Int)},
             [](const Args& a) {
                 py::object self = a.self();
                 py::dict inputs = inputs_of(a, {"dataset", "feature_color", "feature_x", "feature_y", "feature_z", "random_state",
                                                 "sample_method", "sample_size"});
                 py::object ds = self.attr("dataset");
                 py::object names = ds.attr("all_feature_names");
                 py::object fx = names.attr("index")(a["feature_x"]), fy = names.attr("index")(a["feature_y"]),
                            fz = names.attr("index")(a["feature_z"]);
                 py::object data = ds.attr("get_data")(py::arg("dataset") = a["dataset"]);
                 py::object n = data.attr("shape").cast<py::tuple>()[0];
                 py::object rows = late("lorimet.data.exploration.explore_pca", "_sample_rows")(n, a["sample_size"], a["random_state"],
                                                                                              a["sample_method"]);
                 auto column = [&](py::object c) { return data[py::make_tuple(rows, c)]; };
                 py::object sk = py::module_::import("lorimet.skorvi");
                 py::dict kw;
                 kw["x"] = column(fx);
                 kw["y"] = column(fy);
                 kw["z"] = column(fz);
                 py::object fig;
                 if (a.is_none("feature_color")) {
                     fig = sk.attr("point_cloud")(**kw);
                 } else {
                     py::object fc = ds.attr("all_feature_names").attr("index")(a["feature_color"]);
                     py::object type = ds.attr("all_feature_types")[fc];
                     py::object values = column(fc);
                     if (py_eq(type, late("lorimet.utils.constants", "NUMERICAL"))) {
                         kw["colors"] = values;
                         fig = sk.attr("point_cloud")(**kw);
                         fig.attr("set_color_scale")(py::arg("map_min") = builtin("min")(values), py::arg("map_max") = builtin("max")(values),
                                                     py::arg("calculable") = true, py::arg("title") = a["feature_color"],
                                                     py::arg("precision") = late("lorimet.skorvi.plot.utils", "auto_round_num")(values));
                     } else if (py_eq(type, late("lorimet.utils.constants", "CATEGORICAL"))) {
                         kw["label"] = values;
                         fig = sk.attr("point_cloud")(**kw);
                         fig.attr("set_legend")(py::arg("title") = a["feature_color"]);
                     } else {
                         raise(PyExc_ValueError, "The colour feature '" + a.str("feature_color") + "' is neither numerical nor categorical.");
                     }
                 }
                 fig.attr("set_xaxis")(py::arg("axis_name") = a["feature_x"], py::arg("lim") = py::none());
                 fig.attr("set_yaxis")(py::arg("axis_name") = a["feature_y"], py::arg("lim") = py::none());
                 fig.attr("set_zaxis")(py::arg("axis_name") = a["feature_z"], py::arg("lim") = py::none());
                 py::object grid = fig.attr("grid");
                 grid.attr("boxWidth") = 120;
                 grid.attr("boxHeight") = 120;
                 grid.attr("boxDepth") = 120;
                 fig.attr("set_tooltip")(py::arg("precision") = 4);
                 py::dict parts;
                 parts["options"] = fig.attr("render")();
                 return result(self, inputs, parts);
             },
             run_doc("3-D scatter of three features of a split.",
                     "feature_x, feature_y, feature_z : str\n"
                     "    The features drawn on the x, y and z axes.\n"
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

// Explore3D: a 3-D scatter of three features of a split, optionally coloured by a fourth.
#include "lorimet/explore_step.hpp"

using namespace lorimet::explore;

PYBIND11_MODULE(explore3d, m) {
    Step step(m, "Explore3D", "data_explore_3d", "3-D scatter of three features.");
    step.run({arg("feature_x", T::Str), arg("feature_y", T::Str), arg("feature_z", T::Str), arg("feature_color", py::none(), T::Str),
              arg("dataset", "main", T::Str), arg("sample_method", "random", T::Str), nullable(arg("sample_size", 1000, T::Int)),
              arg("random_state", 0, T::Int)},
             [](const Run& r) {
                 const Args& a = r.a;
                 py::object names = r.ds.attr("all_feature_names");
                 auto place = [&](const char* feature) { return names.attr("index")(a[feature]); };
                 py::object fx = place("feature_x"), fy = place("feature_y"), fz = place("feature_z");
                 py::object data = r.ds.attr("get_data")(py::arg("dataset") = a["dataset"]);
                 py::object rows = sample_rows(rows_of(data), a["sample_size"], a["random_state"], a.str("sample_method"));
                 auto column = [&](py::object c) { return data[py::make_tuple(rows, c)]; };
                 py::dict kw;
                 kw["x"] = column(fx);
                 kw["y"] = column(fy);
                 kw["z"] = column(fz);
                 py::object fig;
                 if (a.is_none("feature_color")) {
                     fig = skorvi("point_cloud")(**kw);
                 } else {
                     py::object fc = place("feature_color");
                     fig = coloured(skorvi("point_cloud"), kw, column(fc), r.ds.attr("all_feature_types")[fc], a.str("feature_color"));
                 }
                 axes_3d(fig, a["feature_x"], a["feature_y"], a["feature_z"]);
                 return chart_result(r, fig);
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

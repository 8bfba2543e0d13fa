// RegionProfile: one feature profiled across the largest local linear models of a ReLU network. Runs
// on a host interpreter that supplies dataset, model, get_llm_statistics and calculate_fi.
#include "lorimet/interpret_run.hpp"
#include "lorimet/suite_params.hpp"
#include "lorimet/user_checks.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

namespace {

// Kept at namespace scope so that the pointer c_str() hands to the class builder stays valid while
// the module is loaded.
const std::string RUN_DOC =
    run_doc("Interpret local feature importance",
            "feature : str\n"
            "    Feature name to explain.\n"
            "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
            "    The data set used for calculating the explanation results.\n"
            "nllms : int, default=30\n"
            "    The number of top LLMs to show.\n",
            "    The local feature importance result.\n");

// Turns each of the first nllms local models into one curve, its rows' feature values against
// slope times value, then joins the curves into a line chart above a density chart. Returns None
// when no model yields a curve. The caller must already have capped nllms at the number of models.
py::object visualize(const Args& a) {
    py::object X = numpy().attr("asarray")(a["X"]);
    py::object fidx = a["fidx"];
    py::object idx = a["sample_idx_by_llms"];
    py::object weights = numpy().attr("asarray")(a["all_weights"]);
    const long long n = a["nllms"].cast<long long>();
    py::list xs, ys, labels;
    py::object warn = late("warnings", "warn");
    for (long long i = 0; i < n; ++i) {
        py::object xx, yy;
        bool taken = true;
        // One model's failure becomes a warning and the loop goes on with the next. The lambda
        // cannot continue the loop itself, so taken carries the outcome out.
        catch_ordinary(
            [&] {
                py::object rows = numpy().attr("asarray")(idx[py::int_(i)], py::arg("dtype") = "int64");
                xx = numpy().attr("asarray")(X[py::make_tuple(rows, fidx)], py::arg("dtype") = "float64").attr("reshape")(-1);
                // Row i holds model i's slopes, one column per feature with the intercept already
                // cut off by run. With x = 1, 2, 3 and slope 2 the products 2, 4, 6 are centred to
                // -2, 0, 2.
                yy = xx * weights[py::make_tuple(py::int_(i), fidx)];
                if (py::len(xx) > 0) yy = yy - yy.attr("mean")();
            },
            [&](py::error_already_set& e) {
                taken = false;
                warn(py::str("Local model {} is left out of the region profile: {}").attr("format")(i, e.value()), builtin("RuntimeWarning"),
                     py::arg("stacklevel") = 2);
            });
        // taken is tested first because xx may still be a null object after a failure, and py::len
        // must not see that.
        if (!taken || py::len(xx) == 0) continue;
        // A feature that hardly varies in the region has no profile to draw. A single row has
        // deviation 0, so such models are dropped too.
        if (xx.attr("std")().cast<double>() < 1e-5) continue;
        // The same order is applied to x and y, so the points stay paired while the line runs from
        // left to right.
        py::object order = numpy().attr("argsort")(xx, py::arg("kind") = "stable");
        xs.append(xx[order]);
        ys.append(yy[order]);
        // Every point carries its model's index, which keeps the curves apart after joining.
        // Skipped models leave gaps, such as labels 0 and 2.
        labels.append(numpy().attr("full")(py::len(xx), i));
    }
    // numpy's concatenate raises on an empty list, so this return has to come first.
    if (xs.size() == 0) return py::none();
    py::object x = numpy().attr("concatenate")(xs), y = numpy().attr("concatenate")(ys), lab = numpy().attr("concatenate")(labels);
    py::object sk = py::module_::import("lorimet.skorvi");
    py::object line = sk.attr("line_chart")(x, y, py::arg("label") = lab, py::arg("symbol") = "circle");
    py::object dens = sk.attr("density_chart")(py::arg("x") = x, py::arg("label") = lab, py::arg("common_norm") = false);
    // Both charts get the same limits so that their x axes line up.
    py::tuple lim = py::make_tuple(numpy().attr("min")(x).attr("item")(), numpy().attr("max")(x).attr("item")());
    line.attr("set_xaxis")(py::arg("lim") = lim, py::arg("axis_type") = "value");
    dens.attr("set_xaxis")(py::arg("lim") = lim, py::arg("axis_type") = "value");
    py::list figs;
    figs.append(line);
    figs.append(dens);
    auto pair = [](int a, int b) {
        py::list l;
        l.append(a);
        l.append(b);
        return l;
    };
    auto place = [&](int x0, int x1, int y0, int y1) {
        py::list l;
        l.append(pair(x0, x1));
        l.append(pair(y0, y1));
        return l;
    };
    py::list pos;
    // The line chart spans 0 to 7 of the ten grid units and the density chart 8 to 10, leaving one
    // unit between them.
    pos.append(place(0, 1, 0, 7));
    pos.append(place(0, 1, 8, 10));
    py::object fig = sk.attr("SubPlots")(figs, py::arg("subplots_grid") = pair(1, 10), py::arg("subplots_position") = pos);
    // The importance is scaled to a percentage, so 0.25678 is shown as 25.68%.
    py::object imp = py::float_(py::float_(a["feature_importance"][fidx]).cast<double>() * 100.0);
    py::str pct = py::str(builtin("round")(imp, 2));
    py::str title = py::str("LLM Feature Importance of ") + py::str(a["feature_names"][fidx]) + py::str(": ") + pct + py::str("%");
    fig.attr("set_title")(title, py::arg("fontsize") = 15);
    return fig.attr("render")();
}

// Checks the arguments first, then asks the host for its statistics, and packs both the raw values
// and the chart into the result.
py::object run(const Args& a, const lorimet::testkit::Roles& roles) {
    py::object self = a.self();
    py::dict inputs = inputs_of(a, {"dataset", "feature", "nllms"});
    const long long nllms = a["nllms"].cast<long long>();
    if (nllms < 0) raise(PyExc_ValueError, "nllms must not be negative.");
    py::object ds = self.attr("dataset");
    lorimet::checks::require_roles(ds, roles, inputs);
    auto xyw = split_data(ds, a["dataset"]);
    // list.index raises ValueError for an unknown name. The position found selects the column in
    // X, in the slopes and in the importances, so all of them must share this feature order.
    py::object fidx = py::list(ds.attr("feature_names")).attr("index")(a["feature"]);
    auto st = unpack(self.attr("get_llm_statistics")(xyw[0], xyw[1]), 6);
    py::object K = st[0];
    // bool is a subclass of int in Python and would pass the first test alone.
    if (!PyLong_Check(K.ptr()) || PyBool_Check(K.ptr()))
        raise(PyExc_TypeError, "The number of local linear models must be an integer, got " + std::string(Py_TYPE(K.ptr())->tp_name) + ".");
    auto fi = unpack(self.attr("calculate_fi")(xyw[0]), 2);
    py::dict value;
    value["feature"] = a["feature"];
    value["sample_idx_by_llms"] = st[2];
    value["feature_names"] = fi[0];
    value["feature_importance"] = fi[1];
    const long long k = std::max(0LL, K.cast<long long>());
    py::object bw = numpy().attr("asarray")(st[1]);
    // Drops column 0, so that column j of slopes belongs to feature j.
    py::object slopes = bw[py::make_tuple(builtin("slice")(py::none()), builtin("slice")(1, py::none()))];
    // Looked up on self, not called directly, so a host's own version is used if it has one. With
    // 12 models and nllms 30, the smaller value 12 is passed.
    py::object options = self.attr("_visualize_region_profile")(
        py::arg("X") = xyw[0], py::arg("fidx") = fidx, py::arg("feature_names") = fi[0], py::arg("sample_idx_by_llms") = st[2],
        py::arg("all_weights") = slopes, py::arg("feature_importance") = fi[1], py::arg("nllms") = py::int_(std::min(k, nllms)));
    return model_result(self, "region_profile", inputs, value, py::none(), options);
}

}  // namespace

PYBIND11_MODULE(region_profile, m) {
    m.doc() = "Region profile of the local linear models of a ReLU network.";
    ClassBuilder cb(m, "RegionProfile", py::tuple(),
                    "Mixin of ReLU-network interpreters: one feature's contribution and distribution across the largest local\n"
                    "linear models. The host supplies `dataset`, `model`, `get_llm_statistics` and `calculate_fi`.");
    cb.staticmethod("_visualize_region_profile",
                    {arg("X"), arg("fidx"), arg("feature_names"), arg("sample_idx_by_llms"), arg("all_weights"), arg("feature_importance"),
                     arg("nllms")},
                    visualize);
    // The feature and the split are checked by the roles the suite's method table gives them.
    lorimet::testkit::Roles roles = lorimet::testkit::param_roles("interpret.noumira.region_profile", "RegionProfile", "run_region_profile");
    // roles is captured by value because the local variable is gone once the module has been set
    // up.
    cb.method("run_region_profile", {arg("feature", T::Str), arg("dataset", "test", T::Str), arg("nllms", 30, T::Int)},
              [roles](const Args& a) { return run(a, roles); }, RUN_DOC.c_str());
    cb.finish();
}

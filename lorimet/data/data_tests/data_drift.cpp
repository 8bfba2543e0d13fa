// DataDriftTest: per-feature distances between two splits (or parts of them), with the distance
// measures of the test toolkit: a table of distances, largest first, and their charts.
#include <algorithm>
#include <cmath>

#include "lorimet/step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

namespace {

// Selects the rows of one split that take part in the comparison. With None the split comes back
// as it is; otherwise the checked positions index it in one step, so their order and repeats are
// kept: [2, 2, -1] on 5 rows gives rows 2, 2 and 4, and row 2 then weighs twice. An empty
// selection passes through here and is refused by the caller.
py::object rows_of(py::object data, py::object idx, const char* which) {
    if (idx.is_none()) return data;
    py::module_ np = numpy();
    py::object rows = np.attr("asarray")(idx);
    // The dimension test stands first because a zero-dimensional array has no length to ask for. A
    // boolean mask is not an integer type to numpy, so it is refused rather than read as positions
    // 0 and 1. The length test admits an empty list, which numpy turns into a float array.
    if (truthy(rows.attr("ndim").attr("__ne__")(1)) || !(truthy(np.attr("issubdtype")(rows.attr("dtype"), np.attr("integer"))) || py::len(rows) == 0))
        raise(PyExc_TypeError, std::string(which) + " must be a one-dimensional sequence of integer row positions.");
    // An empty float array would not be accepted as an index; as int64 it selects no rows.
    rows = rows.attr("astype")("int64");
    // Positions count from the end when negative, as numpy reads them; one outside the split is an
    // IndexError that names the argument and the range.
    const long long n = static_cast<long long>(py::len(data));
    // numpy's min and max raise on an empty array, hence the guard. The two extremes bound every
    // other position, so checking them is enough: for 5 rows, -5 to 4 pass.
    if (py::len(rows) > 0) {
        const long long lo = rows.attr("min")().cast<long long>(), hi = rows.attr("max")().cast<long long>();
        if (lo < -n || hi >= n)
            raise(PyExc_IndexError, std::string(which) + " holds the row position " + std::to_string(hi >= n ? hi : lo) + ", outside the " +
                                        std::to_string(n) + " rows of its split" +
                                        (n > 0 ? " (positions from " + std::to_string(-n) + " to " + std::to_string(n - 1) + ")." : "."));
    }
    return data[rows];
}

// Both samples as float matrices: numerical columns as numbers, categorical columns as the codes of
// the pooled samples' sorted distinct texts, so equal categories get equal codes on both sides.
py::tuple numeric_pair(py::object X, py::object Y, py::object types) {
    py::module_ np = numpy();
    py::object CAT = late("lorimet.utils.constants", "CATEGORICAL");
    // Matrices of numbers without a categorical feature are their own numbers: no column-wise round trip.
    auto plain = [&](py::object M) {
        // The letters are numpy's dtype kinds for floats, signed and unsigned integers and
        // booleans. Object and text arrays fail the test and go through the column loop.
        return py::isinstance<py::array>(M) && std::string("fiub").find(py::str(M.attr("dtype").attr("kind")).cast<std::string>()) != std::string::npos;
    };
    // One categorical feature is enough to send both matrices through the loop, even when they
    // hold numbers, since its codes must come from the pooled texts. Without a copy, a float64
    // input is returned as the same array, so the result must be treated as read-only.
    if (plain(X) && plain(Y) && !contains(py::list(types), CAT))
        return py::make_tuple(X.attr("astype")("float64", py::arg("copy") = false), Y.attr("astype")("float64", py::arg("copy") = false));
    const py::ssize_t nx = X.attr("shape").cast<py::tuple>()[0].cast<py::ssize_t>();
    // The column count comes from the first sample alone; the second sample and the list of types
    // must follow the same column order.
    const py::ssize_t p = X.attr("shape").cast<py::tuple>()[1].cast<py::ssize_t>();
    py::list xs, ys;
    for (py::ssize_t j = 0; j < p; ++j) {
        py::object cx = X[py::make_tuple(py::slice(0, nx, 1), j)];
        py::object cy = Y[py::make_tuple(py::slice(0, Y.attr("shape").cast<py::tuple>()[0].cast<py::ssize_t>(), 1), j)];
        if (py_eq(types[py::int_(j)], CAT)) {
            // Coding the samples together is what makes the codes comparable: a, c against b, c
            // pools to codes 0, 2, 1, 2, so c is 2 on both sides, while separate coding would give
            // each side 0, 1. Missing cells become text too and count as a category. The order is
            // that of text, so "10" gets a lower code than "2".
            py::object pooled = np.attr("concatenate")(py::make_tuple(np.attr("asarray")(cx).attr("astype")("str"),
                                                                      np.attr("asarray")(cy).attr("astype")("str")));
            py::tuple u = np.attr("unique")(pooled, py::arg("return_inverse") = true);
            // Flattening gives one code per pooled row whatever shape numpy returns the inverse
            // in, which the slices below rely on.
            py::object codes = u[1].attr("reshape")(-1).attr("astype")("float64");
            // The first sample was concatenated first, so its codes are the first nx and the rest
            // belong to the second.
            xs.append(codes[py::slice(0, nx, 1)]);
            ys.append(codes[py::slice(nx, py::len(codes), 1)]);
        } else {
            // A cell that cannot be read as a number becomes NaN and stays in place; dropping it
            // would leave columns of unequal length, which cannot be stacked.
            xs.append(pandas().attr("to_numeric")(pandas().attr("Series")(cx), py::arg("errors") = "coerce").attr("to_numpy")(py::arg("dtype") = "float64"));
            ys.append(pandas().attr("to_numeric")(pandas().attr("Series")(cy), py::arg("errors") = "coerce").attr("to_numpy")(py::arg("dtype") = "float64"));
        }
    }
    auto stack = [&](py::list cols, py::ssize_t n) {
        // column_stack raises on an empty list; the empty matrix still carries its row count.
        if (py::len(cols) == 0) return np.attr("empty")(py::make_tuple(n, 0));
        return np.attr("column_stack")(cols);
    };
    return py::make_tuple(stack(xs, nx), stack(ys, Y.attr("shape").cast<py::tuple>()[0].cast<py::ssize_t>()));
}

// (scores largest first, options): the toolkit's report, whose distances use every row and whose
// density curves draw a sample of the rows of a large split.
py::tuple distances(py::object X, py::object Y, py::object xname, py::object yname, py::object names, py::object types, const Args& a) {
    py::module_ dm = py::module_::import("lorimet.factsheet.utils.distance_measures");
    // The bucket settings are passed along whichever metric is chosen, and none of the three
    // options is checked at this level.
    return dm.attr("get_data_distance")(X, Y, py::arg("Xname") = xname, py::arg("Yname") = yname, py::arg("feature_names") = names,
                                        py::arg("feature_types") = types, py::arg("distance_metric") = a["distance_metric"],
                                        py::arg("psi_method") = a["psi_method"], py::arg("psi_bins") = a["psi_bins"]);
}

}  // namespace

PYBIND11_MODULE(data_drift, m) {
    Step step(m, "DataDriftTest", "data_drift_test", "Two-sample drift test between two splits of the data set.");
    step.run({arg("dataset1", "train", T::Str), arg("dataset2", "test", T::Str), arg("sample_idx1", py::none()), arg("sample_idx2", py::none()),
              arg("name1", py::none(), T::Str), arg("name2", py::none(), T::Str), arg("distance_metric", "PSI", T::Str),
              arg("psi_method", "uniform", T::Str), arg("psi_bins", 10, T::Int)},
             [](const Args& a) {
                 py::object self = a.self();
                 py::dict inputs = inputs_of(a, {"dataset1", "dataset2", "distance_metric", "name1", "name2", "psi_bins", "psi_method",
                                                 "sample_idx1", "sample_idx2"});
                 py::object ds = self.attr("dataset");
                 py::object X = rows_of(ds.attr("get_data")(py::arg("dataset") = a["dataset1"]), a["sample_idx1"], "sample_idx1");
                 py::object Y = rows_of(ds.attr("get_data")(py::arg("dataset") = a["dataset2"]), a["sample_idx2"], "sample_idx2");
                 // Tested after the selection, so it covers an empty split as well as an empty
                 // list of positions.
                 if (py::len(X) == 0 || py::len(Y) == 0) raise(PyExc_ValueError, "Both samples need at least one row.");
                 // The same types steer the conversion and go to the toolkit, which is thus still
                 // told which columns hold category codes rather than measurements.
                 py::object types = ds.attr("all_feature_types");
                 py::tuple num = numeric_pair(X, Y, types);
                 py::object xname = a.is_none("name1") ? a["dataset1"] : a["name1"];
                 py::object yname = a.is_none("name2") ? a["dataset2"] : a["name2"];
                 py::tuple out = distances(num[0], num[1], xname, yname, ds.attr("all_feature_names"), types, a);
                 py::dict scores = out[0];
                 py::list feats, dist;
                 // Nothing is sorted here: a Python dict iterates in insertion order, so the table
                 // takes over the order in which the toolkit filled the scores. Both lists grow
                 // together, which keeps each distance beside its feature.
                 for (auto item : scores) {
                     feats.append(item.first);
                     dist.append(item.second);
                 }
                 py::dict cols;
                 cols["Feature"] = feats;
                 // The metric's name is the column header, so a default run yields the columns
                 // Feature and PSI.
                 cols[a["distance_metric"]] = dist;
                 py::dict parts;
                 parts["value"] = scores;
                 parts["table"] = pandas().attr("DataFrame")(cols);
                 parts["options"] = out[1];
                 return result(self, inputs, parts);
             },
             run_doc("Distance between two samples of the data set, feature by feature.",
                     "dataset1 : str, default=\"train\"\n"
                     "    The first split: \"main\", \"train\" or \"test\".\n"
                     "dataset2 : str, default=\"test\"\n"
                     "    The second split.\n"
                     "sample_idx1 : list, tuple or array of int, default=None\n"
                     "    Row positions that select part of the first split; None for all its rows.\n"
                     "sample_idx2 : list, tuple or array of int, default=None\n"
                     "    Row positions that select part of the second split.\n"
                     "name1 : str, default=None\n"
                     "    The label of the first sample in the charts; None for the split's name.\n"
                     "name2 : str, default=None\n"
                     "    The label of the second sample.\n"
                     "distance_metric : str, default=\"PSI\"\n"
                     "    \"PSI\" (population stability index), \"WD1\" (Wasserstein distance) or \"KS\"\n"
                     "    (Kolmogorov-Smirnov statistic).\n"
                     "psi_method : str, default=\"uniform\"\n"
                     "    How the buckets of the index are made: \"uniform\" or \"quantile\".\n"
                     "psi_bins : int, default=10\n"
                     "    The number of buckets of the index.\n",
                     "    Its value maps each feature to its distance, largest first; its table lists the same;\n"
                     "    its charts are the \"summary\" bars and one \"density\" comparison per feature. Categorical\n"
                     "    features are compared through the codes of their sorted categories. The distances use every\n"
                     "    row; the density charts of a sample above 2,000 rows draw 2,000 of its rows."));
    step.finish();
}

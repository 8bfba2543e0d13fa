// NumericalBinning: bin numbers from the slicing bin edges of one split, and bin mid points back.
// The per-value work runs natively over the column buffers.
#include "lorimet/arrays.hpp"
#include "lorimet/kernels/prep.hpp"
#include "lorimet/prep_step.hpp"

using namespace lorimet::prep;

namespace {

// Accepts whatever numpy can turn into floats, flattens it, and copies the values into a vector
// that no longer depends on the Python object, so callers can use it while the GIL is released.
std::vector<double> edges_of(py::handle e) {
    py::array_t<double, py::array::c_style | py::array::forcecast> a(numpy().attr("ravel")(numpy().attr("asarray")(e, py::arg("dtype") = "float64")));
    // Both callers rely on this minimum: bin_numbers takes the range between the first and last
    // edge, and mid_points allocates size minus one, which would wrap around for an empty vector.
    if (a.size() < 2) raise(PyExc_ValueError, "Bin edges need at least two values.");
    return std::vector<double>(a.data(), a.data() + a.size());
}

// Reshapes a flat array to n rows by one column, since the frame is built from a two-dimensional
// block with one name per column.
py::object one_column(py::object values, py::object name) {
    py::list cols;
    cols.append(name);
    return frame_of_values(values.attr("reshape")(-1, 1), cols);
}

// Column values as an array of numbers (a numeric column is read in place).
py::array numeric_values(py::object frame, py::handle name) {
    py::object col = frame[name];
    // An object column may hold numbers as Python objects or text; to_numeric parses them and
    // raises on a value it can't read, so bad text isn't silently treated as missing.
    if (py::str(col.attr("dtype").attr("kind")).cast<std::string>() == "O") col = pandas().attr("to_numeric")(col);
    py::array arr = col.attr("to_numpy")();
    // A dtype without a matching kernel type is converted to float64, so the typed dispatch in
    // bin_numbers has a type to work with.
    if (num_type_of(arr.dtype()) == kernels::Num::None) arr = numpy().attr("asarray")(arr, py::arg("dtype") = "float64");
    return arr;
}

// Tries an integer result first and falls back to floating point, so the dtype of the returned
// array depends on the data and not just on the edges.
py::object bin_numbers(py::array values, const std::vector<double>& edges) {
    // The outer edges are dropped, so the kernels can't tell a value beyond them from one in the
    // end bins. Edges 0.1, 0.5, 0.9 leave the single cut 0.5, and both 0.05 and 0.3 lie below it.
    // Two edges leave no cut at all.
    std::vector<double> inner(edges.begin() + 1, edges.end() - 1);
    const py::ssize_t n = values.shape(0);
    auto col_type = num_type_of(values.dtype());
    py::array_t<int64_t> codes(n);
    int64_t* c = codes.mutable_data();
    bool complete = false;
    {
        py::gil_scoped_release nogil;
        complete = kernels::visit(col_type, [&](auto tag) {
            using C = typename decltype(tag)::type;
            return kernels::digitize_column_int(strided_column<C>(values), inner, c);
        }, false);
    }
    // If the integer pass did not complete, its array is abandoned and the second pass bins the
    // whole column again into a fresh one.
    if (complete) return codes;
    // Bin numbers are integers; a missing value stays missing, so such a column is floating point.
    py::array_t<double> out(n);
    double* o = out.mutable_data();
    {
        py::gil_scoped_release nogil;
        kernels::visit(col_type, [&](auto tag) {
            using C = typename decltype(tag)::type;
            return kernels::digitize_column(strided_column<C>(values), inner, o);
        }, false);
    }
    return out;
}

py::object binned(py::object, py::object frame, py::object name, py::object entry) {
    return one_column(bin_numbers(numeric_values(frame, name), edges_of(entry["bins"])), name);
}

py::object mid_points(py::object, py::object frame, py::object name, py::object entry) {
    std::vector<double> e = edges_of(entry["bins"]);
    std::vector<double> mids(e.size() - 1);
    // There is one centre fewer than there are edges: 0.1, 0.5, 0.9 give 0.3 and 0.7.
    for (size_t i = 0; i + 1 < e.size(); ++i) mids[i] = (e[i] + e[i + 1]) / 2.0;
    // The column is found under the fitted output name, while the result is labelled with the
    // input name. The cast to contiguous float64 lets the kernel read a plain pointer and lets
    // missing bin numbers stay NaN.
    py::array_t<double, py::array::c_style | py::array::forcecast> nums(numeric_values(frame, py::list(entry["feature_names_out"])[0]));
    const py::ssize_t n = nums.size();
    py::array_t<double> res(n);
    std::ptrdiff_t bad = -1;
    {
        py::gil_scoped_release nogil;
        bad = kernels::bin_mid_points(nums.data(), n, mids, res.mutable_data());
    }
    // The kernel reports a bad bin number by its position, and a negative result means there was
    // none. The error is raised here, after the GIL is held again, because building the message
    // creates Python objects.
    if (bad >= 0)
        raise(PyExc_IndexError, "Bin number " + py::repr(py::float_(nums.data()[bad])).cast<std::string>() + " of feature " +
                                    py::repr(name).cast<std::string>() + " is out of range for " + std::to_string(mids.size()) + " bins.");
    return one_column(res, name);
}

}  // namespace

PYBIND11_MODULE(binning, m) {
    Step step = define(m, "NumericalBinning", "data_preprocess_binning", "Binning numerical features.");
    step.run(
        {arg("features", py::none()), arg("dataset", "main", T::Str), arg("method", "uniform", T::Str), arg("bins", 10)},
        [](const Run& r) {
            // Shared by the two lambdas below through reference capture: slicing_bins fills it
            // with the edges of the features, and the per-feature lambda reads it, so slicing_bins
            // has to run first.
            py::object edges;
            auto slicing_bins = [&](py::object data) {
                edges = late("lorimet.factsheet.utils.slicing_utils", "get_slicing_bins")(
                    py::arg("X") = data, py::arg("feature_names") = r.ds.attr("all_feature_names"),
                    py::arg("feature_types") = r.ds.attr("all_feature_types"), py::arg("method") = r["method"],
                    py::arg("bins") = r["bins"])[py::int_(0)];
            };
            return fit_features(r, Select::Numerical, [&](Feature& f) {
                py::object e = edges[f.name];
                // Fewer than two edges make no bin: refused here, before the state is replaced, rather
                // than by every later transform.
                Py_ssize_t count = PyObject_Length(e.ptr());
                // A negative length means Python has already set an exception, for example for an
                // object without a length; it is passed on unchanged.
                if (count < 0) throw py::error_already_set();
                if (count < 2)
                    raise(PyExc_ValueError, "Feature " + py::repr(f.name).cast<std::string>() + " gets no bin from method " +
                                                py::repr(r["method"]).cast<std::string>() + " on split " +
                                                py::repr(r["dataset"]).cast<std::string>() +
                                                (count == 0 ? ": it has no values there." : ": all its values there are equal."));
                // Stored as received; edges_of converts it on every transform and
                // inverse_transform, so a later change to this entry takes effect there.
                f.entry["bins"] = e;
                // Binning keeps one output column per feature, under the feature's own name.
                py::list fo;
                fo.append(f.name);
                return fo;
            }, slicing_bins);
        },
        step.doc("features : str, tuple or list of str, default=None\n"
                 "    Features to bin; None selects every numerical feature.\n"
                 "dataset : str, default=\"main\"\n"
                 "    The split from which the bin edges are computed: \"main\", \"train\" or \"test\".\n"
                 "method : {\"uniform\", \"quantile\", \"precompute\"}, default=\"uniform\"\n"
                 "    The binning method for numerical features.\n"
                 "bins : int or dict, default=10\n"
                 "    For \"uniform\" and \"quantile\", the largest number of bins of a feature; for \"precompute\",\n"
                 "    a dictionary from feature name to its bin edges (both outer edges included), e.g.\n"
                 "    {\"X0\": [0.1, 0.5, 0.9], \"X1\": [0.2, 0.8]}.\n"
                 "    Note that this is not applicable to categorical features.\n",
                 "\n\nThis step can only be called once. If it is called twice, then the first call will be overwritten.\n"
                 "A missing value has no bin: it stays missing through transform and inverse_transform."));

    per_feature(step.builder(), "transform", "data", "all_feature_names_in_", binned,
                      "Bin numbers: a dict from feature name to a one-column data frame (bins 0 to k - 1; missing stays missing).");
    per_feature(step.builder(), "inverse_transform", "transformed_data", "all_feature_names_out_", mid_points,
                      "Bin mid points back from bin numbers: a dict from feature name to a one-column data frame.");
    step.finish();
}

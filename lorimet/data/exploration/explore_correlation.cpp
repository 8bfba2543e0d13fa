// ExploreCorrelation: the correlation matrix of chosen features of a split, as a table and a heatmap.
#include <cmath>

#include "lorimet/explore_step.hpp"

using namespace lorimet::explore;

namespace {

// The data set's correlation function when it is there; otherwise Pearson correlations with every
// categorical feature entered by the codes of its sorted distinct values.
py::object correlation_table(py::object data, py::list selection, py::list names, py::object types) {
    py::object calc = py::none();
    try {
        calc = late("lorimet.data.utils.correlation", "calculate_corr");
    } catch (py::error_already_set& e) {
        // A missing module or a missing function selects the fallback below; another failure while
        // importing is passed on. The call itself stands outside the try, so an error raised by
        // calculate_corr is never taken for its absence.
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
    }
    if (!calc.is_none())
        return calc(py::arg("data") = data, py::arg("features") = selection, py::arg("feature_names") = names,
                    py::arg("feature_types") = types);
    py::module_ np = numpy();
    py::object pd = pandas();
    py::object CAT = constant("CATEGORICAL");
    const py::ssize_t n = rows_of(data);
    // Columns are keyed by their place in the selection and not by name: a feature chosen twice
    // would overwrite itself under one name, and the matrix would no longer match its labels. The
    // names are put on after the frame is built.
    py::dict cols;
    py::list labels;
    for (size_t j = 0; j < py::len(selection); ++j) {
        // The selection gives names in any order, while the matrix and the types are indexed by
        // position in the full list.
        py::object pos = names.attr("index")(selection[j]);
        py::object col = data[py::make_tuple(py::slice(0, n, 1), pos)];
        py::object values;
        if (py_eq(types[pos], CAT)) {
            // The inverse gives each row the rank of its value among the sorted distinct texts:
            // "b", "a", "c", "a" becomes 1, 0, 2, 0. The ranks follow text order, so "10" comes
            // before "9", and the correlation depends on that order.
            py::tuple u = np.attr("unique")(np.attr("asarray")(col).attr("astype")("str"), py::arg("return_inverse") = true);
            values = u[1].attr("astype")("float64");
        } else {
            // A cell that does not parse becomes NaN instead of stopping the run.
            values = pd.attr("to_numeric")(pd.attr("Series")(col), py::arg("errors") = "coerce").attr("to_numpy")(py::arg("dtype") = "float64");
        }
        cols[py::int_(j)] = values;
        labels.append(selection[j]);
    }
    py::object frame = pd.attr("DataFrame")(cols);
    frame.attr("columns") = labels;
    // pandas computes Pearson correlations by default and leaves out, pair by pair, the rows where
    // either value is NaN. A constant column has no variance, so its cells are NaN.
    py::object corr = frame.attr("corr")();
    corr.attr("index") = labels;
    return corr;
}

}  // namespace

PYBIND11_MODULE(explore_correlation, m) {
    Step step(m, "ExploreCorrelation", "data_explore_correlation", "Correlation heatmap of the chosen features.");
    step.run({arg("features", py::none()), arg("dataset", "main", T::Str), arg("sample_size", py::none(), T::Int), arg("random_state", 0, T::Int)},
             [](const Run& r) {
                 const Args& a = r.a;
                 py::list selection = a.is_none("features") ? py::list(r.ds.attr("all_feature_names")) : py::list(a["features"]);
                 // None has already been widened to all features, so an empty list here was given
                 // by the caller or comes from a data set without features. It is refused before
                 // the split is read.
                 if (py::len(selection) == 0)
                     raise(PyExc_ValueError, "features is empty; give at least one feature name, or None for all features.");
                 py::object data = r.ds.attr("get_data")(py::arg("dataset") = a["dataset"]);
                 py::object rows = sample_rows(rows_of(data), a["sample_size"], a["random_state"]);
                 // The rows are cut down but the columns are not, which is why the full lists of
                 // names and types go along with the selection: positions refer to the whole
                 // matrix.
                 py::object table = correlation_table(data[rows], selection, py::list(r.ds.attr("all_feature_names")), r.ds.attr("all_feature_types"));
                 // The colour range is centred on 0, so that the scale's middle colour is no correlation and a
                 // weak one does not look like a strong negative one.
                 py::object values = table.attr("values");
                 // Stays empty when there is no finite non-zero value or when the block below
                 // fails; the heatmap is then drawn without explicit limits.
                 py::dict range;
                 // The limits are an aid to reading, so an error handed to the empty handler costs
                 // the limits and not the chart.
                 catch_ordinary([&] {
                     py::object v = numpy().attr("abs")(numpy().attr("asarray")(values, py::arg("dtype") = "float64"));
                     // Without this filter one NaN cell would make the maximum NaN, the test m > 0
                     // would be false, and the centred range would be lost.
                     v = v[numpy().attr("isfinite")(v)];
                     // The length test is needed because numpy raises on the maximum of an empty
                     // array. In the Pearson fallback a varying column correlates with itself at
                     // 1, so the range is normally -1 to 1.
                     const double m = py::len(v) ? v.attr("max")().cast<double>() : 0.0;
                     if (m > 0) {
                         range["map_min"] = -m;
                         range["map_max"] = m;
                     }
                 }, [](py::error_already_set&) {});
                 // Rows and columns share one list of names because the matrix is square and
                 // follows the selection on both sides.
                 py::object fig = skorvi("heatmap")(values, py::arg("row_names") = selection, py::arg("col_names") = selection, **range);
                 fig.attr("set_xaxis")(py::arg("axisLabel_rotate") = 90);
                 fig.attr("set_title")("Correlation Heatmap");
                 return chart_result(r, fig, table);
             },
             run_doc("Correlation heatmap of the chosen features.",
                     "features : tuple or list of str, default=None\n"
                     "    The names of the features to correlate; None for all features.\n"
                     "dataset : str, default=\"main\"\n"
                     "    The split whose rows are used: \"main\", \"train\" or \"test\".\n"
                     "sample_size : int, default=None\n"
                     "    The number of rows drawn at random to make the computation faster; None for all rows.\n"
                     "random_state : int, default=0\n"
                     "    The seed of the draw.\n",
                     "    Its table is the correlation matrix of the features, in the order given."));
    step.finish();
}

// EDA1D: the chart of one feature of a split, a density or histogram of a numerical feature or the
// bars of a categorical feature's shares, with its table.
#include "lorimet/explore_step.hpp"
#include "lorimet/memory_budget.hpp"

using namespace lorimet::explore;

namespace {

// Counts in the order of their categories; categories of kinds that do not compare (text beside
// numbers) in the order of their texts. Every category is labelled by its text.
py::object sorted_categories(py::object counts) {
    // None marks a failed sort. sort_index returns a new Series, so the counts are still intact
    // for the fallback.
    py::object sorted = py::none();
    catch_ordinary([&] { sorted = counts.attr("sort_index")(); }, [](py::error_already_set&) {});
    if (sorted.is_none()) {
        // Here the labels become text before sorting, since only then do they all compare: 3, 10
        // and "b" end up as "10", "3", "b". The new index is set on the caller's own Series.
        counts.attr("index") = counts.attr("index").attr("map")(builtin("str"));
        return counts.attr("sort_index")();
    }
    // Labels turn into text only after the sort by value, so 2 stays ahead of 10; sorted as text,
    // "10" would come first.
    sorted.attr("index") = sorted.attr("index").attr("map")(builtin("str"));
    return sorted;
}

}  // namespace

PYBIND11_MODULE(eda1d, m) {
    Step step(m, "EDA1D", "data_eda_1d", "One-feature chart of a split: density, histogram or bar chart.");
    step.run({arg("feature", T::Str), arg("dataset", "main", T::Str), arg("plot_type", "density", T::Str), arg("bins", 10, T::Int),
              arg("sample_size", py::none(), T::Int), arg("random_state", 0, T::Int)},
             [](const Run& r) {
                 const Args& a = r.a;
                 py::object ds = r.ds;
                 // This one position finds both the feature's type and its column in the working
                 // array, so names, types and columns must share an order.
                 py::object idx = ds.attr("all_feature_names").attr("index")(a["feature"]);
                 py::object type = ds.attr("all_feature_types")[idx];
                 py::object data = ds.attr("get_data")(py::arg("dataset") = a["dataset"]);
                 // Rows are drawn before the branches part, so the table and the chart describe
                 // the same sample, not the whole split.
                 py::object rows = sample_rows(rows_of(data), a["sample_size"], a["random_state"]);
                 py::object col = data[py::make_tuple(rows, idx)];
                 py::module_ np = numpy();
                 py::object pd = pandas();
                 py::object fig, table;
                 // This branch reads neither plot_type nor bins; a categorical feature gets bars
                 // whatever they hold.
                 if (py_eq(type, constant("CATEGORICAL"))) {
                     // Each category is named by its value as the data holds it: the working array holds every
                     // column in one dtype, where a whole-number category 3 reads 3.0.
                     py::object values = held_values(split_frame(ds, a["dataset"], rows_of(data)), a["feature"], col, rows);
                     // Missing cells are counted as a category of their own, so the shares cover
                     // every drawn row. The object dtype keeps pandas from converting the values,
                     // whose own text becomes the label.
                     py::object counts = pd.attr("Series")(values, py::arg("dtype") = "object").attr("value_counts")(py::arg("dropna") = false);
                     counts = sorted_categories(counts);
                     // The divisor is the sum of these same counts, so the shares add up to 100
                     // apart from rounding: counts of 1 and 3 give 25.0 and 75.0.
                     py::object share = counts.attr("__mul__")(100.0).attr("__truediv__")(counts.attr("sum")());
                     py::dict cols;
                     cols["Category"] = counts.attr("index").attr("to_numpy")();
                     cols["Count"] = counts.attr("to_numpy")();
                     cols["Percentage"] = share.attr("to_numpy")();
                     table = pd.attr("DataFrame")(cols);
                     fig = skorvi("bar_chart")(py::arg("x") = cols["Category"], py::arg("y") = cols["Percentage"]);
                     fig.attr("set_yaxis")(py::arg("axis_name") = "Percentage");
                 } else {
                     // Text that is not a number turns into NaN and is dropped together with the
                     // missing cells: "3", "x" and None leave the single value 3.0. The Count
                     // column can therefore total less than the number of rows drawn.
                     py::object v = pd.attr("to_numeric")(pd.attr("Series")(col), py::arg("errors") = "coerce").attr("dropna")().attr("to_numpy")(
                         py::arg("dtype") = "float64");
                     // Needed because numpy does not fail on an empty array: it would return zero
                     // counts over the range 0 to 1.
                     if (py::len(v) == 0) raise(PyExc_ValueError, "The feature '" + a.str("feature") + "' has no values to chart.");
                     const std::string kind = a.str("plot_type");
                     // Comes before the budget check, whose estimate is a multiple of bins and
                     // means nothing for zero or a negative number.
                     if (a.int_("bins") < 1) raise(PyExc_ValueError, "bins must be at least 1.");
                     // The histogram's edges and counts and the table's three columns (and the chart's
                     // bars) exist at once: weighed before numpy allocates them.
                     lorimet::budget::require("bins", std::to_string(a.int_("bins")),
                                              static_cast<double>(a.int_("bins")) * (kind == "histogram" ? 232.0 : 32.0),
                                              "the histogram and table of every bin");
                     // Computed for a density chart too, because the table always lists bins. When
                     // all values are equal numpy widens the range by half a unit each way, so a
                     // column of 4s is binned from 3.5 to 4.5.
                     py::tuple h = np.attr("histogram")(v, py::arg("bins") = a["bins"]);
                     py::object edges = h[1];
                     py::ssize_t k = py::len(h[0]);
                     py::dict cols;
                     // There is one more edge than there are counts, so two overlapping slices
                     // give the bounds: edges 0, 5, 10 make Lower 0, 5 and Upper 5, 10. A value on
                     // an inner edge counts in the bin above it; the last bin includes its upper
                     // edge.
                     cols["Lower"] = edges[py::slice(0, k, 1)];
                     cols["Upper"] = edges[py::slice(1, k + 1, 1)];
                     cols["Count"] = h[0];
                     table = pd.attr("DataFrame")(cols);
                     // The density is drawn from the values themselves, so bins changes only the
                     // table here.
                     if (kind == "density") {
                         fig = skorvi("density_chart")(py::arg("x") = v);
                         fig.attr("set_yaxis")(py::arg("axis_name") = "Density");
                     } else if (kind == "histogram") {
                         // The chart bins the values itself; passing it the same array and bin
                         // count keeps it in step with the table.
                         fig = skorvi("histogram_chart")(py::arg("x") = v, py::arg("bins") = a["bins"]);
                         fig.attr("set_yaxis")(py::arg("axis_name") = "Count");
                     } else {
                         raise(PyExc_ValueError, "plot_type must be \"density\" or \"histogram\", got '" + kind + "'.");
                     }
                 }
                 // Both branches have set a figure by now or raised, so the title of the
                 // horizontal axis is shared, while each branch names its own vertical axis.
                 fig.attr("set_xaxis")(py::arg("axis_name") = a["feature"]);
                 return chart_result(r, fig, table);
             },
             run_doc("One-feature chart of a split: density, histogram or bar chart.",
                     "feature : str\n"
                     "    The name of the feature to chart.\n"
                     "dataset : str, default=\"main\"\n"
                     "    The split whose rows are used: \"main\", \"train\" or \"test\".\n"
                     "plot_type : str, default=\"density\"\n"
                     "    \"density\" or \"histogram\" for a numerical feature; a categorical feature is drawn as a bar chart.\n"
                     "bins : int, default=10\n"
                     "    The number of bins of the histogram (and of the table of a numerical feature).\n"
                     "sample_size : int, default=None\n"
                     "    The number of rows drawn at random to make the chart faster; None for all rows.\n"
                     "random_state : int, default=0\n"
                     "    The seed of that draw.\n",
                     "    Its table holds the bins and counts of a numerical feature, or the count and share in per cent\n"
                     "    of each category of a categorical one."));
    step.finish();
}

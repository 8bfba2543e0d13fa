// DataSummary: the overall, numerical and categorical summary tables of one split, the tables the
// profile and preparation panels read.
#include "lorimet/explore_step.hpp"

using namespace lorimet::explore;

namespace {

// Gives a plain Python float for any number, so a NumPy scalar does not end up in the rows. None
// passes through unchanged and NaN stays NaN, as for the mean of a column with no usable number.
py::object as_float(py::object v) {
    if (v.is_none()) return v;
    double d = v.cast<double>();
    return py::float_(d);
}

// Three most frequent categories, ties in order of first appearance (value_counts' order).
void top_three(py::dict& row, py::object counts) {
    // The two lists run in parallel: position k holds a category and its count. value_counts sorts
    // by falling count and leaves missing cells out, so a missing value cannot become a top
    // category.
    py::list idx = py::list(counts.attr("index"));
    py::list vals = py::list(counts.attr("tolist")());
    for (int k = 0; k < 3; ++k) {
        std::string t = "top" + std::to_string(k + 1);
        // A column with two categories fills top1 and top2 and gets None for top3 and its count.
        // All six keys are thus set for every row, and the reordering in the caller reads each of
        // them.
        if (k < static_cast<int>(py::len(idx))) {
            row[py::str(t)] = idx[k];
            row[py::str(t + "-counts")] = vals[k];
        } else {
            row[py::str(t)] = py::none();
            row[py::str(t + "-counts")] = py::none();
        }
    }
}

}  // namespace

// One pass over the columns sorts each into a categorical or a numerical row; the rows then become
// two tables, and a third table holds the counts for the whole frame.
PYBIND11_MODULE(summary, m) {
    Step step(m, "DataSummary", "data_summary", "Summary of a data set's split.");
    step.run({arg("dataset", "main", T::Str)}, [](const Run& r) {
        py::object ds = r.ds;
        py::object frame = ds.attr("_get_frame")(r["dataset"]);
        // names and types run in parallel: position j describes the same column in both.
        py::list names = ds.attr("all_feature_names");
        py::list types = ds.attr("all_feature_types");
        std::string cat = py::str(constant("CATEGORICAL"));
        py::list num_rows, num_names, cat_rows, cat_names;
        long long n_num = 0, n_cat = 0;
        for (size_t j = 0; j < py::len(names); ++j) {
            py::object col = frame[names[j]];
            py::dict row;
            row["missing"] = py::int_(col.attr("isna")().attr("sum")().cast<long long>());
            // nunique skips missing cells, so a column of 1, 1 and NaN has one missing and one
            // unique value.
            row["unique"] = py::int_(col.attr("nunique")().cast<long long>());
            if (py::str(types[j]).cast<std::string>() == cat) {
                ++n_cat;
                // Missing cells are dropped first, otherwise they would be listed as a category
                // called "nan".
                py::object cats = col.attr("dropna")().attr("unique")();
                py::list cl;
                // Categories are compared as text, so a column mixing numbers and strings can
                // still be sorted. Numbers then follow text order: "10" comes before "2".
                for (auto c : cats) cl.append(py::str(c));
                row["category"] = builtin("sorted")(cl);
                // The counts keep the raw values, not the strings built for the category list.
                top_three(row, col.attr("value_counts")());
                // Keep the panel's column order: missing, category, unique, top1 ...
                py::dict ordered;
                for (const char* k : {"missing", "category", "unique", "top1", "top1-counts", "top2", "top2-counts", "top3", "top3-counts"})
                    ordered[k] = row[k];
                cat_rows.append(ordered);
                cat_names.append(names[j]);
            } else {
                ++n_num;
                // Cells that cannot be read as numbers become NaN and are skipped by the
                // statistics below. The missing count above was taken from the raw column and does
                // not include them.
                py::object s = pandas().attr("to_numeric")(col, py::arg("errors") = "coerce");
                // One call gives all three quartiles in the order asked for, interpolating between
                // neighbours: 1, 2, 3, 4 gives 1.75, 2.5 and 3.25.
                py::object q = s.attr("quantile")(py::make_tuple(0.25, 0.5, 0.75));
                py::list qv = q.attr("tolist")();
                row["mean"] = as_float(s.attr("mean")());
                // This is the sample deviation (divisor n - 1), so a column with a single value
                // gives NaN.
                row["std"] = as_float(s.attr("std")());
                row["min"] = as_float(s.attr("min")());
                row["25%"] = qv[0];
                row["median"] = qv[1];
                row["75%"] = qv[2];
                row["max"] = as_float(s.attr("max")());
                num_rows.append(row);
                num_names.append(names[j]);
            }
        }
        // Naming the columns fixes their order and also keeps them when there are no rows: a split
        // without categorical columns still gives an empty table with the full header.
        auto table = [](py::list rows, py::list index, py::tuple cols) {
            py::object idx = pandas().attr("Index")(index, py::arg("name") = "name");
            return pandas().attr("DataFrame")(rows, py::arg("index") = idx, py::arg("columns") = cols);
        };
        py::object numerical = table(num_rows, num_names,
                                     py::make_tuple("missing", "unique", "mean", "std", "min", "25%", "median", "75%", "max"));
        py::object categorical = table(cat_rows, cat_names,
                                       py::make_tuple("missing", "category", "unique", "top1", "top1-counts", "top2", "top2-counts",
                                                      "top3", "top3-counts"));
        // A top category is the value as its column holds it: built from the rows, a column of whole
        // numbers beside a missing third category (or a float column's 2.0) would turn every 3 into 3.0.
        for (const char* t : {"top1", "top2", "top3"}) {
            py::list values;
            for (auto row : cat_rows) values.append(row[t]);
            // The object dtype stops pandas from converting the values. Reusing the table's index
            // lines the new column up with the rows, which were collected in the same order.
            categorical[t] = pandas().attr("Series")(values, py::arg("index") = categorical.attr("index"), py::arg("dtype") = "object");
        }
        py::dict overall;
        py::ssize_t n = py::len(frame);
        // The first sum counts per column, the second adds the columns up.
        long long missing = frame.attr("isna")().attr("sum")().attr("sum")().cast<long long>();
        long long dup = 0;
        if (n > 0) {
            try {
                // duplicated marks repeats after the first occurrence, so three equal rows count
                // as two.
                dup = frame.attr("duplicated")().attr("sum")().cast<long long>();
            } catch (py::error_already_set& e) {
                // Cells such as lists cannot be hashed for the comparison; the count then stays 0
                // and the summary still goes through. Other errors are passed on.
                if (!e.matches(PyExc_TypeError)) throw;  // unhashable cells
            }
        }
        // Each value is a tuple of one, because pandas cannot build a frame from bare scalars
        // without an index. The result is a single row.
        overall["Samples"] = py::make_tuple(n);
        overall["Features"] = py::make_tuple(py::len(names));
        overall["Numerical"] = py::make_tuple(n_num);
        overall["Categorical"] = py::make_tuple(n_cat);
        overall["Missing cells"] = py::make_tuple(missing);
        overall["Duplicated rows"] = py::make_tuple(dup);
        py::dict tables;
        tables["summary"] = pandas().attr("DataFrame")(overall);
        tables["numerical"] = numerical;
        tables["categorical"] = categorical;
        return r.result({{"table", tables}});
    }, run_doc("Summary of the data set.",
       "dataset : str, default=\"main\"\n    The split to summarise: \"main\", \"train\" or \"test\".\n",
       "    Its table is a dict of three data frames: \"summary\" (one row: samples, features, numerical and\n"
       "    categorical features, missing cells, duplicated rows), \"numerical\" (one row per numerical column,\n"
       "    index \"name\": missing, unique, mean, std, min, 25%, median, 75%, max) and \"categorical\" (one row\n"
       "    per categorical column: missing, category, unique, top1, top1-counts, top2, top2-counts, top3,\n"
       "    top3-counts)."));
    step.finish();
}

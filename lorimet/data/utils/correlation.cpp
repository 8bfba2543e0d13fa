// calculate_corr: the association table of chosen columns of a data matrix, by column types.
#include "lorimet/kernels/assoc.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace kernels = lorimet::kernels;

namespace {

// One column copied out of Python into plain vectors, so that the kernels can run on it without
// the interpreter lock. Only one of the two vectors is filled: codes with k when categorical is
// true, values otherwise.
struct Col {
    bool categorical = false;
    std::vector<double> values;
    std::vector<int64_t> codes;
    // Number of distinct non-missing categories; codes run from 0 to k - 1.
    int64_t k = 0;
};

Col read(py::object data, size_t j, bool categorical) {
    py::object s = pandas().attr("Series")(data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))]);
    Col c;
    c.categorical = categorical;
    if (categorical) {
        // factorize gives a missing cell the code -1 and leaves it out of the uniques, so k does
        // not count it. For b, a, missing, b the sorted codes are 1, 0, -1, 1 and k is 2.
        py::tuple f = pandas().attr("factorize")(s, py::arg("sort") = true);
        auto codes = view<int64_t>(f[0]);
        c.codes.assign(codes.data().begin(), codes.data().end());
        c.k = static_cast<int64_t>(py::len(f[1]));
    } else {
        // Text that does not parse as a number becomes NaN instead of raising, so it counts as a
        // missing cell.
        py::object v = pandas().attr("to_numeric")(s, py::arg("errors") = "coerce").attr("to_numpy")(py::arg("dtype") = "float64",
                                                                                                      py::arg("na_value") = numpy().attr("nan"));
        auto vals = view<double>(v);
        c.values.assign(vals.data().begin(), vals.data().end());
    }
    return c;
}

double assoc(const Col& a, const Col& b) {
    // The length is taken from a alone; both columns must have the same number of rows, which
    // holds because they come from one matrix.
    const auto n = static_cast<std::ptrdiff_t>(a.categorical ? a.codes.size() : a.values.size());
    if (!a.categorical && !b.categorical) return kernels::pearson(a.values.data(), b.values.data(), n);
    if (a.categorical && b.categorical) return kernels::theil_u_symmetric(a.codes.data(), b.codes.data(), n, a.k, b.k);
    // Exactly one column is categorical here. Sorting out the roles makes the argument order
    // irrelevant: with a numerical and b categorical, c is b and v is a.
    const Col& c = a.categorical ? a : b;
    const Col& v = a.categorical ? b : a;
    return kernels::correlation_ratio(c.codes.data(), v.values.data(), n, c.k);
}

}  // namespace

PYBIND11_MODULE(correlation, m) {
    def(m, "calculate_corr", {arg("data"), arg("features"), arg("feature_names"), arg("feature_types")}, [](const Args& a) -> py::object {
        py::object data = numpy().attr("asarray")(a["data"]);
        if (data.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "data must be a two-dimensional array.");
        py::list names(a["feature_names"]), types(a["feature_types"]);
        const size_t p = py::tuple(data.attr("shape"))[1].cast<size_t>();
        // This also keeps types[jj] and the column read in range, since jj is a position in names.
        if (py::len(names) != p || py::len(types) != p)
            raise(PyExc_ValueError, "feature_names and feature_types need one entry per column of data.");
        py::list features(a["features"]);
        py::object cat = late("lorimet.utils.constants", "CATEGORICAL");
        std::vector<Col> cols;
        for (auto f : features) {
            // index returns the first match, so a duplicated name picks its earliest column, and
            // an unknown name raises ValueError.
            py::object j = names.attr("index")(f);
            size_t jj = j.cast<size_t>();
            // Any type that does not equal CATEGORICAL is read as numerical.
            cols.push_back(read(data, jj, py_eq(types[jj], cat)));
        }
        const size_t k = cols.size();
        py::array_t<double> out({k, k});
        double* o = out.mutable_data();
        {
            // The loop touches only the vectors in cols and the pointer o, which was fetched while
            // the lock was held.
            py::gil_scoped_release nogil;
            for (size_t i = 0; i < k; ++i) {
                // The diagonal is set, not computed, so it is 1 even for a constant or wholly
                // missing column.
                o[i * k + i] = 1.0;
                // Each pair is computed once and mirrored: with k = 3, i = 0 and j = 2 fill o[2]
                // and o[6].
                for (size_t j = i + 1; j < k; ++j) o[i * k + j] = o[j * k + i] = assoc(cols[i], cols[j]);
            }
        }
        return pandas().attr("DataFrame")(out, py::arg("index") = features, py::arg("columns") = features);
    }, "Associations between the named columns of `data`: Pearson's correlation for two numerical columns,\n"
       "the symmetric form of Theil's U for two categorical columns and the correlation ratio for a numerical\n"
       "and a categorical column. Rows with a missing cell in a pair are left out of that pair.\n\n"
       "Parameters\n----------\ndata : array-like of shape (n_samples, n_columns)\nfeatures : list of str\n"
       "    The columns to relate.\nfeature_names : list of str\n    The name of every column of `data`, in order.\n"
       "feature_types : list of str\n    The type of every column, \"numerical\" or \"categorical\".\n\n"
       "Returns\n-------\npandas.DataFrame\n    The association table of `features`, in their order.");
}

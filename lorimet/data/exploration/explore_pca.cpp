// ExplorePCA: principal components of chosen features, with the loadings chart and the 3-D scatter of
// three components. The preparation (selection, row draw, encoding, scaling) and the component
// scatter live here as module functions; the UMAP step uses the same ones.
#include <pybind11/numpy.h>

#include "lorimet/arrays.hpp"
#include "lorimet/explore_step.hpp"
#include "lorimet/kernels/explore.hpp"

using namespace lorimet::explore;
namespace kernels = lorimet::kernels;

namespace {

// Categorical codes by the sorted distinct values, as scikit-learn's encoders order them; None when
// the column has missing cells or values numpy cannot order (the encoder itself handles those).
py::object codes_of(py::object col, py::object& uniques) {
    py::module_ np = numpy();
    // This test must come first: factorize marks a missing cell with -1, and take would read -1 as
    // the last entry, giving the cell a real category's code.
    if (truthy(pandas().attr("isna")(col).attr("any")())) return py::none();
    // Hash the column, then sort only its distinct values.
    py::tuple f = pandas().attr("factorize")(col);
    py::tuple u;
    try {
        // The inverse turns first-seen numbers into sorted ranks. For "b", "a", "b", "c",
        // factorize gives 0, 1, 0, 2 over b, a, c; the inverse is 1, 0, 2, and the final codes are
        // 1, 0, 1, 2.
        u = np.attr("unique")(np.attr("asarray")(f[1]), py::arg("return_inverse") = true);
    } catch (py::error_already_set& e) {
        // Sorting raises TypeError when the distinct values cannot be compared, for example
        // numbers mixed with text.
        if (!e.matches(PyExc_TypeError)) throw;
        return py::none();
    }
    // Set on success only, so a caller must test the returned codes for None before it reads
    // uniques.
    uniques = u[0];
    // The kernel walks these codes through a plain int64 pointer, so the type and the contiguous
    // layout are both required.
    return np.attr("ascontiguousarray")(np.attr("take")(u[1].attr("reshape")(-1), f[0]), py::arg("dtype") = "int64");
}

// A column taken from the sample, checked to hold one value per row of the matrix it is written into
// (the sample's own __getitem__ gave it, and need not agree with its shape).
template <class A>
A fits_rows(A col, py::ssize_t m, py::ssize_t c) {
    // The kernels get m as the length and read through raw pointers, so a shorter column would be
    // read past its end. The template lets the integer codes and the double columns share this
    // check.
    if (col.ndim() != 1 || col.shape(0) != m)
        raise(PyExc_ValueError, "Column " + std::to_string(c) + " of the sample does not hold one value for each of its " + std::to_string(m) +
                                    " rows.");
    return col;
}

// Encoded and scaled matrix of the sample: categorical block first, then numerical, each in selection
// order. Returns (matrix, output names).
py::tuple encode(py::object sample, const std::vector<py::ssize_t>& cat, const std::vector<py::ssize_t>& num, py::list names,
                 const std::string& encoding) {
    py::module_ np = numpy();
    // The kind of numpy's error for nothing to join, with a message that names the argument.
    if (cat.empty() && num.empty()) raise(PyExc_ValueError, "features selects no feature; give at least one feature name, or None for all features.");
    const py::ssize_t m = rows_of(sample);
    const bool onehot = encoding == "onehot";
    // The encoding matters only to categorical columns, so its name is checked only when there is
    // one.
    if (!cat.empty() && !onehot && encoding != "ordinal")
        raise(PyExc_ValueError, "categorical_encoding must be \"ordinal\" or \"onehot\", got '" + encoding + "'.");

    // One coded column: codes run from 0 to k - 1, where k is the number of distinct values in the
    // sample. k also fixes the column's width in one-hot form.
    struct Cat {
        py::array_t<std::int64_t> codes;
        std::int64_t k;
    };
    std::vector<Cat> cats;
    py::list out_names;
    py::object fallback = py::none();  // the encoder's own block when the codes cannot be taken here
    // This pass fixes the names, and with them the width of the output, before any cell is
    // written.
    for (py::ssize_t c : cat) {
        py::object uniques;
        py::object codes = codes_of(sample[py::make_tuple(py::slice(0, m, 1), c)], uniques);
        if (codes.is_none()) {
            // One column that cannot be coded sends the whole categorical block to the encoder, so
            // the work on earlier columns is dropped. Empty cats beside a non-empty cat is the
            // signal tested after the loop.
            cats.clear();
            break;
        }
        const std::int64_t k = py::len(uniques);
        cats.push_back({fits_rows(codes.cast<py::array_t<std::int64_t>>(), m, c), k});
        std::string base = py::str(names[static_cast<size_t>(c)]);
        // One-hot names start at the second category, because the first has no column: a, b, c in
        // "size" give "size_b" and "size_c", and a feature with a single category gives none.
        // These names must match the columns that encode_codes writes.
        if (!onehot) out_names.append(py::str(base));
        else
            for (std::int64_t v = 1; v < k; ++v) out_names.append(py::str(base + "_" + py::str(uniques[py::int_(v)]).cast<std::string>()));
    }
    // The encoder takes all categorical columns together, as a frame labelled in the same order as
    // the selected columns, so that its output names carry the features' names.
    if (!cat.empty() && cats.empty()) {
        py::list cols, labels;
        for (py::ssize_t c : cat) labels.append(names[static_cast<size_t>(c)]);
        for (py::ssize_t c : cat) cols.append(c);
        py::object frame = pandas().attr("DataFrame")(sample[py::make_tuple(py::slice(0, m, 1), cols)], py::arg("columns") = labels);
        // Dropping the first category keeps the one-hot layout the same as that of the coded path.
        py::object enc = onehot ? late("sklearn.preprocessing", "OneHotEncoder")(py::arg("drop") = "first")
                                : late("sklearn.preprocessing", "OrdinalEncoder")();
        fallback = enc.attr("fit_transform")(frame);
        // OneHotEncoder returns a sparse matrix by default, while the copy below needs dense
        // cells.
        if (truthy(late("scipy.sparse", "issparse")(fallback))) fallback = fallback.attr("toarray")();
        // This replaces the names gathered before the loop was left. It has to happen before the
        // numerical names are appended.
        out_names = py::list(enc.attr("get_feature_names_out")());
    }
    std::vector<py::array_t<double>> nums;
    for (py::ssize_t c : num) {
        py::object col = sample[py::make_tuple(py::slice(0, m, 1), c)];
        // No contiguous copy is asked for, so a column may still be a strided view of the sample;
        // the kernel is given its stride for that reason.
        nums.push_back(fits_rows(np.attr("asarray")(col, py::arg("dtype") = "float64").cast<py::array_t<double>>(), m, c));
        out_names.append(py::str(names[static_cast<size_t>(c)]));
    }
    // The width comes from the names, so each block below must write exactly as many columns as it
    // named.
    const py::ssize_t p = py::len(out_names);
    py::array_t<double> out({m, p});
    double* o = out.mutable_data();
    // The first output column not yet written. The blocks move it on from left to right, and the
    // numerical columns begin where it ends.
    py::ssize_t j0 = 0;
    if (!fallback.is_none()) {
        py::array_t<double> fb = np.attr("ascontiguousarray")(fallback, py::arg("dtype") = "float64").cast<py::array_t<double>>();
        const py::ssize_t q = fb.ndim() == 2 ? fb.shape(1) : 0;
        // Checked before the raw copy: with q above p, a row's last cells would land in the next
        // row, or beyond the buffer for the last one.
        if (fb.ndim() != 2 || fb.shape(0) != m || q > p) raise(PyExc_ValueError, "The encoder's output does not fit the encoded matrix.");
        for (py::ssize_t i = 0; i < m; ++i)
            for (py::ssize_t j = 0; j < q; ++j) o[i * p + j] = fb.data()[i * q + j];
        j0 = q;
    }
    // A failure is only noted while the interpreter lock is released, since raising a Python error
    // needs the lock. It is raised after the block ends.
    bool ok = true;
    {
        // From here to the end of the block, work is done on array buffers and plain C++ values
        // alone. Any Python call added inside would have to take the lock again.
        py::gil_scoped_release nogil;
        for (auto& cc : cats) {
            // After a failed column the short circuit skips the later ones; the matrix is then
            // discarded by the raise below.
            ok = ok && kernels::encode_codes(cc.codes.data(), m, cc.k, onehot, p, j0, o);
            // Advance by the width just written: one-hot features with 3 and 4 categories take 2 +
            // 3 = 5 columns, so the numerical block starts at column 5. The lower bound of 0
            // covers an empty sample, where k is 0.
            j0 += onehot ? std::max<std::int64_t>(cc.k - 1, 0) : 1;
        }
        // Each numerical column gets its place beforehand, so the tasks share no counter and write
        // to separate columns of the output.
        std::vector<py::ssize_t> starts;
        for (size_t t = 0; t < nums.size(); ++t) starts.push_back(j0 + static_cast<py::ssize_t>(t));
        // A thread per 2^20 cells at the most: a small sample is standardised before one would start.
        const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(nums.size()) * static_cast<std::ptrdiff_t>(m);
        // One is taken off at the end because these are helpers beside the calling thread. With 10
        // columns of 500,000 rows, 5,000,000 / 1,048,576 gives 4, plus 1 is 5, so at most 4
        // helpers; below 2^20 cells there are none.
        const unsigned helpers = static_cast<unsigned>(std::min<std::ptrdiff_t>(kernels::thread_budget(8), cells / (1 << 20) + 1) - 1);
        kernels::share_tasks(static_cast<std::ptrdiff_t>(nums.size()), helpers, [&](std::ptrdiff_t t) {
            const auto& a = nums[static_cast<size_t>(t)];
            // numpy strides count bytes and not elements, hence the char pointer. The output side
            // is described by the row width p and the column's own start.
            kernels::standardize_column(kernels::Strided<double>{reinterpret_cast<const char*>(a.data()), a.strides(0), a.shape(0)}, p,
                                        starts[static_cast<size_t>(t)], o);
        }, [] {});
    }
    if (!ok) raise(PyExc_RuntimeError, "Category codes out of range.");
    return py::make_tuple(out, out_names);
}

// The shared preparation: (encoded matrix, output names, raw rows of the selected features, the
// selection, the rows used).
py::tuple prepare(py::object ds, py::object features, const std::string& split, py::object sample_size, const std::string& encoding,
                  py::object random_state) {
    py::list selection = features.is_none() ? py::list(ds.attr("all_feature_names")) : py::list(features);
    py::list all_names = ds.attr("all_feature_names");
    std::vector<py::ssize_t> positions, cat, num;
    // Positions keep the order of the selection and point into the full list of names, which is
    // also the order of the types and of the split's columns.
    for (auto name : selection) positions.push_back(all_names.attr("index")(name).cast<py::ssize_t>());
    py::object types = ds.attr("all_feature_types");
    py::object CAT = constant("CATEGORICAL"), NUM = constant("NUMERICAL");
    for (py::ssize_t p : positions) {
        py::object t = types[py::int_(p)];
        // Both lists keep selection order, but encode puts the categorical block first: a
        // numerical A followed by a categorical B comes out as B, A. Matrix columns must therefore
        // be identified by the returned names, not by the selection.
        if (py_eq(t, CAT)) cat.push_back(p);
        else if (py_eq(t, NUM)) num.push_back(p);
    }
    py::object data = ds.attr("get_data")(py::arg("dataset") = split);
    const py::ssize_t n = rows_of(data);
    py::object rows = sample_rows(n, sample_size, random_state, "random");
    py::object sample = data[rows];
    py::tuple enc = encode(sample, cat, num, all_names, encoding);
    // Missing cells take their column's mean: the projections accept no missing value, and the rows
    // that hold one still get their scores.
    py::array_t<double> matrix = enc[0].cast<py::array_t<double>>();
    // Inside this block rows is a count and hides the outer rows, which holds the drawn selection
    // and is returned at the end.
    if (matrix.ndim() == 2) {
        const py::ssize_t rows = matrix.shape(0), cols = matrix.shape(1);
        double* cells = matrix.mutable_data();
        // The lock is released for this block only; the numpy call after it needs the lock back.
        py::gil_scoped_release nogil;
        kernels::fill_missing_with_column_mean(cells, rows, cols);
    }
    py::list pos;
    for (py::ssize_t p : positions) pos.append(p);
    // The raw values stay in selection order, unencoded and with their missing cells.
    // colour_column depends on this layout when it looks a feature up by its place in the
    // selection.
    py::object original = numpy().attr("take")(sample, pos, py::arg("axis") = 1);
    // Callers read this tuple by position, so the order of its members is part of the contract.
    return py::make_tuple(matrix, enc[1], original, selection, rows);
}

// The colour column of the last run's raw rows: found by the feature's place in that run's selection.
py::object colour_column(py::object self, const std::string& feature) {
    py::object original = self.attr("original_data");
    py::object chosen = py::getattr(self, "_original_features", py::none());
    py::ssize_t col;
    // With no recorded selection, the raw data is taken to have one column for each feature of the
    // data set, in the data set's order.
    if (chosen.is_none()) {
        col = self.attr("dataset").attr("all_feature_names").attr("index")(feature).cast<py::ssize_t>();
    } else {
        py::list sel = chosen;
        // Tested here so that the user learns the remedy; index alone would raise a ValueError
        // that does not mention the last run.
        if (!contains(sel, py::str(feature)))
            raise(PyExc_ValueError, "'" + feature + "' was not among the features of the last run; run again with it to colour by it.");
        col = sel.attr("index")(feature).cast<py::ssize_t>();
    }
    py::ssize_t m = rows_of(original);
    return original[py::make_tuple(py::slice(0, m, 1), col)];
}

// A 3-D point cloud of three columns, optionally coloured by one feature.
py::object point_cloud_figure(py::object x, py::object y, py::object z, py::object values, py::object colour_type,
                              const std::string& colour_name) {
    py::dict kw;
    kw["x"] = x;
    kw["y"] = y;
    kw["z"] = z;
    // component_scatter has already drawn the rows, so the chart is told not to thin them again.
    kw["sampling"] = false;
    // The colour type and name are not looked at on this path, so callers may leave them as None
    // and empty.
    if (values.is_none()) return skorvi("point_cloud")(**kw);
    return coloured(skorvi("point_cloud"), kw, values, colour_type, colour_name);
}

py::object component_scatter(const Args& a, const std::string& prefix, const std::string& title) {
    py::object self = a.self();
    py::object data = a["pca_data"];
    // Component indices count from 0 and the names from 1: index 0 with the prefix "PC" is shown
    // as "PC1".
    auto axis_name = [&](const char* k) { return py::str(prefix + std::to_string(a.int_(k) + 1)); };
    py::str xn = axis_name("x_component_idx"), yn = axis_name("y_component_idx"), zn = axis_name("z_component_idx");
    // The record of inputs holds the three derived axis names beside the caller's arguments.
    py::dict inputs;
    for (const char* k : {"feature_color", "pca_data", "random_state", "sample_method", "sample_size", "x_component_idx"}) inputs[k] = a[k];
    inputs["x_name"] = xn;
    inputs["y_component_idx"] = a["y_component_idx"];
    inputs["y_name"] = yn;
    inputs["z_component_idx"] = a["z_component_idx"];
    inputs["z_name"] = zn;
    const py::ssize_t n = rows_of(data);
    // One draw indexes both the projection and the raw colour column, so each point keeps its own
    // colour.
    py::object rows = sample_rows(n, a["sample_size"], a["random_state"], a.str("sample_method"));
    auto column = [&](const char* k) { return data[py::make_tuple(rows, a[k])]; };
    py::object x = column("x_component_idx"), y = column("y_component_idx"), z = column("z_component_idx");
    py::object values = py::none(), ctype = py::none();
    std::string cname;
    if (!a.is_none("feature_color")) {
        cname = a.str("feature_color");
        py::object ds = self.attr("dataset");
        // The type is found by the place in the full feature list, but the values by the place in
        // the last run's selection. With features a, b, c and a run on c, a, colouring by c uses
        // type 2 and raw column 0.
        py::ssize_t fidx = ds.attr("all_feature_names").attr("index")(a["feature_color"]).cast<py::ssize_t>();
        ctype = ds.attr("all_feature_types")[py::int_(fidx)];
        // The projection must have its rows in the same order as the last run's raw data, as that
        // run's table does; otherwise points would take the colours of other rows.
        values = colour_column(self, cname)[rows];
    }
    py::object fig = point_cloud_figure(x, y, z, values, ctype, cname);
    axes_3d(fig, xn, yn, zn);
    fig.attr("set_title")(title);
    py::dict parts;
    parts["options"] = rendered(fig);
    return result(self, inputs, parts);
}

py::object loadings_chart(const Args& a) {
    const long long k = a.int_("n_components");
    py::list labels;
    // One list labels both the heatmap's rows and the bars, so k must equal the number of rows in
    // components and the number of variance ratios.
    for (long long i = 1; i <= k; ++i) labels.append(py::str("PC" + std::to_string(i)));
    // Components form the rows and encoded columns the columns. The names must be those of the
    // encoded matrix, since one-hot encoding can give several columns to one feature.
    py::object heat = skorvi("heatmap")(a["components"], py::arg("col_names") = a["feature_names"], py::arg("row_names") = labels);
    heat.attr("set_title")("PCA Loadings");
    heat.attr("set_tooltip")(py::arg("precision") = 4);
    py::object bars = skorvi("bar_chart")(py::arg("x") = labels, py::arg("y") = a["explained_variance"]);
    bars.attr("set_xaxis")(py::arg("axis_name") = "Components");
    // The heights are ratios (fractions of one), and the axis title says so.
    bars.attr("set_yaxis")(py::arg("axis_name") = "Explained Variance Ratio");
    bars.attr("set_tooltip")(py::arg("precision") = 4);
    // The two charts share the range 1 to 10 in the first pair and are kept apart by the second: 7
    // to 10 for the bars, 0 to 6 for the heatmap.
    py::list pos_bars = py::cast(std::vector<std::vector<int>>{{1, 10}, {7, 10}});
    py::list pos_heat = py::cast(std::vector<std::vector<int>>{{1, 10}, {0, 6}});
    // The charts and their positions are two parallel lists, bars first in both; changing the
    // order of one alone would swap the places.
    py::object sub = skorvi("SubPlots")(py::cast(std::vector<py::object>{bars, heat}), py::arg("subplots_grid") = py::list(py::make_tuple(10, 10)),
                                         py::arg("subplots_position") = py::list(py::make_tuple(pos_bars, pos_heat)));
    sub.attr("set_title")("PCA Loadings");
    sub.attr("set_toolbox")(py::arg("tool_list") = py::list(py::make_tuple("saveAsImage")));
    sub.attr("set_color_scale")(py::arg("calculable") = true);
    return sub.attr("render")();
}

}  // namespace

PYBIND11_MODULE(explore_pca, m) {
    def(m, "_sample_rows", {arg("n", T::Int), arg("sample_size"), arg("random_state"), arg("sample_method", "random", T::Str)},
        [](const Args& a) { return sample_rows(a["n"].cast<py::ssize_t>(), a["sample_size"], a["random_state"], a.str("sample_method")); },
        "Rows used by an exploration: all in order, or a seeded draw of sample_size distinct rows in draw order.");
    def(m, "_prepare", {arg("dataset"), arg("features"), arg("split", T::Str), arg("sample_size"), arg("categorical_encoding", T::Str), arg("random_state")},
        [](const Args& a) { return prepare(a["dataset"], a["features"], a.str("split"), a["sample_size"], a.str("categorical_encoding"), a["random_state"]); },
        "Encoded and standardised matrix of chosen features of a split: (matrix, names, raw rows, selection, rows).");
    def(m, "_encode", {arg("sample"), arg("categorical"), arg("numerical"), arg("names"), arg("categorical_encoding", "ordinal", T::Str)},
        [](const Args& a) {
            // The column lists arrive as Python sequences of positions, while encode takes plain
            // integer vectors; an entry that is not an integer fails in the cast.
            auto to_vec = [](py::object l) {
                std::vector<py::ssize_t> v;
                for (auto x : l) v.push_back(x.cast<py::ssize_t>());
                return v;
            };
            return py::object(encode(a["sample"], to_vec(a["categorical"]), to_vec(a["numerical"]), py::list(a["names"]), a.str("categorical_encoding")));
        }, "Categorical block (codes or one-hot) then standardised numerical block of the given columns: (matrix, names).");
    // The signature is built from scatter_params, the same list that the class method below uses,
    // so the two cannot drift apart. self is an ordinary first argument here because this is a
    // module function.
    std::vector<Param> cs{arg("self")};
    for (auto& p : scatter_params()) cs.push_back(p);
    cs.push_back(kwonly("prefix", T::Str));
    cs.push_back(kwonly("title", T::Str));
    def(m, "_component_scatter", cs,
        [](const Args& a) { return component_scatter(a, a.str("prefix"), a.str("title")); }, "3-D scatter of three projection columns.");

    Step step(m, "ExplorePCA", "data_explore_pca", "Principal components of the chosen features.");
    step.run({arg("features", py::none()), arg("n_components", py::none(), T::Int), arg("dataset", "main", T::Str),
              arg("sample_size", py::none(), T::Int), arg("categorical_encoding", "ordinal", T::Str), arg("random_state", 0, T::Int)},
             [](const Run& r) {
                 const Args& a = r.a;
                 // The test for None comes first so that int_ is reached only with a value.
                 // Refusing here also avoids reading and encoding the split for nothing.
                 if (!a.is_none("n_components") && a.int_("n_components") < 1)
                     raise(PyExc_ValueError, "n_components must be at least 1 (or None for one per encoded column); got " +
                                                 std::to_string(a.int_("n_components")) + ".");
                 py::tuple prep = prepare(r.ds, a["features"], a.str("dataset"), a["sample_size"], a.str("categorical_encoding"), a["random_state"]);
                 py::object matrix = prep[0];
                 const long long cols = matrix.attr("shape").cast<py::tuple>()[1].cast<long long>();
                 // The limit is the encoded width, not the number of features chosen: a request
                 // for 10 on a matrix of 4 columns gives 4, while one-hot encoding a feature with
                 // 5 categories supplies 4 columns by itself.
                 const long long k = a.is_none("n_components") ? cols : std::min(a.int_("n_components"), cols);
                 py::object pca = late("sklearn.decomposition", "PCA")(py::arg("n_components") = k, py::arg("random_state") = a["random_state"]);
                 // PCA refuses NaN, so this depends on prepare having filled the missing cells. It
                 // also centres the columns itself, which matters for the ordinal codes, as encode
                 // does not standardise them.
                 py::object scores = pca.attr("fit_transform")(matrix);
                 py::object table = projection_table(r, prep, scores, "PC");
                 // The chart is reached through the Python class and not by a direct call to
                 // loadings_chart, so a replacement set on the class takes effect. The static
                 // method registered below must keep this name and these keywords.
                 py::object options = late("lorimet.data.exploration.explore_pca", "ExplorePCA").attr("_visualize_pca_loadings")(
                     py::arg("components") = pca.attr("components_"), py::arg("feature_names") = prep[1], py::arg("n_components") = k,
                     py::arg("explained_variance") = pca.attr("explained_variance_ratio_"));
                 return r.result({{"table", table}, {"options", options}});
             },
             run_doc("Principal component analysis of the chosen features.",
                     "features : tuple or list of str, default=None\n"
                     "    The names of the features to analyse; None for all features.\n"
                     "n_components : int, default=None\n"
                     "    The number of principal components, at most the number of encoded columns; None for one per\n"
                     "    encoded column.\n"
                     "dataset : str, default=\"main\"\n"
                     "    The split whose rows are analysed: \"main\", \"train\" or \"test\".\n"
                     "sample_size : int, default=None\n"
                     "    The number of rows drawn at random to make the analysis faster; None for all rows.\n"
                     "categorical_encoding : str, default=\"ordinal\"\n"
                     "    How categorical features are encoded:\n"
                     "    \"ordinal\": one column of integer codes per feature;\n"
                     "    \"onehot\": one-hot columns, the first category dropped.\n"
                     "random_state : int, default=0\n"
                     "    The seed of the row draw, also given to the PCA.\n",
                     "    Its table holds the component scores (PC1, PC2, ...); its chart the loadings beside the\n"
                     "    explained-variance ratios."));
    // Static because the chart needs nothing from the instance: the fitted values are passed in.
    step.builder().staticmethod("_visualize_pca_loadings", {arg("components"), arg("feature_names"), arg("n_components"), arg("explained_variance")},
                                loadings_chart);
    // This fixes the prefix and the title, while _component_scatter takes both from its caller;
    // the drawing code is the same for the two.
    step.builder().method("visualize_pca_scatter", scatter_params(), [](const Args& a) { return component_scatter(a, "PC", "PC Scatter Plot"); },
                          scatter_doc("3-D scatter of three principal components.",
                                      "The component scores of the last run (the values of its table).").c_str());
    step.finish();
}

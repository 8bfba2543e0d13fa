// Explore2D: one chart of two features chosen by their types: a scatter (numerical pair), boxes
// (one numerical, one categorical) or side-by-side bars of the share of each category pair.
#include <pybind11/numpy.h>

#include <algorithm>
#include <numeric>

#include "lorimet/explore_step.hpp"
#include "lorimet/kernels/explore.hpp"
#include "lorimet/kernels/pointer_map.hpp"

using namespace lorimet::explore;
namespace kernels = lorimet::kernels;

namespace {

// Codes of a column in the sorted order of its values' texts, and those texts. The column is hashed
// as it is; only its distinct values are turned into text (values with the same text share a code).
std::pair<py::array_t<std::int64_t>, py::object> sorted_codes(py::object values) {
    py::module_ np = numpy();
    py::tuple f = pandas().attr("factorize")(values);
    py::object codes = np.attr("array")(f[0], py::arg("dtype") = "int64");
    py::object uniques = np.attr("asarray")(f[1], py::arg("dtype") = "object");
    // Missing cells (None, NaN, NaT) are hashed as one; each keeps its own text instead.
    py::object miss = codes.attr("__lt__")(0);
    if (truthy(miss.attr("any")())) {
        py::tuple mf = pandas().attr("factorize")(values[miss].attr("astype")("str"));
        codes[miss] = py::reinterpret_borrow<py::object>(mf[0]).attr("__add__")(py::len(uniques));
        uniques = np.attr("concatenate")(py::make_tuple(uniques, np.attr("asarray")(mf[1], py::arg("dtype") = "object")));
    }
    py::tuple u = np.attr("unique")(uniques.attr("astype")("str"), py::arg("return_inverse") = true);
    codes = np.attr("ascontiguousarray")(np.attr("take")(u[1].attr("reshape")(-1), codes), py::arg("dtype") = "int64");
    return {codes.cast<py::array_t<std::int64_t>>(), u[0]};
}

// A column of objects coded by the address of each row's object, on a few threads: the rows of block b
// hold numbers of first sight within the block, `rank[b]` turns them into the rank of their text among
// the column's sorted distinct texts, `texts` holds those texts. Only for columns whose every value is
// a plain str without NUL characters (their text is the value itself) and whose rows mostly repeat an
// object of an earlier row.
struct AddressCodes {
    std::vector<std::uint32_t> local;
    std::vector<std::vector<std::int64_t>> rank;
    py::object texts;
    std::int64_t k = 0;
};

// The first-sight numbers of one block and column, read with the GIL released.
struct BlockNumbers {
    std::vector<std::ptrdiff_t> first;
    std::vector<const void*> addr;
    bool ok = true;
};

// Ranks of the objects first seen at `first` (rows of `col`), as text; the objects are read again under
// the GIL and must still be the ones whose addresses were numbered.
bool rank_texts(const py::array& col, const std::vector<std::vector<BlockNumbers>>& blocks, std::size_t c, AddressCodes& out) {
    const char* base = static_cast<const char*>(col.data());
    const py::ssize_t stride = col.strides(0);
    py::dict gid_of;              // text -> number in order of first sight
    std::vector<PyObject*> texts;  // borrowed from gid_of's keys, which hold them
    out.rank.assign(blocks.size(), {});
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& first = blocks[b][c].first;
        const auto& addr = blocks[b][c].addr;
        auto& r = out.rank[b];
        r.resize(first.size());
        for (std::size_t l = 0; l < first.size(); ++l) {
            PyObject* o;
            std::memcpy(&o, base + first[l] * stride, sizeof o);
            // What the array holds now is alive; a row changed since its address was numbered ends this road.
            if (o != addr[l] || !PyUnicode_CheckExact(o)) return false;
            if (PyUnicode_FindChar(o, 0, 0, PyUnicode_GET_LENGTH(o), 1) != -1) return false;
            PyObject* found = PyDict_GetItemWithError(gid_of.ptr(), o);
            if (found) {
                r[l] = PyLong_AsLongLong(found);
            } else {
                if (PyErr_Occurred()) throw py::error_already_set();
                r[l] = static_cast<std::int64_t>(texts.size());
                gid_of[py::handle(o)] = py::int_(r[l]);
                texts.push_back(o);
            }
        }
    }
    // Plain str objects compare by code points, the order numpy's text arrays sort in.
    std::vector<std::int64_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return PyUnicode_Compare(texts[static_cast<size_t>(a)], texts[static_cast<size_t>(b)]) < 0;
    });
    std::vector<std::int64_t> rank_of(texts.size());
    py::list sorted_texts;
    for (std::size_t i = 0; i < order.size(); ++i) {
        rank_of[static_cast<size_t>(order[i])] = static_cast<std::int64_t>(i);
        sorted_texts.append(py::handle(texts[static_cast<size_t>(order[i])]));
    }
    for (auto& r : out.rank)
        for (auto& v : r) v = rank_of[static_cast<size_t>(v)];
    out.texts = numpy().attr("array")(sorted_texts);
    out.k = static_cast<std::int64_t>(texts.size());
    return true;
}

// The pairs of two text columns coded natively (see AddressCodes), or false when either column is not
// such a column: the caller takes the pandas road then.
bool native_pairs(py::object xt, py::object yt, py::list& xs, py::list& ys, py::object& counts_out) {
    if (!py::isinstance<py::array>(xt) || !py::isinstance<py::array>(yt)) return false;
    const py::array cols[2] = {py::reinterpret_borrow<py::array>(xt), py::reinterpret_borrow<py::array>(yt)};
    for (const auto& c : cols)
        if (c.ndim() != 1 || c.dtype().kind() != 'O') return false;
    const std::ptrdiff_t n = cols[0].shape(0);
    if (n == 0 || cols[1].shape(0) != n) return false;
    const std::ptrdiff_t nblocks = std::min<std::ptrdiff_t>(kernels::thread_budget(8), n / (1 << 18) + 1);
    const std::ptrdiff_t per = (n + nblocks - 1) / nblocks;
    if (per > static_cast<std::ptrdiff_t>(UINT32_MAX)) return false;
    AddressCodes codes[2];
    std::vector<std::vector<BlockNumbers>> blocks(static_cast<size_t>(nblocks), std::vector<BlockNumbers>(2));
    const char* bases[2] = {static_cast<const char*>(cols[0].data()), static_cast<const char*>(cols[1].data())};
    const std::ptrdiff_t strides[2] = {cols[0].strides(0), cols[1].strides(0)};
    {
        py::gil_scoped_release nogil;
        for (auto& c : codes) c.local.resize(static_cast<size_t>(n));
        // Below 2^15 rows both columns are numbered on this thread, sooner than a second one starts.
        const unsigned helpers = n < (1 << 15) ? 0u : static_cast<unsigned>(std::min<std::ptrdiff_t>(2 * nblocks, kernels::thread_budget(8)) - 1);
        kernels::share_tasks(2 * nblocks, helpers,
                             [&](std::ptrdiff_t t) {
                                 const std::size_t c = static_cast<size_t>(t % 2), b = static_cast<size_t>(t / 2);
                                 const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(b) * per, to = std::min(n, from + per);
                                 auto& bn = blocks[b][c];
                                 bn.ok = kernels::number_addresses(bases[c], strides[c], from, to, codes[c].local.data() + from, bn.first, bn.addr);
                             },
                             [] {});
    }
    for (auto& b : blocks)
        for (auto& bn : b)
            if (!bn.ok) return false;
    for (std::size_t c = 0; c < 2; ++c)
        if (!rank_texts(cols[c], blocks, c, codes[c])) return false;
    const std::int64_t ka = codes[0].k, kb = codes[1].k, cells = ka * kb;
    std::vector<std::int64_t> table;
    if (cells <= (1LL << 24)) {
        table.assign(static_cast<size_t>(cells), 0);
        py::gil_scoped_release nogil;
        // One table per thread, as many as fit in 2^24 cells together; the sums do not depend on the split.
        const std::ptrdiff_t ntab = std::max<std::ptrdiff_t>(1, std::min<std::ptrdiff_t>(nblocks, (1LL << 24) / std::max<std::int64_t>(cells, 1)));
        std::vector<std::vector<std::int64_t>> parts(static_cast<size_t>(ntab));
        kernels::share_tasks(ntab, static_cast<unsigned>(ntab - 1), [&](std::ptrdiff_t t) {
            auto& part = parts[static_cast<size_t>(t)];
            part.assign(static_cast<size_t>(cells), 0);
            for (std::ptrdiff_t b = t; b < nblocks; b += ntab) {
                const auto& ra = codes[0].rank[static_cast<size_t>(b)];
                const auto& rb = codes[1].rank[static_cast<size_t>(b)];
                const std::uint32_t* la = codes[0].local.data();
                const std::uint32_t* lb = codes[1].local.data();
                const std::ptrdiff_t from = b * per, to = std::min(n, from + per);
                for (std::ptrdiff_t i = from; i < to; ++i) ++part[static_cast<size_t>(ra[la[i]] * kb + rb[lb[i]])];
            }
        }, [] {});
        for (auto& part : parts)
            for (std::int64_t c = 0; c < cells; ++c) table[static_cast<size_t>(c)] += part[static_cast<size_t>(c)];
    } else {
        // Too many categories for a dense table: count the combined codes by sorting.
        py::array_t<std::int64_t> comb(n);
        std::int64_t* out = comb.mutable_data();
        for (std::ptrdiff_t b = 0; b < nblocks; ++b) {
            const auto& ra = codes[0].rank[static_cast<size_t>(b)];
            const auto& rb = codes[1].rank[static_cast<size_t>(b)];
            const std::ptrdiff_t from = b * per, to = std::min(n, from + per);
            for (std::ptrdiff_t i = from; i < to; ++i) out[i] = ra[codes[0].local[i]] * kb + rb[codes[1].local[i]];
        }
        py::tuple u = numpy().attr("unique")(comb, py::arg("return_counts") = true);
        py::list keys = u[0].attr("tolist")(), cs = u[1].attr("tolist")();
        for (size_t t = 0; t < py::len(keys); ++t) {
            const std::int64_t key = keys[t].cast<std::int64_t>();
            xs.append(codes[0].texts[py::int_(key / kb)]);
            ys.append(codes[1].texts[py::int_(key % kb)]);
        }
        counts_out = cs;
        return true;
    }
    py::list counts;
    for (std::int64_t i = 0; i < ka; ++i)
        for (std::int64_t j = 0; j < kb; ++j) {
            const std::int64_t c = table[static_cast<size_t>(i * kb + j)];
            if (!c) continue;
            xs.append(codes[0].texts[py::int_(i)]);
            ys.append(codes[1].texts[py::int_(j)]);
            counts.append(c);
        }
    counts_out = counts;
    return true;
}

// Distinct (x, y) text pairs, sorted by x text then y text, with their row counts. Every value is
// taken at its full text, so categories sharing a long prefix stay apart.
py::tuple category_pairs(py::object x, py::object y) {
    py::module_ np = numpy();
    auto flat = [&](py::object v) { return np.attr("asarray")(v).attr("reshape")(-1); };
    py::object xt = flat(x), yt = flat(y);
    if (py::len(xt) != py::len(yt)) raise(PyExc_ValueError, "The two columns differ in length.");
    {
        py::list xs, ys;
        py::object counts;
        if (native_pairs(xt, yt, xs, ys, counts)) return py::make_tuple(xs, ys, np.attr("asarray")(counts, py::arg("dtype") = "int64"));
    }
    auto [a, ua] = sorted_codes(xt);
    auto [b, ub] = sorted_codes(yt);
    const std::int64_t ka = py::len(ua), kb = py::len(ub);
    const py::ssize_t n = a.shape(0);
    py::list xs, ys, counts;
    if (ka * kb <= (1LL << 24)) {
        std::vector<std::int64_t> table(static_cast<size_t>(ka * kb));
        bool ok;
        {
            py::gil_scoped_release nogil;
            ok = kernels::pair_counts(a.data(), b.data(), n, ka, kb, table.data());
        }
        if (!ok) raise(PyExc_RuntimeError, "Category codes out of range.");
        for (std::int64_t i = 0; i < ka; ++i)
            for (std::int64_t j = 0; j < kb; ++j) {
                const std::int64_t c = table[static_cast<size_t>(i * kb + j)];
                if (!c) continue;
                xs.append(ua[py::int_(i)]);
                ys.append(ub[py::int_(j)]);
                counts.append(c);
            }
    } else {  // too many categories for a dense table: count the combined codes by sorting
        py::object comb = a.attr("__mul__")(kb).attr("__add__")(b);
        py::tuple u = np.attr("unique")(comb, py::arg("return_counts") = true);
        py::list keys = u[0].attr("tolist")(), cs = u[1].attr("tolist")();
        for (size_t t = 0; t < py::len(keys); ++t) {
            const std::int64_t k = keys[t].cast<std::int64_t>();
            xs.append(ua[py::int_(k / kb)]);
            ys.append(ub[py::int_(k % kb)]);
            counts.append(cs[t]);
        }
    }
    return py::make_tuple(xs, ys, np.attr("asarray")(counts, py::arg("dtype") = "int64"));
}

py::object colour_scatter(const Run& r, py::object data, py::object rows, py::object x, py::object y) {
    const Args& a = r.a;
    py::dict kw;
    kw["x"] = x;
    kw["y"] = y;
    kw["smoother_order"] = a["smoother_order"];
    if (a.is_none("feature_color")) return skorvi("scatter_chart")(**kw);
    py::object fc = r.ds.attr("all_feature_names").attr("index")(a["feature_color"]);
    kw["allow_large"] = false;
    py::object type = r.ds.attr("all_feature_types")[fc], colours = data[py::make_tuple(rows, fc)];
    if (py_eq(type, constant("CATEGORICAL"))) colours = held_values(split_frame(r.ds, a["dataset"], rows_of(data)), a["feature_color"], colours, rows);
    return coloured(skorvi("scatter_chart"), kw, colours, type, a.str("feature_color"));
}

py::object run(const Run& r) {
    const Args& a = r.a;
    py::object names = r.ds.attr("all_feature_names");
    py::object ix = names.attr("index")(a["feature_x"]), iy = names.attr("index")(a["feature_y"]);
    py::object types = r.ds.attr("all_feature_types");
    py::object tx = types[ix], ty = types[iy];
    py::object data = r.ds.attr("get_data")(py::arg("dataset") = a["dataset"]);
    const py::ssize_t n = rows_of(data);
    py::object NUM = constant("NUMERICAL"), CAT = constant("CATEGORICAL");
    const bool xnum = py_eq(tx, NUM), ynum = py_eq(ty, NUM), xcat = py_eq(tx, CAT), ycat = py_eq(ty, CAT);
    if (!(xnum || xcat) || !(ynum || ycat)) raise(PyExc_ValueError, "Both features must be numerical or categorical.");
    py::object fig;
    if (xcat && ycat) {
        py::slice all(0, n, 1);
        // Categories are named by their values as the split holds them (3, not the working array's 3.0).
        py::object frame = split_frame(r.ds, a["dataset"], n);
        py::tuple pairs = category_pairs(held_values(frame, a["feature_x"], data[py::make_tuple(all, ix)], all),
                                         held_values(frame, a["feature_y"], data[py::make_tuple(all, iy)], all));
        py::object counts = pairs[2];
        // Shares are fractions of the split's rows (they sum to 1); the axis keeps its "Percentage" title.
        py::object shares = counts.attr("__truediv__")(counts.attr("sum")());
        fig = skorvi("bar_chart")(py::arg("x") = pairs[0], py::arg("y") = shares, py::arg("label") = pairs[1], py::arg("multiple") = "dodge");
        fig.attr("set_xaxis")(py::arg("axis_name") = a["feature_x"]);
        fig.attr("set_yaxis")(py::arg("axis_name") = "Percentage");
        fig.attr("set_legend")(py::arg("title") = a["feature_y"]);
    } else {
        py::object rows = sample_rows(n, a["sample_size"], a["random_state"], a.str("sample_method"));
        py::object xv = data[py::make_tuple(rows, ix)], yv = data[py::make_tuple(rows, iy)];
        if (xnum && ynum) {
            fig = colour_scatter(r, data, rows, xv, yv);
        } else if (xcat) {
            fig = skorvi("box_chart")(py::arg("x") = xv, py::arg("y") = yv, py::arg("orient") = "vertical", py::arg("outliers") = true);
        } else {
            fig = skorvi("box_chart")(py::arg("x") = yv, py::arg("y") = xv, py::arg("orient") = "horizontal", py::arg("outliers") = true);
        }
        fig.attr("set_xaxis")(py::arg("axis_name") = a["feature_x"]);
        fig.attr("set_yaxis")(py::arg("axis_name") = a["feature_y"]);
    }
    py::dict hidden;
    hidden["show"] = false;
    fig.attr("yAxis")[py::int_(0)].attr("axisLine") = hidden;
    fig.attr("xAxis")[py::int_(0)].attr("axisLine") = py::dict(hidden);
    return chart_result(r, fig);
}

}  // namespace

PYBIND11_MODULE(explore2d, m) {
    def(m, "_category_pairs", {arg("x"), arg("y")}, [](const Args& a) { return py::object(category_pairs(a["x"], a["y"])); },
        "Distinct (x, y) text pairs sorted by x then y, with their counts: (x texts, y texts, counts).");
    Step step(m, "Explore2D", "data_explore_2d", "Chart of two features, chosen by their types.");
    step.run({arg("feature_x", T::Str), arg("feature_y", T::Str), arg("feature_color", py::none(), T::Str), arg("dataset", "main", T::Str),
              arg("sample_method", "random", T::Str), arg("sample_size", py::none(), T::Int), arg("smoother_order", py::none(), T::Int),
              arg("random_state", 0, T::Int)},
             run,
             run_doc("Chart of two features: a scatter of two numerical features, boxes of a numerical feature per\n"
                     "category of a categorical one, or bars of the share of each pair of categories.",
                     "feature_x : str\n"
                     "    The feature on the horizontal axis.\n"
                     "feature_y : str\n"
                     "    The feature on the vertical axis.\n"
                     "feature_color : str, default=None\n"
                     "    A feature that colours the points of a scatter of two numerical features.\n"
                     "dataset : str, default=\"main\"\n"
                     "    The split whose rows are drawn: \"main\", \"train\" or \"test\".\n"
                     "sample_method : str, default=\"random\"\n"
                     "    How rows are thinned; only \"random\".\n"
                     "sample_size : int, default=None\n"
                     "    The largest number of rows in a scatter or box chart; None for all rows. The category-pair\n"
                     "    shares always count every row: each is a fraction of the split's rows, and they sum to 1.\n"
                     "smoother_order : int, default=None\n"
                     "    The order of a smoothed line drawn over the points of a scatter; None for none.\n"
                     "random_state : int, default=0\n"
                     "    The seed of the draw.\n"));
    step.finish();
}

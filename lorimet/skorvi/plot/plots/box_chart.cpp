// Box chart: boxes with 1.5 x IQR whiskers of y per category of x (per label) and the points beyond
// them. The group statistics are numpy's quantiles and median, computed natively over the values
// present: a missing value (None, NaN, pandas' NA) is left out of its group.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lorimet/chart.hpp"
#include "lorimet/kernels/box_stats.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;
using lorimet::kernels::box_of;
using lorimet::kernels::BoxStats;

namespace {

// Turns x into category codes and label into label codes, sorts the values of y into one block per
// (label, category) pair, and computes the box of each block. The value limits come from all boxes
// together, so each box series gets the same ones; outliers are picked from the same blocks while
// the series are built.
py::object box_chart(const Args& a) {
    py::object x = a["x"], y = a["y"], label = a["label"], orient = a["orient"];
    one_of(a, "orient", {"horizontal", "vertical"});
    array_likes(a, {"x", "y", "label"});
    // Noted before y is replaced by x below, so that the error messages can name the argument the
    // caller passed.
    const bool y_given = !y.is_none();
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    x = c[0], y = c[1], label = c[2];
    try {
        // Numeric positions that agree to 4 decimals fall into one category: 0.12341 and 0.12344
        // both become 0.1234. Text that does not parse as numbers raises, and x then stays as it
        // was.
        x = numpy().attr("round")(x.attr("astype")("float64"), 4);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and the like do not derive from Exception and are passed on.
        if (!e.matches(PyExc_Exception)) throw;
    }
    if (y.is_none()) {
        // With x alone, its values (already rounded if numeric) become the heights and all rows go
        // into the single category 0.
        y = x.attr("copy")();
        x = numpy().attr("zeros")(y.attr("shape"));
    }
    const bool horizontal = text_is(orient, "horizontal");
    // Sorted categories (numpy's order) and each row's position among them, without sorting the rows.
    py::object fz = pandas().attr("factorize")(numpy().attr("asarray")(x).attr("ravel")(), py::arg("sort") = true,
                                                py::arg("use_na_sentinel") = false);
    py::object uniq = fz[py::int_(1)];
    py::list cats = py::reinterpret_borrow<py::list>(py::object(py::hasattr(uniq, "tolist") ? uniq.attr("tolist")() : py::list(uniq)));
    // Because the NA sentinel is off, a missing category gets a code of its own instead of -1, so
    // each code can be used as an index below.
    IArr cat_code = IArr::ensure(fz[py::int_(0)]);
    const long K = static_cast<long>(cats.size());
    const long n = static_cast<long>(cat_code.size());
    FArr yv = FArr::ensure(float_values(y).attr("ravel")());
    // The loops below read the buffers through raw pointers up to n, so the lengths of y and label
    // have to be settled before them.
    if (yv.size() != n) raise(PyExc_ValueError, "x and y must have the same length");
    const bool labelled = !label.is_none();
    py::list lab_list;
    IArr lab_code;
    // Without labels there is one block of K categories, and the group number is simply the
    // category code.
    long L = 1;
    if (labelled) {
        Groups groups = groups_of(label);
        lab_code = groups.codes;
        L = groups.k;
        lab_list = as_list(groups.values);
    }
    if (labelled && lab_code.size() != n) raise(PyExc_ValueError, "x and label must have the same length");
    if (n == 0) nothing_to_draw("box_chart", y_given ? "x and y are empty" : "x is empty");

    // Values of every (label, category) group, in row order, laid out group after group.
    const long G = L * K;
    // Group g owns the places offset[g] up to, but not including, offset[g + 1] in flat; row_of
    // tells which input row each of those values came from. Groups are numbered label * K +
    // category, so with K = 3, label 1 and category 2 form group 5.
    std::vector<long> offset(static_cast<size_t>(G) + 1, 0), row_of(static_cast<size_t>(n));
    std::vector<double> flat(static_cast<size_t>(n));
    const double* yp = yv.data();
    double ymin = std::numeric_limits<double>::infinity(), ymax = -ymin;
    long present = 0;
    std::vector<BoxStats> stats(static_cast<size_t>(G));
    {
        // Other Python threads may run during this block, so it must work on plain buffers and
        // vectors and touch no Python object.
        py::gil_scoped_release nogil;
        std::vector<long> gid(static_cast<size_t>(n));
        for (long r = 0; r < n; ++r) {
            if (std::isnan(yp[r])) {  // missing: in no group
                gid[r] = -1;
                continue;
            }
            long g = (labelled ? lab_code.data()[r] * K : 0) + cat_code.data()[r];
            gid[r] = g;
            // Counted one place further on, so that the running sum turns counts into starts:
            // group sizes 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
            ++offset[g + 1];
            ++present;
            ymin = std::min(ymin, yp[r]);
            ymax = std::max(ymax, yp[r]);
        }
        for (long g = 0; g < G; ++g) offset[g + 1] += offset[g];
        // A separate copy of the starts is moved forward as the groups fill up; offset itself is
        // still needed for the block borders.
        std::vector<long> fill(offset.begin(), offset.end() - 1);
        for (long r = 0; r < n; ++r) {
            if (gid[r] < 0) continue;
            long at = fill[gid[r]]++;
            flat[at] = yp[r];
            row_of[at] = r;
        }
        // box_of gets a copy through a writable pointer, so that flat keeps its row order and
        // stays matched with row_of for the outlier search.
        std::vector<double> work(flat);
        for (long g = 0; g < G; ++g) stats[g] = box_of(work.data() + offset[g], offset[g + 1] - offset[g]);
    }
    // Raised after the block above, where the interpreter lock is held again.
    if (present == 0) nothing_to_draw("box_chart", std::string("every value of ") + (y_given ? "y" : "x") + " is missing");
    // The value limits enclose the data and the whisker fences of every group.
    double lo_c = ymin, hi_c = ymax;
    // A fence can lie beyond the data: q1 = 2 and q3 = 4 give an iqr of 2 and fences at -1 and 7.
    // Empty groups have no quartiles to use and are skipped.
    for (auto& s : stats) {
        if (s.empty) continue;
        double iqr = s.q3 - s.q1;
        lo_c = std::min(lo_c, s.q1 - 1.5 * iqr);
        hi_c = std::max(hi_c, s.q3 + 1.5 * iqr);
    }
    py::object lim = util("auto_lim")(py::list(py::make_tuple(lo_c, hi_c)));
    py::object lo, hi;
    {
        py::object it = lim.attr("__iter__")();
        std::vector<py::object> parts;
        for (auto v : lim) parts.push_back(py::reinterpret_borrow<py::object>(v));
        // auto_lim may return any iterable, but it has to yield exactly a lower and an upper
        // limit.
        if (parts.size() != 2) raise(PyExc_ValueError, "expected 2 values to unpack from auto_lim");
        lo = parts[0], hi = parts[1];
    }
    // Box records rounded for display in one call.
    std::vector<long> filled;
    py::list records_in;
    for (long g = 0; g < G; ++g)
        if (!stats[g].empty) {
            // Records are collected for the non-empty groups alone; filled remembers which group
            // each belongs to, so that they can be put back by group number.
            filled.push_back(g);
            const auto& s = stats[g];
            records_in.append(py::list(py::make_tuple(s.lower, s.q1, s.med, s.q3, s.upper)));
        }
    // Entries of empty groups stay null handles and must not reach Python, which is why both
    // drawing loops test for an empty group first.
    std::vector<py::object> records(static_cast<size_t>(G));
    if (!filled.empty()) {
        py::list rounded;
        for (auto rec : records_in) rounded.append(util("auto_round")(rec, 4).attr("tolist")());
        for (size_t i = 0; i < filled.size(); ++i) records[filled[i]] = rounded[i];
    }
    // Outlier points show the entries of y itself, not their float copies, so integers stay
    // integers.
    py::object yarr = numpy().attr("asarray")(y).attr("ravel")();
    // Appends the points of group g that lie strictly outside the whiskers, at category index k.
    // The comparison uses the unrounded ends; a value equal to a whisker end is not an outlier.
    auto outliers_of = [&](long g, long k, py::list& pts) {
        const auto& s = stats[g];
        for (long at = offset[g]; at < offset[g + 1]; ++at) {
            double v = flat[at];
            if (v < s.lower || v > s.upper) {
                py::object val = yarr[py::int_(row_of[at])];
                // numpy scalars become plain Python numbers.
                if (py::hasattr(val, "item")) val = val.attr("item")();
                pts.append(horizontal ? py::list(py::make_tuple(val, k)) : py::list(py::make_tuple(k, val)));
            }
        }
    };
    const bool draw_outliers = a.truth("outliers");
    py::list out;
    if (!labelled) {
        py::list boxes, pts;
        for (long k = 0; k < K; ++k) {
            if (stats[k].empty) {  // every value of the category is missing
                // The zero box holds the place: boxes are matched with the categories by index, so
                // leaving one out would shift all that follow.
                boxes.append(py::list(py::make_tuple(0, 0, 0, 0, 0)));
                continue;
            }
            boxes.append(records[k]);
            outliers_of(k, k, pts);
        }
        py::dict st;
        // Here the fill takes the opacity palette and the border the full colour; the labelled
        // boxes below have them the other way round.
        st["color"] = palette_at("DEFAULT_OPACITY_PALETTE", 0);
        st["borderColor"] = palette_at("DEFAULT_QUALITATIVE_PALETTE", 0);
        out.append(series("BoxSeries")(py::arg("name_") = "box_chart", py::arg("data") = boxes, py::arg("itemStyle") = st,
                                       py::arg("x_value") = cats, py::arg("orient") = orient, py::arg("y_lim") = py::make_tuple(lo, hi)));
        if (draw_outliers && pts.size())
            out.append(series("ScatterTrace")(py::arg("name_") = "Outlier", py::arg("color") = palette_at("DEFAULT_QUALITATIVE_PALETTE", 1),
                                              py::arg("data") = pts, py::arg("symbolSize") = 8, py::arg("ignore_axis") = true));
    } else {
        // The gap shrinks as labels are added: 4 labels give "25.0%".
        py::object gap = py::str(py::repr(py::float_(100.0 / static_cast<double>(L)))) + S("%");
        for (long i = 0; i < L; ++i) {
            py::list boxes, pts;
            for (long k = 0; k < K; ++k) {
                // Has to match the numbering used when the values were sorted into groups.
                long g = i * K + k;
                if (stats[g].empty) {
                    boxes.append(py::list(py::make_tuple(0, 0, 0, 0, 0)));
                    continue;
                }
                boxes.append(records[g]);
                outliers_of(g, k, pts);
            }
            py::object colour = palette_at("DEFAULT_QUALITATIVE_PALETTE", i), faint = palette_at("DEFAULT_OPACITY_PALETTE", i);
            py::dict st;
            st["color"] = colour;
            st["borderColor"] = faint;
            out.append(series("BoxSeries")(py::arg("name_") = lab_list[i], py::arg("data") = boxes, py::arg("itemStyle") = st,
                                           py::arg("x_value") = cats, py::arg("orient") = orient, py::arg("y_lim") = py::make_tuple(lo, hi)));
            if (draw_outliers && pts.size()) {
                py::dict ps;
                ps["color"] = colour;
                // Outliers are drawn as pictorial bars with the symbol at the bar's end, since
                // bars of several labels are placed side by side within a category, while scatter
                // points would all sit at its centre.
                out.append(series("PictorialBarTrace")(py::arg("name_") = lab_list[i], py::arg("type_") = "pictorialBar", py::arg("data") = pts,
                                                       py::arg("symbolPosition") = "end", py::arg("symbolSize") = 8, py::arg("barGap") = gap,
                                                       py::arg("itemStyle") = ps));
            }
        }
    }
    py::object fig = figure()(py::arg("series") = out);
    // The categories lie on the y axis when the boxes are horizontal.
    readable_categories(fig, horizontal ? "yAxis" : "xAxis");
    return fig;
}

}  // namespace

PYBIND11_MODULE(box_chart, m) {
    m.doc() = "The box chart: box_chart(x, y=None, label=None, ...) returns a Figure of box series and outlier points.";
    def(m, "box_chart",
        {arg("x"), arg("y", py::none()), arg("label", py::none()), arg("orient", "horizontal", T::Str), arg("outliers", true)}, box_chart,
        "Boxes with 1.5 x IQR whiskers of y per category of x (per label), and the points beyond them.\n\nParameters\n----------\n"
        "x : array-like\n    Category of each row, or the values themselves when y is None.\ny : array-like, optional\n    Missing "
        "values are left out of their box; a box without values is drawn as zeros.\nlabel : str or "
        "array-like, optional\norient : {\"horizontal\", \"vertical\"}\n    \"horizontal\" lays the boxes along the y axis.\noutliers : bool\n\nReturns\n-------\nFigure");
}

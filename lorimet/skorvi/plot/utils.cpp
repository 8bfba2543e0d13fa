// Chart utilities: input normalisation, axis limits, display rounding and placement beside the grid.
// Work that grows with the data (limits, rounding, decimal counts) loops natively over float buffers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {


bool is_instance_of(py::handle v, const char* module, const char* name) {
    try {
        return py::isinstance(v, late(module, name));
    } catch (py::error_already_set&) {
        return false;
    }
}

// The values as a flat float64 array; text that holds numbers counts as numbers, other text as NaN.
py::array_t<double> as_float_flat(py::handle values) {
    py::object arr = numpy().attr("asarray")(values);
    py::object flat = arr.attr("ravel")();
    try {
        return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(flat.attr("astype")("float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    }
    py::object coerced = pandas().attr("to_numeric")(pandas().attr("Series")(flat, py::arg("dtype") = "object"),
                                                      py::arg("errors") = "coerce");
    return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(coerced.attr("to_numpy")(py::arg("dtype") = "float64"));
}

struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool any = false;
    bool integral = true;
};

Range finite_range(const py::array_t<double>& a) {
    Range r;
    const double* p = a.data();
    const ssize_t n = a.size();
    for (ssize_t i = 0; i < n; ++i) {
        double v = p[i];
        if (!std::isfinite(v)) continue;
        r.any = true;
        if (v < r.lo) r.lo = v;
        if (v > r.hi) r.hi = v;
        if (r.integral && v != std::floor(v)) r.integral = false;
    }
    return r;
}

// The double nearest to v written with `digits` decimals (so 0.1 + 0.2 rounds to 0.3, not 0.30000000000000004).
double round_decimal(double v, int digits) {
    if (!std::isfinite(v)) return v;
    digits = std::clamp(digits, 0, 15);
    return std::strtod(format_c("%.*f", digits, v).c_str(), nullptr);
}

// From 2^52 on every double is a whole number: it is its own floor and ceiling at any decimals (and
// scaling it by 10^digits could leave the finite range).
constexpr double kWholeFrom = 4503599627370496.0;

double floor_to(double v, int digits) {
    if (!(std::fabs(v) < kWholeFrom)) return v;
    double p = std::pow(10.0, std::clamp(digits, 0, 15));
    return round_decimal(std::floor(round_decimal(v * p, 6)) / p, digits);
}
double ceil_to(double v, int digits) {
    if (!(std::fabs(v) < kWholeFrom)) return v;
    double p = std::pow(10.0, std::clamp(digits, 0, 15));
    return round_decimal(std::ceil(round_decimal(v * p, 6)) / p, digits);
}

int decimals_for_span(double span) {
    if (!(span > 0) || !std::isfinite(span)) return 0;
    return std::clamp(2 - static_cast<int>(std::floor(std::log10(span))), 0, 10);
}

// A position value as a percentage number: "12%" -> 12.0; a plain number or other text has none.
bool percent_of(py::handle v, double& out) {
    if (!PyUnicode_Check(v.ptr())) return false;
    std::string s = py::str(v);
    size_t pct = s.find('%');
    if (pct == std::string::npos) return false;
    char* end = nullptr;
    std::string num = s.substr(0, pct);
    out = std::strtod(num.c_str(), &end);
    // "nan%" or "1e999%" is no position the grid can have
    return end && end != num.c_str() && std::isfinite(out);
}

// Grid margin of one side in per cent of the canvas, as the figure's grid holds it.
double grid_margin(py::handle ax, const std::string& side) {
    const double fallback = side == "top" ? 15.0 : 10.0;
    py::object grid = py::reinterpret_borrow<py::object>(ax).attr("grid");
    auto read_one = [&](py::handle g) -> double {
        py::object v = py::none();
        if (PyDict_Check(g.ptr())) {
            py::dict d = py::reinterpret_borrow<py::dict>(g);
            if (d.contains(side.c_str())) v = d[side.c_str()];
        } else if (!g.is_none()) {
            v = py::getattr(g, side.c_str(), py::none());
        }
        double p;
        return percent_of(v, p) ? p : fallback;
    };
    if (PyList_Check(grid.ptr())) {
        // An owned copy: reading a margin may run code that changes the list.
        py::tuple grids = snapshot(grid);
        if (grids.size() == 0) return fallback;
        double best = std::numeric_limits<double>::infinity();
        for (auto g : grids) best = std::min(best, read_one(g));  // the outer edge of the block
        return best;
    }
    return read_one(grid);
}

// A count of decimals given as any integral number (4, 4.0, numpy.int64(4)); counts beyond what a
// double holds act as the largest (or smallest) one, not as a wrapped-around int.
int whole(py::handle v) {
    py::object n = py::reinterpret_steal<py::object>(PyNumber_Long(v.ptr()));
    if (!n) throw py::error_already_set();
    int overflow = 0;
    long long c = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow) return overflow > 0 ? 1000 : -1000;
    if (c == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<int>(std::clamp(c, -1000LL, 1000LL));
}

// A whole number of per cent as text ("12%"), rounded half away from zero, of any finite size.
std::string pct(double v) { return format_c("%.0f", std::round(v) + 0.0) + "%"; }

// A pixel size: a number, or text such as "400px"; anything else gives the fallback.
double pixels(py::handle v, double fallback) {
    if (v.is_none()) return fallback;
    if (PyUnicode_Check(v.ptr())) {
        std::string s = py::str(v);
        if (s.find('%') != std::string::npos) return fallback;
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        return end != s.c_str() && std::isfinite(d) ? d : fallback;
    }
    try {
        const double d = v.cast<double>();
        return std::isfinite(d) ? d : fallback;
    } catch (py::cast_error&) {
        return fallback;
    }
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.doc() = "Chart utilities: input normalisation, axis limits, display rounding and placement beside the grid.";

    def(m, "check_input", {arg("data"), varargs("others")},
        [](const Args& a) -> py::object {
            py::object data = a["data"];
            py::tuple others = a["others"];
            py::object asarray = numpy().attr("asarray");
            auto as_matrix = [&](py::object d) -> py::object {
                if (d.is_none()) return d;
                if (is_instance_of(d, "pandas", "DataFrame")) return d.attr("to_numpy")();
                return asarray(d);
            };
            // check_input(matrix, names): the matrix and the names, None staying None.
            if (others.size() > 0) {
                py::list out;
                out.append(as_matrix(data));
                for (auto o : others) out.append(o.is_none() ? py::object(py::none()) : asarray(o));
                return py::tuple(out);
            }
            if (!PyList_Check(data.ptr()) && !PyTuple_Check(data.ptr())) return as_matrix(data);
            py::sequence seq = py::reinterpret_borrow<py::sequence>(data);
            // Nested lists of numbers are a matrix; a list of separate columns (arrays, texts, None) is not.
            bool nested_lists = seq.size() > 0;
            for (auto item : seq)
                if (!PyList_Check(item.ptr()) && !PyTuple_Check(item.ptr())) nested_lists = false;
            if (nested_lists) {
                try {
                    py::object arr = asarray(data);
                    std::string kind = py::str(arr.attr("dtype").attr("kind"));
                    if (arr.attr("ndim").cast<int>() == 2 && (kind == "b" || kind == "i" || kind == "u" || kind == "f"))
                        return arr;
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_ValueError)) throw;  // ragged rows: separate columns
                }
            }
            // Separate columns: arrays of equal length; a lone text or number stands for every row.
            std::vector<py::object> cols;
            long n = -1;
            for (auto item : seq) {
                py::object v = py::reinterpret_borrow<py::object>(item);
                if (v.is_none()) {
                    cols.push_back(v);
                    continue;
                }
                if (is_instance_of(v, "pandas", "Series") || is_instance_of(v, "pandas", "Index")) v = v.attr("to_numpy")();
                py::object arr = asarray(v);
                if (arr.attr("ndim").cast<int>() == 0) {
                    cols.push_back(arr);  // broadcast below
                    continue;
                }
                long len = arr.attr("shape").cast<py::tuple>()[0].cast<long>();
                if (n >= 0 && len != n) raise(PyExc_ValueError, "All inputs must have the same length");
                n = len;
                cols.push_back(arr);
            }
            py::list out;
            for (auto& c : cols) {
                if (!c.is_none() && c.attr("ndim").cast<int>() == 0)
                    out.append(numpy().attr("full")(n < 0 ? 1 : n, c.attr("item")()));
                else
                    out.append(c);
            }
            return out;
        },
        "Normalise chart inputs: a list of columns gives one array each (None stays None, all of one length); "
        "a matrix gives one two-dimensional array; a matrix with names gives both.");

    def(m, "auto_lim", {arg("values"), arg("from_zero", false), arg("round_num", py::none())},
        [](const Args& a) -> py::object {
            py::array_t<double> v = as_float_flat(a["values"]);
            Range r = finite_range(v);
            if (!r.any) return py::make_tuple(0.0, 1.0);
            bool from_zero = truthy(a["from_zero"]);
            double lo = r.lo, hi = r.hi;
            if (from_zero) {
                lo = std::min(lo, 0.0);
                hi = std::max(hi, 0.0);
            }
            double span = hi - lo;
            double pad = span > 0 ? span * 0.05 : (hi != 0 ? std::fabs(hi) * 0.1 : 1.0);
            // A range that starts at zero stays there: bars grow from the axis.
            if (!(from_zero && lo == 0.0)) lo -= pad;
            if (!(from_zero && hi == 0.0)) hi += pad;
            int digits = a.is_none("round_num") ? decimals_for_span(hi - lo) : whole(a["round_num"]);
            return py::make_tuple(floor_to(lo, digits), ceil_to(hi, digits));
        },
        "Axis limits (lower, upper) enclosing the values with a small margin; from_zero includes 0, round_num sets the decimals.");

    def(m, "auto_round", {arg("values"), arg("round_num", 4)},
        [](const Args& a) -> py::object {
            py::object src = numpy().attr("asarray")(a["values"]);
            py::array_t<double> v;
            try {
                v = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(src.attr("astype")("float64"));
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
                return src;  // text labels are shown as they are
            }
            const int digits = whole(a["round_num"]);
            py::array_t<double> out(v.request().shape);
            const double* p = v.data();
            double* q = out.mutable_data();
            for (ssize_t i = 0; i < v.size(); ++i) {
                double x = p[i];
                int d = digits;
                // Small magnitudes keep `digits` significant figures instead of vanishing to 0.
                if (std::isfinite(x) && x != 0 && std::fabs(x) < 1) d = digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(x))));
                q[i] = round_decimal(x, d);
            }
            return out;
        },
        "The values rounded for display (round_num decimals, or significant figures below 1), as an array.");

    def(m, "auto_round_num", {arg("values")},
        [](const Args& a) -> py::object {
            py::object values = numpy().attr("asarray")(a["values"]);
            // Rows of [x index, y index, value] (heat map cells): the decimals are those of the values.
            if (values.attr("ndim").cast<int>() == 2 && values.attr("shape").cast<py::tuple>()[1].cast<long>() >= 3)
                values = values[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)];
            py::array_t<double> v = as_float_flat(values);
            Range r = finite_range(v);
            if (!r.any || r.integral) return py::int_(0);
            double span = r.hi - r.lo;
            if (!(span > 0)) span = std::max(std::fabs(r.hi), std::fabs(r.lo));
            return py::int_(std::max(decimals_for_span(span), 1));
        },
        "The number of decimals suited to showing the values (0 for whole numbers).");

    def(m, "calculate_gridrelated_margin", {arg("ax"), arg("side", T::Str), arg("title", py::none())},
        [](const Args& a) -> py::object {
            std::string side = a.str("side");
            bool titled = !a.is_none("title");
            if (side != "top" && side != "bottom" && side != "left" && side != "right")
                raise(PyExc_ValueError, "side must be one of 'top', 'bottom', 'left', 'right', got '" + side + "'");
            const double g = std::round(grid_margin(a["ax"], side));
            if (side == "top" || side == "bottom") {
                // In the margin beside the grid; a titled component leaves 3% for its title.
                return py::str(pct(titled ? std::max(g - 5, 4.0) : std::max(g - 7, 1.0)));
            }
            return py::str(pct(std::max(g, 0.0)));
        },
        "Position text ('N%') of a component placed beside the figure's grid on the given side.");

    def(m, "get_itemheight", {arg("top", py::none()), arg("bottom", py::none()), arg("height", py::none()), arg("with_title", false)},
        [](const Args& a) -> py::object {
            const double h = pixels(a["height"], 400.0);
            auto margin = [&](py::handle v, double dflt) {
                double p;
                if (percent_of(v, p)) return h * p / 100.0;
                return pixels(v, h * dflt);
            };
            double avail = h - margin(a["top"], 0.15) - margin(a["bottom"], 0.10);
            if (truthy(a["with_title"])) avail -= 30.0;
            // Rounded in floating point: a huge height gives its huge whole number, not a wrapped one.
            const double px = std::max(20.0, std::round(avail * 0.8));
            return py::reinterpret_steal<py::object>(PyLong_FromDouble(px));
        },
        "Pixel height of a colour scale's bar that fits the plotting area of a chart of the given height.");
}

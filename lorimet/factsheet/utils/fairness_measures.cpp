// Fairness groups from a group configuration, and the group fairness measures (AIR, SMD, precision and
// recall ratios). Groups are per-sample weights; each measure is one native pass over the samples.
#include "lorimet/py.hpp"
#include "lorimet/arrays.hpp"
#include "lorimet/kernels/fair_sums.hpp"

#include <atomic>
#include <functional>
#include <optional>

#include <cmath>
#include <cstring>
#include <limits>

namespace py = pybind11;
using namespace lorimet::py;
namespace fair = lorimet::kernels::fair;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A 1-D float64 view of an array-like (copied only when its dtype or layout differ).
DArr as_doubles(py::handle obj, const char* what) {
    // The conversion comes before ravel because the input may be a list or a pandas object; ravel
    // then turns a table of n rows and one column into n values. The result may share memory with
    // the caller's array, so the functions below read from it and never write to it.
    py::object a = numpy().attr("asarray")(obj, py::arg("dtype") = "float64");
    DArr arr = DArr::ensure(a.attr("ravel")());
    if (!arr) throw py::error_already_set();
    (void)what;
    return arr;
}

// Every vector of a measure must have one entry per sample, since the native passes index them
// together without bounds checks. A one-element vector is not stretched as numpy would do: lengths
// 1 and 5 are refused.
void same_length(py::ssize_t a, py::ssize_t b) {
    if (a != b)
        raise(PyExc_ValueError, "operands could not be broadcast together with shapes (" + std::to_string(a) + ",) (" +
                                    std::to_string(b) + ",)");
}

enum class Metric { AIR, SMD, PR, RR };

// The metric named `name` (plain equality, in the order "AIR", "SMD", "PR", "RR"); refused otherwise.
Metric metric_id(py::handle name) {
    static const std::pair<const char*, Metric> names[] = {{"AIR", Metric::AIR}, {"SMD", Metric::SMD}, {"PR", Metric::PR}, {"RR", Metric::RR}};
    for (auto& [text, m] : names)
        if (py_eq(name, py::str(text))) return m;
    raise(PyExc_ValueError, "Fairness metric " + py::repr(name).cast<std::string>() +
                                " is not supported; metric must be one of \"AIR\", \"SMD\", \"PR\", \"RR\".");
}

// Declared ahead because Measures::run calls it and its definition follows the struct.
double value_of(Metric m, const fair::Side& sp, const fair::Side& sr, double sd, bool flip,
                const std::function<double(int, bool)>& ask);

// The measures of several groups over the same labels and predictions: every side's sums are taken in
// one pass over the rows (fair::sums), then each metric is read off them. One group and one metric
// give the same value as any batch that holds them.
struct Measures {
    std::vector<Metric> metrics;
    py::object y_obj, pred_obj;
    // The position in this list is the row of the result: run() returns one vector per group in
    // this order, with one value per entry of `metrics`.
    std::vector<std::pair<py::object, py::object>> groups;  // (protected, reference) weights
    bool flip = false;

    std::vector<std::vector<double>> run() const {
        // These two flags decide what gets read. Without PR or RR the labels are never converted,
        // so y_obj may be None; without SMD no standard deviation is computed and sd stays NaN.
        bool labels = false, smd = false;
        for (Metric m : metrics) {
            labels |= m == Metric::PR || m == Metric::RR;
            smd |= m == Metric::SMD;
        }
        DArr p = as_doubles(pred_obj, "prediction");
        const py::ssize_t n = p.size();
        DArr y;
        if (labels) {
            y = as_doubles(y_obj, "y");
            same_length(n, y.size());
        }
        // `ws` holds raw pointers into the arrays owned by `w`, so `w` has to live until the sums
        // are taken. Growing `w` moves only the array handles, not their buffers, and so the
        // pointers already stored stay valid.
        std::vector<DArr> w;
        std::vector<const double*> ws;
        // The sides are laid out flat, protected first: group g has its protected weights at 2g
        // and its reference weights at 2g + 1. Group 3, for example, uses entries 6 and 7. The
        // sums come back in the same order, and both value_of's arguments and the fallback index
        // rely on it.
        for (auto& [wp, wr] : groups)
            for (py::handle side : {wp, wr}) {
                w.push_back(as_doubles(side, "weights"));
                same_length(n, w.back().size());
                ws.push_back(w.back().data());
            }
        double sd = NaN;
        // A numpy array gets its deviation from the native kernel inside the block without the
        // GIL. For another container the call goes through Python, so it has to happen before the
        // GIL is let go.
        const bool own_std = smd && py::isinstance(pred_obj, numpy().attr("ndarray"));
        if (smd && !own_std)
            // Other containers keep their own standard deviation (pandas skips missing values).
            sd = pred_obj.attr("std")(py::arg("ddof") = 1).cast<double>();
        std::vector<fair::Side> sums;
        {
            // From here to the end of the block only raw buffers are read; no Python object may be
            // created, called or released while the GIL is away.
            py::gil_scoped_release nogil;
            if (own_std) sd = fair::sample_std(p.data(), n);
            sums = fair::sums(labels ? y.data() : nullptr, p.data(), ws, n, flip);
        }
        std::vector<std::vector<double>> out(groups.size());
        // The lambda receives k = 0 for the protected side and 1 for the reference side, and adds
        // it to 2g to find that side's weights again. The arrays in `y`, `p` and `w` must
        // therefore outlive this loop. `y` is filled whenever the lambda can be reached, because
        // only PR and RR call it.
        for (size_t g = 0; g < groups.size(); ++g)
            for (Metric m : metrics)
                out[g].push_back(value_of(m, sums[2 * g], sums[2 * g + 1], sd, flip, [&](int k, bool recall) {
                    return fallback(recall, y, p, w[2 * g + k]);
                }));
        return out;
    }

    // The sklearn scorer's precision or recall of one side on the flipped labels.
    double fallback(bool recall, const DArr& y, const DArr& p, const DArr& w) const {
        py::object score = late("sklearn.metrics", recall ? "recall_score" : "precision_score");
        py::object yf = y, pf = p;
        // The scorers take 1 as the positive label by default. With label 0 favourable, y and p
        // are both replaced by one minus themselves, so that a favourable 0 is counted as a
        // positive 1. Both must be turned together, or true positives would no longer match.
        if (flip) {
            yf = numpy().attr("subtract")(1.0, y);
            pf = numpy().attr("subtract")(1.0, p);
        }
        return score(yf, pf, py::arg("sample_weight") = w).cast<double>();
    }
};

// Metric m of one group from its sides' sums. `ask(side, recall)` gives a side's precision or recall
// where its sums cannot (labels other than 0/1, non-finite weights, an empty denominator).
double value_of(Metric m, const fair::Side& sp, const fair::Side& sr, double sd, bool flip,
                const std::function<double(int, bool)>& ask) {
    switch (m) {
        case Metric::AIR: {
            // The favourable rate: predictions flipped to 1 - p when label 0 is favourable.
            double rp = fair::Side::rate(flip ? sp.wq : sp.wp, sp.w), rr = fair::Side::rate(flip ? sr.wq : sr.wp, sr.w);
            return rr > 0 ? rp / rr : NaN;
        }
        case Metric::SMD: {
            // Flipping each prediction to 1 - p turns the sign of the mean difference and leaves
            // the deviation as it is, so negating is enough and the flipped sums are not needed.
            // Means of 0.4 and 0.5 with sd 0.2 give -50, or 50 when label 0 is favourable.
            double diff = fair::Side::rate(sp.wp, sp.w) - fair::Side::rate(sr.wp, sr.w);
            if (flip) diff = -diff;
            // Constant predictions have a deviation of 0, and a deviation that could not be
            // computed is NaN; both fail this test and make the measure undefined.
            return sd > 0 ? diff / sd * 100.0 : NaN;
        }
        case Metric::PR:
        case Metric::RR: {
            const bool recall = m == Metric::RR;
            // A side's value is found in three steps: NaN if it carries no weight, then the ratio
            // of its own sums if they are usable, and only then `ask`. The weight test comes first
            // so that an empty side never reaches the slower scorer.
            auto side = [&](const fair::Side& s, int k) {
                if (!(s.w > 0)) return NaN;
                if (s.binary) {
                    // Precision divides the true positive weight by the predicted positive weight,
                    // recall by the actual positive weight. A tp of 30 over a pred_pos of 40 gives
                    // a precision of 0.75. A denominator of zero becomes NaN here, which the next
                    // line lets through to `ask`, so scikit-learn's own rule for that case
                    // applies.
                    double r = recall ? (s.true_pos != 0.0 ? s.tp / s.true_pos : NaN) : (s.pred_pos != 0.0 ? s.tp / s.pred_pos : NaN);
                    if (!std::isnan(r)) return r;
                }
                return ask(k, recall);
            };
            // The numbers 0 and 1 are the offsets that run() adds to find the side's weights, so
            // they must match the protected and reference order there. Side values of 0.75 and 0.9
            // give a ratio of about 0.833.
            double vp = side(sp, 0), vr = side(sr, 1);
            return vr > 0 ? vp / vr : NaN;
        }
    }
    return NaN;
}

double one_metric(Metric m, const Args& a) {
    // Builds a batch of one group and one metric, so a single call goes through the same code as a
    // large batch. `y` is looked up only for PR and RR, because the AIR and SMD functions declare
    // no such argument. Only a favourable label of exactly 0 flips the outcome; any other integer
    // acts like 1.
    Measures ms{{m}, (m == Metric::PR || m == Metric::RR) ? py::object(a["y"]) : py::object(py::none()), a["prediction"],
                {{a["protected"], a["reference"]}}, a.int_("favorable_label") == 0};
    return ms.run()[0][0];
}

const char* GROUP_DOC =
    "One side of a fairness group as a label and 0/1 weights.\n\n"
    "Parameters\n"
    "----------\n"
    "data : pandas.DataFrame\n    The samples.\n"
    "config : str, int, float or dict\n"
    "    A category value, or an interval {\"lower\", \"upper\", \"lower_inclusive\", \"upper_inclusive\"};\n"
    "    a missing bound is filled from the data and stored into the mapping.\n"
    "feature_name : str\n    The column the side is defined on.\n\n"
    "Returns\n"
    "-------\n"
    "tuple\n    (label, weights): weights are 1.0 for rows on the side and 0.0 otherwise.\n";

const char* PARSE_DOC =
    "Turn a group configuration into protected and reference weights.\n\n"
    "Parameters\n"
    "----------\n"
    "data : array-like\n    The samples, one column per name of feature_names.\n"
    "feature_names : list of str\n    The column names of data.\n"
    "group_config : dict\n"
    "    Group name to {\"feature\", \"protected\", \"reference\"}, or {\"by_weights\": True, \"protected\": column,\n"
    "    \"reference\": column}.\n\n"
    "Returns\n"
    "-------\n"
    "dict\n    Group name to {\"by_weights\", \"protected\", \"reference\"} with one weight per row.\n\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    Naming the group, when the configuration cannot compare two groups: not a mapping or empty, an entry\n"
    "    without a side or a feature, a feature or weight column that is not protected, a side that holds no\n"
    "    row, an interval whose bounds are reversed, or two sides that hold the same rows.\n";

const char* METRIC_DOC =
    "Fairness metric of one group.\n\n"
    "Parameters\n"
    "----------\n"
    "metric : {\"AIR\", \"SMD\", \"PR\", \"RR\"}\n    Adverse impact ratio, standardized mean difference, precision ratio\n"
    "    or recall ratio (protected over reference).\n"
    "y : array-like\n    True labels (read by \"PR\" and \"RR\" only).\n"
    "prediction : array-like\n    Predicted labels, probabilities or values.\n"
    "protected, reference : array-like\n    Membership weights of the two sides.\n"
    "favorable_label : int, default=1\n    0 makes label 0 (or smaller predictions) the favourable outcome.\n\n"
    "Returns\n"
    "-------\n"
    "float\n    The metric, NaN when it is undefined.\n";

// ---- group configurations -------------------------------------------------------------------------
//
// A configuration that cannot give a fair comparison is refused with a ValueError naming the group
// and what is wrong, instead of a metric of NaN or 1.0 that reads as "not unfair".

[[noreturn]] void group_error(py::handle name, const std::string& problem) {
    // The final full stop is added here, so the problem texts passed in end without one. Callers
    // rely on this function not returning: they go on after the check as if the configuration were
    // good.
    raise(PyExc_ValueError, "group_config group " + py::repr(name).cast<std::string>() + ": " + problem + ".");
}

bool is_mapping(py::handle v) {
    // The exact dict test answers the common case without a Python-level check; other mapping
    // classes are recognised through the abstract base class.
    return PyDict_Check(v.ptr()) || py::isinstance(v, late("collections.abc", "Mapping"));
}

std::string type_name(py::handle v) { return Py_TYPE(v.ptr())->tp_name; }

// A category value (str, int, bool or float) or an interval mapping with a bound.
void check_side(py::handle name, const char* side, py::handle def) {
    PyObject* d = def.ptr();
    // A bool passes as well, since it is a subclass of int in Python, and is then compared as 0 or
    // 1.
    if (PyUnicode_Check(d) || PyLong_Check(d) || PyFloat_Check(d)) return;
    if (!is_mapping(def))
        group_error(name, std::string("the ") + side + " side must be a category value (str, int or float) or an interval mapping "
                          "with \"lower\" and/or \"upper\", not " + type_name(def));
    // One bound is enough, because create_grouping_variable fills in the other from the data. With
    // neither there would be nothing to compare, so the entry is refused before any weights are
    // made.
    if (!contains(def, py::str("lower")) && !contains(def, py::str("upper")))
        group_error(name, std::string("the ") + side + " interval has neither \"lower\" nor \"upper\"");
}

void check_column(py::handle name, const std::string& what, py::handle column, const py::list& features) {
    if (!contains(features, column))
        group_error(name, what + " " + py::repr(column).cast<std::string>() + " is not one of the protected features " +
                              py::repr(features).cast<std::string>() + " (the data set's set_protected_features marks them)");
}

// Total weight of a side's rows (missing weights left out); a text weight column is refused.
double side_total(py::handle name, const char* side, py::handle weights) {
    // A missing weight counts as nothing, so a column of NaN and 1.0 still has a positive total,
    // while a column of only NaN totals 0 and is refused by the callers. Of the conversion errors,
    // only ValueError and TypeError are reworded as a problem of the group; others, such as
    // running out of memory, pass through unchanged.
    py::object w;
    try {
        w = numpy().attr("asarray")(weights, py::arg("dtype") = "float64");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        group_error(name, std::string("the ") + side + " weights are not numbers");
    }
    return numpy().attr("nansum")(w).cast<double>();
}

// The weights of sides that are one number each on the same numeric column, all in one native pass over
// the column (pandas' equality: a missing value matches nothing). Entry k is nullopt where pandas must
// decide for defs[k] (text, other dtypes, an integer that a float cannot hold) or where its side is
// empty (the caller's path names it).
std::vector<std::optional<py::array_t<double>>> number_sides(const std::vector<py::object>& defs, py::handle frame, py::handle feature) {
    std::vector<std::optional<py::array_t<double>>> out(defs.size());
    bool any = false;
    // When no side is a number, the column is not even fetched.
    for (auto& d : defs) any = any || PyLong_Check(d.ptr()) || PyFloat_Check(d.ptr());
    if (!any) return out;
    py::object col = frame.attr("__getitem__")(feature);
    // A repeated column name makes pandas return a table instead of a Series, and extension types
    // such as nullable integers have dtypes that are not numpy's and their own treatment of
    // missing values. Both are left to pandas.
    if (!py::isinstance(col, pandas().attr("Series")) || !py::isinstance(col.attr("dtype"), numpy().attr("dtype"))) return out;
    py::array arr = col.attr("to_numpy")();
    if (arr.ndim() != 1) return out;
    const kernels::Num t = num_type_of(arr.dtype());
    // Lists the types whose values can be compared exactly by the loops below: up to 32-bit
    // integers and floats as doubles, int64 as integers. Unsigned 64-bit, bool and everything else
    // return with all entries still nullopt.
    switch (t) {
        case kernels::Num::F64: case kernels::Num::F32: case kernels::Num::I8: case kernels::Num::I16: case kernels::Num::I32:
        case kernels::Num::I64: case kernels::Num::U8: case kernels::Num::U16: case kernels::Num::U32: break;
        default: return out;
    }
    // The value each side compares with: a double, or an exact integer on an int64 column.
    struct Key { size_t at; double c; long long exact; };
    // `at` keeps the position in `defs`, because sides that cannot be decided here are skipped and
    // leave gaps. For sides "a", 3 and 5 the keys are 3 and 5, with `at` equal to 1 and 2.
    std::vector<Key> keys;
    for (size_t k = 0; k < defs.size(); ++k) {
        PyObject* d = defs[k].ptr();
        if (!PyLong_Check(d) && !PyFloat_Check(d)) continue;
        Key key{k, 0.0, 0};
        if (PyLong_Check(d)) {
            int overflow = 0;
            // Both forms of the value are stored, and the column type later picks one. For
            // example, 2^53 + 1 would become 2^53 as a double and match the wrong rows, yet on an
            // int64 column it is compared through `exact` and stays distinct. A value outside long
            // long sets `overflow` and is skipped for every type.
            const long long v = PyLong_AsLongLongAndOverflow(d, &overflow);
            // Beyond 2^53 a double no longer tells integers apart: pandas decides.
            if (overflow || ((v > (1LL << 53) || v < -(1LL << 53)) && t != kernels::Num::I64)) continue;
            key.c = static_cast<double>(v);
            key.exact = v;
        } else {
            // Compared as integers on an int64 column: a float side is left to pandas.
            if (t == kernels::Num::I64) continue;
            // NaN needs no test of its own: it equals no row, so its hit count stays 0 and its
            // entry stays nullopt.
            key.c = PyFloat_AsDouble(d);
        }
        keys.push_back(key);
    }
    if (keys.empty()) return out;
    const py::ssize_t n = arr.shape(0);
    const size_t S = keys.size();
    std::vector<py::array_t<double>> w;
    std::vector<double*> dst(S);
    for (size_t s = 0; s < S; ++s) {
        // The new array is not initialised; the pass below has to write all n rows of it, zeros
        // included. The pointers are taken while the GIL is held, since the worker code must not
        // call into Python.
        w.emplace_back(n);
        dst[s] = w.back().mutable_data();
    }
    // Atomic because each block of rows adds its own count, and blocks may be worked on at the
    // same time. The weights need no such care, as each block writes only its own rows.
    std::vector<std::atomic<std::ptrdiff_t>> hits(S);
    // The argument carries a type and no value: the switch below passes a zero of the column's
    // element type, and the whole loop is compiled for that type.
    auto run = [&](auto tag) {
        using T = decltype(tag);
        const kernels::Strided<T> x = strided_column<T>(arr);
        py::gil_scoped_release nogil;
        // Short stretches of the column, every side's weights written from each while it is in cache.
        kernels::for_row_blocks(n, n * static_cast<std::ptrdiff_t>(4 + 4 * S), 1 << 15, 8, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
            // Counts are collected per block and added to the shared totals once at its end, so
            // the atomics are not touched for every row.
            std::vector<std::ptrdiff_t> k(S, 0);
            std::vector<T> part(4096);
            // Each stretch is first copied into a contiguous buffer, because the column may be
            // strided, for instance when it is a slice of a two-dimensional block. All sides then
            // read that copy. A block of 10000 rows is handled as 4096, 4096 and 1808.
            for (std::ptrdiff_t a = from; a < to; a += 4096) {
                const std::ptrdiff_t m = std::min<std::ptrdiff_t>(4096, to - a);
                for (std::ptrdiff_t i = 0; i < m; ++i) part[i] = x[a + i];
                for (size_t s = 0; s < S; ++s) {
                    double* o = dst[s] + a;
                    std::ptrdiff_t cnt = 0;
                    // 1.0 or 0.0 from the comparison's bit, not a branch: the rows of a side come in no order
                    auto put = [&](std::ptrdiff_t i, bool hit) {
                        // Subtracting 1 from 0 in unsigned arithmetic sets all 64 bits, and the
                        // mask then leaves the bit pattern of 1.0; subtracting 0 leaves 0.0. The
                        // memcpy stores the pattern as a double without breaking the aliasing
                        // rules.
                        const std::uint64_t bits = (std::uint64_t{0} - static_cast<std::uint64_t>(hit)) & 0x3FF0000000000000ull;
                        std::memcpy(o + i, &bits, sizeof bits);
                        cnt += hit;
                    };
                    if constexpr (std::is_same_v<T, std::int64_t>) {
                        const std::int64_t e = keys[s].exact;
                        for (std::ptrdiff_t i = 0; i < m; ++i) put(i, part[i] == e);
                    } else {
                        const double c = keys[s].c;
                        // The integer types that reach this branch are at most 32 bits wide, so
                        // each value becomes a double exactly. A NaN in the column compares
                        // unequal and gets weight 0.
                        for (std::ptrdiff_t i = 0; i < m; ++i) put(i, static_cast<double>(part[i]) == c);
                    }
                    k[s] += cnt;
                }
            }
            for (size_t s = 0; s < S; ++s) hits[s] += k[s];
        });
    };
    switch (t) {
        case kernels::Num::F64: run(double{}); break;
        case kernels::Num::F32: run(float{}); break;
        case kernels::Num::I8: run(std::int8_t{}); break;
        case kernels::Num::I16: run(std::int16_t{}); break;
        case kernels::Num::I32: run(std::int32_t{}); break;
        case kernels::Num::I64: run(std::int64_t{}); break;
        case kernels::Num::U8: run(std::uint8_t{}); break;
        case kernels::Num::U16: run(std::uint16_t{}); break;
        case kernels::Num::U32: run(std::uint32_t{}); break;
        default: break;
    }
    // Translates key positions back to positions in `defs`. A side without a hit keeps nullopt and
    // does not get an array of zeros, so that side_weights goes on to the path that raises the
    // error for an empty side.
    for (size_t s = 0; s < S; ++s)
        if (hits[s] > 0) out[keys[s].at] = w[s];
    return out;
}

std::optional<py::array_t<double>> number_side(py::handle def, py::handle frame, py::handle feature) {
    return number_sides({py::reinterpret_borrow<py::object>(def)}, frame, feature)[0];
}

// The number sides of a configuration's plain entries, weighed before the entries are walked: every
// side on one feature in one pass over its column. The walk takes them in order (`take`), so a side
// that appears in several groups still gets an array of its own in each.
struct Presided {
    // `def` is an owned reference, which keeps the object alive and its address unique for the
    // pointer comparison in `take`. `w` stays nullopt when number_sides could not decide the side.
    struct Side { py::object feature, def; std::optional<py::array_t<double>> w; bool taken = false; };
    std::vector<Side> sides;

    // Only picks out what it can weigh and passes over anything malformed without a word. The walk
    // in parse_groups meets the same entries again and raises the errors, in the order of the
    // configuration; raising here would change which problem is reported first.
    Presided(py::handle config, py::handle frame, const py::list& features) {
        if (!PyDict_Check(config.ptr())) return;
        std::vector<py::object> feats;
        std::vector<std::vector<size_t>> of;  // the sides of each feature
        // The items are copied into a list because comparing names can run Python code, which
        // might change the dict during iteration. The tuple kv holds the entry, and the raw
        // pointers taken from it below are borrowed.
        for (auto item : py::list(py::reinterpret_borrow<py::dict>(config).attr("items")())) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            PyObject* e = kv[1].ptr();
            if (!PyDict_Check(e)) continue;
            py::dict entry = py::reinterpret_borrow<py::dict>(e);
            PyObject* bw = PyDict_GetItemString(e, "by_weights");
            // Stricter than the truth test in the walk: a value such as 0 is passed over here
            // although it counts as false there. Nothing is lost, since side_weights then weighs
            // those sides one at a time.
            if (bw && bw != Py_None && bw != Py_False) continue;
            PyObject* f = PyDict_GetItemString(e, "feature");
            if (!f || !PyUnicode_Check(f)) continue;
            py::object feature = py::reinterpret_borrow<py::object>(f);
            if (!contains(features, feature)) continue;
            for (const char* side : {"protected", "reference"}) {
                PyObject* d = PyDict_GetItemString(e, side);
                if (!d || !(PyLong_Check(d) || PyFloat_Check(d))) continue;
                // Finds the feature among those already seen by equality. Two entries that name it
                // with different string objects thus share a single pass over the column.
                size_t c = 0;
                while (c < feats.size() && !py_eq(feats[c], feature)) ++c;
                if (c == feats.size()) {
                    feats.push_back(feature);
                    of.emplace_back();
                }
                // Positions are stored, not pointers, because `sides` may still grow and move its
                // elements.
                of[c].push_back(sides.size());
                sides.push_back(Side{feature, py::reinterpret_borrow<py::object>(d), std::nullopt});
            }
        }
        for (size_t c = 0; c < feats.size(); ++c) {
            std::vector<py::object> defs;
            for (size_t k : of[c]) defs.push_back(sides[k].def);
            // The answers come back in the order of `defs`, which is the order of of[c], so entry
            // j belongs to side of[c][j].
            auto ws = number_sides(defs, frame, feats[c]);
            for (size_t j = 0; j < of[c].size(); ++j) sides[of[c][j]].w = std::move(ws[j]);
        }
    }

    // The weights weighed for this side (nullopt: weigh it now); each side's array is handed out once.
    std::optional<std::optional<py::array_t<double>>> take(py::handle def, py::handle feature) {
        // The two layers of the result mean different things. An outer nullopt says the side was
        // never tried. A value holding an inner nullopt says it was tried without an answer, so
        // number_side need not be repeated. Small integers are often one shared object: if two
        // groups both use 1, the `taken` mark sends the second to its own entry and its own array.
        for (auto& s : sides)
            if (!s.taken && s.def.ptr() == def.ptr() && py_eq(s.feature, feature)) {
                s.taken = true;
                return std::move(s.w);
            }
        return std::nullopt;
    }
};

// pandas.factorize of a column holding Python str only, natively: codes in order of first appearance
// and the distinct texts as an Index; nullopt when any value is something else (pandas decides then).
std::optional<py::tuple> factorize_texts(py::handle values) {
    if (!py::isinstance<py::array>(values)) return std::nullopt;
    py::array arr = py::reinterpret_borrow<py::array>(values);
    // Only one-dimensional object arrays hold the pointers that the loop below reads as Python
    // objects.
    if (arr.ndim() != 1 || arr.dtype().kind() != 'O') return std::nullopt;
    // The stride is in bytes and need not equal the pointer size, as the column may be cut from a
    // larger block.
    const py::ssize_t n = arr.shape(0), stride = arr.strides(0);
    const char* base = static_cast<const char*>(arr.data());
    py::array_t<std::int64_t> codes(n);
    std::int64_t* out = codes.mutable_data();
    std::vector<PyObject*> uniq;  // borrowed from the column, which the caller holds
    std::vector<Py_hash_t> hashes;
    // An open-addressing hash table from text to code, where -1 marks a free slot. Its size must
    // stay a power of two, because `place` and the probing step wrap around with a mask.
    std::vector<std::int32_t> table(64, -1);
    auto place = [&](Py_hash_t h) { return static_cast<size_t>(h) & (table.size() - 1); };
    PyObject* last = nullptr;
    std::int64_t last_code = -1;
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* o;
        std::memcpy(&o, base + i * stride, sizeof(PyObject*));
        // Columns often repeat the same string object in consecutive rows; such a run takes over
        // the previous code without hashing or probing.
        if (o == last) {
            out[i] = last_code;
            continue;
        }
        // A subclass of str may define its own equality, and None or NaN need pandas' treatment of
        // missing values, so one such row gives up the whole column.
        if (!o || !PyUnicode_CheckExact(o)) return std::nullopt;
        const Py_hash_t h = PyObject_Hash(o);
        if (h == -1) throw py::error_already_set();
        size_t j = place(h);
        std::int64_t code = -1;
        // Linear probing: walks on from the home slot until the text or a free slot is found. The
        // table is kept at most half full, so there is a free slot and the loop ends. On a miss, j
        // is left at that slot, ready for the insertion below.
        for (; table[j] >= 0; j = (j + 1) & (table.size() - 1)) {
            PyObject* u = uniq[static_cast<size_t>(table[j])];
            // The same object matches at once. Otherwise the stored hashes are compared first, so
            // the full text comparison runs only where they agree.
            if (u == o || (hashes[static_cast<size_t>(table[j])] == h && PyUnicode_Compare(u, o) == 0)) {
                code = table[j];
                break;
            }
        }
        if (code < 0) {
            // The table stores 32-bit positions, so a larger number of distinct texts is left to
            // pandas.
            if (uniq.size() >= static_cast<size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
            code = static_cast<std::int64_t>(uniq.size());
            uniq.push_back(o);
            hashes.push_back(h);
            table[j] = static_cast<std::int32_t>(code);
            // Doubles the table once it is more than half full: with 64 slots that happens at the
            // 33rd distinct text, giving 128. Entries are placed again from their stored hashes,
            // and codes do not change, since they are positions in `uniq`.
            if (uniq.size() * 2 > table.size()) {
                table.assign(table.size() * 2, -1);
                for (size_t k = 0; k < uniq.size(); ++k) {
                    size_t at = place(hashes[k]);
                    while (table[at] >= 0) at = (at + 1) & (table.size() - 1);
                    table[at] = static_cast<std::int32_t>(k);
                }
            }
        }
        out[i] = code;
        last = o;
        last_code = code;
    }
    // The code of a row is the position of its text in this list: a column of "b", "a", "b" gives
    // the codes 0, 1, 0 and the texts "b", "a". The object dtype is stated so that numpy does not
    // turn them into fixed-width strings.
    py::list texts;
    for (PyObject* u : uniq) texts.append(py::reinterpret_borrow<py::object>(u));
    return py::make_tuple(codes, pandas().attr("Index")(numpy().attr("array")(texts, py::arg("dtype") = "O")));
}

// The weights of a side that is a text on a column of Python objects: the column is factorized once per
// call (`codes` caches it by feature), then each side is one native pass over the codes. Equality is
// the hash lookup's, as pandas' element-wise ==; nullopt for other columns or an empty side.
std::optional<py::array_t<double>> text_side(py::handle def, py::handle frame, py::handle feature, py::list& codes) {
    if (!PyUnicode_Check(def.ptr())) return std::nullopt;
    py::object made;
    // The cache is a plain list of pairs searched by equality; it holds at most the few features
    // of one configuration.
    for (auto kv : py::list(codes))
        if (py_eq(kv[py::int_(0)], feature)) made = kv[py::int_(1)];
    if (!made) {
        py::object col = frame.attr("__getitem__")(feature);
        if (!py::isinstance(col, pandas().attr("Series")) || !py_eq(col.attr("dtype"), numpy().attr("dtype")("O"))) return std::nullopt;
        py::object values = col.attr("to_numpy")();
        if (auto fast = factorize_texts(values)) {
            made = *fast;
        } else {
            // Reached when the column holds something other than plain str. pandas gives missing
            // values the code -1, which can never equal the non-negative code looked for below, so
            // they belong to no text side.
            py::tuple f = pandas().attr("factorize")(values);
            made = py::make_tuple(py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(f[0]),
                                  pandas().attr("Index")(f[1]));
        }
        codes.append(py::make_tuple(feature, made));
    }
    auto code = py::reinterpret_borrow<py::array_t<std::int64_t>>(made[py::int_(0)]);
    // Looks up the one text among the distinct values. The answer is its code, or -1 when no row
    // holds it; the latter returns nullopt, and side_weights then reaches the path that reports an
    // empty side.
    py::list at(made[py::int_(1)].attr("get_indexer")(py::make_tuple(def)));
    const std::int64_t k = at[0].cast<std::int64_t>();
    if (k < 0) return std::nullopt;
    const py::ssize_t n = code.size();
    py::array_t<double> w(n);
    const std::int64_t* c = code.data();
    double* out = w.mutable_data();
    {
        py::gil_scoped_release nogil;
        kernels::for_row_blocks(n, n, 1 << 15, 8, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
            for (std::ptrdiff_t i = from; i < to; ++i) out[i] = c[i] == k ? 1.0 : 0.0;
        });
    }
    return w;
}

// One side's weights (a numpy array), with the interval's bounds checked once they are complete.
py::object side_weights(py::object mod, py::handle name, const char* side, py::object def, py::object frame, py::object feature,
                        py::list& codes, Presided& pre) {
    // Tries the quick ways first. A number that was weighed beforehand without an answer skips
    // number_side and falls through to create_grouping_variable, since text_side turns down
    // anything that is not a str. Intervals also end up there.
    if (auto ready = pre.take(def, feature)) {
        if (*ready) return **ready;
    } else if (auto w = number_side(def, frame, feature)) {
        return *w;
    }
    if (auto w = text_side(def, frame, feature, codes)) return *w;
    // The function is looked up on the module at the time of the call, and it writes a missing
    // bound into `def` itself. That is why the bounds are read only afterwards; before the call
    // one of the two keys could be absent.
    py::tuple made = mod.attr("create_grouping_variable")(py::arg("data") = frame, py::arg("config") = def, py::arg("feature_name") = feature);
    if (is_mapping(def)) {
        py::object lower = def["lower"], upper = def["upper"];
        // The comparison answers 1, 0 or, on an error in Python, -1. Equal bounds pass: with both
        // ends inclusive, 5 to 5 holds the rows equal to 5. Reversed bounds always give an empty
        // side, so this test comes before the one for rows and the user is told the real cause.
        int reversed = PyObject_RichCompareBool(lower.ptr(), upper.ptr(), Py_GT);
        if (reversed < 0) throw py::error_already_set();
        if (reversed)
            group_error(name, std::string("the ") + side + " interval's lower bound " + py::repr(lower).cast<std::string>() +
                                  " lies above its upper bound " + py::repr(upper).cast<std::string>());
    }
    py::object weights = made[1];
    if (!(side_total(name, side, weights) > 0))
        group_error(name, std::string("the ") + side + " side " + py::str(made[0]).cast<std::string>() + " holds no row of the data");
    // Drops the pandas index, so that later comparisons and sums go by row position.
    return weights.attr("values");
}

// numpy.array_equal of the two sides' weights; two float64 vectors are compared natively, stopping
// at the first row that differs.
bool same_rows(py::handle a, py::handle b) {
    // The native comparison needs two one-dimensional float64 arrays. Weight columns of other
    // types, such as integers, go to numpy at the end.
    if (py::isinstance<py::array_t<double>>(a) && py::isinstance<py::array_t<double>>(b)) {
        py::array x = py::reinterpret_borrow<py::array>(a), y = py::reinterpret_borrow<py::array>(b);
        if (x.ndim() == 1 && y.ndim() == 1 && num_type_of(x.dtype()) == kernels::Num::F64 && num_type_of(y.dtype()) == kernels::Num::F64) {
            if (x.shape(0) != y.shape(0)) return false;
            const auto u = strided_column<double>(x), v = strided_column<double>(y);
            for (py::ssize_t i = 0; i < x.shape(0); ++i)
                if (!(u[i] == v[i])) return false;
            return true;
        }
    }
    return numpy().attr("array_equal")(a, b).cast<bool>();
}

py::object parse_groups(py::object mod, const Args& a) {
    py::object config = a["group_config"];
    if (!is_mapping(config))
        raise(PyExc_ValueError, "group_config must be a mapping of group names to group entries, not " + type_name(config) + ".");
    if (py::len(config) == 0) raise(PyExc_ValueError, "group_config holds no group.");
    py::dict result;
    // Built once and used for all groups, so every weight vector has the same length and row
    // order.
    py::object frame = pandas().attr("DataFrame")(a["data"], py::arg("columns") = a["feature_names"]);
    py::list features(frame.attr("columns"));
    py::list codes;  // (feature, (codes, categories)) of its text column, factorized once
    // Must exist before the walk, because side_weights collects its arrays from it.
    Presided pre(config, frame, features);
    for (auto item : py::list(config.attr("items")())) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object name = kv[0], entry = kv[1];
        if (!is_mapping(entry)) {
            // The keys of one group at the top: the group level is missing.
            std::string hint;
            // Catches a group passed without its name level. For {"feature": "age", "protected":
            // 1, "reference": 0} the walk sees a group called "feature" whose entry is the text
            // "age", and the message then shows the expected shape.
            for (const char* k : {"feature", "protected", "reference", "by_weights"})
                if (py_eq(name, py::str(k)))
                    hint = "; group_config holds the keys of one group without its group level: name the group, as in "
                           "{\"Group 1\": {\"feature\": ..., \"protected\": ..., \"reference\": ...}}";
            group_error(name, "its entry must be a mapping with \"protected\" and \"reference\" (and \"feature\" or \"by_weights\"), "
                              "not " + type_name(entry) + hint);
        }
        // Both keys are checked before either is read, so a missing side is reported as a problem
        // of the group and not as a bare KeyError.
        for (const char* side : {"protected", "reference"})
            if (!contains(entry, py::str(side))) group_error(name, std::string("it has no \"") + side + "\" side");
        py::object prot = entry["protected"];
        py::object ref = entry["reference"];
        py::object by_weights = entry.attr("get")("by_weights");
        py::object wp, wr;
        // In this mode the two sides are names of columns, and the values of those columns are
        // used as weights as they stand; they need not be 0 or 1.
        if (truthy(by_weights)) {
            check_column(name, "the protected weight column", prot, features);
            check_column(name, "the reference weight column", ref, features);
            wp = frame[prot].attr("values");
            wr = frame[ref].attr("values");
            for (auto [side, w] : {std::pair<const char*, py::object>{"protected", wp}, {"reference", wr}})
                if (!(side_total(name, side, w) > 0)) group_error(name, std::string("the ") + side + " weight column gives no row a weight");
        } else {
            py::object feature = entry.attr("get")("feature");
            if (feature.is_none()) group_error(name, "it names no \"feature\" (nor \"by_weights\": True)");
            check_column(name, "the feature", feature, features);
            // Both definitions are checked before the first is weighed. A malformed reference side
            // is thus reported even when the protected side would fail later for having no rows.
            check_side(name, "protected", prot);
            check_side(name, "reference", ref);
            wp = side_weights(mod, name, "protected", prot, frame, feature, codes, pre);
            wr = side_weights(mod, name, "reference", ref, frame, feature, codes, pre);
        }
        // Applies to both modes, so two different weight columns with equal values are refused as
        // well. It also catches two different definitions that select the same rows, for example
        // the category 1 and an interval holding only 1.
        if (same_rows(wp, wr))
            group_error(name, "the protected and reference sides hold the same rows, so every metric would compare them with themselves");
        py::dict rec;
        rec["by_weights"] = by_weights;
        rec["protected"] = wp;
        rec["reference"] = wr;
        result[name] = rec;
    }
    return result;
}

// ---- a configuration scored without weight vectors ---------------------------------------------

// The keys of one feature's sides: the column and its distinct side values (int64 columns compare
// exactly as integers, other numeric columns as doubles, as pandas' equality does).
struct KeyColumn {
    // The column is compared either through `ikeys` (int64) or through `dkeys` (other types); the
    // other list stays empty. A slot is a position in the list in use, and sums() returns its
    // results in the same positions.
    py::array arr;
    kernels::Num type = kernels::Num::None;
    std::vector<double> dkeys;
    std::vector<std::int64_t> ikeys;

    // The slot of side value v; nullopt where pandas must decide.
    std::optional<size_t> slot(py::handle v) {
        PyObject* d = v.ptr();
        // A float side on an int64 column is left to pandas, because turning the column into
        // doubles could merge large integers that differ.
        if (type == kernels::Num::I64) {
            if (!PyLong_Check(d)) return std::nullopt;
            int overflow = 0;
            const long long k = PyLong_AsLongLongAndOverflow(d, &overflow);
            if (overflow) return std::nullopt;
            return index(ikeys, static_cast<std::int64_t>(k));
        }
        double k;
        if (PyLong_Check(d)) {
            int overflow = 0;
            const long long i = PyLong_AsLongLongAndOverflow(d, &overflow);
            if (overflow || i > (1LL << 53) || i < -(1LL << 53)) return std::nullopt;
            k = static_cast<double>(i);
        } else if (PyFloat_Check(d)) {
            k = PyFloat_AsDouble(d);
            // NaN is turned away because it equals nothing, not even itself: each use would add
            // another slot that no row can match.
            if (std::isnan(k)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        return index(dkeys, k);
    }
    template <class K>
    static size_t index(std::vector<K>& keys, K k) {
        // Equal side values share a slot, so a value used by several groups is summed once. Groups
        // 1 against 2 and 1 against 3 give the keys 1, 2, 3 and the slot pairs (0, 1) and (0, 2).
        // A linear search is enough for the few values of a configuration.
        for (size_t s = 0; s < keys.size(); ++s)
            if (keys[s] == k) return s;
        keys.push_back(k);
        return keys.size() - 1;
    }

    // by_keys calls this with the GIL released, so it works on the column's buffer alone.
    std::vector<fair::Side> sums(const double* y, const double* p, std::ptrdiff_t n, bool flip) const {
        std::vector<fair::Side> out;
        auto go = [&](auto tag) {
            using T = decltype(tag);
            const auto col = strided_column<T>(arr);
            if constexpr (std::is_same_v<T, std::int64_t>) out = fair::key_sums(col, ikeys, y, p, n, flip);
            else out = fair::key_sums(col, dkeys, y, p, n, flip);
        };
        switch (type) {
            case kernels::Num::F64: go(double{}); break;
            case kernels::Num::F32: go(float{}); break;
            case kernels::Num::I8: go(std::int8_t{}); break;
            case kernels::Num::I16: go(std::int16_t{}); break;
            case kernels::Num::I32: go(std::int32_t{}); break;
            case kernels::Num::I64: go(std::int64_t{}); break;
            case kernels::Num::U8: go(std::uint8_t{}); break;
            case kernels::Num::U16: go(std::uint16_t{}); break;
            case kernels::Num::U32: go(std::uint32_t{}); break;
            default: break;
        }
        return out;
    }
};

// Every metric of every group of a configuration whose sides are all numbers on numeric columns, from
// one pass over each feature's column; nullopt whenever the weights road must decide (other sides,
// weight mode, an empty side, any configuration that parse_group_config would refuse, a precision
// or recall that scikit-learn must give).
std::optional<py::dict> by_keys(const std::vector<Metric>& metrics, const py::list& names, const Args& a, bool flip) {
    py::object config = a["group_config"];
    // Anything unusual returns nullopt without a message, here and in the checks below. The caller
    // then takes the weights road, where parse_groups either handles the configuration or raises
    // the error that names the group.
    if (!PyDict_Check(config.ptr()) || py::len(config) == 0) return std::nullopt;
    py::object frame = pandas().attr("DataFrame")(a["data"], py::arg("columns") = a["feature_names"]);
    py::list features(frame.attr("columns"));
    std::vector<py::object> feats;
    std::vector<KeyColumn> cols;
    struct G { py::object name; size_t col, sp, sr; };
    std::vector<G> groups;
    // A snapshot of the entries: the walk calls back into Python (equality of names, column lookups).
    for (auto item : py::list(config.attr("items")())) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object entry = kv[1];
        if (!PyDict_Check(entry.ptr())) return std::nullopt;
        py::dict e = py::reinterpret_borrow<py::dict>(entry);
        if (!e.contains("protected") || !e.contains("reference") || !e.contains("feature")) return std::nullopt;
        if (e.contains("by_weights") && truthy(e["by_weights"])) return std::nullopt;
        py::object feature = e["feature"];
        if (feature.is_none() || !contains(features, feature)) return std::nullopt;
        size_t c = 0;
        while (c < feats.size() && !py_eq(feats[c], feature)) ++c;
        if (c == feats.size()) {
            py::object col = frame.attr("__getitem__")(feature);
            if (!py::isinstance(col, pandas().attr("Series")) || !py::isinstance(col.attr("dtype"), numpy().attr("dtype"))) return std::nullopt;
            KeyColumn k;
            k.arr = col.attr("to_numpy")();
            k.type = num_type_of(k.arr.dtype());
            if (k.arr.ndim() != 1 || k.type == kernels::Num::None || k.type == kernels::Num::Bool || k.type == kernels::Num::U64) return std::nullopt;
            feats.push_back(feature);
            cols.push_back(std::move(k));
        }
        auto sp = cols[c].slot(e["protected"]), sr = cols[c].slot(e["reference"]);
        // Equal slots mean that both sides hold the same rows, which parse_groups refuses. Two
        // different numbers on one column can share no row, so no comparison of row by row weights
        // is needed here.
        if (!sp || !sr || *sp == *sr) return std::nullopt;
        // Positions are kept instead of pointers, because `cols` and the key lists may still grow
        // while later entries are read.
        groups.push_back({kv[0], c, *sp, *sr});
    }
    bool labels = false, smd = false;
    for (Metric m : metrics) {
        labels |= m == Metric::PR || m == Metric::RR;
        smd |= m == Metric::SMD;
    }
    py::object pred_obj = a["prediction"];
    DArr p = as_doubles(pred_obj, "prediction");
    const py::ssize_t n = p.size();
    DArr y;
    if (labels) {
        y = as_doubles(a["y"], "y");
        same_length(n, y.size());
    }
    // The key pass reads column and predictions side by side, so each feature column needs exactly
    // one row per prediction.
    for (auto& k : cols) same_length(n, k.arr.shape(0));
    double sd = NaN;
    const bool own_std = smd && py::isinstance(pred_obj, numpy().attr("ndarray"));
    // As in Measures::run, a deviation that comes from a Python method has to be fetched before
    // the GIL is released.
    if (smd && !own_std) sd = pred_obj.attr("std")(py::arg("ddof") = 1).cast<double>();
    // Indexed first by column and then by slot, matching the positions stored in `groups`.
    std::vector<std::vector<fair::Side>> sums(cols.size());
    {
        py::gil_scoped_release nogil;
        if (own_std) sd = fair::sample_std(p.data(), n);
        for (size_t c = 0; c < cols.size(); ++c) sums[c] = cols[c].sums(labels ? y.data() : nullptr, p.data(), n, flip);
    }
    py::dict out;
    bool ask = false;
    for (auto& g : groups) {
        const fair::Side &sp = sums[g.col][g.sp], &sr = sums[g.col][g.sr];
        // No weight means that no row holds the side's value; the weights road turns this into an
        // error that names the group and the side.
        if (!(sp.w > 0) || !(sr.w > 0)) return std::nullopt;
        py::dict rec;
        // There are no weight vectors here to hand to scikit-learn, so the lambda only records
        // that a value was needed. The NaN it returns never reaches the caller, because the test
        // after the loop gives up the whole result, including groups already scored.
        for (size_t k = 0; k < metrics.size(); ++k)
            rec[names[k]] = py::float_(value_of(metrics[k], sp, sr, sd, flip, [&](int, bool) { ask = true; return NaN; }));
        if (ask) return std::nullopt;
        out[g.name] = rec;
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(fairness_measures, m) {
    m.doc() = "Fairness groups and group fairness metrics.";
    m.attr("np") = numpy();
    m.attr("pd") = pandas();
    m.attr("precision_score") = late("sklearn.metrics", "precision_score");
    m.attr("recall_score") = late("sklearn.metrics", "recall_score");
    // The lambdas below keep this reference and look functions up on the module when they are
    // called, so a function replaced there is also used by the others.
    py::object mod = m;

    def(m, "create_grouping_variable", {arg("data"), arg("config"), arg("feature_name")},
        [](const Args& a) -> py::object {
            py::object data = a["data"], config = a["config"], feature = a["feature_name"];
            py::str fmt_name("%s: ");
            // The name is wrapped in a tuple of one, because the % operator would otherwise spread
            // a column name that is itself a tuple over several placeholders.
            py::object label = fmt_name.attr("__mod__")(py::make_tuple(feature));
            py::object column = data[feature];
            PyObject* c = config.ptr();
            py::object weights;
            if (PyUnicode_Check(c) || PyLong_Check(c) || PyFloat_Check(c)) {
                label = label + py::str(config);
                // A missing value is not equal to anything under pandas' element-wise comparison,
                // so such rows end up with weight 0.
                weights = column.attr("__eq__")(config);
            } else {
                bool has_lower = contains(config, py::str("lower"));
                bool has_upper = contains(config, py::str("upper"));
                if (!has_lower && !has_upper)
                    raise(PyExc_ValueError, "group_config is not properly specified regarding lower and upper bounds of features.");
                // The small margin keeps the extreme row inside although bounds are exclusive by
                // default: with a minimum of 18 the bound becomes 17.9999999, and 18 lies above
                // it. The bound is written into the caller's mapping, where side_weights reads it
                // back.
                if (!has_lower) config["lower"] = column.attr("min")() - py::float_(1e-7);
                if (!has_upper) config["upper"] = column.attr("max")() + py::float_(1e-7);
                py::object lower = config["lower"], upper = config["upper"];
                // A key that is absent counts as false, so a bound is exclusive unless the
                // configuration says otherwise.
                auto inclusive = [&](const char* key) { return contains(config, py::str(key)) && truthy(config[key]); };
                label = fmt_name.attr("__mod__")(py::make_tuple(feature));
                // Label and comparison are chosen together, so the brackets show what was tested.
                // With a lower bound of 18 inclusive and an upper bound of 30 exclusive, the
                // feature "age" is labelled "age: [18.0000, 30.0000)".
                if (inclusive("lower_inclusive")) {
                    label = label + py::str("[%0.4f, ").attr("__mod__")(lower);
                    weights = column.attr("__ge__")(lower);
                } else {
                    label = label + py::str("(%0.4f, ").attr("__mod__")(lower);
                    weights = column.attr("__gt__")(lower);
                }
                if (inclusive("upper_inclusive")) {
                    label = label + py::str("%0.4f]").attr("__mod__")(upper);
                    weights = weights.attr("__and__")(column.attr("__le__")(upper));
                } else {
                    label = label + py::str("%0.4f)").attr("__mod__")(upper);
                    weights = weights.attr("__and__")(column.attr("__lt__")(upper));
                }
            }
            // Turns the mask into 1.0 and 0.0, the form in which the measures use it. The result
            // is still a Series with the data's index.
            return py::make_tuple(label, weights.attr("astype")(builtin("float")));
        },
        GROUP_DOC);

    def(m, "parse_group_config", {arg("data"), arg("feature_names"), arg("group_config")},
        [mod](const Args& a) -> py::object { return parse_groups(mod, a); }, PARSE_DOC);

    def(m, "calculate_air", {arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object { return py::float_(one_metric(Metric::AIR, a)); },
        "Adverse impact ratio: weighted favourable-outcome rate of the protected side over the reference side's.");

    def(m, "calculate_smd", {arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object { return py::float_(one_metric(Metric::SMD, a)); },
        "Standardized mean difference: 100 x (protected mean - reference mean) / sample standard deviation of all predictions.");

    def(m, "calculate_precision_ratio",
        {arg("y"), arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object { return py::float_(one_metric(Metric::PR, a)); },
        "Precision ratio: weighted precision of the protected side over the reference side's.");

    def(m, "calculate_recall_ratio",
        {arg("y"), arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object { return py::float_(one_metric(Metric::RR, a)); },
        "Recall ratio: weighted recall of the protected side over the reference side's.");

    def(m, "calculate_metric",
        {arg("metric"), arg("y"), arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [mod](const Args& a) -> py::object {
            py::object metric = a["metric"];
            // Builds the keyword arguments for the chosen function. y goes in only for the two
            // ratios that read labels, as calculate_air and calculate_smd have no such parameter.
            auto kw = [&](bool with_y) {
                py::dict d;
                if (with_y) d["y"] = a["y"];
                d["prediction"] = a["prediction"];
                d["protected"] = a["protected"];
                d["reference"] = a["reference"];
                d["favorable_label"] = a["favorable_label"];
                return d;
            };
            if (py_eq(metric, py::str("AIR"))) return mod.attr("calculate_air")(**kw(false));
            if (py_eq(metric, py::str("SMD"))) return mod.attr("calculate_smd")(**kw(false));
            if (py_eq(metric, py::str("PR"))) return mod.attr("calculate_precision_ratio")(**kw(true));
            if (py_eq(metric, py::str("RR"))) return mod.attr("calculate_recall_ratio")(**kw(true));
            raise(PyExc_ValueError, "Fairness metric " + py::repr(metric).cast<std::string>() +
                                        " is not supported; metric must be one of \"AIR\", \"SMD\", \"PR\", \"RR\".");
        },
        METRIC_DOC);

    // The tests' road: every metric of every group of a parsed configuration from one pass over the rows.
    def(m, "_group_metrics",
        {arg("metrics"), arg("y"), arg("prediction"), arg("groups"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object {
            Measures ms;
            py::list names(a["metrics"]);
            // The names are resolved before anything else is read, so an unsupported metric is
            // reported first.
            for (auto name : names) ms.metrics.push_back(metric_id(name));
            ms.y_obj = a["y"];
            ms.pred_obj = a["prediction"];
            ms.flip = a.int_("favorable_label") == 0;
            py::list keys;
            for (auto item : py::list(a["groups"].attr("items")())) {
                py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                // Keys and groups are appended in the same step; their common position links each
                // row of values back to its group name below.
                keys.append(kv[0]);
                ms.groups.emplace_back(kv[1]["protected"], kv[1]["reference"]);
            }
            auto values = ms.run();
            py::dict out;
            // An empty set of groups gives an empty dict. A metric named twice is computed twice
            // but stored once, with the same value.
            for (size_t g = 0; g < values.size(); ++g) {
                py::dict rec;
                for (size_t k = 0; k < values[g].size(); ++k) rec[names[k]] = py::float_(values[g][k]);
                out[keys[g]] = rec;
            }
            return out;
        },
        "Every named fairness metric of every group of a parsed group configuration (parse_group_config), as\n"
        "{group name: {metric: value}}; the values are calculate_metric's.");

    // From the data and the configuration: sides that are numbers on numeric columns are scored from one
    // pass over each feature's column, without weight vectors; any other configuration takes the weights.
    def(m, "_config_metrics",
        {arg("metrics"), arg("y"), arg("prediction"), arg("data"), arg("feature_names"), arg("group_config"),
         arg("favorable_label", 1, T::Int)},
        [mod](const Args& a) -> py::object {
            py::list names(a["metrics"]);
            std::vector<Metric> ids;
            for (auto name : names) ids.push_back(metric_id(name));
            // The quick road either answers for the whole configuration or for none of it, so the
            // results of one call never mix the two roads.
            if (auto d = by_keys(ids, names, a, a.int_("favorable_label") == 0)) return *d;
            // Reached for text sides, intervals and weight columns, and for configurations that
            // are at fault, which raise here. The metrics are then taken from the parsed weights,
            // with the label passed on as it was given.
            py::object groups = mod.attr("parse_group_config")(a["data"], a["feature_names"], a["group_config"]);
            return mod.attr("_group_metrics")(names, a["y"], a["prediction"], groups, a["favorable_label"]);
        },
        "Every named fairness metric of every group of a group configuration on data (parse_group_config's\n"
        "arguments), as {group name: {metric: value}}.");
}

// FairThresholding: fairness of every group and one performance score at each probability cut-off of a
// binary classifier. The model predicts once; for the usual metrics (AIR, SMD, PR, RR with ACC or F1
// on 0/1 targets) the whole sweep comes from suffix sums over the probabilities sorted once, and the
// cut-offs, sorted once too, are swept together with them instead of a pass over the data each.
// Other metrics are scored per cut-off with the toolkit's own functions.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"
#include "lorimet/memory_budget.hpp"
#include "lorimet/model_output.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>
#include <cstdint>
#include <optional>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

const std::string RUN_DOC = tk::run_doc(
    "Mitigate a model's unfairness by changing cutoff points for binary classification tasks.",
    {tk::doc::GROUP_CONFIG,
     "favorable_label : {0, 1}, default=1\n"
     "    The preferred class label.\n",
     tk::doc::DATASET,
     "metric : {\"AIR\", \"PR\", \"RR\"}, default=None\n"
     "    The fairness metric; larger means less unfair. None means \"AIR\".\n",
     "performance_metric : {\"ACC\", \"F1\"}, default=None\n"
     "    The performance metric. None means \"ACC\".\n",
     "proba_cutoff : int or tuple or list, default=20\n"
     "    An integer n gives n evenly spaced cut-offs strictly between 0 and 1; a tuple or list gives the cut-offs\n"
     "    themselves, each within 0 and 1. None means 20.\n"},
    "    UnFairness mitigation result.\n");

enum class FM { AIR, SMD, PR, RR, Other };
enum class PM { ACC, F1, Other };

FM fair_id(py::handle m) {
    if (!PyUnicode_Check(m.ptr())) return FM::Other;
    std::string s = tk::text(m);
    if (s == "AIR") return FM::AIR;
    if (s == "SMD") return FM::SMD;
    if (s == "PR") return FM::PR;
    if (s == "RR") return FM::RR;
    return FM::Other;
}
PM perf_id(py::handle m) {
    if (!PyUnicode_Check(m.ptr())) return PM::Other;
    std::string s = tk::text(m);
    return s == "ACC" ? PM::ACC : s == "F1" ? PM::F1 : PM::Other;
}

// Sums of a per-row quantity over the rows whose probability is above a cut-off, for every cut-off:
// each row falls in the bucket of how many cut-offs lie below its probability (bucket[i] in [0, m] for
// m distinct cut-offs), the bucket sums are added from the top, and s[r] sums the rows above the
// cut-off of rank r (s[m] = 0: no row is above a NaN cut-off).
struct Suffix {
    std::vector<double> s;
    double all = 0.0;
    template <class Q>
    Suffix(const std::vector<std::uint32_t>& bucket, size_t m, Q q) : s(m + 1, 0.0) {
        std::vector<double> sums(m + 1, 0.0);
        for (size_t i = 0; i < bucket.size(); ++i) sums[bucket[i]] += q(i);
        double acc = 0.0;
        for (size_t r = m + 1; r-- > 0;) {
            s[r] = acc;
            acc += sums[r];
        }
        all = acc;
    }
    double above(size_t rank) const { return s[rank]; }
    double total() const { return all; }
};

struct Sweep {
    FM fm;
    PM pm;
    bool flip;
    size_t n;
    std::vector<std::uint32_t> bucket;
    size_t m = 0;
    const double *y, *w;  // w may be null
    std::optional<Suffix> count;  // rows above each cut-off

    double ratio(double a, double b) const { return b > 0 ? a / b : NaN; }

    // Fairness of one group at the cut-off of rank pos (the rows above it are labelled 1).
    struct Group {
        Suffix wp, wr, wpy, wry;
        double wp_all, wr_all;
    };
    Group group(const double* wp, const double* wr) const {
        auto one = [](const double* v) { return [v](size_t i) { return v[i]; }; };
        auto times_y = [this](const double* v) { return [v, this](size_t i) { return v[i] * y[i]; }; };
        Group g{Suffix(bucket, m, one(wp)), Suffix(bucket, m, one(wr)), Suffix(bucket, m, times_y(wp)), Suffix(bucket, m, times_y(wr)), 0, 0};
        g.wp_all = g.wp.total();
        g.wr_all = g.wr.total();
        return g;
    }
    double side_rate(const Suffix& w, size_t pos, bool fl) const {
        double tot = w.total();
        if (!(tot > 0)) return NaN;
        double above = w.above(pos);
        return (fl ? tot - above : above) / tot;
    }
    // Precision (recall) of the favourable label on one side.
    double side_ratio_part(const Suffix& w, const Suffix& wy, size_t pos, bool recall) const {
        if (!(w.total() > 0)) return NaN;
        double tp, den;
        if (!flip) {
            tp = wy.above(pos);
            den = recall ? wy.total() : w.above(pos);
        } else {
            // label 0 favourable: rows below the cut-off with y = 0
            double below_w = w.total() - w.above(pos);
            double below_wy = wy.total() - wy.above(pos);
            tp = below_w - below_wy;
            den = recall ? (w.total() - wy.total()) : below_w;
        }
        return den == 0 ? 0.0 : tp / den;
    }
    double fairness(const Group& g, size_t pos) const {
        switch (fm) {
            case FM::AIR: {
                double mp = side_rate(g.wp, pos, flip), mr = side_rate(g.wr, pos, flip);
                return mr > 0 ? mp / mr : NaN;
            }
            case FM::SMD: {
                double k = count->above(pos), dn = static_cast<double>(n);
                double sd = n < 2 ? NaN : std::sqrt(k * (dn - k) / dn / (dn - 1));
                double mp = side_rate(g.wp, pos, false), mr = side_rate(g.wr, pos, false);
                double diff = flip ? -(mp - mr) : mp - mr;
                return sd > 0 ? diff / sd * 100.0 : NaN;
            }
            case FM::PR:
            case FM::RR: {
                bool rec = fm == FM::RR;
                double vp = side_ratio_part(g.wp, g.wpy, pos, rec), vr = side_ratio_part(g.wr, g.wry, pos, rec);
                return vr > 0 ? vp / vr : NaN;
            }
            default: return NaN;
        }
    }
};

// Each cut-off keeps a value record, a table row and a point in every chart (a few hundred bytes per
// group at the least): refused before the cut-offs are made when that cannot fit.
void require_cutoffs(const std::string& shown, double count, Py_ssize_t groups) {
    lorimet::budget::require("proba_cutoff", shown, count * (600.0 + 300.0 * static_cast<double>(std::max<Py_ssize_t>(groups, 1))),
                             "the records and charts of every cut-off");
}

// The cut-offs as floats, each value once (first appearance kept; NaN never equals another). Hashed,
// so that many cut-offs cost no more than reading them.
py::list distinct_cutoffs(py::handle cutoffs) {
    py::list out;
    std::unordered_set<double> seen;
    for (auto c : cutoffs) {
        py::object f = builtin("float")(c);
        double v = f.cast<double>();
        if (!std::isnan(v) && !seen.insert(v == 0.0 ? 0.0 : v).second) continue;
        out.append(f);
    }
    return out;
}

// Fairness of every group and the performance at every cut-off, a table and a chart per group.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    py::object metric = r.a.is_none("metric") ? py::object(py::str("AIR")) : r["metric"];
    py::object perf = r.a.is_none("performance_metric") ? py::object(py::str("ACC")) : r["performance_metric"];
    tk::XYW d = r.split();
    py::object prot = r.protected_data();
    py::object scorer = py::tuple(late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs")(r.model, perf))[1];
    if (tk::is_regression(r.task()))
        raise(PyExc_ValueError, "This test is only used for binary classification tasks.");

    py::object pc = r["proba_cutoff"];
    if (pc.is_none()) pc = py::int_(20);  // the suite's default
    py::object cutoffs;
    Py_ssize_t n_groups_given = PyObject_Length(r["group_config"].ptr());
    if (n_groups_given < 0) PyErr_Clear(), n_groups_given = 1;
    if (PyLong_Check(pc.ptr())) {
        long long k = PyObject_IsTrue(pc.ptr()) && PyBool_Check(pc.ptr()) ? 1 : (PyBool_Check(pc.ptr()) ? 0 : tk::int_value(pc, "proba_cutoff"));
        require_cutoffs(py::repr(pc).cast<std::string>(), static_cast<double>(std::max(k, 0LL)), n_groups_given);
        cutoffs = np.attr("linspace")(0, 1, py::int_(k) + py::int_(2))[py::slice(py::int_(1), py::int_(-1), py::none())];
    } else if (PyTuple_Check(pc.ptr())) {
        cutoffs = np.attr("array")(pc);
    } else {
        cutoffs = pc;
    }
    // One entry per distinct cut-off, first appearance first, in the value, the table and the charts.
    py::list cuts = distinct_cutoffs(cutoffs);
    if (py::len(cuts) == 0) raise(PyExc_ValueError, "proba_cutoff gives no cut-off.");
    if (!PyLong_Check(pc.ptr())) require_cutoffs("<" + std::to_string(py::len(cuts)) + " distinct cut-offs>", static_cast<double>(py::len(cuts)), n_groups_given);

    py::dict groups = r.groups(prot);
    if (py::len(groups) == 0) raise(PyExc_ValueError, "group_config holds no group.");
    py::object proba = tk::column(lorimet::model_output::predict_proba(r.model, d.X), 1);
    py::object y = np.attr("ravel")(d.y);

    const size_t nc = py::len(cuts), ng = py::len(groups);
    std::vector<std::vector<double>> fair(ng, std::vector<double>(nc, NaN));
    std::vector<double> perf_scores(nc, NaN);
    FM fm = fair_id(metric);
    PM pm = perf_id(perf);
    bool fav_flip = r.a.int_("favorable_label") == 0;
    bool fast = fm != FM::Other && pm != PM::Other && (r.a.int_("favorable_label") == 0 || r.a.int_("favorable_label") == 1);
    tk::DArr P, Y, W;
    bool has_w = !d.w.is_none();
    std::vector<tk::DArr> WP, WR;
    if (fast) {
        try {
            P = tk::doubles(proba);
            Y = tk::doubles(y);
            if (has_w) W = tk::doubles(d.w);
            for (auto g : groups) {
                WP.push_back(tk::doubles(g.second["protected"]));
                WR.push_back(tk::doubles(g.second["reference"]));
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            fast = false;
        }
    }
    if (fast) {
        size_t n = P.size();
        auto finite_all = [](const tk::DArr& v) {
            for (py::ssize_t i = 0; i < v.size(); ++i)
                if (!std::isfinite(v.data()[i])) return false;
            return true;
        };
        fast = n > 0 && Y.size() == static_cast<py::ssize_t>(n) && finite_all(P) && (!has_w || (W.size() == static_cast<py::ssize_t>(n) && finite_all(W)));
        for (py::ssize_t i = 0; fast && i < Y.size(); ++i) fast = Y.data()[i] == 0.0 || Y.data()[i] == 1.0;
        for (size_t g = 0; fast && g < ng; ++g)
            fast = WP[g].size() == static_cast<py::ssize_t>(n) && WR[g].size() == static_cast<py::ssize_t>(n) && finite_all(WP[g]) &&
                   finite_all(WR[g]);
    }
    if (fast) {
        Sweep s{fm, pm, fav_flip, static_cast<size_t>(P.size()), {}, 0, Y.data(), has_w ? W.data() : nullptr, std::nullopt};
        std::vector<double> cv(nc);
        for (size_t c = 0; c < nc; ++c) cv[c] = cuts[c].cast<double>();
        {       py::gil_scoped_release nogil;
            const double* p = P.data();
            // The distinct cut-offs in order; each cut-off's rank among them (a NaN one: m, above every row).
            std::vector<double> u;
            for (double v : cv)
                if (!std::isnan(v)) u.push_back(v);
            std::sort(u.begin(), u.end());
            u.erase(std::unique(u.begin(), u.end()), u.end());
            s.m = u.size();
            std::vector<size_t> pos(nc, s.m);
            for (size_t c = 0; c < nc; ++c)
                if (!std::isnan(cv[c])) pos[c] = static_cast<size_t>(std::lower_bound(u.begin(), u.end(), cv[c]) - u.begin());
            // A row is above the cut-offs below its probability: its bucket is how many there are.
            s.bucket.resize(s.n);
            for (size_t i = 0; i < s.n; ++i) s.bucket[i] = static_cast<std::uint32_t>(std::lower_bound(u.begin(), u.end(), p[i]) - u.begin());
            s.count.emplace(s.bucket, s.m, [](size_t) { return 1.0; });
            for (size_t g = 0; g < ng; ++g) {
                Sweep::Group G = s.group(WP[g].data(), WR[g].data());
                for (size_t c = 0; c < nc; ++c) fair[g][c] = s.fairness(G, pos[c]);
            }
            const double* w = s.w;
            auto wt = [w](size_t i) { return w ? w[i] : 1.0; };
            Suffix sw(s.bucket, s.m, wt), swy(s.bucket, s.m, [&](size_t i) { return wt(i) * s.y[i]; });
            for (size_t c = 0; c < nc; ++c) {
                double tp = swy.above(pos[c]), fp = sw.above(pos[c]) - tp;
                double pos_all = swy.total(), neg_all = sw.total() - pos_all;
                double tn = neg_all - fp, fn = pos_all - tp;
                if (pm == PM::ACC) {
                    double tot = sw.total();
                    perf_scores[c] = tot == 0 ? NaN : (tp + tn) / tot;
                } else {
                    double den = 2 * tp + fp + fn;
                    perf_scores[c] = den == 0 ? 0.0 : 2 * tp / den;
                }
            }
        }
    } else {
        py::object calc = late("lorimet.factsheet.utils.fairness_measures", "calculate_metric");
        for (size_t c = 0; c < nc; ++c) {
            py::object labels = proba.attr("__gt__")(cuts[c]).attr("astype")(builtin("int"));
            size_t g = 0;
            for (auto item : groups) {
                fair[g++][c] = py::float_(calc(py::arg("metric") = metric, py::arg("y") = d.y, py::arg("prediction") = labels,
                                               py::arg("protected") = item.second["protected"],
                                               py::arg("reference") = item.second["reference"],
                                               py::arg("favorable_label") = r["favorable_label"]))
                                   .cast<double>();
                perf_scores[c] = py::float_(scorer(py::arg("y") = d.y, py::arg("prediction") = labels,
                                                   py::arg("sample_weight") = d.w))
                                     .cast<double>();
            }
        }
    }

    py::dict value;
    py::list gnames(groups.attr("keys")());
    for (size_t c = 0; c < nc; ++c) {
        py::dict rec, pmap, fmap;
        pmap[perf] = py::float_(perf_scores[c]);
        for (size_t g = 0; g < ng; ++g) fmap[gnames[g]] = py::float_(fair[g][c]);
        rec["Performance_metrics"] = pmap;
        rec["Fairness_metrics"] = fmap;
        value[cuts[c]] = rec;
    }
    py::dict cols;
    for (size_t g = 0; g < ng; ++g) cols[gnames[g]] = py::array_t<double>(nc, fair[g].data());
    py::object index = tk::pd().attr("Index")(cuts, py::arg("name") = "Cutoffs");
    py::object table = tk::pd().attr("DataFrame")(cols, py::arg("index") = index);

    py::object x = np.attr("array")(cuts);
    py::object perf_y = py::array_t<double>(nc, perf_scores.data());
    py::dict options;
    for (size_t g = 0; g < ng; ++g) {
        py::object fig = tk::sk().attr("line_chart")(py::arg("x") = x, py::arg("y") = py::array_t<double>(nc, fair[g].data()),
                                                     py::arg("label") = metric, py::arg("symbol") = "circle");
        fig.attr("set_yaxis")(py::arg("axis_name") = metric, py::arg("axis_type") = "value");
        py::object pf = tk::sk().attr("line_chart")(py::arg("x") = x, py::arg("y") = perf_y, py::arg("label") = perf,
                                                    py::arg("symbol") = "circle");
        pf.attr("set_yaxis")(py::arg("axis_name") = perf, py::arg("axis_type") = "value");
        fig.attr("add")(pf, py::arg("yaxis_idx") = 1);
        fig.attr("set_legend")();
        fig.attr("set_xaxis")(py::arg("axis_name") = "Cut-off Value");
        fig.attr("set_title")(gnames[g]);
        options[gnames[g]] = tk::rendered(fig);
    }
    return r.result(value, table, options);
}

}  // namespace

PYBIND11_MODULE(fair_thresholding, m) {
    tk::ModelTest t(m, {.module_doc = "Fairness and performance of a binary classifier across probability cut-offs.", .cls = "FairThresholding",
                        .doc = "Trade-off between fairness and performance across probability cut-offs.", .key = "diagnose_fair_thresholding"});
    t.run({arg("group_config"), arg("favorable_label", 1, T::Int), arg("dataset", "test", T::Str), arg("metric", py::none(), T::Str),
          arg("performance_metric", py::none(), T::Str), arg("proba_cutoff", 20)},
          run, RUN_DOC);
    t.finish();
}

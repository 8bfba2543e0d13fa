// ReliabilityTest: conformal prediction intervals. The model is calibrated on one split (or on a
// share of it) and every evaluated sample gets an interval with its width and whether it covers the
// target. Regression: conformalized quantile regression of the model's residuals, so the width
// follows the row; classification: split conformal, the set of classes whose probability clears the
// conformal quantile of 1 - p(true class).
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"
#include "lorimet/kernels/conformal.hpp"
#include "lorimet/model_output.hpp"

#include <cmath>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

// Slack for the set membership test in run. In doubles 1 - 0.7 comes out slightly above 0.3, so
// without it a class lying exactly on a quantile of 0.3 would drop out of the set.
const double SET_EPS = 1e-8;

const std::string RUN_DOC = tk::run_doc(
    "Reliability test: conformal prediction intervals.\n\n"
    "Regression intervals come from conformalized quantile regression of the model's residuals, so their\n"
    "width differs by row; classification gives split-conformal prediction sets.",
    {"train_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set used for calibrating the intervals.\n",
     "test_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set evaluated.\n",
     "test_size : float, default=0.5\n"
     "    Used only when train_dataset equals test_dataset: the share of that split evaluated; the rest\n"
     "    calibrates the intervals.\n",
     "alpha : float, default=0.1\n"
     "    The miscoverage level: the intervals aim to cover the target with probability 1 - alpha.\n",
     "max_depth : int, default=5\n"
     "    Regression only: the maximum depth of the two quantile-loss gradient-boosting models\n"
     "    (scikit-learn's GradientBoostingRegressor at the alpha/2 and 1 - alpha/2 quantiles, seeded by\n"
     "    random_state) that learn how far the model's residuals spread around each row; features with missing\n"
     "    cells use HistGradientBoostingRegressor with the same quantiles and depth.\n",
     "precision : int, default=None\n"
     "    Classification only: the number of decimals kept of the predicted probabilities; None keeps them whole.\n",
     "width_threshold : float, default=0.1\n"
     "    The share of the evaluated samples with the widest intervals reported as unreliable.\n",
     "random_state : int, default=0\n"
     "    The random seed of the calibration / evaluation split, of the halves of the calibration rows and\n"
     "    of the quantile models.\n"},
    "    value[\"interval\"] holds per evaluated sample its features \"X\", the target \"y\", the \"Prediction\",\n"
    "    the interval (\"Lower\"/\"Upper\" for regression, \"Set\" for classification), \"Width\" and \"Coverage\";\n"
    "    value[\"quantile\"] is the conformal quantile (for regression the widening added to both ends of the\n"
    "    quantile band; inf when there are too few calibration samples for the level, and every interval is\n"
    "    then unbounded); the table gives the average width and coverage.\n"
    "\n"
    "Notes\n"
    "-----\n"
    "Regression: the calibration rows are split in halves (train_test_split, test_size=0.5, random_state).\n"
    "On the first, the quantile models learn the alpha/2 and 1 - alpha/2 quantiles lo(x), hi(x) of the\n"
    "residual e = y - prediction; on the second, the scores max(lo - e, e - hi) give q, the k-th smallest\n"
    "score with k = ceil((1 - alpha)(n + 1)) of n scores. A sample's interval is\n"
    "[prediction + lo - q, prediction + hi + q] (lo and hi taken in order where the two models cross), so\n"
    "intervals are wide where the model errs widely and coverage is at least 1 - alpha on exchangeable rows.\n"
    "With fewer than 1/alpha - 1 scores (a single calibration row gives one) the intervals are unbounded\n"
    "and no quantile model is fitted.\n");

// A quantile-loss gradient-boosting model of the residuals at level `level`, fitted on the rows given.
// Features with missing cells (the models under test often take them) go to the histogram variant,
// which reads NaN as its own branch; complete data keeps the exact-split model.
py::object quantile_model(tk::Run& r, double level, py::object X, py::object t) {
    py::module_ np = py::module_::import("numpy");
    // One missing cell anywhere in X is enough to choose the histogram model. The conversion to
    // float64 means the features have to be numeric.
    bool gaps = np.attr("isnan")(np.attr("asarray")(X, py::arg("dtype") = "float64")).attr("any")().cast<bool>();
    // The two estimators name the level differently: quantile in the first, alpha in the second.
    // That alpha is the quantile to learn, such as 0.05 or 0.95, and not the miscoverage level of
    // the test.
    py::object gb = gaps ? late("sklearn.ensemble", "HistGradientBoostingRegressor")(
                               py::arg("loss") = "quantile", py::arg("quantile") = level, py::arg("max_depth") = r["max_depth"],
                               py::arg("random_state") = r["random_state"])
                         : late("sklearn.ensemble", "GradientBoostingRegressor")(
                               py::arg("loss") = "quantile", py::arg("alpha") = level, py::arg("max_depth") = r["max_depth"],
                               py::arg("random_state") = r["random_state"]);
    gb.attr("fit")(X, t);
    return gb;
}

// Regression: conformalized quantile regression of the model's residuals. The calibration rows are
// split in halves (train_test_split, test_size=0.5, seeded by random_state): on the first, two
// quantile-loss gradient-boosting models of max_depth learn the alpha/2 and 1 - alpha/2 quantiles of
// the residual y - prediction from the features; on the second, the scores max(lo - e, e - hi) of the
// residuals e give the conformal quantile q. An evaluated row's interval is [prediction + lo - q,
// prediction + hi + q], so its width follows how far the model errs around there. Returns q.
py::object regression_intervals(tk::Run& r, py::module_ np, double alpha, py::object Xc, py::object yc, py::object Xe, py::object ye,
                                py::dict& interval, std::vector<double>& width, std::vector<double>& cover) {
    namespace kn = lorimet::kernels;
    // The depth is checked before any prediction is made, and also when too few samples later mean
    // that no quantile model is fitted.
    long long depth = tk::int_value(r["max_depth"], "max_depth");
    if (depth < 1) raise(PyExc_ValueError, "max_depth must be at least 1, got " + std::to_string(depth) + ".");
    py::ssize_t n = py::len(yc);
    py::object f64 = py::str("float64");
    // Flattening matters for the subtraction below: a target of shape (n) minus predictions of
    // shape (n, 1) would broadcast to an n by n matrix.
    py::object pc = np.attr("ravel")(np.attr("asarray")(lorimet::model_output::predict(r.model, Xc), py::arg("dtype") = f64));
    py::object pe = np.attr("ravel")(np.attr("asarray")(lorimet::model_output::predict(r.model, Xe), py::arg("dtype") = f64));
    // Checked before the subtraction, which would broadcast a single prediction over every row.
    if (static_cast<py::ssize_t>(py::len(pc)) != n) raise(PyExc_ValueError, "The predictions and the target differ in length.");
    // A positive residual means the target lies above the prediction, so adding a residual
    // quantile to a prediction gives a bound on the target.
    py::object resid = np.attr("asarray")(yc, py::arg("dtype") = f64) - pc;
    // A single row cannot be halved: it calibrates, and only an unbounded interval needs no fit.
    py::object fit_rows = np.attr("arange")(0), cal_rows = np.attr("arange")(n);
    // The halves share no row, so the scores come from rows the quantile models have not seen;
    // scoring the fitted rows would make the band look better than it is. With n = 5, two rows fit
    // the models and three calibrate.
    if (n >= 2) {
        py::tuple halves = late("sklearn.model_selection", "train_test_split")(
            np.attr("arange")(n), py::arg("test_size") = 0.5, py::arg("random_state") = r["random_state"]);
        fit_rows = halves[0];
        cal_rows = halves[1];
    }
    tk::DArr E = tk::doubles(resid[cal_rows]);
    tk::DArr P = tk::doubles(pe), Y = tk::doubles(ye);
    if (P.size() != Y.size()) raise(PyExc_ValueError, "The predictions and the target differ in length.");
    py::ssize_t nc = E.size(), ne = P.size();
    size_t valid = 0;
    // NaN residuals are not counted, so the rank below is based on usable rows only. Infinite
    // residuals still count here.
    for (py::ssize_t i = 0; i < nc; ++i) valid += std::isnan(E.data()[i]) ? 0 : 1;
    if (valid == 0) raise(PyExc_ValueError, "No calibration sample to calibrate the intervals on.");
    // This value stays when the calibration half is too small. At alpha 0.1, eight valid residuals
    // need rank ceil(0.9 * 9) = 9, which does not exist, while nine need rank ceil(0.9 * 10) = 9,
    // the largest score.
    double qv = INFINITY;
    bool fitted = false;
    // Declared outside the block because cqr_intervals reads their buffers after it ends.
    tk::DArr LE, HE;
    // Too few calibration samples for the level: the intervals are unbounded and no model is fitted.
    if (kn::conformal_rank(valid, alpha) <= valid) {
        py::object ef = resid[fit_rows];
        // Stricter than the NaN count above: infinite residuals are dropped as well, since the
        // estimators reject infinite targets. The same mask is applied to features and residuals
        // so that each row keeps its own residual.
        py::object keep = np.attr("isfinite")(ef);
        if (!np.attr("any")(keep).cast<bool>()) raise(PyExc_ValueError, "No calibration sample to fit the quantile models on.");
        py::object Xf = Xc[fit_rows][keep];
        // The miscoverage is divided equally between the two tails: alpha 0.1 gives the 0.05 and
        // 0.95 quantiles. The models are fitted independently, so their predictions may cross on
        // some rows.
        py::object lo_model = quantile_model(r, alpha / 2, Xf, ef[keep]);
        py::object hi_model = quantile_model(r, 1 - alpha / 2, Xf, ef[keep]);
        py::object Xk = Xc[cal_rows];
        // Each model predicts twice: on the calibration half to score its band, and on the
        // evaluated rows to place the final one.
        tk::DArr LC = tk::doubles(lo_model.attr("predict")(Xk)), HC = tk::doubles(hi_model.attr("predict")(Xk));
        LE = tk::doubles(lo_model.attr("predict")(Xe));
        HE = tk::doubles(hi_model.attr("predict")(Xe));
        fitted = true;
        // The kernels receive bare pointers and one length, so the sizes have to agree before the
        // calls.
        if (LC.size() != nc || HC.size() != nc || LE.size() != ne || HE.size() != ne)
            raise(PyExc_ValueError, "The quantile models gave one prediction per row in the wrong number.");
        std::vector<double> scores(static_cast<size_t>(nc));
        {
            py::gil_scoped_release nogil;
            // A score is the distance by which a residual falls outside its band, negative when
            // inside. For a band of -1 to 2, a residual of 3 scores max(-4, 1) = 1 and a residual
            // of 0 scores max(-1, -2) = -1. The quantile can therefore be negative, which narrows
            // the band.
            kn::cqr_scores(E.data(), LC.data(), HC.data(), nc, scores.data());
            size_t counted = 0;
            qv = kn::conformal_quantile(scores, alpha, counted);
        }
    }
    std::vector<double> lo(static_cast<size_t>(ne)), hi(static_cast<size_t>(ne));
    // The kernel writes through raw pointers, so the vectors need their full length first. Both
    // belong to run, which reads them after either task.
    width.resize(static_cast<size_t>(ne));
    cover.resize(static_cast<size_t>(ne));
    {
        // Null pointers stand for the case without fitted models; qv is then still infinite.
        const double* qa = fitted ? LE.data() : nullptr;
        const double* qb = fitted ? HE.data() : nullptr;
        py::gil_scoped_release nogil;
        kn::cqr_intervals(P.data(), qa, qb, Y.data(), ne, qv, lo.data(), hi.data(), width.data(), cover.data());
    }
    interval["Prediction"] = pe;
    // Built from a pointer without an owner, the array copies the values, so lo and hi may go out
    // of scope on return.
    interval["Lower"] = py::array_t<double>(ne, lo.data());
    interval["Upper"] = py::array_t<double>(ne, hi.data());
    return py::float_(qv);
}

// The intervals of every evaluated sample, their width and coverage, and the widest share flagged.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    double alpha = r.a.flt("alpha");
    // Written as a negated range so that NaN is refused too. At 0 or 1 the quantile levels alpha/2
    // and 1 - alpha/2 or the conformal rank would degenerate.
    if (!(alpha > 0 && alpha < 1)) raise(PyExc_ValueError, "alpha must lie strictly between 0 and 1.");
    py::object task = r.task();
    bool regression = tk::is_regression(task);
    if (!regression && !tk::is_classification(task))
        raise(PyExc_ValueError, "Task type " + py::repr(task).cast<std::string>() + " has no prediction intervals.");
    py::object Xc, yc, Xe, ye;
    if (py_eq(r["train_dataset"], r["test_dataset"])) {
        tk::XYW d = r.split("train_dataset");
        py::ssize_t n = py::tuple(d.X.attr("shape"))[0].cast<py::ssize_t>();
        // Row numbers are split instead of the data, so features and target are cut by the same
        // indexes. Of 100 rows with test_size 0.3, parts[0] holds 70 for calibration and parts[1]
        // holds 30 for evaluation, with no overlap.
        py::tuple parts = late("sklearn.model_selection", "train_test_split")(
            np.attr("arange")(n), py::arg("test_size") = r["test_size"], py::arg("random_state") = r["random_state"]);
        Xc = d.X[parts[0]];
        yc = d.y[parts[0]];
        Xe = d.X[parts[1]];
        ye = d.y[parts[1]];
    } else {
        // Two different splits are used whole, and test_size is not read.
        tk::XYW c = r.split("train_dataset"), e = r.split("test_dataset");
        Xc = c.X, yc = c.y, Xe = e.X, ye = e.y;
    }
    yc = np.attr("ravel")(yc);
    ye = np.attr("ravel")(ye);
    py::dict interval;
    interval["X"] = Xe;
    interval["y"] = ye;
    py::object q;
    std::vector<double> width, cover;
    // Used by the classification branch only. It drops NaN scores, which come from targets that
    // are no class of the model or from NaN probabilities.
    auto conformal_quantile = [&](py::object scores) {
        py::object valid = scores[np.attr("isnan")(scores).attr("__invert__")()];
        py::ssize_t nc = py::len(valid);
        if (nc == 0) raise(PyExc_ValueError, "No calibration sample to calibrate the intervals on.");
        // The rank the regression intervals take too (alpha 0.7 of 9 scores: the 3rd, not the 4th that the
        // rounded product gives); too few calibration samples for the level: the sets hold every class.
        const size_t k = lorimet::kernels::conformal_rank(static_cast<size_t>(nc), alpha);
        // An infinite quantile lets every class with a numeric probability pass the membership
        // test below.
        if (k > static_cast<size_t>(nc)) return py::object(py::float_(INFINITY));
        // The rank counts from 1 and the index from 0. With 19 scores and alpha 0.1 the rank is
        // ceil(0.9 * 20) = 18, read at index 17.
        return py::object(np.attr("sort")(valid)[py::int_(k - 1)]);
    };
    if (regression) {
        q = regression_intervals(r, np, alpha, Xc, yc, Xe, ye, interval, width, cover);
    } else {
        // A model without classes_ is treated as binary with the labels 0 and 1.
        py::object classes = py::getattr(r.model, "classes_", py::none());
        if (classes.is_none()) classes = np.attr("arange")(2);
        auto probs = [&](py::object X) {
            py::object p = np.attr("asarray")(lorimet::model_output::predict_proba(r.model, X), py::arg("dtype") = "float64");
            // Calibration and evaluation probabilities both pass through here, so the scores and
            // the values compared with their quantile are rounded alike.
            if (!r.a.is_none("precision")) p = np.attr("round")(p, r["precision"]);
            return p;
        };
        py::object Pc = probs(Xc), Pe = probs(Xe);
        py::list cls(classes);
        // The class position of every target: a target that is no class of the model gets -1.
        auto positions = [&](py::object y) {
            py::object idx = np.attr("full")(py::len(y), -1);
            // The classes are walked in the model's own order, so the stored position is also the
            // column of that class in the probability matrix.
            for (size_t k = 0; k < cls.size(); ++k) idx[y.attr("__eq__")(cls[k])] = py::int_(k);
            return py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(idx);
        };
        auto tc = positions(yc), te = positions(ye);
        py::array_t<double, py::array::c_style | py::array::forcecast> PC = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(Pc);
        py::array_t<double, py::array::c_style | py::array::forcecast> PE = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(Pe);
        // The loops below compute offsets as i * k + j on raw row-major data, so both matrices
        // must have k columns and as many rows as their targets.
        if (PC.ndim() != 2 || PE.ndim() != 2 || PC.shape(1) != static_cast<py::ssize_t>(cls.size()) ||
            PE.shape(1) != PC.shape(1) || PC.shape(0) != tc.size() || PE.shape(0) != te.size())
            raise(PyExc_ValueError, "predict_proba must give one column per class and one row per sample.");
        py::ssize_t nc = PC.shape(0), ne = PE.shape(0), k = PC.shape(1);
        std::vector<double> scores(nc);
        for (py::ssize_t i = 0; i < nc; ++i) {
            int64_t t = tc.data()[i];
            // The score is small when the model favoured the true class: a probability of 0.8
            // gives 0.2. A position of -1 would index outside the row, so it becomes NaN and is
            // left out of the quantile.
            scores[i] = t < 0 ? NAN : 1.0 - PC.data()[i * k + t];
        }
        q = conformal_quantile(py::array_t<double>(nc, scores.data()));
        double qv = q.cast<double>();
        py::array_t<int64_t> sets({ne, k});
        width.resize(ne);
        cover.resize(ne);
        {       const double* pe = PE.data();
            const int64_t* t = te.data();
            int64_t* s = sets.mutable_data();
            py::gil_scoped_release nogil;
            for (py::ssize_t i = 0; i < ne; ++i) {
                double wsum = 0;
                bool c = false;
                for (py::ssize_t j = 0; j < k; ++j) {
                    // With probabilities 0.7, 0.2 and 0.1 and a quantile of 0.85, the values 0.3
                    // and 0.8 pass and 0.9 does not, so the set has the first two classes and
                    // width 2. A set may be empty when no class is probable enough; its width is
                    // then 0.
                    bool in = 1.0 - pe[i * k + j] <= qv + SET_EPS;
                    s[i * k + j] = in ? 1 : 0;
                    wsum += in ? 1 : 0;
                    // A target at position -1 matches no column, so its row counts as not covered
                    // whatever the set holds.
                    if (in && t[i] == j) c = true;
                }
                width[i] = wsum;
                cover[i] = c ? 1.0 : 0.0;
            }
        }
        // With two or more columns the reported prediction is the probability in the second one; a
        // single column is used as it is.
        interval["Prediction"] = Pe[py::make_tuple(py::slice(py::none(), py::none(), py::none()), k > 1 ? 1 : 0)];
        interval["Set"] = sets;
    }
    // Both branches have filled width and cover by now, so the rest is the same for either task.
    py::ssize_t ne = static_cast<py::ssize_t>(width.size());
    py::object W = py::array_t<double>(ne, width.data());
    py::object C = py::array_t<double>(ne, cover.data());
    interval["Width"] = W;
    interval["Coverage"] = C;

    // An ascending stable sort read backwards puts the widest intervals first, with ties in
    // reverse row order: widths 2, 5, 2 give 1, 2, 0.
    py::object order = np.attr("argsort")(W, py::arg("kind") = "stable")[py::slice(py::none(), py::none(), py::int_(-1))];
    double kk = r.a.flt("width_threshold") * static_cast<double>(ne);
    // Converting a NaN or infinite double to an integer is undefined in C++, so it is refused
    // before the cast below.
    if (!std::isfinite(kk)) raise(PyExc_ValueError, "width_threshold must be a finite number.");
    // The share is cut down to whole samples: 0.1 of 25 gives 2, and 0.1 of 5 gives 0, which
    // leaves the unreliable list empty.
    py::int_ kcut(static_cast<long long>(std::trunc(kk)));
    py::dict info;
    // Both lists are drawn from the evaluated rows, so the two names are the same. The calibration
    // split does not appear here.
    info["dataset1"] = r["test_dataset"];
    info["dataset2"] = r["test_dataset"];
    info["sample_idx1"] = order[py::slice(py::none(), kcut, py::none())].attr("tolist")();
    // This slice starts where the previous one stops, so each evaluated sample lands in exactly
    // one of the two lists.
    info["sample_idx2"] = order[py::slice(kcut, py::none(), py::none())].attr("tolist")();
    info["name1"] = "Unreliable";
    info["name2"] = "Remaining";
    py::dict value;
    value["interval"] = interval;
    value["quantile"] = q;
    value["data_info"] = info;
    py::dict row;
    // Wraps a value in a list of length one, because DataFrame cannot build a row from bare
    // scalars without an index.
    auto one = [](py::object v) {
        py::list l;
        l.append(v);
        return l;
    };
    row["Avg.Width"] = one(np.attr("mean")(W));
    row["Avg.Coverage"] = one(np.attr("mean")(C));
    // The target level stands beside the measured coverage for comparison; alpha 0.1 gives 0.9.
    row["Expected Coverage"] = one(py::float_(1.0 - alpha));
    py::object table = tk::pd().attr("DataFrame")(row);
    py::object fig = tk::sk().attr("scatter_chart")(py::arg("x") = interval["Prediction"], py::arg("y") = W, py::arg("sampling") = true);
    fig.attr("set_xaxis")(py::arg("axis_name") = "Prediction");
    fig.attr("set_yaxis")(py::arg("axis_name") = "Interval Width");
    fig.attr("set_title")("Prediction Interval Width");
    return r.result(value, table, tk::rendered(fig));
}

}  // namespace

PYBIND11_MODULE(reliability, m) {
    tk::ModelTest t(m, {.module_doc = "Conformal prediction intervals of one model.", .cls = "ReliabilityTest",
                        .doc = "Per-sample conformal prediction intervals (conformalized quantile regression for regression), widths and coverage.", .key = "diagnose_reliability"});
    t.run_as("diagnose_reliability", {{"train_dataset", T::Str}, {"test_dataset", T::Str}, {"test_size", T::Float},
             {"alpha", T::Float}, {"max_depth", T::Int}, {"precision", T::Int}, {"width_threshold", T::Float},
             {"random_state", T::Int}},
             run, RUN_DOC);
    t.finish();
}

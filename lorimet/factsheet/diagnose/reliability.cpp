// ReliabilityTest: split-conformal prediction intervals. The model is calibrated on one split (or on
// a share of it) and every evaluated sample gets an interval (regression: prediction plus or minus
// the conformal quantile of the absolute residuals; classification: the set of classes whose
// probability clears the conformal quantile of 1 - p(true class)), with its width and whether it
// covers the target.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

#include <cmath>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const double SET_EPS = 1e-8;

const std::string RUN_DOC = tk::run_doc(
    "Reliability test: prediction intervals by split conformal prediction.",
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
     "    Accepted for the suite's calls; the split-conformal intervals do not use it.\n",
     "precision : int, default=None\n"
     "    Classification only: the number of decimals kept of the predicted probabilities; None keeps them whole.\n",
     "width_threshold : float, default=0.1\n"
     "    The share of the evaluated samples with the widest intervals reported as unreliable.\n",
     "random_state : int, default=0\n"
     "    The random seed of the calibration / evaluation split.\n"},
    "    value[\"interval\"] holds per evaluated sample its features \"X\", the target \"y\", the \"Prediction\",\n"
    "    the interval (\"Lower\"/\"Upper\" for regression, \"Set\" for classification), \"Width\" and \"Coverage\";\n"
    "    value[\"quantile\"] is the conformal quantile; the table gives the average width and coverage.\n");

// The intervals of every evaluated sample, their width and coverage, and the widest share flagged.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    double alpha = r.a.flt("alpha");
    if (!(alpha > 0 && alpha < 1)) raise(PyExc_ValueError, "alpha must lie strictly between 0 and 1.");
    py::object task = r.task();
    bool regression = tk::is_regression(task);
    if (!regression && !tk::is_classification(task))
        raise(PyExc_ValueError, "Task type " + py::repr(task).cast<std::string>() + " has no prediction intervals.");
    py::object Xc, yc, Xe, ye;
    if (py_eq(r["train_dataset"], r["test_dataset"])) {
        tk::XYW d = r.split("train_dataset");
        py::ssize_t n = py::tuple(d.X.attr("shape"))[0].cast<py::ssize_t>();
        py::tuple parts = late("sklearn.model_selection", "train_test_split")(
            np.attr("arange")(n), py::arg("test_size") = r["test_size"], py::arg("random_state") = r["random_state"]);
        Xc = d.X[parts[0]];
        yc = d.y[parts[0]];
        Xe = d.X[parts[1]];
        ye = d.y[parts[1]];
    } else {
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
    auto conformal_quantile = [&](py::object scores) {
        py::object valid = scores[np.attr("isnan")(scores).attr("__invert__")()];
        py::ssize_t nc = py::len(valid);
        if (nc == 0) raise(PyExc_ValueError, "No calibration sample to calibrate the intervals on.");
        py::object level = np.attr("clip")(np.attr("ceil")((1.0 - alpha) * static_cast<double>(nc + 1)) / py::int_(nc), 0, 1);
        // Too few calibration samples for the level: the interval is unbounded.
        if ((1.0 - alpha) * static_cast<double>(nc + 1) > static_cast<double>(nc)) return py::object(py::float_(INFINITY));
        return py::object(np.attr("quantile")(valid, level, py::arg("method") = "lower"));
    };
    if (regression) {
        py::object pc = np.attr("ravel")(np.attr("asarray")(r.model.attr("predict")(Xc), py::arg("dtype") = "float64"));
        py::object pe = np.attr("ravel")(np.attr("asarray")(r.model.attr("predict")(Xe), py::arg("dtype") = "float64"));
        q = conformal_quantile(np.attr("abs")(np.attr("asarray")(yc, py::arg("dtype") = "float64") - pc));
        double qv = q.cast<double>();
        tk::DArr P = tk::doubles(pe), Y = tk::doubles(ye);
        if (P.size() != Y.size()) raise(PyExc_ValueError, "The predictions and the target differ in length.");
        py::ssize_t n = P.size();
        std::vector<double> lo(n), hi(n);
        width.resize(n);
        cover.resize(n);
        {       const double *p = P.data(), *y = Y.data();
            py::gil_scoped_release nogil;
            for (py::ssize_t i = 0; i < n; ++i) {
                lo[i] = p[i] - qv;
                hi[i] = p[i] + qv;
                width[i] = hi[i] - lo[i];
                cover[i] = (y[i] >= lo[i] && y[i] <= hi[i]) ? 1.0 : 0.0;
            }
        }
        interval["Prediction"] = pe;
        interval["Lower"] = py::array_t<double>(n, lo.data());
        interval["Upper"] = py::array_t<double>(n, hi.data());
    } else {
        py::object classes = py::getattr(r.model, "classes_", py::none());
        if (classes.is_none()) classes = np.attr("arange")(2);
        auto probs = [&](py::object X) {
            py::object p = np.attr("asarray")(r.model.attr("predict_proba")(X), py::arg("dtype") = "float64");
            if (!r.a.is_none("precision")) p = np.attr("round")(p, r["precision"]);
            return p;
        };
        py::object Pc = probs(Xc), Pe = probs(Xe);
        py::list cls(classes);
        // The class position of every target: a target that is no class of the model gets -1.
        auto positions = [&](py::object y) {
            py::object idx = np.attr("full")(py::len(y), -1);
            for (size_t k = 0; k < cls.size(); ++k) idx[y.attr("__eq__")(cls[k])] = py::int_(k);
            return py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(idx);
        };
        auto tc = positions(yc), te = positions(ye);
        py::array_t<double, py::array::c_style | py::array::forcecast> PC = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(Pc);
        py::array_t<double, py::array::c_style | py::array::forcecast> PE = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(Pe);
        if (PC.ndim() != 2 || PE.ndim() != 2 || PC.shape(1) != static_cast<py::ssize_t>(cls.size()) ||
            PE.shape(1) != PC.shape(1) || PC.shape(0) != tc.size() || PE.shape(0) != te.size())
            raise(PyExc_ValueError, "predict_proba must give one column per class and one row per sample.");
        py::ssize_t nc = PC.shape(0), ne = PE.shape(0), k = PC.shape(1);
        std::vector<double> scores(nc);
        for (py::ssize_t i = 0; i < nc; ++i) {
            int64_t t = tc.data()[i];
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
                    bool in = 1.0 - pe[i * k + j] <= qv + SET_EPS;
                    s[i * k + j] = in ? 1 : 0;
                    wsum += in ? 1 : 0;
                    if (in && t[i] == j) c = true;
                }
                width[i] = wsum;
                cover[i] = c ? 1.0 : 0.0;
            }
        }
        interval["Prediction"] = Pe[py::make_tuple(py::slice(py::none(), py::none(), py::none()), k > 1 ? 1 : 0)];
        interval["Set"] = sets;
    }
    py::ssize_t ne = static_cast<py::ssize_t>(width.size());
    py::object W = py::array_t<double>(ne, width.data());
    py::object C = py::array_t<double>(ne, cover.data());
    interval["Width"] = W;
    interval["Coverage"] = C;

    py::object order = np.attr("argsort")(W, py::arg("kind") = "stable")[py::slice(py::none(), py::none(), py::int_(-1))];
    double kk = r.a.flt("width_threshold") * static_cast<double>(ne);
    if (!std::isfinite(kk)) raise(PyExc_ValueError, "width_threshold must be a finite number.");
    py::int_ kcut(static_cast<long long>(std::trunc(kk)));
    py::dict info;
    info["dataset1"] = r["test_dataset"];
    info["dataset2"] = r["test_dataset"];
    info["sample_idx1"] = order[py::slice(py::none(), kcut, py::none())].attr("tolist")();
    info["sample_idx2"] = order[py::slice(kcut, py::none(), py::none())].attr("tolist")();
    info["name1"] = "Unreliable";
    info["name2"] = "Remaining";
    py::dict value;
    value["interval"] = interval;
    value["quantile"] = q;
    value["data_info"] = info;
    py::dict row;
    auto one = [](py::object v) {
        py::list l;
        l.append(v);
        return l;
    };
    row["Avg.Width"] = one(np.attr("mean")(W));
    row["Avg.Coverage"] = one(np.attr("mean")(C));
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
    tk::ModelTest t(m, {.module_doc = "Split-conformal prediction intervals of one model.", .cls = "ReliabilityTest",
                        .doc = "Per-sample split-conformal prediction intervals, widths and coverage.", .key = "diagnose_reliability"});
    t.run({arg("train_dataset", "test", T::Str), arg("test_dataset", "test", T::Str), arg("test_size", 0.5, T::Float),
          arg("alpha", 0.1, T::Float), arg("max_depth", 5, T::Int), arg("precision", py::none(), T::Int),
          arg("width_threshold", 0.1, T::Float), arg("random_state", 0, T::Int)},
          run, RUN_DOC);
    t.finish();
}

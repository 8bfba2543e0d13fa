// Metric names to (direction, NaN-safe scorer, prediction function).
#include "lorimet/model_output.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Passed to make_function for the functions built by hand below, both the scorers and the
// prediction closures.
const char* MODNAME = "lorimet.factsheet.utils.metric_lookup";

// Holds only literals and a flag, so a row can be copied into a closure and stay valid after the
// loop that read it.
struct ScorerDef {
    const char* name;    // scorer name in the module
    const char* metric;  // sklearn.metrics function, looked up in this module at each call
    // Null means the keyword depends on the installed scikit-learn: it is found from the metric's
    // signature at each call, and the scorer gets a second wrapper.
    const char* pred_kw; // keyword the prediction goes to
    bool labels01;       // log loss: the label set is fixed to [0, 1]
};

// This table drives both the metric functions copied into the module and the scorers built from
// them. The names in the first column are also looked up as strings by get_scorer_funcs, so
// renaming one here means renaming it there; a mismatch shows only when that metric is requested.
const ScorerDef SCORERS[] = {
    {"safe_mean_absolute_error", "mean_absolute_error", "y_pred", false},
    {"safe_mean_squared_error", "mean_squared_error", "y_pred", false},
    {"safe_accuracy_score", "accuracy_score", "y_pred", false},
    {"safe_r2_score", "r2_score", "y_pred", false},
    {"safe_f1_score", "f1_score", "y_pred", false},
    {"safe_roc_auc_score", "roc_auc_score", "y_score", false},
    {"safe_log_loss", "log_loss", "y_pred", true},
    {"safe_brier_score_loss", "brier_score_loss", nullptr, false},
};

// The keyword under which this scikit-learn's brier_score_loss takes the probabilities: "y_prob" in the
// pinned release, "y_proba" after the rename. Anything else is a loud error, never a silent NaN.
std::string brier_keyword(py::handle func) {
    py::object params = late("inspect", "signature")(func).attr("parameters");
    // The older name is tried first, so it wins if a signature has both.
    for (const char* kw : {"y_prob", "y_proba"})
        if (contains(params, py::str(kw))) return kw;
    raise(PyExc_TypeError,
          "brier_score_loss of the installed scikit-learn takes the probabilities under neither 'y_prob' nor 'y_proba'; "
          "the Brier score cannot be computed with it.");
}

const char* PREDICT_DOC =
    "Pick the prediction function of a model.\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    A fitted model with `predict` (and `predict_proba` for probabilities).\n"
    "task_type : {REGRESSION, CLASSIFICATION}\n    The task of the model.\n"
    "response_method : {\"auto\", \"predict_proba\", \"decision_function\"}, default=\"auto\"\n"
    "    For classification: positive-class probabilities, or their clipped log-odds.\n\n"
    "Returns\n"
    "-------\n"
    "callable\n    A function of X returning one value per row.\n";

const char* SCORER_DOC =
    "Get the direction, scorer and prediction function of a metric.\n\n"
    "Parameters\n"
    "----------\n"
    "estimator : object\n    The fitted model.\n"
    "score_name : str\n    One of \"MSE\", \"MAE\", \"R2\", \"ACC\", \"AUC\", \"F1\", \"LogLoss\", \"Brier\".\n\n"
    "Returns\n"
    "-------\n"
    "tuple\n    (score_sign, scoring_func, predict_func): +1 when higher is better, -1 otherwise; a scorer\n"
    "    called as scoring_func(y=..., prediction=..., sample_weight=...) that returns NaN instead of\n"
    "    failing; the function that turns X into what the scorer expects.\n";

}  // namespace

PYBIND11_MODULE(metric_lookup, m) {
    m.doc() = "Metric lookup: metric names to scorers and prediction functions.";
    register_function_type(m);
    m.attr("np") = numpy();
    py::module_ metrics = py::module_::import("sklearn.metrics");
    // The scorers read these module attributes at call time, so replacing metric_lookup.r2_score,
    // for example, changes what safe_r2_score computes.
    for (const auto& s : SCORERS) m.attr(s.metric) = metrics.attr(s.metric);
    m.attr("REGRESSION") = late("lorimet.utils.constants", "REGRESSION");
    m.attr("CLASSIFICATION") = late("lorimet.utils.constants", "CLASSIFICATION");
    // Taken once at load and applied to the scorers right away; replacing the module's
    // safe_execute attribute later does not change scorers already built.
    py::object safe_execute = late("lorimet.utils.helper", "safe_execute");
    m.attr("safe_execute") = safe_execute;
    // A counted handle on the module, copied into the lambdas below so that they can read its
    // current attributes when they run.
    py::object mod = m;

    def(m, "get_predict_func", {arg("model"), arg("task_type"), arg("response_method", "auto", T::Str)},
        [mod](const Args& a) -> py::object {
            py::object model = a["model"];
            py::object task = a["task_type"];
            std::string method = a.str("response_method");
            // Gives each closure a Python-style qualified name such as
            // get_predict_func.<locals>.get_predict, with X as its one argument.
            auto fn = [&](const char* leaf, Body body) {
                return make_function(MODNAME, Sig(std::string("get_predict_func.<locals>.") + leaf, {arg("X")}), std::move(body));
            };
            // The model's method is read at every call, never when the function is made.
            // What the model returns is checked here, so that the NaN-safe scorers never turn a model
            // that returns text, a matrix or too few rows into a quiet NaN.
            py::object get_predict = fn("get_predict", [model](const Args& b) { return lorimet::model_output::predict(model, b["X"]); });
            // Holds its own reference to the model, so the returned function stays usable after
            // get_predict_func has ended. Building it does not call the model.
            py::object get_predict_proba = fn("get_predict_proba", [model](const Args& b) -> py::object {
                return lorimet::model_output::positive_proba(model, b["X"]);
            });
            py::object get_decision_function = fn("get_decision_function", [model](const Args& b) -> py::object {
                py::object p = lorimet::model_output::positive_proba(model, b["X"]);
                py::module_ np = numpy();
                // Keeps the log-odds finite: a probability of 1 becomes 0.99999 and gives
                // log(0.99999 / 0.00001), about 11.51, and 0 gives about -11.51. Unclipped, 1
                // would divide by zero and 0 would give minus infinity. Values in between are
                // unchanged, so 0.8 gives log(4), about 1.39.
                p = np.attr("clip")(p, 1e-5, 0.99999);
                return np.attr("log")(p / (py::int_(1) - p));
            });
            // For regression response_method is not looked at, whatever its value.
            if (py_eq(task, mod.attr("REGRESSION"))) return get_predict;
            if (py_eq(task, mod.attr("CLASSIFICATION"))) {
                const char* no_fn = "Model does not have function predict_proba or decision_function.";
                if (method == "auto") {
                    // Probabilities are preferred when the model offers both methods. The choice
                    // is made now, although the method itself is read later, at each prediction.
                    if (py::hasattr(model, "predict_proba")) return get_predict_proba;
                    if (py::hasattr(model, "decision_function"))
                        // No probabilities to take log-odds of: the model's own decision scores.
                        return fn("get_decision_function",
                                  [model](const Args& b) {
                                      py::object out = model.attr("decision_function")(b["X"]);
                                      return lorimet::model_output::checked(model, "decision_function", b["X"], out,
                                                                            lorimet::model_output::Kind::Values);
                                  });
                    raise(PyExc_ValueError, no_fn);
                }
                // An explicit "decision_function" means the clipped log-odds of the positive-class
                // probability, not the model's own decision_function method; that one is used only
                // as the fallback under "auto".
                if (method == "decision_function") return get_decision_function;
                if (method == "predict_proba") return get_predict_proba;
                raise(PyExc_ValueError, no_fn);
            }
            raise(PyExc_ValueError, "Task type " + py::repr(task).cast<std::string>() +
                                        " is not supported; expected REGRESSION or CLASSIFICATION.");
        },
        PREDICT_DOC);

    for (const auto& s : SCORERS) {
        ScorerDef d = s;
        Body body = [mod, d](const Args& a) -> py::object {
            // The conversions sit inside the guarded body, so labels or predictions that cannot
            // become floats are handled like a failing metric.
            py::object y = a["y"].attr("astype")(builtin("float"));
            py::object pred = a["prediction"].attr("astype")(builtin("float"));
            py::object metric = mod.attr(d.metric);
            py::dict kw;
            kw["y_true"] = y;
            // The temporary string from brier_keyword lives until the end of this statement, by
            // which time py::str has copied it.
            kw[py::str(d.pred_kw ? d.pred_kw : brier_keyword(metric).c_str())] = pred;
            kw["sample_weight"] = a["sample_weight"];
            // Without fixed labels log_loss refuses a y_true holding a single class. With them, y
            // = [1, 1] and predictions of 0.8 score -log(0.8), about 0.223.
            if (d.labels01) kw["labels"] = py::list(py::make_tuple(0, 1));
            return metric(**kw);
        };
        std::string doc = std::string("Score with sklearn.metrics.") + d.metric +
                          "; NaN instead of an error when the metric cannot be computed.";
        py::object raw = make_function(MODNAME, Sig(d.name, {arg("y"), arg("prediction"), arg("sample_weight", py::none())}),
                                       body, doc.c_str());
        // safe_execute takes the fallback value first and returns a decorator, which is then
        // applied to raw.
        py::object safe = safe_execute(numpy().attr("nan"))(raw);
        if (d.pred_kw == nullptr) {
            // The keyword check runs outside the NaN guard so that an unusable scikit-learn fails loudly.
            py::object guarded = safe;
            // Has the same name and signature as the guarded scorer it replaces. The signature
            // check comes first and its TypeError reaches the caller; only then does the guarded
            // scorer run, which finds the keyword again for itself.
            safe = make_function(MODNAME, Sig(d.name, {arg("y"), arg("prediction"), arg("sample_weight", py::none())}),
                                 [mod, guarded](const Args& a) -> py::object {
                                     brier_keyword(mod.attr("brier_score_loss"));
                                     return guarded(a["y"], a["prediction"], py::arg("sample_weight") = a["sample_weight"]);
                                 },
                                 doc.c_str());
            // Points past both wrappers to the unguarded scorer, so inspect.unwrap reaches the
            // function that still raises.
            safe.attr("__wrapped__") = raw;
        }
        m.attr(d.name) = safe;
    }

    def(m, "get_scorer_funcs", {arg("estimator"), arg("score_name")},
        [mod](const Args& a) -> py::object {
            py::object est = a["estimator"];
            py::object name = a["score_name"];
            struct Row { const char* name; int sign; const char* scorer; bool proba; };
            // The sign is +1 where higher is better. The last flag tells whether the scorer needs
            // positive-class probabilities or the output of predict.
            static const Row rows[] = {
                {"MSE", -1, "safe_mean_squared_error", false}, {"MAE", -1, "safe_mean_absolute_error", false},
                {"R2", 1, "safe_r2_score", false},            {"ACC", 1, "safe_accuracy_score", false},
                {"AUC", 1, "safe_roc_auc_score", true},       {"F1", 1, "safe_f1_score", false},
                {"LogLoss", -1, "safe_log_loss", true},       {"Brier", -1, "safe_brier_score_loss", true},
            };
            if (PyUnicode_Check(name.ptr())) {
                // Compared as text without encoding it: a name no metric has (undecodable ones too) is refused below.
                for (const auto& r : rows) {
                    // The match is exact and case-sensitive: "mse" is refused.
                    if (PyUnicode_CompareWithASCIIString(name.ptr(), r.name) != 0) continue;
                    py::object predict;
                    // Asks for "predict_proba" by name rather than "auto", so a model with only
                    // decision_function never feeds unbounded scores to a probability metric. In
                    // the other branch, the estimator's predict is bound here, once.
                    if (r.proba)
                        predict = mod.attr("get_predict_func")(py::arg("model") = est, py::arg("task_type") = mod.attr("CLASSIFICATION"),
                                                               py::arg("response_method") = "predict_proba");
                    else
                        predict = est.attr("predict");
                    return py::make_tuple(r.sign, mod.attr(r.scorer), predict);
                }
            }
            std::string given;
            // The name can be any object, and its repr may itself raise. The message then falls
            // back to the type, such as "a Foo", so the caller still gets the ValueError below.
            catch_ordinary([&] { given = py::repr(name).cast<std::string>(); },
                           [&](py::error_already_set&) { given = std::string("a ") + Py_TYPE(name.ptr())->tp_name; });
            std::string known;
            // Built from the table, so a new row appears in the message by itself. The separator
            // is skipped while the list is empty, giving 'MSE', 'MAE' and so on.
            for (const auto& r : rows) known += std::string(known.empty() ? "" : ", ") + "'" + r.name + "'";
            raise(PyExc_ValueError, "Invalid metric name encountered. metric=" + given + " is not one of " + known + ".");
        },
        SCORER_DOC);
}

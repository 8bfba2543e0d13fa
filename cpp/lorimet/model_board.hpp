// What the model panels share: leaderboards of registered and trained models (scores on "train" and
// "test" of the four kept metrics, best first), the parameter tables their dialogs show, and the alerts
// their actions answer with.
//
// Registered models are loaded only through the collection's load_registered_model, which checks the
// file's recorded digest before unpickling it.
#pragma once
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model_output.hpp"
#include "panel.hpp"
#include "testkit.hpp"

namespace lorimet::board {

namespace py = pybind11;
using namespace lorimet::py;

inline std::string text(py::handle v) { return py::str(v).cast<std::string>(); }

// The data sets the experiment works on: its raw data set and its processed ones (every piece of the
// tag, empty pieces kept); with no experiment, every registered data set.
inline py::list experiment_data_sets(py::object self) {
    py::object exp = self.attr("experiment");
    py::list out;
    if (exp.is_none()) {
        for (auto n : self.attr("ds").attr("list_registered_data")()["Name"]) out.append(n);
        return out;
    }
    py::dict tags = exp.attr("get_mlflow_experiment")().attr("tags");
    if (tags.contains("raw_dataset")) out.append(tags["raw_dataset"]);
    py::object md = tags.contains("md_datasets") ? py::object(tags["md_datasets"]) : py::object(py::str(""));
    for (auto piece : py::str(md).attr("split")(",")) out.append(piece);
    return out;
}

// Registered name -> the newest version registered for the panel's data set (and, when `of_experiment`,
// for one of the experiment's data sets), in listing order; every version from one listing.
inline py::dict related_versions(py::object self, bool of_experiment) {
    py::object zoo = self.attr("model_zoo");
    py::dict related;
    if (zoo.is_none()) return related;
    py::object ds_name = self.attr("ds").attr("name");
    py::list sets = of_experiment ? experiment_data_sets(self) : py::list();
    // By name, newest version first: the first version of a name that fits is its newest.
    for (auto v : zoo.attr("_list_registered_versions")()) {
        py::object name = v["Name"];
        if (related.contains(name)) continue;
        py::object tags = v["Tags"];
        if (!PyDict_Check(tags.ptr()) || !py::dict(tags).contains("dataset")) continue;
        py::object data = py::dict(tags)["dataset"];
        if (!py_eq(data, ds_name)) continue;
        if (of_experiment && !contains(sets, data)) continue;
        related[name] = builtin("int")(v["Version"]);
    }
    return related;
}

// A registered model's name without its version: everything before the last "-".
inline py::str unversioned(py::handle name) {
    py::list parts = py::str(name).attr("split")("-");
    if (py::len(parts) <= 1) return py::str("");
    return py::str("-").attr("join")(parts[py::slice(0, static_cast<py::ssize_t>(py::len(parts)) - 1, 1)]);
}

static const char* const KEPT_METRICS[] = {"MSE", "MAE", "AUC", "ACC"};

// The board from its rows: regression best "test MSE" first, classification best "test AUC" first.
inline py::object board_frame(py::list rows, py::list columns) {
    py::object frame = pandas().attr("DataFrame")(rows, py::arg("columns") = columns);
    for (auto [col, asc] : {std::pair{"test MSE", true}, std::pair{"test AUC", false}}) {
        if (!contains(columns, py::str(col))) continue;
        frame = frame.attr("sort_values")(col, py::arg("ascending") = asc, py::arg("na_position") = "last", py::arg("kind") = "stable")
                    .attr("reset_index")(py::arg("drop") = true);
        break;
    }
    return frame;
}

// One row per model: its name without version, then train and test of "MSE", "MAE", "AUC", "ACC" in the
// order the comparison lists them; regression best "test MSE" first, classification best "test AUC" first.
inline py::object leaderboard(py::object self, py::object models) {
    if (!PyList_Check(models.ptr())) raise_arg_type("model_list", "list", models);
    if (py::len(models) == 0) raise(PyExc_ValueError, "model_list must hold at least one model.");
    py::object suite = late("lorimet.factsheet.validation_suite", "ValidationSuite")(self.attr("ds"), py::arg("models") = models);
    py::object value = suite.attr("compare_accuracy_table")(py::arg("train_dataset") = "train", py::arg("test_dataset") = "test",
                                                            py::arg("metric") = py::none()).attr("value");
    py::list rows, columns;
    for (auto item : items_of(value)) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        py::list row, cols;
        row.append(unversioned(t[0]));
        cols.append("Model");
        for (auto m : items_of(t[1])) {
            py::tuple mt = py::reinterpret_borrow<py::tuple>(m);
            std::string metric = text(mt[0]);
            bool kept = false;
            for (const char* k : KEPT_METRICS) kept = kept || metric == k;
            if (!kept) continue;
            row.append(builtin("float")(mt[1]["train"]));
            row.append(builtin("float")(mt[1]["test"]));
            cols.append(py::str("train " + metric));
            cols.append(py::str("test " + metric));
        }
        rows.append(row);
        columns = cols;
    }
    return board_frame(rows, columns);
}

// An XGBoost binary classifier wrapped as is: its predict is exactly its positive-class probability
// above 0.5, so its labels follow from the probabilities without a second pass over the trees.
inline bool labels_from_proba(py::handle model) {
    if (!py_eq(py::type::of(model), late("lorimet.models.wrappers.xgb", "LoXGBClassifier"))) return false;
    py::object est = py::getattr(model, "estimator", py::none());
    if (!py_eq(py::type::of(est), late("xgboost", "XGBClassifier"))) return false;
    py::object objective = py::getattr(est, "objective", py::none());
    if (!PyUnicode_Check(objective.ptr()) || text(objective) != "binary:logistic") return false;
    py::object classes = py::getattr(est, "n_classes_", py::none());
    return PyLong_Check(classes.ptr()) && classes.cast<long long>() == 2;
}

// Unweighted accuracy and ROC AUC of 0/1 labels, computed as scikit-learn computes them, to the last bit:
// the AUC from the same curve (tied scores merged, collinear points dropped, a (0, 0) start) and the
// trapezoid terms summed as numpy's add.reduce sums a float64 array (pairwise within 8192-value chunks).
namespace exact {

inline double pairwise(const double* a, size_t n) {
    if (n < 8) {
        double r = 0.0;
        for (size_t i = 0; i < n; ++i) r += a[i];
        return r;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise(a, n2) + pairwise(a + n2, n - n2);
}

inline double add_reduce(const std::vector<double>& a) {
    double r = 0.0;
    for (size_t s = 0; s < a.size(); s += 8192) r += pairwise(a.data() + s, std::min<size_t>(8192, a.size() - s));
    return r;
}

// Share of rows where the label equals the prediction (both 0/1).
inline double accuracy(const double* y, const double* q, size_t n) {
    size_t hits = 0;
    for (size_t i = 0; i < n; ++i) hits += y[i] == q[i];
    return static_cast<double>(hits) / static_cast<double>(n);
}

// ROC AUC of finite scores against 0/1 labels of both classes.
inline double roc_auc(const double* y, const double* p, size_t n) {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] > p[b]; });
    // Cumulative true and false positives at the last row of each distinct score, highest first.
    std::vector<double> tps, fps;
    double tp = 0.0;
    for (size_t k = 0; k < n; ++k) {
        tp += y[order[k]];
        if (k + 1 == n || p[order[k + 1]] != p[order[k]]) {
            tps.push_back(tp);
            fps.push_back(1.0 + static_cast<double>(k) - tp);
        }
    }
    std::vector<double> T{0.0}, F{0.0};
    const size_t m = tps.size();
    for (size_t i = 0; i < m; ++i) {
        const bool corner = i == 0 || i + 1 == m || m <= 2 ||
                            (fps[i + 1] - fps[i]) - (fps[i] - fps[i - 1]) != 0 || (tps[i + 1] - tps[i]) - (tps[i] - tps[i - 1]) != 0;
        if (!corner) continue;
        T.push_back(tps[i]);
        F.push_back(fps[i]);
    }
    const double tlast = T.back(), flast = F.back();
    std::vector<double> terms(T.size() - 1);
    for (size_t i = 0; i + 1 < T.size(); ++i) {
        const double d = F[i + 1] / flast - F[i] / flast;
        terms[i] = d * (T[i + 1] / tlast + T[i] / tlast) / 2.0;
    }
    return add_reduce(terms);
}

// The values of a one-dimensional (or one-column) numeric array as float64, or nothing.
inline std::optional<py::array_t<double, py::array::c_style | py::array::forcecast>> column(py::handle v) {
    if (!py::isinstance<py::array>(v)) return std::nullopt;
    py::array a = py::reinterpret_borrow<py::array>(v);
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') return std::nullopt;
    if (!(a.ndim() == 1 || (a.ndim() == 2 && a.shape(1) == 1))) return std::nullopt;
    auto out = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!out) {
        PyErr_Clear();
        return std::nullopt;
    }
    return out;
}

// ACC and AUC of one split when they can be taken here (no weights, 0/1 labels of both classes, finite
// scores); nothing when scikit-learn has to decide.
inline std::optional<std::pair<double, double>> acc_auc(py::handle y, py::handle w, py::handle labels, py::handle scores) {
    if (!w.is_none()) return std::nullopt;
    auto Y = column(y), L = column(labels), S = column(scores);
    if (!Y || !L || !S) return std::nullopt;
    const size_t n = static_cast<size_t>(Y->size());
    if (n == 0 || static_cast<size_t>(L->size()) != n || static_cast<size_t>(S->size()) != n) return std::nullopt;
    const double *yv = Y->data(), *lv = L->data(), *sv = S->data();
    bool pos = false, neg = false;
    for (size_t i = 0; i < n; ++i) {
        if (!(yv[i] == 0.0 || yv[i] == 1.0) || !(lv[i] == 0.0 || lv[i] == 1.0) || !std::isfinite(sv[i])) return std::nullopt;
        (yv[i] == 1.0 ? pos : neg) = true;
    }
    if (!pos || !neg) return std::nullopt;
    return std::pair{accuracy(yv, lv, n), roc_auc(yv, sv, n)};
}

}  // namespace exact

// The same board as `leaderboard` for models that are already checked (loaded from the registry): the
// same scorers on the same predictions, but each model predicts once per split (labels and
// probabilities where the labels follow from them), only the kept metrics are scored and no chart is
// drawn.
inline py::object scored_board(py::object self, py::list models) {
    py::object ds = self.attr("ds");
    py::object task = ds.attr("task_type");
    const bool regression = py_eq(task, late("lorimet.utils.constants", "REGRESSION"));
    if (!regression && !py_eq(task, late("lorimet.utils.constants", "CLASSIFICATION")))
        raise(PyExc_ValueError, "Task type " + py::repr(task).cast<std::string>() + " has no default metrics.");
    py::module_ lookup = py::module_::import("lorimet.factsheet.utils.metric_lookup");
    // The comparison's metric order, kept ones only.
    std::vector<std::pair<std::string, py::object>> metrics;
    if (regression) {
        metrics = {{"MSE", lookup.attr("safe_mean_squared_error")}, {"MAE", lookup.attr("safe_mean_absolute_error")}};
    } else {
        metrics = {{"ACC", lookup.attr("safe_accuracy_score")}, {"AUC", lookup.attr("safe_roc_auc_score")}};
    }
    lorimet::testkit::XYW data[2] = {lorimet::testkit::xyw(ds, py::str("train")), lorimet::testkit::xyw(ds, py::str("test"))};
    py::list columns;
    columns.append("Model");
    for (const auto& m : metrics) {
        columns.append(py::str("train " + m.first));
        columns.append(py::str("test " + m.first));
    }
    py::list rows;
    for (auto model_h : models) {
        py::object model = py::reinterpret_borrow<py::object>(model_h);
        // [split][0]: what the first metric scores, [split][1]: the second's.
        py::object pred[2][2];
        const bool from_proba = !regression && labels_from_proba(model);
        for (int k = 0; k < 2; ++k) {
            py::object X = data[k].X;
            if (regression) {
                pred[k][0] = pred[k][1] = model.attr("predict")(X);
            } else {
                pred[k][1] = lorimet::model_output::positive_proba(model, X);
                pred[k][0] = from_proba ? py::object(pred[k][1].attr("__gt__")(0.5)) : py::object(model.attr("predict")(X));
            }
        }
        // [metric][split]
        double score[2][2];
        for (int k = 0; k < 2; ++k) {
            std::optional<std::pair<double, double>> quick;
            if (from_proba) quick = exact::acc_auc(data[k].y, data[k].w, pred[k][0], pred[k][1]);
            for (size_t j = 0; j < metrics.size(); ++j) {
                if (quick) {
                    score[j][k] = j == 0 ? quick->first : quick->second;
                    continue;
                }
                py::object sc = metrics[j].second(py::arg("y") = data[k].y, py::arg("prediction") = pred[k][j],
                                                  py::arg("sample_weight") = data[k].w);
                score[j][k] = py::float_(sc).cast<double>();
            }
        }
        py::list row;
        row.append(unversioned(model.attr("name")));
        for (size_t j = 0; j < metrics.size(); ++j)
            for (int k = 0; k < 2; ++k) row.append(py::float_(score[j][k]));
        rows.append(row);
    }
    return board_frame(rows, columns);
}

inline py::object empty_board() { return pandas().attr("DataFrame")(); }

// The models of `related` loaded from the registry, in its order (each file checked against its digest).
inline py::list load_related(py::object self, py::dict related) {
    if (py::len(related) == 0) return py::list();
    py::list pairs;
    for (auto item : related) pairs.append(py::make_tuple(item.first, item.second));
    return self.attr("model_zoo").attr("_load_registered_versions")(pairs);
}

// A model's parameters as the dialog shows them: [name, value as text] in get_params order, only the
// editable ones of its class (every one when its class has no entry).
inline py::dict param_table(py::object self, py::object model) {
    py::dict settings = self.attr("model_param_dict");
    py::object cls = py::type::of(model).attr("__name__");
    py::object allowed = settings.contains(cls) ? py::object(settings[cls]) : py::object(py::none());
    py::list rows;
    for (auto item : items_of(model.attr("get_params")())) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        if (!allowed.is_none() && !contains(allowed, t[0])) continue;
        rows.append(panel::list_of({t[0], py::str(t[1])}));
    }
    py::dict out;
    out["desserts"] = rows;
    out["headers"] = panel::list_of({py::str("Parameter"), py::str("Value")});
    return out;
}

// The registered leaderboard and the parameter tables of the same versions, from one load of each.
struct Registered {
    py::object board;
    py::dict params;
};

inline Registered registered(py::object self, bool of_experiment = true) {
    py::dict related = related_versions(self, of_experiment);
    py::list models = load_related(self, related);
    Registered r{empty_board(), py::dict()};
    if (py::len(models) == 0) return r;
    size_t i = 0;
    for (auto item : related) r.params[item.first] = param_table(self, models[i++]);
    r.board = scored_board(self, models);
    return r;
}

inline py::dict trained_params(py::object self) {
    py::object zoo = self.attr("model_zoo");
    py::dict out;
    if (zoo.is_none()) return out;
    for (auto name : py::list(zoo.attr("models"))) out[name] = param_table(self, zoo.attr("get_model")(name));
    return out;
}

// A leaderboard as table rows: numbers rounded to 4 decimals.
inline py::object rounded(py::object board) { return board.attr("round")(4); }
inline py::list rows_of(py::object board) { return rounded(board).attr("values").attr("tolist")(); }
inline py::list columns_of(py::object board) { return py::list(board.attr("columns")); }

// A data set that holds rows (an experiment may name none yet).
inline bool has_data(py::object ds) { return !ds.is_none() && !py::getattr(ds, "data", py::none()).is_none(); }

// The panel's model inputs: its data set's, else the experiment's.
inline py::list feature_names(py::object self) {
    py::object ds = self.attr("ds");
    if (has_data(ds)) return py::list(ds.attr("feature_names"));
    return py::list(self.attr("experiment").attr("get_dataset_info")()["feature_names"]);
}

// The monotone choices of this panel's own parameter table are its data set's model inputs.
inline void set_monotone_choices(py::object self) {
    py::list names = feature_names(self);
    for (auto item : items_of(self.attr("model_param_dict"))) {
        py::dict settings = py::reinterpret_borrow<py::tuple>(item)[1];
        for (const char* key : {"mono_increasing_list", "mono_decreasing_list"})
            if (settings.contains(key)) settings[key]["info"] = builtin("list")(names);
    }
}

// The panel's own copy of the shared parameter table (another panel on another data set must not change
// this one's choices), with its monotone choices, rendered defaults and labels.
inline void own_param_table(py::object self) {
    self.attr("model_param_dict") = late("copy", "deepcopy")(late("lorimet.dashboard.panels.config", "MODEL_PARAM_DICT"));
    set_monotone_choices(self);
    py::object render = self.attr("render_param");
    for (auto item : items_of(self.attr("model_param_dict"))) {
        for (auto setting_item : items_of(py::reinterpret_borrow<py::tuple>(item)[1])) {
            py::tuple st = py::reinterpret_borrow<py::tuple>(setting_item);
            py::dict setting = st[1];
            setting["output"] = render(setting["default"], setting["type"]);
            if (!setting.contains("label")) setting["label"] = st[0];
        }
    }
}

// A new list: the widget sends its children to the page only when the trait gets another list.
inline py::list with_last(py::handle items, py::handle last) {
    py::list out;
    for (auto w : items) out.append(w);
    out.append(last);
    return out;
}

// ---- model names ------------------------------------------------------------------------------

// Why a model name cannot be used, or empty: the name becomes the model's file name and an entry
// ("<data set>:<name>") of the experiment's comma-separated "models" tag.
inline std::string name_problem(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return "Model name must be text";
    std::string n = text(name);
    if (n.empty()) return "Model name can not be empty";
    for (unsigned char c : n)
        if (std::isspace(c)) return "There can not be space in model name";
    for (const char* bad : {"/", "\\", "..", ",", ":"})
        if (n.find(bad) != std::string::npos) return std::string("There can not be \"") + bad + "\" in model name";
    return "";
}

// The name a panel offers for a model type: its display name with every character the rule above
// refuses written as "_" ("Random Forest" -> "Random_Forest"), so that no default is refused.
inline std::string default_name(py::handle display) {
    std::string out;
    for (unsigned char c : text(display)) {
        bool refused = std::isspace(c) || c == '/' || c == '\\' || c == ',' || c == ':' || (c == '.' && !out.empty() && out.back() == '.');
        out.push_back(refused ? '_' : static_cast<char>(c));
    }
    return out.empty() ? std::string("model") : out;
}

// ---- missing values ---------------------------------------------------------------------------

// Whether an estimator fits on missing values: its "allow_nan" tag (scikit-learn's, which XGBoost and
// LightGBM state too, and which follows a forest's criterion). An estimator without tags is let through:
// its fit decides.
inline bool allows_nan(py::handle est) {
    py::object e = py::reinterpret_borrow<py::object>(est);
    py::module_ utils = py::module_::import("sklearn.utils");
    if (py::hasattr(utils, "get_tags") && py::hasattr(e, "__sklearn_tags__"))
        return truthy(utils.attr("get_tags")(e).attr("input_tags").attr("allow_nan"));
    if (py::hasattr(e, "_get_tags")) return truthy(py::dict(e.attr("_get_tags")()).attr("get")("allow_nan", false));
    return true;
}

// Whether a model wrapper's estimator (or the model itself, when it wraps none) fits on missing values.
inline bool takes_missing(py::handle model) {
    py::object est = py::getattr(model, "estimator", py::none());
    return allows_nan(est.is_none() ? py::reinterpret_borrow<py::object>(model) : est);
}

// Which of n features a model encodes as categories, a missing value being a category of its own: the
// GLM wrappers one-hot encode the features their own `feature_types` mark categorical.
inline std::vector<bool> encoded_categories(py::handle model, size_t n) {
    std::vector<bool> out(n, false);
    std::string cls = text(py::type::of(model).attr("__name__"));
    if (cls != "LoElasticNet" && cls != "LoLogisticRegression") return out;
    py::object types = py::getattr(model, "feature_types", py::none());
    if (types.is_none()) return out;
    py::list t = py::list(types);
    for (size_t i = 0; i < n && i < t.size(); ++i) out[i] = text(t[i]) == "categorical";
    return out;
}

// Which model inputs hold missing values in the "train" or "test" rows, in column order.
inline std::vector<bool> data_gaps(py::object ds) {
    std::vector<bool> gap(py::len(ds.attr("feature_names")), false);
    for (const char* split : {"train", "test"}) {
        py::object X = ds.attr("get_X_y_data")(py::arg("dataset") = split)[py::int_(0)];
        py::list any = pandas().attr("DataFrame")(X).attr("isna")().attr("any")(py::arg("axis") = 0).attr("tolist")();
        for (size_t i = 0; i < gap.size() && i < any.size(); ++i) gap[i] = gap[i] || truthy(any[i]);
    }
    return gap;
}

// The model inputs whose "train" or "test" rows hold missing values that `model` cannot take, in
// column order (empty when it takes them all). `gap`, when given, is data_gaps(ds), read once for
// several models.
inline py::list gaps_refused(py::object ds, py::object model, const std::vector<bool>* gap = nullptr) {
    py::list out;
    if (takes_missing(model)) return out;
    py::list names = py::list(ds.attr("feature_names"));
    const std::vector<bool> read = gap ? std::vector<bool>() : data_gaps(ds);
    const std::vector<bool>& g = gap ? *gap : read;
    std::vector<bool> taken = encoded_categories(model, names.size());
    for (size_t i = 0; i < g.size() && i < names.size(); ++i)
        if (g[i] && !taken[i]) out.append(names[i]);
    return out;
}

// The refusal of a model (`what`: its type as the user chose it) that cannot take the missing values of
// the features `gaps` (from gaps_refused), naming them and the step that fills them in; empty when there
// are none. Checked before a fit: a model is never fitted on values filled in silently.
inline std::string missing_values_problem(const std::string& what, py::list gaps) {
    const size_t n = gaps.size();
    if (n == 0) return "";
    const size_t shown = n > 6 ? 5 : n;
    std::string names;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) names += i + 1 == n ? " and " : ", ";
        names += "'" + text(gaps[i]) + "'";
    }
    if (shown < n) names += " and " + std::to_string(n - shown) + " more";
    return what + " cannot take missing values, and the feature" + (n == 1 ? " " : "s ") + names + (n == 1 ? " has" : " have") +
           " some: fill them in with the Imputation step of the Data Processing panel first.";
}

// ---- alerts of an action ----------------------------------------------------------------------

// What an alert says of a failure: the first line of its message without the sentences that point to
// web pages (scikit-learn's advice), at most about two hundred characters; the type's name when the
// message is empty.
inline std::string readable_reason(py::error_already_set& e) {
    std::string full = text(e.value());
    std::string line;
    std::size_t from = 0;
    while (from <= full.size() && line.empty()) {
        std::size_t to = full.find('\n', from);
        if (to == std::string::npos) to = full.size();
        line = full.substr(from, to - from);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(line.begin());
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        from = to + 1;
    }
    std::string kept;
    std::size_t at = 0;
    while (at < line.size()) {
        // A sentence ends at ". " (or the line's end); the decimal point of "1.5" does not end one.
        std::size_t end = line.find(". ", at);
        std::size_t stop = end == std::string::npos ? line.size() : end + 1;
        std::string sentence = line.substr(at, stop - at);
        bool web = sentence.find("http://") != std::string::npos || sentence.find("https://") != std::string::npos ||
                   sentence.find("www.") != std::string::npos;
        if (!web) kept += (kept.empty() ? "" : " ") + sentence;
        at = end == std::string::npos ? line.size() : end + 2;
    }
    if (kept.size() > 200) {
        std::size_t cut = kept.rfind(' ', 200);
        kept = kept.substr(0, cut == std::string::npos ? 200 : cut) + " ...";
    }
    if (kept.empty()) kept = py::str(e.type().attr("__name__")).cast<std::string>();
    return kept;
}

// An error alert: one sentence, and when `details` is given, a folded line below it holding them.
inline py::object action_alert(const std::string& sentence, const std::string& details = "", const char* cls = "my-0") {
    py::list children = panel::list_of({py::str(sentence)});
    if (!details.empty()) {
        py::object summary = panel::vw("Html", {{"tag", py::str("summary")}, {"children", panel::list_of({py::str("Details")})}});
        py::object body = panel::vw("Html", {{"tag", py::str("pre")}, {"style_", py::str("white-space: pre-wrap; font-size: 12px; margin: 0")},
                                             {"children", panel::list_of({py::str(details)})}});
        children.append(panel::vw("Html", {{"tag", py::str("details")}, {"class_", py::str("text-caption")},
                                           {"children", panel::list_of({summary, body})}}));
    }
    return panel::vw("Alert", {{"class_", py::str(cls)}, {"children", children}, {"type", py::str("error")}, {"dense", py::bool_(true)},
                               {"dismissible", py::bool_(true)}});
}

// The alert of a failed action: "<what> failed: <reason>", the whole message (with its type) as details.
inline py::object failure_alert(const std::string& what, py::error_already_set& e, const char* cls = "my-0") {
    std::string reason = readable_reason(e);
    if (!reason.empty() && reason.back() != '.' && reason.back() != '!' && reason.back() != '?') reason += ".";
    std::string full = py::str(e.type().attr("__name__")).cast<std::string>() + ": " + text(e.value());
    return action_alert(what + " failed: " + reason, full, cls);
}

// The children of `area` without its alerts: an action clears the answers of the action before it.
inline py::list without_alerts(py::handle area) {
    py::object alert = panel::vuetify().attr("Alert");
    py::list out;
    for (auto w : py::reinterpret_borrow<py::object>(area).attr("children"))
        if (!py::isinstance(w, alert)) out.append(w);
    return out;
}

inline void clear_alerts(py::handle area) {
    py::object a = py::reinterpret_borrow<py::object>(area);
    if (py::len(without_alerts(a)) != py::len(a.attr("children"))) a.attr("children") = without_alerts(a);
}

}  // namespace lorimet::board

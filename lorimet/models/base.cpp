// ModelBase: the scikit-learn estimator every lorimet model wrapper derives from. It holds one
// wrapped estimator and speaks for it: its hyper-parameters are the wrapper's parameters (flat, by
// their own names, so grids and the effect extractors can use "max_depth"), its fitted attributes
// are readable on the wrapper, and the wrapper fits, predicts, scores, clones and pickles like any
// scikit-learn estimator.
#include "lorimet/model_wrapper.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using lorimet::wrappers::flat_target;

namespace {

const char* const MOD = "lorimet.models.base";

py::object dict_of(py::handle self) {
    return py::reinterpret_steal<py::object>(PyObject_GenericGetDict(self.ptr(), nullptr));
}

// Stored value of an instance member, without going through properties or __getattr__.
py::object stored(py::handle self, const char* name) {
    py::object d = dict_of(self);
    PyObject* v = PyDict_GetItemString(d.ptr(), name);  // borrowed
    return v ? py::reinterpret_borrow<py::object>(v) : py::object();
}

struct CtorParams {
    std::vector<std::string> names;  // named parameters of the class's __init__, self excluded
    bool var_kw = false;              // __init__ takes **kwargs: the estimator's parameters are constructor arguments too
};

// The constructor parameters of the instance's class, read from its signature each time, so that
// subclasses written by users are described correctly.
CtorParams ctor_params(py::handle self) {
    CtorParams out;
    py::object init = py::type::of(self).attr("__init__");
    if (init.is(builtin("object").attr("__init__"))) return out;
    py::object sig = late("inspect", "signature")(init);
    py::object Parameter = late("inspect", "Parameter");
    py::object pos_kw = Parameter.attr("POSITIONAL_OR_KEYWORD"), kw_only = Parameter.attr("KEYWORD_ONLY"),
               var_kw = Parameter.attr("VAR_KEYWORD");
    bool first = true;
    for (auto p : sig.attr("parameters").attr("values")()) {
        py::object kind = p.attr("kind");
        if (first) {
            first = false;
            if (py::str(p.attr("name")).cast<std::string>() == "self") continue;
        }
        if (kind.equal(pos_kw) || kind.equal(kw_only))
            out.names.push_back(py::str(p.attr("name")));
        else if (kind.equal(var_kw))
            out.var_kw = true;
    }
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

py::object wrapped(py::handle self) {
    py::object est = stored(self, "estimator");
    if (!est) return py::none();
    return est;
}

bool is_estimator(py::handle est) { return !est.is_none() && py::hasattr(est, "get_params") && !PyType_Check(est.ptr()); }

py::dict get_params(py::handle self, bool deep) {
    CtorParams cp = ctor_params(self);
    py::dict out;
    for (auto& n : cp.names) {
        py::object v = stored(self, n.c_str());
        out[py::str(n)] = v ? v : py::getattr(self, n.c_str(), py::none());
    }
    py::object est = wrapped(self);
    if (!is_estimator(est)) return out;
    if (cp.var_kw) {
        // The constructor hands these on to the estimator, so clone() must pass them back in.
        py::dict shallow = est.attr("get_params")(py::arg("deep") = false);
        for (auto item : shallow)
            if (!out.contains(item.first)) out[item.first] = item.second;
    }
    if (deep) {
        py::dict flat = est.attr("get_params")(py::arg("deep") = true);
        for (auto item : flat)
            if (!out.contains(item.first)) out[item.first] = item.second;
        if (has(cp.names, "estimator"))
            for (auto item : flat) out[py::str("estimator__") + py::str(item.first)] = item.second;
    }
    return out;
}

py::object get_default_name(py::handle self) {
    std::string cls = py::str(py::type::of(self).attr("__name__"));
    py::object est = wrapped(self);
    if ((cls == "LoSKLearnRegressor" || cls == "LoSKLearnClassifier") && !est.is_none())
        return py::type::of(est).attr("__name__");
    return py::str(cls);
}

py::object set_params(const Args& a) {
    py::object self = a.self();
    py::dict params = a["params"];
    if (py::len(params) == 0) return self;
    CtorParams cp = ctor_params(self);
    py::dict valid = get_params(self, true);
    // An estimator whose own constructor takes open keywords (LightGBM: monotone_constraints and other
    // booster parameters) accepts keys it does not list yet; the wrapper passes those on as it would.
    py::object est = wrapped(self);
    bool open_est = cp.var_kw && is_estimator(est) && ctor_params(est).var_kw;
    // Every key is checked before anything changes.
    for (auto item : params) {
        std::string k = py::str(item.first);
        std::string head = k.substr(0, k.find("__"));
        if (open_est && k.find("__") == std::string::npos) continue;
        if (!valid.contains(py::str(k)) && !valid.contains(py::str(head))) {
            py::list keys = builtin("sorted")(valid.attr("keys")());
            raise(PyExc_ValueError, "Invalid parameter " + py::repr(item.first).cast<std::string>() + " for estimator " +
                                        py::repr(self).cast<std::string>() + ". Valid parameters are: " + py::repr(keys).cast<std::string>() + ".");
        }
    }
    py::dict forward;
    for (auto item : params) {
        std::string k = py::str(item.first);
        if (has(cp.names, k)) self.attr(k.c_str()) = item.second;
    }
    for (auto item : params) {
        std::string k = py::str(item.first);
        if (has(cp.names, k)) continue;
        if (has(cp.names, "estimator") && k.rfind("estimator__", 0) == 0) k = k.substr(11);
        forward[py::str(k)] = item.second;
    }
    if (py::len(forward) > 0) wrapped(self).attr("set_params")(**forward);
    return self;
}

[[noreturn]] void no_attribute(py::handle self, const std::string& name) {
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%.200s'", Py_TYPE(self.ptr())->tp_name, name.c_str());
    throw py::error_already_set();
}

// Fitted attributes and public members of the wrapped estimator, read through the wrapper.
py::object get_attr(const Args& a) {
    py::object self = a.self();
    std::string name = py::str(a["attr"]);
    py::object est = wrapped(self);
    if (name.empty() || name[0] == '_' || est.is_none()) no_attribute(self, name);
    try {
        return est.attr(name.c_str());
    } catch (py::error_already_set& e) {
        // NotFittedError (an AttributeError too) keeps its own message.
        if (!e.matches(PyExc_AttributeError) || e.matches(late("sklearn.exceptions", "NotFittedError"))) throw;
    }
    no_attribute(self, name);
}

// The wrapped estimator's tags (missing values allowed, input kinds, ...) are the wrapper's.
py::object more_tags(const Args& a) {
    py::object est = wrapped(a.self());
    if (is_estimator(est) && py::hasattr(est, "_get_tags")) return est.attr("_get_tags")();
    return py::dict();
}

py::object is_fitted(const Args& a) {
    py::object est = wrapped(a.self());
    if (est.is_none()) return py::bool_(false);
    try {
        late("sklearn.utils.validation", "check_is_fitted")(est);
    } catch (py::error_already_set& e) {
        if (!e.matches(late("sklearn.exceptions", "NotFittedError"))) throw;
        return py::bool_(false);
    }
    return py::bool_(true);
}

py::object fit(const Args& a) {
    py::object self = a.self();
    py::object y = flat_target(a["y"]);
    py::object est = wrapped(self);
    if (a["sample_weight"].is_none())
        est.attr("fit")(a["X"], y);
    else
        est.attr("fit")(a["X"], y, py::arg("sample_weight") = a["sample_weight"]);
    return self;
}

void save(const Args& a) {
    atomic_write(a["path"], "wb", [&](py::object fh) {
        late("pickle", "dump")(a.self(), fh, py::arg("protocol") = late("pickle", "HIGHEST_PROTOCOL"));
    });
}

const char* CLASS_DOC =
    "Base of the lorimet model wrappers: a scikit-learn estimator that holds one wrapped estimator.\n\n"
    "The wrapped estimator's hyper-parameters are the wrapper's parameters, under their own names\n"
    "(``get_params``, ``set_params``, ``clone`` and the scikit-learn searches use them), and its fitted\n"
    "attributes (``coef_``, ``classes_``, ``estimators_``, ...) can be read on the wrapper.\n\n"
    "Attributes\n----------\nname : str\n    The model's name; by default the wrapped estimator's class name for the generic\n"
    "    wrappers and the wrapper's class name otherwise.\n"
    "estimator : estimator object\n    The wrapped scikit-learn compatible estimator.\n";

const char* GET_PARAMS_DOC =
    "Get parameters for this estimator.\n\n"
    "Parameters\n----------\ndeep : bool, default=True\n"
    "    If True, also the parameters of the wrapped estimator, under their own names (and, for a\n"
    "    wrapper built from an estimator object, also as ``estimator__<name>``).\n\n"
    "Returns\n-------\nparams : dict\n    Parameter names mapped to their values.";

const char* SET_PARAMS_DOC =
    "Set the parameters of this estimator; parameters of the wrapped estimator are set on it.\n\n"
    "Returns\n-------\nself : estimator instance";

const char* FIT_DOC =
    "Fit the wrapped estimator.\n\n"
    "Parameters\n----------\nX : array-like of shape (n_samples, n_features)\n"
    "y : array-like of shape (n_samples,) or (n_samples, 1)\n    A column vector is taken as one target.\n"
    "sample_weight : array-like of shape (n_samples,), default=None\n\n"
    "Returns\n-------\nself : estimator instance";

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "The base class of lorimet's model wrappers.";
    ClassBuilder cb(m, "ModelBase", py::make_tuple(late("sklearn.base", "BaseEstimator")), CLASS_DOC);
    cb.action("__init__", {arg("estimator"), arg("name", py::none(), T::Str)}, [](const Args& a) {
        a.self().attr("estimator") = a["estimator"];
        dict_of(a.self())["name"] = a["name"];
    });
    cb.property(
        "name",
        [](py::object self) -> py::object {
            py::object v = stored(self, "name");
            if (v && !v.is_none()) return v;
            return get_default_name(self);
        },
        "The model's name.", [](py::object self, py::object v) { dict_of(self)["name"] = v; });
    cb.method("get_params", {arg("deep", true)}, [](const Args& a) -> py::object { return get_params(a.self(), a.truth("deep")); },
              GET_PARAMS_DOC);
    cb.method("set_params", {varkw("params")}, set_params, SET_PARAMS_DOC);
    cb.method("__getattr__", {arg("attr")}, get_attr);
    cb.method("_more_tags", {}, more_tags);
    cb.method("__sklearn_is_fitted__", {}, is_fitted);
    cb.method("fit", {arg("X"), arg("y"), arg("sample_weight", py::none())}, fit, FIT_DOC);
    cb.method("predict", {arg("X")}, [](const Args& a) -> py::object { return wrapped(a.self()).attr("predict")(a["X"]); },
              "Predict with the wrapped estimator.");
    cb.action("save", {arg("path")}, save, "Write the model to the file `path` (a pickle, written atomically).");
    cb.attr("__module__", py::str(MOD));
    cb.finish();
}

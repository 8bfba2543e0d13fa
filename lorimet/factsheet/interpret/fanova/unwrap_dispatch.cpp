// InterpretEnsembleTree: picks the unwrapper of a fitted tree-model wrapper by the wrapper's class name,
// checks the trees' depth, builds the unwrapper and stands in for it.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The path shared by the unwrapper modules: the table's rows and the linear LightGBM import below
// add just the part after it, so moving the package means changing this one string.
const char* FANOVA = "lorimet.factsheet.interpret.fanova.";

const char* CLASS_DOC =
    "Functional-ANOVA decomposition of a fitted tree-ensemble model wrapper.\n\n"
    "The wrapper's class name selects the unwrapper of its model family (XGBoost, CatBoost, LightGBM\n"
    "with constant or linear leaves, scikit-learn random forests and gradient boosting, boosted GLM trees,\n"
    "gated trees); every attribute the dispatcher does not hold itself is read from that unwrapper.\n\n"
    "Note: unlike the other classifiers, a random-forest classifier (like a bagging classifier) is built on\n"
    "the probability level, so the unwrapped results may not be exactly correct for classifiers other than\n"
    "the random-forest classifier.\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The fitted model wrapper.\n"
    "feature_names : list of str\n    The input feature names.\n"
    "feature_types : list of str\n    The input feature types, one per feature.\n"
    "purification : bool, default=True\n    Whether the unwrapper purifies its effects.\n"
    "tolerance : float, default=1e-3\n    The stopping threshold of the purification (constant-leaf families).\n"
    "sample_size : int, default=1000\n    The sample size of the purification.\n\n"
    "Attributes\n"
    "----------\n"
    "intercept_ : float\n    The intercept of the decomposition.\n"
    "effects_ : dict\n    All unwrapped information: the main effects and the pairwise interactions.\n";

// One model family: the wrapper class names it answers to, the deepest max_depth it accepts, and
// where its unwrapper lives. Rows that leave out the last two fields take the defaults, which mean
// that max_depth=None is reported as unlimited growth.
struct Row {
    std::vector<std::string> names;
    int depth;  // -1: no depth test
    std::string module, cls;
    // Whether the unwrapper's constructor is given the tolerance keyword; where this is false the
    // caller's tolerance is dropped without notice.
    bool tolerance;
    // Turns on the test for linear leaves. That test sits inside the depth check in __init__, so
    // it needs a row whose depth is 0 or more.
    bool lgbm;
    int default_depth = 0;  // the depth the library grows to when max_depth is None; 0: no limit
    const char* library = "";
};

// Built on the first call and kept until the process ends, so the Row pointer that __init__ takes
// into this vector stays valid.
const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        {{"LoCatBoostRegressor", "LoCatBoostClassifier"}, 2, "tree_constant.extractor.catboost", "InterpretCATBoost", true, false},
        {{"LoXGBRegressor", "LoXGBClassifier"}, 2, "tree_constant.extractor.xgboost", "InterpretXGBoot", true, false, 6, "XGBoost"},
        {{"LoLeafGLMRegressor", "LoLeafGLMClassifier"}, 1, "tree_linear.extractor.leaf_glm", "InterpretBGLMTree", false, false},
        {{"LoGatedTreeRegressor", "LoGatedTreeClassifier"}, 1, "tree_linear.extractor.gated_tree", "InterpretGatedTree", false, false},
        {{"LoLGBMRegressor", "LoLGBMClassifier"}, 2, "tree_constant.extractor.lightgbm", "InterpretLGBM", true, true},
        {{"LoBaggedTreesRegressor"}, 2, "tree_constant.extractor.bagged_trees", "InterpretRFRegressor", true, false},
        {{"LoBaggedTreesClassifier"}, 2, "tree_constant.extractor.bagged_trees", "InterpretRFClassifier", true, false},
        {{"LoStagewiseTreesRegressor"}, -1, "tree_constant.extractor.stagewise_trees", "InterpretGBDTRegressor", true, false},
        {{"LoStagewiseTreesClassifier"}, 2, "tree_constant.extractor.stagewise_trees", "InterpretGBDTClassifier", true, false},
    };
    return rows;
}

// params.get(key), a missing key giving None.
py::object lookup(py::object params, const char* key) {
    if (py::hasattr(params, "get")) return params.attr("get")(key);
    try {
        // The subscript is a lazy accessor; Python's lookup runs when it is converted to the
        // returned object, which still happens inside the try.
        return params[key];
    } catch (py::error_already_set& e) {
        // A KeyError means the parameter is absent; other errors from the mapping go on to the
        // caller.
        if (!e.matches(PyExc_KeyError)) throw;
        return py::none();
    }
}

}  // namespace

PYBIND11_MODULE(unwrap_dispatch, m) {
    m.doc() = "Dispatch of fitted tree-model wrappers to their functional-ANOVA unwrappers.";
    // Every unwrapper is imported now, so a missing one shows when this module loads.
    py::dict classes;
    for (auto& r : table()) classes[py::str(r.cls)] = py::module_::import((std::string(FANOVA) + r.module).c_str()).attr(r.cls.c_str());
    py::object linear_lgbm = py::module_::import((std::string(FANOVA) + "tree_linear.extractor.lightgbm").c_str()).attr("InterpretLGBMLinear");
    // This class has no row of its own because a parameter value selects it, not a class name. It
    // must be added by hand, or the lookup by cls in __init__ would fail for linear leaves.
    classes["InterpretLGBMLinear"] = linear_lgbm;
    // The module attribute and the dictionary captured by __init__ are the same object, so an
    // entry replaced from Python changes which unwrapper is built.
    m.attr("_UNWRAPPERS") = classes;

    ClassBuilder cb(m, "InterpretEnsembleTree", py::tuple(), CLASS_DOC);
    cb.method("__init__",
              {arg("model"), arg("feature_names"), arg("feature_types"), arg("purification", true), arg("tolerance", 1e-3, T::Float),
               arg("sample_size", 1000, T::Int)},
              [classes](const Args& a) -> py::object {
                  py::object model = a["model"];
                  // The exact type's name is compared, not the inheritance chain: a subclass under
                  // another name is refused even if its parent is listed.
                  std::string name = py::str(py::type::of(model).attr("__name__"));
                  const Row* row = nullptr;
                  for (auto& r : table())
                      if (std::find(r.names.begin(), r.names.end(), name) != r.names.end()) {
                          row = &r;
                          break;
                      }
                  if (!row) raise(PyExc_ValueError, "Not supported estimator.");
                  // Working copies, since the linear LightGBM case below changes both while the
                  // table is constant.
                  std::string cls = row->cls;
                  bool tolerance = row->tolerance, glm = cls == "InterpretBGLMTree";
                  // With a depth of -1 the block is skipped as a whole, and get_params is not
                  // called either.
                  if (row->depth >= 0) {
                      py::object params = model.attr("get_params")();
                      py::object depth = lookup(params, "max_depth");
                      const std::string refit = "refit with max_depth <= " + std::to_string(row->depth) + ".";
                      // This case comes before the general None case so that the message can name
                      // the real depth: for XGBoost, None means 6 levels, which is over the limit
                      // of 2.
                      if (depth.is_none() && row->default_depth > 0)
                          raise(PyExc_TypeError, "max_depth is None: the trees grow to " + std::string(row->library) + "'s default depth of " +
                                                     std::to_string(row->default_depth) + ", deeper than the " + std::to_string(row->depth) +
                                                     " levels the decomposition into main effects and pairwise interactions reads; " + refit);
                      // A parameter set without a max_depth entry ends here too, because lookup
                      // turns a missing key into None.
                      if (depth.is_none())
                          raise(PyExc_TypeError, "max_depth is None: trees grown without a depth limit cannot be decomposed into main "
                                                 "effects and pairwise interactions; " + refit);
                      py::int_ limit(row->depth);
                      // Python does the comparison, so integers, floats and NumPy scalars all
                      // work: with a limit of 2, 2.0 passes and 3 is refused. The result is 1, 0,
                      // or -1 when the comparison itself raised, and -1 must be passed on as that
                      // error.
                      int gt = PyObject_RichCompareBool(depth.ptr(), limit.ptr(), Py_GT);
                      if (gt < 0) throw py::error_already_set();
                      if (gt == 1) raise(PyExc_ValueError, "Does not support max_depth > " + std::to_string(row->depth) + ".");
                      if (row->lgbm) {
                          // LightGBM names the parameter linear_tree; linear_trees is its alias.
                          py::object linear = lookup(params, "linear_trees");
                          // The second name is read when the first is absent or None. An explicit
                          // False under linear_trees settles the question, and linear_tree is then
                          // not looked at.
                          if (linear.is_none()) linear = lookup(params, "linear_tree");
                          if (truthy(linear)) {
                              // The class and the tolerance flag change together, because the
                              // linear unwrapper is called without the tolerance keyword.
                              cls = "InterpretLGBMLinear";
                              tolerance = false;
                          }
                      }
                  }
                  py::dict kw;
                  kw["model"] = model;
                  kw["feature_names"] = a["feature_names"];
                  kw["feature_types"] = a["feature_types"];
                  kw["purification"] = a["purification"];
                  // Passed conditionally, as are is_boost and no others: the remaining five
                  // keywords go to whichever unwrapper was chosen.
                  if (tolerance) kw["tolerance"] = a["tolerance"];
                  kw["sample_size"] = a["sample_size"];
                  if (glm) kw["is_boost"] = true;
                  py::object unwrapper = classes[py::str(cls)](**kw);
                  // Written into the instance's own dictionary, which is where __getattr__ looks
                  // for it. The conversion to py::dict borrows an existing dictionary and does not
                  // copy it, so the entry lands on the instance.
                  py::dict(a.self().attr("__dict__"))["__unp__"] = unwrapper;
                  return py::none();
              });
    // Python calls this after the normal lookup has failed, so attributes held by the dispatcher
    // or its class do not pass through here.
    cb.method("__getattr__", {arg("name")}, [](const Args& a) -> py::object {
        py::object self = a.self();
        py::object name = a["name"];
        // The dictionary is fetched through the C API, which returns a new reference, hence the
        // steal. Reading __unp__ as an attribute would call this method again when it is missing
        // and recurse without end.
        py::dict d = py::reinterpret_steal<py::dict>(PyObject_GenericGetDict(self.ptr(), nullptr));
        // An instance that has not been through __init__, such as one being copied or unpickled,
        // has no unwrapper yet. AttributeError is the answer hasattr and getattr with a default
        // understand, so such probes get a plain no.
        if (!d.contains("__unp__") || py_eq(name, py::str("__unp__"))) {
            PyErr_SetObject(PyExc_AttributeError, name.ptr());
            throw py::error_already_set();
        }
        return builtin("getattr")(d["__unp__"], name);
    }, "Attributes the dispatcher does not hold are the unwrapper's.");
    cb.finish();
}

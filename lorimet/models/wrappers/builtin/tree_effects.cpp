// FANOVATreeInterpretBase: the functional-ANOVA interpretation of tree-ensemble model wrappers.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// A class of another lorimet module, looked up at each call; a module that is not installed yet is
// reported by name.
py::object lorimet_class(const char* module, const char* name, const char* what) {
    // The message is built from the arguments, for example "Interpreting tree ensembles needs
    // lorimet.factsheet.interpret.fanova.base (InterpretFANOVA), which this installation...".
    return import_or_not_implemented(module, std::string(what) + " needs " + module + " (" + name +
                                                 "), which this installation of lorimet does not have yet.")
        .attr(name);
}

// Runs the decomposition on a separate object and then copies its results onto the model. The
// model's attributes are set after the fit, so if the lookup or the fit raises, the results of an
// earlier extraction stay as they were.
void extract_model_info(const Args& a) {
    py::object self = a.self();
    py::object Dispatch = lorimet_class("lorimet.factsheet.interpret.fanova.unwrap_dispatch", "InterpretEnsembleTree",
                                        "The functional-ANOVA decomposition of tree ensembles");
    py::object unwrapped = Dispatch(self, py::arg("purification") = true, py::arg("feature_names") = a["feature_names"],
                                    py::arg("feature_types") = a["feature_types"]);
    unwrapped.attr("fit")(a["X"]);
    self.attr("lorimet_effects_") = unwrapped.attr("effects_");
    self.attr("lorimet_intercept_") = unwrapped.attr("intercept_");
    // This is the decomposition's own bound method, which keeps that object alive. It goes on
    // answering from this fit until extraction runs again, even if the model is refitted in
    // between.
    self.attr("predict_effect") = unwrapped.attr("_predict_effect");
    // Refuses rows whose effect scores cannot add up (missing cells the splits send different ways).
    self.attr("lorimet_check_rows_") = py::getattr(unwrapped, "_check_missing", py::none());
}

// Extraction is called through the Python attribute, so a subclass can override it. It comes first
// because the interpreter is handed the model with its effects already set. The interpreter class
// is looked up afterwards, so a missing module is reported once the decomposition is done.
py::object interpret(const Args& a) {
    py::object self = a.self();
    py::object ds = a["dataset"];
    self.attr("extract_model_info")(py::arg("X") = ds.attr("train_x"), py::arg("feature_names") = ds.attr("feature_names"),
                                    py::arg("feature_types") = ds.attr("feature_types"));
    py::object Interpreter = lorimet_class("lorimet.factsheet.interpret.fanova.base", "InterpretFANOVA", "Interpreting tree ensembles");
    return Interpreter(py::arg("model") = self, py::arg("dataset") = ds);
}

const char* EXTRACT_DOC =
    "Decompose the fitted ensemble into an intercept, main effects and pairwise interactions.\n\n"
    "Parameters\n----------\nX : np.ndarray\n    The feature matrix the decomposition is fitted on.\n"
    "feature_names : list of str\nfeature_types : list of str\n\n"
    "Sets ``lorimet_effects_``, ``lorimet_intercept_``, ``predict_effect`` and ``lorimet_check_rows_`` on the model.";

const char* INTERPRET_DOC =
    "Decompose the model on the data set's training features and return its functional-ANOVA interpreter.\n\n"
    "Parameters\n----------\ndataset : TabularDataSet\n\nReturns\n-------\nInterpretFANOVA";

}  // namespace

PYBIND11_MODULE(tree_effects, m) {
    m.doc() = "Functional-ANOVA interpretation of tree-ensemble model wrappers.";
    // The mixin has no bases and no initialiser, so it leaves construction to the wrapper it is
    // combined with.
    ClassBuilder cb(m, "FANOVATreeInterpretBase", py::tuple(), "Interpretation functions for ensemble tree models.");
    cb.action("extract_model_info", {arg("X"), arg("feature_names"), arg("feature_types")}, extract_model_info, EXTRACT_DOC);
    cb.method("interpret", {arg("dataset")}, interpret, INTERPRET_DOC);
    cb.finish();
}

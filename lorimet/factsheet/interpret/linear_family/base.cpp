// InterpretLinearFamily: the interpreter of the built-in linear models on a data set.
#include "lorimet/attribute_init.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(base, m) {
    m.doc() = "Interpreter of the built-in linear models.";
    ClassBuilder cb(m, "InterpretLinearFamily", py::tuple(),
                    "Interpreter of a fitted built-in linear model (LoElasticNet, LoLogisticRegression) on a data set.\n\n"
                    "Parameters\n----------\nmodel : LoLinearFamilyBase\n"
                    "    The model; its ``lorimet_effects_`` and ``main_effect_mean_`` are extracted.\n"
                    "dataset : TabularDataSet\n    The data set the model is interpreted on.");
    init_storing(cb, {arg("model"), arg("dataset")});
    cb.finish();
}

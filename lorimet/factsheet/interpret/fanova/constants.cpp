// Names of the effect groups of a functional-ANOVA decomposition.
#include "lorimet/py.hpp"

namespace py = pybind11;

PYBIND11_MODULE(constants, m) {
    m.doc() = "Names of the effect groups of a functional-ANOVA decomposition.";
    // 0: the intercept, 1: the main-effect group, 2: the pairwise-interaction group.
    m.attr("EFFECT_NAME") = py::make_tuple("intercept", "main_effects", "interactions");
}

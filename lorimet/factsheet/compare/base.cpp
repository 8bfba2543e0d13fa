// The comparison engine of the validation suite: runs the test behind each of the suite's comparison
// methods, found in the suite's method table, and returns its result unchanged.
#include "lorimet/py.hpp"
#include "lorimet/suite_methods.hpp"

namespace py = pybind11;

PYBIND11_MODULE(base, m) {
    m.doc() = "The comparison engine of the validation suite.";
    lorimet::suite::build_engine(m, lorimet::suite::Engine::Compare, "Comparer",
                                 "Runs the comparison tests of a validation suite on its data set and model list.");
}

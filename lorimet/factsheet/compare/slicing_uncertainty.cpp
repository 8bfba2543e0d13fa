// A test this version does not have: its class is importable and documented, and running it says
// plainly that it is not available.
#include "lorimet/py.hpp"
#include "lorimet/suite_methods.hpp"

namespace py = pybind11;

PYBIND11_MODULE(slicing_uncertainty, m) {
    m.doc() = "Not available in this version of lorimet: the class here carries the test's documentation only.";
    lorimet::suite::build_doc_only_classes(m, "compare.slicing_uncertainty");
}

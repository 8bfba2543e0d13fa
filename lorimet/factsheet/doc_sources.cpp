// The documentation of every test behind the validation suite's methods, for the tests whose own
// module this installation does not have: the suite takes a method's documentation from the test's
// module when it exists and from here otherwise.
#include "lorimet/py.hpp"
#include "lorimet/suite_methods.hpp"

namespace py = pybind11;

PYBIND11_MODULE(doc_sources, m) {
    m.doc() = "Documentation-only stand-ins for the tests behind the validation suite's methods.";
    lorimet::suite::build_doc_only_classes(m, "");
}

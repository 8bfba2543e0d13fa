// The errors lorimet raises for a missing data set or model and for unsupported requests.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(exceptions, m) {
    m.doc() = "Exceptions raised by lorimet.";
    // Every class below derives directly from Exception, so they are siblings: catching one of
    // them does not catch another.
    py::object base = builtin("Exception");
    struct Entry {
        const char* name;
        const char* doc;
    };
    const Entry entries[] = {
        {"EmptyDataset", "Raised when an operation needs a data set and none is set or loaded."},
        {"EmptyModel", "Raised when an operation needs a model and none is set."},
        {"ComparisonNotEnable", "Raised when a comparison is asked of a suite that holds no list of models."},
        {"ModelNotSupported", "Raised when a model's kind is not supported by the requested operation."},
    };
    // One class is created per table row, so a new error needs only a new row with its name and
    // docstring.
    for (const auto& s : entries) ClassBuilder(m, s.name, py::make_tuple(base), s.doc).finish();
}

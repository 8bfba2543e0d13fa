// SubSampling: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/py.hpp"
#include "lorimet/step_component.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step_component;

PYBIND11_MODULE(base, m) {
    ClassBuilder cb(m, "SubSampling", py::tuple(), "Subsampling component of a data set.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the component works on.");
    add_init(cb);
    forward(cb, "subsample_random", "lorimet.data.subsampling.random", "SubsampleRandom");
    cb.finish();
}

// SubSampling: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/step_component.hpp"

PYBIND11_MODULE(base, m) {
    lorimet::step_component::define(m, "SubSampling", "Subsampling component of a data set.", {
        {"subsample_random", "lorimet.data.subsampling.random", "SubsampleRandom"},
    });
}

// DataImputation: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(gap_filling, m) {
    Step step(m, "DataImputation", "data_preprocess_imputing", "Impute missing values.");
    step.not_available({arg("features", py::none()), arg("dataset", "main"), arg("method", "mean"), arg("missing_values", py::object(numpy().attr("nan"))), arg("fill_value", py::none())},
                       step.doc("features : str, tuple or list of str, default=None\n"
                               "    One feature name, or a tuple or list of names; None lets the step choose its default features.\n"
                               "dataset : str, default=\"main\"\n"
                               "    The split whose data the imputer is fitted on: \"main\", \"train\" or \"test\".\n"
                               "method : str, default=\"mean\"\n"
                               "    \"mean\" or \"median\" (numerical data only), \"most_frequent\" or \"constant\"; for categorical features the default is \"most_frequent\".\n"
                               "missing_values : int, float or str, default=np.nan\n"
                               "    The placeholder that marks a missing value (an int, a float, a string, NaN, None or pandas' NA).\n"
                               "fill_value : int, float or str, default=None\n"
                               "    Replaces missing values under \"constant\"; None stands for 0 in numerical data and for \"missing_value\" in string data.\n"));
    step.finish();
}

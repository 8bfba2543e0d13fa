// SubsampleRandom: a random (optionally stratified) sample of a split's rows.
#include "lorimet/step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

namespace {

// The number of rows to draw: a count, or a share of the split's n rows (at least one row).
long long sample_count(py::object size, py::ssize_t n) {
    long long k = 0;
    // Python's bool is a subclass of int, so without this test True would pass below as a sample
    // of one row.
    if (PyBool_Check(size.ptr())) raise(PyExc_TypeError, "sample_size must be an int or a float.");
    if (PyLong_Check(size.ptr())) {
        k = size.cast<long long>();
        if (k < 1) raise(PyExc_ValueError, "sample_size must be at least 1.");
        return std::min<long long>(k, n);
    }
    if (PyFloat_Check(size.ptr())) {
        double f = size.cast<double>();
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(f > 0.0 && f <= 1.0)) raise(PyExc_ValueError, "A fractional sample_size must lie in (0, 1].");
        // Rounds to the nearest count: 0.2 of 12 rows is 2.4, giving 2, while 0.01 of 30 rows
        // rounds to 0 and is lifted to 1.
        k = std::max<long long>(1, static_cast<long long>(std::llround(f * static_cast<double>(n))));
        // The cap matters for an empty split, where the minimum of one would exceed n.
        return std::min<long long>(k, n);
    }
    raise(PyExc_TypeError, "sample_size must be an int or a float.");
}

// Every branch picks values out of `rows`, not offsets into it: from rows 10, 20 and 30, a sample
// of two may be 10 and 30.
py::object draw(const Run& r) {
    const Args& a = r.a;
    py::module_ np = numpy();
    py::object rows = r.ds.attr("_get_rows")(a["dataset"]);
    const py::ssize_t n = py::len(rows);
    const long long k = sample_count(a["sample_size"], n);
    const bool shuffle = a.truth("shuffle");
    py::object chosen;
    // Taken before `stratify` and `shuffle` are looked at, since train_test_split refuses a train
    // size that leaves nothing for the other part.
    if (k >= n) {
        chosen = rows;
    } else if (!a["stratify"].is_none()) {
        if (!shuffle) raise(PyExc_ValueError, "A stratified sample needs shuffle=True.");
        // Labels are paired with `rows` by position, so the frame must list the split's rows in
        // the same order.
        py::object frame = r.ds.attr("_get_frame")(a["dataset"]);
        py::object labels = frame[a["stratify"]].attr("to_numpy")();
        py::tuple parts = late("sklearn.model_selection", "train_test_split")(
            rows, py::arg("train_size") = k, py::arg("random_state") = a["random_state"], py::arg("shuffle") = true,
            py::arg("stratify") = labels);
        // The first part is the train side, which holds the k drawn rows; the remainder is
        // dropped.
        chosen = parts[0];
    } else if (shuffle) {
        py::object rng = np.attr("random").attr("RandomState")(a["random_state"]);
        chosen = rng.attr("choice")(rows, k, py::arg("replace") = false);
    } else {
        chosen = rows[py::slice(0, k, 1)];
    }
    py::dict value;
    // Random draws arrive in arbitrary order, so sorting is what yields increasing positions.
    value["sample_idx"] = np.attr("sort")(np.attr("asarray")(chosen, py::arg("dtype") = "int64"));
    return r.result({{"value", value}});
}

}  // namespace

PYBIND11_MODULE(random, m) {
    Step step(m, "SubsampleRandom", "data_subsample_random", "Random subsampling of a data set's split.");
    // `sample_size` has no declared type because both int and float are valid; `sample_count` does
    // the checking.
    step.run(
        {arg("dataset", "main", T::Str), arg("sample_size", 0.2), arg("shuffle", true), arg("stratify", py::none(), T::Str),
         arg("random_state", 0, T::Int)},
        draw,
        run_doc("Random subsample of a split.",
        "dataset : str, default=\"main\"\n    The split to sample from: \"main\", \"train\" or \"test\".\n"
        "sample_size : int or float, default=0.2\n    A number of rows, or a share of the split's rows in (0, 1].\n"
        "shuffle : bool, default=True\n    Draw at random; False takes the first rows.\n"
        "stratify : str, default=None\n    A column whose category shares the sample keeps.\n"
        "random_state : int, default=0\n    The seed of the draw.\n",
        "    Its value holds \"sample_idx\": the sampled row positions in increasing order, as\n"
        "    `set_active_samples` takes them."));
    step.finish();
}

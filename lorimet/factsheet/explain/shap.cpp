// SHAPExplainer: Shapley values of one sample against a background sample, by antithetic permutation
// sampling (each permutation's features switched on one by one, then off in the same order). A
// coalition's value is the model's mean output over the background rows with the coalition's features
// taken from the sample. The permutations, the background sample and the masked rows are drawn and
// written natively, many coalitions to one model call; the averages and the Shapley sums too.
#include "lorimet/local_explain.hpp"
#include "lorimet/memory_budget.hpp"
#include "lorimet/model_test.hpp"

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "lorimet/kernels/explain.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;
namespace le = lorimet::local_explain;

namespace {

// Coalitions valued per explanation: each permutation costs 2p + 1 of them.
constexpr long long MAX_EVALS = 500;
// Cells written per model call at the most.
constexpr py::ssize_t CHUNK_CELLS = py::ssize_t{1} << 23;

// The 500 in this text is MAX_EVALS written out, so the two have to be changed together.
const std::string RUN_DOC = tk::run_doc(
    "Explain one sample's prediction with Shapley values (SHAP) against a background sample.\n\n"
    "A coalition of features is valued by the model's mean output over the background rows with those\n"
    "features set to the sample's values. Permutations of the features are drawn; along each, the features\n"
    "are switched on one at a time and then off again in the same order, and each switch adds its change in\n"
    "value to that feature. 500 // (2p + 1) permutations are used (at least one), p the number of features;\n"
    "the scores add up to the prediction minus the background's mean output.",
    {"dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set holding the sample.\n",
     "sample_index : int, default=0\n"
     "    The position of the sample in the data set (negative positions count from the end).\n",
     "baseline_dataset : {\"main\", \"train\", \"test\"}, default=\"train\"\n"
     "    The data set the background rows come from.\n",
     "baseline_sample_index : int, default=None\n"
     "    When given, the background is this one row of baseline_dataset.\n",
     "baseline_sample_size : int, default=500\n"
     "    Otherwise the background is this many rows of baseline_dataset drawn without replacement (all of\n"
     "    them when it has no more).\n",
     "random_state : int, default=0\n"
     "    The seed of the background sample and of the permutations (numpy's PCG64).\n"},
    "    value: \"Name\", \"Scores\" (the Shapley values) and \"Values\" (the sample's values) per feature, the\n"
    "    background's mean output \"Base\" and the model's \"Prediction\" for the sample; the table holds the\n"
    "    names, scores and values, the chart the scores.\n");

// Fixes all random choices first, the background rows and then the permutations, and only then
// calls the model chunk by chunk while summing into phi. How the work is divided into calls
// therefore has no influence on which coalitions are valued.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    tk::XYW d = r.split();
    le::DArr X = le::feature_rows(r.ds, d.X, r["dataset"]);
    const py::ssize_t p = X.shape(1);
    const py::ssize_t at = le::row_position(X, r["sample_index"], r["dataset"], "sample_index");
    // Copied because later model calls could change the array that X may share with the data set.
    std::vector<double> x(X.data() + at * p, X.data() + (at + 1) * p);

    tk::XYW b = r.split("baseline_dataset");
    le::DArr B = le::feature_rows(r.ds, b.X, r["baseline_dataset"]);
    const py::ssize_t nb_all = B.shape(0);
    // The background is drawn before the permutations from the same stream, so drawing a different
    // number of background rows also changes the permutations for a given seed. A fixed background
    // row, or a data set used whole, takes nothing from it.
    le::Stream stream(r["random_state"]);
    std::vector<py::ssize_t> bg_rows;
    // A given row wins over baseline_sample_size, which is then not even checked.
    if (!r.a.is_none("baseline_sample_index")) {
        bg_rows.push_back(le::row_position(B, r["baseline_sample_index"], r["baseline_dataset"], "baseline_sample_index"));
    } else {
        const long long size = r.a.int_("baseline_sample_size");
        if (size < 1) raise(PyExc_ValueError, "baseline_sample_size must be at least 1, got " + std::to_string(size) + ".");
        if (nb_all == 0) raise(PyExc_ValueError, "The data set " + py::repr(r["baseline_dataset"]).cast<std::string>() + " has no rows.");
        bg_rows.resize(static_cast<size_t>(nb_all));
        std::iota(bg_rows.begin(), bg_rows.end(), py::ssize_t{0});
        if (nb_all > size) {  // the first `size` places of a partial Fisher-Yates shuffle
            for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(size); ++i) {
                // Picks among the places not yet settled, bounds included: with 1000 rows, i = 0
                // draws from 0 to 999 and i = 1 from 1 to 999. A row already chosen lies before i
                // and cannot come up again.
                const auto j = i + static_cast<py::ssize_t>(random_interval(stream.g, static_cast<uint64_t>(nb_all - 1 - i)));
                std::swap(bg_rows[i], bg_rows[j]);
            }
            bg_rows.resize(static_cast<size_t>(size));
        }
    }
    const py::ssize_t nb = static_cast<py::ssize_t>(bg_rows.size());
    std::vector<double> bg(static_cast<size_t>(nb * p));
    for (py::ssize_t i = 0; i < nb; ++i) std::copy(B.data() + bg_rows[i] * p, B.data() + (bg_rows[i] + 1) * p, bg.begin() + i * p);

    // The empty coalition, p switches on and p switches off. The full coalition is shared by both
    // halves, which saves one evaluation.
    const py::ssize_t steps = 2 * p + 1;
    // Ten features need 21 coalitions per permutation, so 500 / 21 gives 23 permutations. From 250
    // features on the division gives 0, and the maximum keeps one.
    const long long perms = std::max<long long>(1, MAX_EVALS / steps);
    std::vector<py::ssize_t> order(static_cast<size_t>(perms * p));
    for (long long m = 0; m < perms; ++m) {
        py::ssize_t* o = order.data() + m * p;
        std::iota(o, o + p, py::ssize_t{0});
        // A full shuffle from the end. The bound i is inclusive, so an element may stay in its
        // place, which a uniform permutation requires.
        for (py::ssize_t i = p - 1; i > 0; --i) std::swap(o[i], o[static_cast<py::ssize_t>(random_interval(stream.g, static_cast<uint64_t>(i)))]);
    }

    const double rows_per_perm = static_cast<double>(steps) * static_cast<double>(nb);
    // One permutation is the smallest unit a model call can hold, so its rows are what has to fit.
    lorimet::budget::require("baseline_sample_size", std::to_string(nb), 16.0 * rows_per_perm * static_cast<double>(p),
                             "the background rows of one permutation's coalitions");
    // With 50 features and 500 background rows a permutation fills 101 * 500 * 50 = 2,525,000
    // cells; three fit in a call, so the 4 permutations take two calls. With ten features all 23
    // fit into one.
    const long long per_call =
        std::max<long long>(1, std::min<long long>(perms, CHUNK_CELLS / std::max<py::ssize_t>(1, steps * nb * p)));
    std::vector<double> phi(static_cast<size_t>(p), 0.0);
    double base = 0.0, prediction = 0.0;
    std::vector<std::uint8_t> on;
    std::vector<double> value(static_cast<size_t>(per_call * steps));
    for (long long first = 0; first < perms; first += per_call) {
        const long long count = std::min(per_call, perms - first);
        const py::ssize_t masks = static_cast<py::ssize_t>(count) * steps;
        // Cleared for each chunk: the code below never writes the first mask of a permutation and
        // relies on it being all zero, the background alone.
        on.assign(static_cast<size_t>(masks * p), 0);
        for (long long m = 0; m < count; ++m) {
            const py::ssize_t* o = order.data() + (first + m) * p;
            std::uint8_t* f = on.data() + m * steps * p;
            // Each mask copies the one before and changes one flag. For the order 2, 0, 1 the
            // masks run 000, 001, 101, 111 and then, in the loop after this, 110, 010, 000.
            for (py::ssize_t k = 1; k <= p; ++k) {  // forward: the first k of the order on
                std::copy(f + (k - 1) * p, f + k * p, f + k * p);
                f[k * p + o[k - 1]] = 1;
            }
            for (py::ssize_t k = 1; k <= p; ++k) {  // backward: the first k switched off again
                std::copy(f + (p + k - 1) * p, f + (p + k) * p, f + (p + k) * p);
                f[(p + k) * p + o[k - 1]] = 0;
            }
        }
        py::array_t<double> rows({masks * nb, p});
        {
            double* out = rows.mutable_data();
            py::gil_scoped_release nogil;
            lorimet::kernels::masked_rows(x.data(), bg.data(), nb, p, on.data(), masks, out, lorimet::kernels::thread_budget(8));
        }
        le::DArr pred = le::DArr::ensure(np.attr("asarray")(r.predict(rows), py::arg("dtype") = "float64"));
        // block_means reads masks * nb values through a raw pointer, so the length must be right
        // before it runs.
        if (pred.ndim() != 1 || pred.shape(0) != masks * nb) raise(PyExc_ValueError, "The model gave one prediction per row in the wrong number.");
        {
            const double* pv = pred.data();
            py::gil_scoped_release nogil;
            lorimet::kernels::block_means(pv, masks, nb, value.data());
            for (long long m = 0; m < count; ++m) {
                const py::ssize_t* o = order.data() + (first + m) * p;
                const double* v = value.data() + m * steps;
                // The value after switching the feature on minus the value before, credited to the
                // feature that was switched.
                for (py::ssize_t k = 0; k < p; ++k) phi[o[k]] += v[k + 1] - v[k];
                // Here the feature is switched off, so the difference is taken the other way round
                // to give its contribution the same sign. Each half adds up to the full
                // coalition's value minus the empty one's, which is why the scores sum to the
                // prediction minus the base.
                for (py::ssize_t k = 0; k < p; ++k) phi[o[k]] += v[p + k] - v[p + k + 1];
            }
        }
        // The first permutation is enough, since the empty and the full coalition do not depend on
        // the order. With all features on, each background row becomes the sample, so value[p] is
        // the mean of nb predictions of the same row.
        if (first == 0) {
            base = value[0];
            prediction = value[p];
        }
    }
    py::array_t<double> scores(p), values(p);
    for (py::ssize_t j = 0; j < p; ++j) {
        // Every permutation credits each feature twice, once per half, so 23 permutations mean
        // dividing by 46.
        scores.mutable_data()[j] = phi[j] / (2.0 * static_cast<double>(perms));
        values.mutable_data()[j] = x[j];
    }
    py::object names = np.attr("asarray")(py::list(r.ds.attr("feature_names")));
    py::dict out;
    out["Name"] = names;
    out["Scores"] = scores;
    out["Values"] = values;
    out["Base"] = py::float_(base);
    out["Prediction"] = py::float_(prediction);
    std::string title = "SHAP | Predicted: " + lorimet::interp::fixed4(py::float_(prediction)) +
                        " | Base: " + lorimet::interp::fixed4(py::float_(base));
    py::object options = le::score_chart(names, values, scores, title);
    return r.result(out, le::score_table(names, values, scores), options);
}

}  // namespace

PYBIND11_MODULE(shap, m) {
    tk::ModelTest t(m, {.module_doc = "Shapley-value explanations (SHAP) of one sample.", .cls = "SHAPExplainer",
                        .doc = "Model-agnostic SHAP: permutation-sampled Shapley values of one sample against a background sample.",
                        .key = "explain_shap"});
    // baseline_sample_index is declared as an integer but may be None; run asks is_none before
    // using it as a row position.
    t.run_as("explain_shap",
             {{"dataset", T::Str}, {"sample_index", T::Int}, {"baseline_dataset", T::Str}, {"baseline_sample_index", T::Int},
              {"baseline_sample_size", T::Int}, {"random_state", T::Int}},
             run, RUN_DOC);
    t.finish();
}

// LIMEExplainer: a local linear surrogate of the model around one sample. Perturbations are drawn
// around the sample (numerical features: normal noise of each feature's spread; categorical: a value
// of the split), weighted by an exponential kernel of their distance to the sample, and a weighted
// ridge regression of the model's output on them gives each feature's local slope. Drawing, weighting
// and solving run natively; only the model's prediction of the perturbations runs in Python.
#include "lorimet/local_explain.hpp"
#include "lorimet/model_test.hpp"

#include <cmath>
#include <vector>

#include "lorimet/kernels/explain.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;
namespace le = lorimet::local_explain;

namespace {

constexpr py::ssize_t N_SAMPLES = 5000;  // perturbations, the sample itself first
constexpr double RIDGE_ALPHA = 1.0;

const std::string RUN_DOC = tk::run_doc(
    "Explain one sample's prediction with a local linear surrogate (LIME).\n\n"
    "5000 perturbations of the sample are drawn (the first is the sample itself): a numerical feature gets\n"
    "normal noise of its standard deviation over the split, a categorical feature a value drawn from the\n"
    "split's rows. Each perturbation is weighted by sqrt(exp(-d^2 / w^2)), d its distance to the sample in\n"
    "standard deviations (a changed category counting 1) and w = 0.75 * sqrt(number of features). A ridge\n"
    "regression (alpha=1, intercept unpenalised) of the model's output on the perturbations, numerical\n"
    "features in units of their standard deviation and categorical ones as \"same category as the sample\",\n"
    "gives every feature's slope; its score is the slope times the sample's value (both in those units).",
    {"dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set holding the sample.\n",
     "sample_index : int, default=0\n"
     "    The position of the sample in the data set (negative positions count from the end).\n",
     "centered : bool, default=True\n"
     "    Score each feature against the split's average: the slope times the sample's value minus that\n"
     "    value's mean over the split (for a categorical feature, minus the share of rows in the sample's\n"
     "    category), so the scores say how the sample differs from an average row.\n",
     "random_state : int, default=0\n"
     "    The seed of the perturbations (numpy's PCG64).\n"},
    "    value: \"Name\", \"Scores\" and \"Values\" (the sample's values) per feature, the surrogate's\n"
    "    \"Coefficients\" (per standard deviation of a numerical feature), \"Intercept\" and weighted \"R2\", and\n"
    "    the model's \"Prediction\" for the sample;\n"
    "    the table holds the names, scores and values, the chart the scores.\n");

// Works in three stages: the draws and their weights are made with the GIL released, the model
// then predicts them under the GIL, and the fit runs without it again. Everything that touches a
// Python object, raising errors included, has to stay outside the released blocks.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    tk::XYW d = r.split();
    le::DArr X = le::feature_rows(r.ds, d.X, r["dataset"]);
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    const py::ssize_t at = le::row_position(X, r["sample_index"], r["dataset"], "sample_index");
    const bool centered = r.a.truth("centered");
    py::list names = py::list(r.ds.attr("feature_names"));
    py::list types = py::list(r.ds.attr("feature_types"));
    py::object CAT = tk::constant("CATEGORICAL");
    std::vector<char> cat(static_cast<size_t>(p), 0);
    // A feature beyond the end of feature_types keeps 0 and is treated as numerical.
    for (py::ssize_t j = 0; j < p && j < static_cast<py::ssize_t>(types.size()); ++j) cat[j] = py_eq(types[j], CAT) ? 1 : 0;

    const double* xs = X.data();
    // The sample's own copy: X may be the data set's array, which the model call could change.
    const std::vector<double> xv(xs + at * p, xs + (at + 1) * p);
    const double* x = xv.data();
    // A numerical feature's draws are centred on x[j], so a NaN or infinity here would spread to
    // that whole column of perturbations and from there into the weighted fit.
    for (py::ssize_t j = 0; j < p; ++j)
        if (!cat[j] && !std::isfinite(x[j]))
            raise(PyExc_ValueError, "The sample's value of feature " + py::repr(names[j]).cast<std::string>() +
                                        " is missing; LIME perturbs around the sample's values.");

    // Each numerical feature's spread (1 where it does not vary) and centre, each categorical feature's
    // share of rows in the sample's category.
    std::vector<double> scale(static_cast<size_t>(p), 1.0), center(static_cast<size_t>(p), 0.0);
    // Three row-major tables over the same perturbations: z holds the raw values the model sees, v
    // the same rows in the regression's units, w one weight per row. Cell (i, j) sits at i * p +
    // j.
    std::vector<double> z(static_cast<size_t>(N_SAMPLES * p)), v(static_cast<size_t>(N_SAMPLES * p)), w(static_cast<size_t>(N_SAMPLES));
    // One stream feeds all the draws below, so the order in which they are taken is part of what
    // random_state reproduces. It is built here because the seed is a Python object and the next
    // block runs without the GIL.
    le::Stream stream(r["random_state"]);
    {
        py::gil_scoped_release nogil;
        for (py::ssize_t j = 0; j < p; ++j) {
            double s = 0, ss = 0, same = 0;
            py::ssize_t seen = 0;
            for (py::ssize_t i = 0; i < n; ++i) {
                const double e = xs[i * p + j];
                // Counted before the finite check, over all n rows, because the share below
                // divides by n and not by seen.
                if (cat[j]) same += e == x[j] ? 1 : 0;
                if (!std::isfinite(e)) continue;
                s += e;
                ++seen;
            }
            const double mean = seen ? s / static_cast<double>(seen) : 0.0;
            for (py::ssize_t i = 0; i < n; ++i) {
                const double e = xs[i * p + j];
                if (std::isfinite(e)) ss += (e - mean) * (e - mean);
            }
            // Population spread, dividing by the count and not by the count minus one: the values
            // 1 and 3 have mean 2, ss = 2 and sd = 1.
            const double sd = seen ? std::sqrt(ss / static_cast<double>(seen)) : 0.0;
            // A constant feature keeps scale 1, which avoids a division by zero below and still
            // lets the feature be perturbed, by plain standard normal noise.
            if (!cat[j] && sd > 0 && std::isfinite(sd)) scale[j] = sd;
            // Kept in the units of v so the two can be subtracted in the scores, which is why
            // scale[j] must be settled first. A mean of 10 with spread 4 gives 2.5; a category
            // shared by 30 of 120 rows gives 0.25.
            center[j] = cat[j] ? same / static_cast<double>(n) : mean / scale[j];
        }
        // The sample first, then the perturbations: a standard normal per numerical cell (row by row),
        // a row of the split per categorical cell.
        std::vector<double> eps(static_cast<size_t>(p));
        // Square of the kernel width 0.75 * sqrt(p), so no root is needed: 2.25 for four features.
        const double width2 = 0.75 * 0.75 * static_cast<double>(p);
        for (py::ssize_t i = 0; i < N_SAMPLES; ++i) {
            double d2 = 0;
            // Fills all p places, those of categorical features too, although they go unused. Each
            // row therefore takes its normals first and its category draws afterwards; skipping
            // some would change the results for a given seed.
            if (i > 0) random_standard_normal_fill(stream.g, p, eps.data());
            for (py::ssize_t j = 0; j < p; ++j) {
                double& zz = z[i * p + j];
                double& vv = v[i * p + j];
                // Row 0 is the unperturbed sample. Its distance stays 0, so its weight is 1, and
                // the scores and the reported prediction later read this row.
                if (i == 0) {
                    zz = x[j];
                    vv = cat[j] ? 1.0 : x[j] / scale[j];
                } else if (cat[j]) {
                    // The upper bound is inclusive, hence n - 1. Each categorical cell draws a row
                    // of its own, so categories appear as often as in the split but independently
                    // of the other features.
                    const auto row = static_cast<py::ssize_t>(random_interval(stream.g, static_cast<uint64_t>(n - 1)));
                    zz = xs[row * p + j];
                    vv = zz == x[j] ? 1.0 : 0.0;
                    d2 += 1.0 - vv;
                } else {
                    zz = x[j] + scale[j] * eps[j];
                    vv = zz / scale[j];
                    // The noise is already the distance in spreads, since (zz - x[j]) / scale[j]
                    // is eps[j].
                    d2 += eps[j] * eps[j];
                }
            }
            // With four features, d2 = 2.25 gives sqrt(exp(-1)), about 0.61; the further a row
            // lies from the sample, the less it counts.
            w[i] = std::sqrt(std::exp(-d2 / width2));
        }
    }
    // Creating a numpy array needs the GIL, so the draws are copied over only now. The model gets
    // this copy, and v stays out of its reach for the fit.
    py::array_t<double> Z({N_SAMPLES, p});
    std::copy(z.begin(), z.end(), Z.mutable_data());
    le::DArr y = le::DArr::ensure(np.attr("asarray")(r.predict(Z), py::arg("dtype") = "float64"));
    // The shape has to be confirmed before the loop below reads N_SAMPLES values through the raw
    // pointer.
    if (y.ndim() != 1 || y.shape(0) != N_SAMPLES) raise(PyExc_ValueError, "The model gave one prediction per row in the wrong number.");
    for (py::ssize_t i = 0; i < N_SAMPLES; ++i)
        if (!std::isfinite(y.data()[i])) raise(PyExc_ValueError, "The model's output for a perturbation of the sample is not a finite number.");

    lorimet::kernels::RidgeFit fit;
    {
        const double* yy = y.data();
        py::gil_scoped_release nogil;
        fit = lorimet::kernels::weighted_ridge(v.data(), N_SAMPLES, p, yy, w.data(), RIDGE_ALPHA);
    }
    if (!fit.ok) raise(PyExc_ValueError, "The local surrogate could not be fitted.");
    py::array_t<double> scores(p), coefs(p), values(p);
    for (py::ssize_t j = 0; j < p; ++j) {
        coefs.mutable_data()[j] = fit.coef[j];
        values.mutable_data()[j] = x[j];
        // v[j] without a row offset is row 0, the sample itself. A slope of 2 on a sample at 3
        // spreads with centre 2.5 scores 2 * 0.5 = 1, or 6 when not centred; a categorical feature
        // has v[j] = 1, so centring leaves one minus its share.
        scores.mutable_data()[j] = fit.coef[j] * (v[j] - (centered ? center[j] : 0.0));
    }
    py::object names_arr = np.attr("asarray")(names);
    py::dict value;
    value["Name"] = names_arr;
    value["Scores"] = scores;
    value["Values"] = values;
    value["Coefficients"] = coefs;
    value["Intercept"] = py::float_(fit.intercept);
    value["R2"] = py::float_(fit.r2);
    value["Prediction"] = py::float_(y.data()[0]);
    std::string title = "LIME | Predicted: " + lorimet::interp::fixed4(py::float_(y.data()[0])) +
                        " | Actual: " + le::number_text(np.attr("ravel")(np.attr("asarray")(d.y))[py::int_(at)]);
    py::object options = le::score_chart(names_arr, values, scores, title);
    return r.result(value, le::score_table(names_arr, values, scores), options);
}

}  // namespace

PYBIND11_MODULE(lime, m) {
    tk::ModelTest t(m, {.module_doc = "Local linear surrogate explanations (LIME) of one sample.", .cls = "LIMEExplainer",
                        .doc = "Model-agnostic LIME: a kernel-weighted ridge surrogate of the model around one sample.",
                        .key = "explain_lime"});
    // The table lists the arguments with a declared type; centered is not among them, and run
    // reads it by its truth value.
    t.run_as("explain_lime", {{"dataset", T::Str}, {"sample_index", T::Int}, {"random_state", T::Int}}, run, RUN_DOC);
    t.finish();
}

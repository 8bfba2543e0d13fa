// Test-only module: the shared weighted-metric kernel over float64 arrays, for comparison with numpy / scikit-learn.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "lorimet/kernels/weighted.hpp"

namespace py = pybind11;
namespace wt = lorimet::kernels::weighted;
using A = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Exposes the weighted kernels to Python, each binding reducing whole arrays to a scalar or a
// tuple. Inputs arrive as contiguous doubles, converted if needed, so flat indexing works; the
// first array sets the length the others must cover.
PYBIND11_MODULE(weighted_probe, m) {
    m.def("average", [](A x, A w) { return wt::sum(x.data(), w.data(), x.size()).mean(); });
    // The weighted mean of a per-row loss: "squared", "absolute", "hit" or "log".
    m.def("mean_loss", [](A y, A q, A w, const std::string& kind) {
        wt::Sum s;
        for (py::ssize_t i = 0; i < y.size(); ++i) {
            const double a = y.data()[i], b = q.data()[i];
            // An unrecognised kind raises no error: it falls through to the log loss.
            const double e = kind == "squared" ? wt::squared_error(a, b) : kind == "absolute" ? wt::absolute_error(a, b)
                           : kind == "hit" ? wt::hit(a, b) : wt::log_loss_term(a, b);
            s.add(e, w.data()[i]);
        }
        return s.mean();
    });
    m.def("r2", [](A y, A q, A w) {
        // The weighted mean needs its own pass, since den measures deviations from it. With y 1, 3
        // and weights 1, 3 it is 2.5, giving den 2.25 + 0.75 = 3.
        const double ym = wt::sum(y.data(), w.data(), y.size()).mean();
        double num = 0.0, den = 0.0;
        for (py::ssize_t i = 0; i < y.size(); ++i) {
            const double a = y.data()[i], b = q.data()[i], c = w.data()[i];
            num += c * (a - b) * (a - b);
            den += c * (a - ym) * (a - ym);
        }
        return wt::r2(num, den);
    });
    m.def("confusion", [](A y, A q, A w) {
        wt::Confusion k;
        for (py::ssize_t i = 0; i < y.size(); ++i) k.add(y.data()[i], q.data()[i], w.data()[i]);
        return py::make_tuple(k.precision(), k.recall(), k.f1());
    });
}

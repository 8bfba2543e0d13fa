// Test-only module: the shared digitize kernel over any numeric numpy column, for comparison with numpy.
#include "lorimet/py.hpp"
#include "lorimet/arrays.hpp"
#include "lorimet/kernels/digitize.hpp"

namespace py = pybind11;
namespace k = lorimet::kernels;

PYBIND11_MODULE(digitize_probe, m) {
    // (bins as float64, whether a value was missing); rule is "numpy", "code", "missing" or "refuse".
    m.def("digitize", [](py::array x, std::vector<double> edges, bool right, const std::string& rule, std::int64_t code, unsigned threads) {
        if (x.ndim() != 1) throw py::value_error("x must be one-dimensional");
        k::NanBin nan = rule == "numpy" ? k::NanBin::Numpy : rule == "code" ? k::NanBin::Code : rule == "missing" ? k::NanBin::Missing : k::NanBin::Refuse;
        k::Bins bins(std::move(edges), right);
        if (bins.order() == 0) throw py::value_error("bins must be monotonically increasing or decreasing");
        py::array_t<double> out(x.shape(0));
        double* o = out.mutable_data();
        std::fill(o, o + x.shape(0), -1.0);
        bool missing = k::visit<bool>(lorimet::py::num_type_of(x.dtype()), [&](auto tag) {
            using T = typename decltype(tag)::type;
            return k::digitize(lorimet::py::strided_column<T>(x), bins, nan, o, code, threads);
        }, false);
        return py::make_tuple(out, missing);
    }, py::arg("x"), py::arg("edges"), py::arg("right") = false, py::arg("rule") = "numpy", py::arg("code") = -1, py::arg("threads") = 1);
    m.def("edge_order", [](std::vector<double> e) { return k::edge_order(e.data(), e.size()); });
}

// Chart-wide constants: title size and the colour palettes the charts and colour scales share.
// The palettes are module-level lists; callers read them and never change them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

static py::list str_list(std::initializer_list<const char*> items) {
    py::list l;
    for (const char* s : items) l.append(py::str(s));
    return l;
}

static std::string hex_colour(double r, double g, double b) {
    auto channel = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 255.0))); };
    return format_c("#%02x%02x%02x", channel(r), channel(g), channel(b));
}

// n shades from a light to a dark blue, evenly spaced in RGB.
static py::list blue_shades(int n) {
    const double lo[3] = {222, 235, 247}, hi[3] = {8, 48, 107};
    py::list out;
    for (int i = 0; i < n; ++i) {
        double t = n == 1 ? 1.0 : static_cast<double>(i) / (n - 1);
        out.append(py::str(hex_colour(lo[0] + (hi[0] - lo[0]) * t, lo[1] + (hi[1] - lo[1]) * t, lo[2] + (hi[2] - lo[2]) * t)));
    }
    return out;
}

PYBIND11_MODULE(config, m) {
    m.doc() = "Chart constants: default title size and colour palettes.";

    m.attr("DEFAULT_TITLE_SIZE") = py::int_(16);

    // Low to high values of a continuous colour scale (blue through yellow to red).
    m.attr("DEFAULT_SQUENCIAL_PALETTE") =
        str_list({"#313695", "#4575b4", "#74add1", "#abd9e9", "#e0f3f8", "#ffffbf", "#fee090", "#fdae61", "#f46d43", "#d73027",
                  "#a50026"});

    // One colour per label, label i taking entry i.
    const char* qual[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                          "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
    py::list qualitative, opacity;
    for (const char* c : qual) {
        qualitative.append(py::str(c));
        unsigned r, g, b;
        std::sscanf(c + 1, "%02x%02x%02x", &r, &g, &b);
        opacity.append(py::str("rgba(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ",0.3)"));
    }
    m.attr("DEFAULT_QUALITATIVE_PALETTE") = qualitative;
    // The same hues, translucent: box fills and shaded areas.
    m.attr("DEFAULT_OPACITY_PALETTE") = opacity;

    // Number of colour levels -> that many blue shades, light to dark.
    py::dict blues;
    for (int n = 2; n <= 30; ++n) blues[py::int_(n)] = blue_shades(n);
    m.attr("blues_colormap") = blues;
}

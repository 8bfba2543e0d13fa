// Canvas size of a chart, read by the page renderer.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(canvas_size, m) {
    Component c(m, "CanvasSize", "Width and height of the chart canvas.");
    c.opt("width", 800).opt("height", 600);
    c.order({"height", "width"});
    c.finish();
}

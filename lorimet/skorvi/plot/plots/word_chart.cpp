// Word-cloud chart: weighted words as one word-cloud series.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

py::object word_chart(const Args& a) {
    py::object color = a["color"];
    py::list words;
    long i = 0;
    for (auto w : a["data"]) {
        if (!color.is_none()) {
            py::dict ts;
            ts["color"] = color[py::int_(i)];
            w[S("textStyle")] = ts;
        }
        w[S("value")] = builtin("float")(w[S("value")]);
        words.append(w);
        ++i;
    }
    py::dict emph, shadow;
    shadow["textShadowBlur"] = 10;
    shadow["textShadowColor"] = "#333";
    emph["focus"] = "self";
    emph["textStyle"] = shadow;
    py::list s;
    s.append(series("WordTrace")(py::arg("data") = words, py::arg("top") = a["top"], py::arg("left") = a["left"], py::arg("bottom") = a["bottom"],
                                 py::arg("right") = a["right"], py::arg("shape") = a["shape"], py::arg("sizeRange") = a["sizeRange"],
                                 py::arg("emphasis") = emph));
    return figure()(py::arg("series") = s);
}

}  // namespace

PYBIND11_MODULE(word_chart, m) {
    // The shared default font-size range, made once; the function only reads it.
    py::list size_range;
    size_range.append(20);
    size_range.append(80);
    m.doc() = "The word-cloud chart: word_chart(data, ...) returns a Figure of one word-cloud series.";
    def(m, "word_chart",
        {arg("data"), arg_none("color", T::List), arg("shape", "circle", T::Str), arg("sizeRange", size_range, T::List), arg("left", "5%"),
         arg("top", "5%"), arg("right", "5%"), arg("bottom", "5%")},
        word_chart, "A word cloud of weighted words {\"name\", \"value\"}, optionally one colour per word.\n\nReturns\n-------\nFigure");
}

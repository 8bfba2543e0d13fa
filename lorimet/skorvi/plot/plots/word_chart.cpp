// Word-cloud chart: weighted words as one word-cloud series.
#include <vector>

#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// "data[2]" and the like, for messages.
std::string word_at(long i) { return "data[" + std::to_string(i) + "]"; }

// Works in two passes: the first checks the words and collects their weights, the second writes
// weights and colours into the words. Any new check belongs before the second pass.
py::object word_chart(const Args& a) {
    py::object color = a["color"];
    // Every word is read and checked before any is changed: a refused call leaves the caller's words
    // as they were.
    py::list words;
    // Weights wait here, at the same positions as their words, until nothing can be refused any
    // more.
    std::vector<py::object> values;
    long i = 0;
    for (auto w : a["data"]) {
        py::object word = py::reinterpret_borrow<py::object>(w);
        if (!PyDict_Check(word.ptr()) && !py::isinstance(word, late("collections.abc", "Mapping")))
            raise(PyExc_TypeError, "Argument 'data' must hold word dicts {\"name\": ..., \"value\": weight}; " + word_at(i) + " is " +
                                       tp_name(word));
        if (!contains(word, S("value")))
            raise(PyExc_ValueError, "Argument 'data' must hold word dicts {\"name\": ..., \"value\": weight}; " + word_at(i) +
                                        " has no \"value\"");
        py::object raw = word[S("value")];
        try {
            // Python's own float() does the conversion, so numeric text such as "2.5" is accepted
            // and becomes 2.5.
            values.push_back(builtin("float")(raw));
        } catch (py::error_already_set& e) {
            // Only these two errors are reworded to name the word and its value. Others pass
            // through unchanged, such as the OverflowError for an integer too large for a float.
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            raise(e.matches(PyExc_ValueError) ? PyExc_ValueError : PyExc_TypeError,
                  word_at(i) + "[\"value\"] must be a number, got " + py::repr(raw).cast<std::string>());
        }
        // The list refers to the caller's own word objects, not copies, so the writes below reach
        // the caller.
        words.append(word);
        ++i;
    }
    // The data may be an iterable without a length, so the colours can be compared only after the
    // loop has counted the words. Two colours for three words are refused; four are accepted and
    // the last is unused.
    if (!color.is_none() && static_cast<long>(py::len(color)) < i)
        raise(PyExc_IndexError, "Argument 'color' holds " + std::to_string(py::len(color)) + " colours for " + std::to_string(i) +
                                    " words: one colour per word");
    for (long j = 0; j < i; ++j) {
        py::object word = words[j];
        if (!color.is_none()) {
            py::dict ts;
            ts["color"] = color[py::int_(j)];
            // Replaces the whole textStyle, including other settings the word had there. If one
            // dict appears twice in data, both entries end up with the later colour.
            word[S("textStyle")] = ts;
        }
        word[S("value")] = values[j];
    }
    py::dict emph, shadow;
    shadow["textShadowBlur"] = 10;
    shadow["textShadowColor"] = "#333";
    emph["focus"] = "self";
    // The shadow belongs to the emphasis state, so it appears on a highlighted word and not in the
    // normal drawing.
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
        word_chart,
        "A word cloud of weighted words {\"name\", \"value\"}, optionally one colour per word.\n\nParameters\n----------\n"
        "data : iterable of dict\n    Words {\"name\": text, \"value\": weight}; their \"value\" becomes a float (and \"textStyle\" "
        "is set when color is given) in place.\ncolor : list, optional\n    One colour per word.\n\nReturns\n-------\nFigure");
}

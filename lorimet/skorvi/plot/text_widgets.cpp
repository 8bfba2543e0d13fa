// Token text coloured by value, shown in the notebook.
#include <algorithm>
#include <climits>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The module's globals are read at every call, so they can be replaced.
py::object global(const char* name) { return py::module_::import("lorimet.skorvi.plot.text_widgets").attr(name); }

struct Span {
    Py_ssize_t start, end;
};

// Where the markup sits: our inserted tags and the entities of the escaped text. The text is escaped,
// so every '<' opens one of our tags and every '&' starts an entity.
std::vector<Span> tag_spans(py::handle text, py::handle tag_re) {
    std::vector<Span> out;
    for (auto mt : tag_re.attr("finditer")(text)) {
        out.push_back({mt.attr("start")().cast<Py_ssize_t>(), mt.attr("end")().cast<Py_ssize_t>()});
    }
    return out;
}

// Whether [s, e) cuts into one of the sorted, disjoint spans (holding a whole span is allowed).
bool cuts_markup(const std::vector<Span>& tags, Py_ssize_t s, Py_ssize_t e) {
    // The first span that ends after s; spans are disjoint, so later ones start after it.
    auto it = std::upper_bound(tags.begin(), tags.end(), s, [](Py_ssize_t v, const Span& t) { return v < t.end; });
    for (; it != tags.end() && it->start < e; ++it)
        if (!(s <= it->start && e >= it->end)) return true;
    return false;
}

// The n-th (from 1) match of `pattern` in the text, not counting matches inside markup, wrapped for
// colour class `color_id`. A token whose n-th occurrence does not exist leaves the text unchanged.
// `tags` are the markup spans of `text`; they are kept up to date here (the wrap adds two tags and
// shifts what follows), so the text is not scanned for markup again for every token.
py::object replacenth(py::object text, py::handle pattern, py::handle tag_re, std::vector<Span>& tags, py::object color_id,
                      long long n, const std::function<py::object(py::object, py::object)>& change_color) {
    long long seen = 0;
    for (auto mt : pattern.attr("finditer")(text)) {
        Py_ssize_t s = mt.attr("start")().cast<Py_ssize_t>(), e = mt.attr("end")().cast<Py_ssize_t>();
        // A match may hold a whole entity ("a&amp;b") but must not cut into markup ("amp" of "&amp;").
        if (cuts_markup(tags, s, e)) continue;
        if (++seen < n) continue;
        py::object word = text[py::slice(s, e, 1)];
        py::str wrapped = py::str(change_color(word, color_id));
        const Py_ssize_t grow = static_cast<Py_ssize_t>(py::len(wrapped)) - (e - s);
        // Markup is local: the spans before the match stay, those inside it are the wrap's own (found
        // in the wrap), those after it shift by the growth.
        std::vector<Span> next;
        next.reserve(tags.size() + 2);
        for (const Span& t : tags)
            if (t.end <= s) next.push_back(t);
        for (const Span& t : tag_spans(wrapped, tag_re)) next.push_back({t.start + s, t.end + s});
        for (const Span& t : tags)
            if (t.start >= e) next.push_back({t.start + grow, t.end + grow});
        tags = std::move(next);
        py::object before = text[py::slice(0, s, 1)];
        py::object after = text[py::slice(e, PY_SSIZE_T_MAX, 1)];
        return before + wrapped + after;
    }
    return text;
}

py::object colored_text(const Args& a) {
    py::module_ np = global("np");
    py::object re = global("re");
    py::object html = py::module_::import("html");
    py::object palette = global("DEFAULT_SQUENCIAL_PALETTE");
    py::object base = a["base_color_position"];
    py::object top_n = a["top_n_colored"];
    py::object range = a["color_bar_range"];

    // 1. One bin number per value: np.digitize over N points spread across the range.
    Py_ssize_t n_colors = py::len(palette);
    py::object bins = np.attr("linspace")(range[py::int_(0)], range[py::int_(1)], n_colors);
    py::object values = a["color_value"].attr("ravel")();
    py::object digitized = np.attr("digitize")(values, bins);

    // 2. Too many coloured values: drop the weak colours around the base position.
    long long base_ll = 0;
    bool native = false;
    if (PyLong_Check(base.ptr())) {
        int overflow = 0;
        base_ll = PyLong_AsLongLongAndOverflow(base.ptr(), &overflow);
        native = overflow == 0 && !(base_ll == -1 && PyErr_Occurred());
        PyErr_Clear();
    }
    py::array_t<long long, py::array::c_style | py::array::forcecast> inds;
    py::object inds_obj;
    if (native) {
        inds = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(digitized);
        if (!inds) throw py::error_already_set();
        auto buf = inds.mutable_unchecked<1>();
        const Py_ssize_t m = buf.shape(0);
        long long colored = 0;
        for (Py_ssize_t i = 0; i < m; ++i) colored += buf(i) != base_ll;
        if (PyObject_RichCompareBool(py::int_(colored).ptr(), top_n.ptr(), Py_GT) == 1) {
            py::object pick = np.attr("sort")(inds)[top_n.attr("__neg__")()];
            long long thres = (pick - base).cast<long long>();
            for (Py_ssize_t i = 0; i < m; ++i)
                if (buf(i) > base_ll - thres && buf(i) < base_ll + thres) buf(i) = base_ll;
        }
        if (PyErr_Occurred()) throw py::error_already_set();
        inds_obj = inds;
    } else {
        inds_obj = digitized;
        py::object colored = np.attr("count_nonzero")(inds_obj.attr("__ne__")(base));
        if (PyObject_RichCompareBool(colored.ptr(), top_n.ptr(), Py_GT) == 1) {
            py::object pick = np.attr("sort")(inds_obj)[top_n.attr("__neg__")()];
            py::object thres = pick - base;
            py::object mask = np.attr("logical_and")(inds_obj.attr("__gt__")(base - thres), inds_obj.attr("__lt__")(base + thres));
            inds_obj.attr("__setitem__")(mask, base);
        }
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    const Py_ssize_t n_values = py::len(inds_obj);

    // 3. One class rule per palette colour, numbered from 1.
    std::string rules;
    Py_ssize_t k = 0;
    for (auto c : palette) {
        ++k;
        rules += "\n        .span_color-" + std::to_string(k) + " {\n          background-color: " +
                 py::str(c).cast<std::string>() + " ! important;\n        }\n        ";
    }
    py::str style("<style>" + rules + "</style>");

    // 4. Wrap each token's next occurrence. The text is escaped for HTML and tokens are matched as
    // literal text, so neither the document nor a token can inject markup or pattern syntax.
    auto change_color = [&base](py::object token, py::object color_ind) -> py::object {
        if (!py_eq(color_ind, base)) return py::str("<span class='span_color-{}'>{}</span>").format(color_ind, token);
        return token;
    };
    py::object tag_re = re.attr("compile")("<[^>]*>|&#?\\w+;");
    py::object flags = re.attr("IGNORECASE");
    py::object html_base = html.attr("escape")(a["doc"]);
    std::vector<Span> tags = tag_spans(html_base, tag_re);
    py::dict count_dict;
    Py_ssize_t pos = 0;
    for (auto tok : a["tokens"]) {
        py::object token = py::reinterpret_borrow<py::object>(tok);
        long long n = 1;
        if (count_dict.contains(token)) n = count_dict[token].cast<long long>() + 1;
        count_dict[token] = py::int_(n);
        if (pos >= n_values)
            raise(PyExc_IndexError, "index " + std::to_string(pos) + " is out of bounds for axis 0 with size " +
                                        std::to_string(n_values));
        py::object color_id = inds_obj[py::int_(pos)];
        if (native) color_id = py::int_(color_id);
        ++pos;
        py::str text = py::str(html.attr("escape")(py::str(token)));
        if (py::len(text) == 0) continue;  // nothing to colour
        py::object pattern = re.attr("compile")(py::str("\\b") + re.attr("escape")(text) + py::str("\\b"), flags);
        html_base = replacenth(html_base, pattern, tag_re, tags, color_id, n, change_color);
    }

    // 5. Show and return.
    py::object html_show = style + html_base;
    if (!truthy(a["silent"])) global("display")(global("HTML")(html_show));
    return html_show;
}

}  // namespace

PYBIND11_MODULE(text_widgets, m) {
    m.attr("re") = py::module_::import("re");
    m.attr("np") = numpy();
    py::module_ disp = py::module_::import("IPython.display");
    m.attr("display") = disp.attr("display");
    m.attr("HTML") = disp.attr("HTML");
    m.attr("DEFAULT_SQUENCIAL_PALETTE") = py::module_::import("lorimet.skorvi.plot.config").attr("DEFAULT_SQUENCIAL_PALETTE");
    py::list default_range;
    default_range.append(-1);
    default_range.append(1);
    def(m, "colored_text",
        {arg("doc"), arg("tokens"), arg("color_value"), arg("color_bar_range", default_range), arg("base_color_position", 128),
         arg("top_n_colored", 30), arg("silent", false)},
        colored_text,
        "Colour the tokens of `doc` by their values in `color_value` (one per token, flattened row by row) with the\n"
        "sequential palette, show the HTML in the notebook unless `silent`, and return it.");
}

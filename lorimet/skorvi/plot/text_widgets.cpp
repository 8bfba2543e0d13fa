// Token text coloured by value, shown in the notebook.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lorimet/py.hpp"
#include "lorimet/arrays.hpp"
#include "lorimet/kernels/digitize.hpp"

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


// ---- One pass over the escaped text -------------------------------------------------------------
// A token's n-th match is looked up in an index of the escaped text built once, instead of scanning
// the growing text for every token. The text is kept as it was escaped; a wrap only records its two
// tags at insertion points. That is exact because a match never holds '<' or '>' (tokens are escaped
// too): it lies between insertion points, and a point only takes away the matches that cross it or
// whose outer character beside it is not a word character (a tag's '<'/'>' is no word character,
// and every point sits on a word boundary of the escaped text). What the index cannot model (a
// colour whose text holds '>', U+0345, the one character IGNORECASE pairs across word and non-word)
// is handed to the walk above, from the text as it stands.

bool is_word(Py_UCS4 c) { return Py_UNICODE_ISALNUM(c) || c == '_'; }

// A key that every pair of characters IGNORECASE matches shares: casefold, plus the dotted and dotless
// i that match 'i' there. Equal keys are a superset; each candidate is confirmed by the pattern.
struct RunKeys {
    py::dict table;
    RunKeys() {
        table[py::int_(0x131)] = py::str("i");
        table[py::int_(0x130)] = py::str("i");
    }
    std::string operator()(py::handle text, Py_ssize_t s, Py_ssize_t e) const {
        const int kind = PyUnicode_KIND(text.ptr());
        const void* data = PyUnicode_DATA(text.ptr());
        std::string out;
        out.reserve(static_cast<size_t>(e - s));
        Py_ssize_t i = s;
        for (; i < e; ++i) {
            Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c >= 128) break;
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        }
        if (i == e) return out;
        PyObject* sub = PyUnicode_Substring(text.ptr(), s, e);
        if (!sub) throw py::error_already_set();
        py::object folded = py::reinterpret_steal<py::object>(sub).attr("translate")(table).attr("casefold")();
        PyObject* raw = PyUnicode_AsEncodedString(folded.ptr(), "utf-8", "surrogatepass");
        if (!raw) throw py::error_already_set();
        py::bytes b = py::reinterpret_steal<py::bytes>(raw);
        return std::string(b);
    }
};

struct Runs {
    std::vector<Py_ssize_t> start;  // run r is [start[r], start[r + 1])
    std::vector<uint8_t> word;
    std::vector<std::string> key;
};

Runs runs_of(py::handle text, const RunKeys& keys) {
    Runs r;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    const int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const bool w = is_word(PyUnicode_READ(kind, data, i));
        if (r.start.empty() || w != static_cast<bool>(r.word.back())) {
            r.start.push_back(i);
            r.word.push_back(w);
        }
    }
    r.start.push_back(n);
    for (size_t k = 0; k + 1 < r.start.size(); ++k) r.key.push_back(keys(text, r.start[k], r.start[k + 1]));
    return r;
}

bool has_char(py::handle text, Py_UCS4 ch) { return PyUnicode_FindChar(text.ptr(), ch, 0, PY_SSIZE_T_MAX, 1) >= 0; }

// Counts of insertion points over positions 0..n, for "is there a point strictly inside".
struct Fenwick {
    std::vector<int> t;
    explicit Fenwick(size_t n) : t(n + 1, 0) {}
    void add(size_t i) {
        for (++i; i < t.size(); i += i & (~i + 1)) ++t[i];
    }
    long long prefix(Py_ssize_t i) const {  // points at positions < i
        long long s = 0;
        for (size_t k = static_cast<size_t>(std::max<Py_ssize_t>(i, 0)); k > 0; k -= k & (~k + 1)) s += t[k];
        return s;
    }
};

struct Pattern {
    std::vector<Py_ssize_t> start, end;  // every place the pattern matches the escaped text, in order
    bool breakable = false;              // holds a non-word character: a point can take a match away
    // finditer's left-to-right choice among the live matches, and those of them that count (cut no markup)
    std::vector<size_t> chosen, counted;
    size_t next = 0;
    Py_ssize_t last_end = 0;
    size_t points_seen = 0;
};

class Marked {
public:
    Marked(py::str text, py::object tag_re) : text_(std::move(text)), n_(PyUnicode_GET_LENGTH(text_.ptr())),
                                              entities_(tag_spans(text_, tag_re)), runs_(runs_of(text_, keys_)),
                                              point_(static_cast<size_t>(n_) + 1, 0), closes_(static_cast<size_t>(n_) + 1, 0),
                                              fen_(static_cast<size_t>(n_) + 1) {
        for (size_t r = 0; r < runs_.key.size(); ++r) bucket_[runs_.key[r]].push_back(r);
    }

    // The n-th counted match of `text` (escaped token) compiled as `pattern`, or false.
    bool nth(py::handle text, py::handle pattern, long long n, Py_ssize_t& s, Py_ssize_t& e) {
        PyObject* raw = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
        if (!raw) throw py::error_already_set();
        std::string key(py::reinterpret_steal<py::bytes>(raw));
        auto found = patterns_.find(key);
        Pattern* p = found != patterns_.end() ? &found->second : &patterns_.emplace(key, index(text, pattern)).first->second;
        if (p->breakable && p->points_seen < log_size_) {
            retreat(*p, lowest_point_since(p->points_seen));
            p->points_seen = log_size_;
        }
        while (static_cast<long long>(p->counted.size()) < n && p->next < p->start.size()) {
            const size_t c = p->next++;
            if (p->start[c] < p->last_end || !alive(*p, c)) continue;
            p->chosen.push_back(c);
            p->last_end = p->end[c];
            if (!cuts_markup(entities_, p->start[c], p->end[c])) p->counted.push_back(c);
        }
        if (static_cast<long long>(p->counted.size()) < n) return false;
        const size_t c = p->counted[static_cast<size_t>(n - 1)];
        s = p->start[c];
        e = p->end[c];
        return true;
    }

    void wrap(Py_ssize_t s, Py_ssize_t e, py::str open) {
        opens_.push_back({s, std::move(open)});
        ++closes_[static_cast<size_t>(e)];
        mark(s);
        mark(e);
    }

    // The text with its tags, as the walk would have built it.
    py::object str() const {
        std::vector<std::pair<Py_ssize_t, py::str>> opens(opens_);
        std::stable_sort(opens.begin(), opens.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        py::list parts;
        py::str close("</span>");
        Py_ssize_t prev = 0;
        size_t k = 0;
        for (Py_ssize_t p = 0; p <= n_; ++p) {
            if (!point_[static_cast<size_t>(p)]) continue;
            if (p > prev) parts.append(text_[py::slice(prev, p, 1)]);
            for (int i = 0; i < closes_[static_cast<size_t>(p)]; ++i) parts.append(close);
            for (; k < opens.size() && opens[k].first == p; ++k) parts.append(opens[k].second);
            prev = p;
        }
        if (n_ > prev) parts.append(text_[py::slice(prev, n_, 1)]);
        return py::str("").attr("join")(parts);
    }

private:
    Pattern index(py::handle text, py::handle pattern) {
        Pattern p;
        Runs x = runs_of(text, keys_);
        const size_t k = x.key.size();
        for (uint8_t w : x.word) p.breakable |= !w;
        const std::vector<size_t>* anchor = nullptr;
        size_t at = 0;
        for (size_t i = 0; i < k; ++i) {
            auto it = bucket_.find(x.key[i]);
            if (it == bucket_.end()) return p;
            if (!anchor || it->second.size() < anchor->size()) {
                anchor = &it->second;
                at = i;
            }
        }
        py::object match = pattern.attr("match");
        for (size_t j : *anchor) {
            if (j < at || j - at + k > runs_.key.size()) continue;
            const size_t r0 = j - at;
            if (runs_.word[r0] != x.word[0]) continue;
            bool same = true;
            for (size_t i = 0; i < k && same; ++i) same = runs_.key[r0 + i] == x.key[i];
            if (!same) continue;
            py::object m = match(text_, runs_.start[r0]);
            if (m.is_none()) continue;
            p.start.push_back(runs_.start[r0]);
            p.end.push_back(m.attr("end")().cast<Py_ssize_t>());
        }
        return p;
    }

    // A match is taken away by a point inside it, or by one at an end whose character there is no word character.
    bool alive(const Pattern& p, size_t c) const {
        if (!p.breakable) return true;
        const Py_ssize_t s = p.start[c], e = p.end[c];
        if (fen_.prefix(e) - fen_.prefix(s + 1) > 0) return false;
        const int kind = PyUnicode_KIND(text_.ptr());
        const void* data = PyUnicode_DATA(text_.ptr());
        if (point_[static_cast<size_t>(s)] && !is_word(PyUnicode_READ(kind, data, s))) return false;
        if (point_[static_cast<size_t>(e)] && !is_word(PyUnicode_READ(kind, data, e - 1))) return false;
        return true;
    }

    // Points at q or later leave the choice of matches ending before q as it was.
    static void retreat(Pattern& p, Py_ssize_t q) {
        while (!p.chosen.empty() && p.end[p.chosen.back()] >= q) p.chosen.pop_back();
        while (!p.counted.empty() && p.end[p.counted.back()] >= q) p.counted.pop_back();
        p.next = p.chosen.empty() ? 0 : p.chosen.back() + 1;
        p.last_end = p.chosen.empty() ? 0 : p.end[p.chosen.back()];
    }

    void mark(Py_ssize_t q) {
        if (point_[static_cast<size_t>(q)]) return;
        point_[static_cast<size_t>(q)] = 1;
        fen_.add(static_cast<size_t>(q));
        // Lowest point added since any moment: a stack of (time, position) rising in both.
        while (!low_.empty() && low_.back().second >= q) low_.pop_back();
        low_.push_back({log_size_++, q});
    }

    Py_ssize_t lowest_point_since(size_t t) const {
        auto it = std::lower_bound(low_.begin(), low_.end(), t, [](const auto& v, size_t x) { return v.first < x; });
        return it == low_.end() ? PY_SSIZE_T_MAX : it->second;
    }

    py::str text_;
    Py_ssize_t n_;
    RunKeys keys_;
    std::vector<Span> entities_;
    Runs runs_;
    std::unordered_map<std::string, std::vector<size_t>> bucket_;
    std::unordered_map<std::string, Pattern> patterns_;
    std::vector<uint8_t> point_;
    std::vector<int> closes_;
    std::vector<std::pair<Py_ssize_t, py::str>> opens_;
    Fenwick fen_;
    std::vector<std::pair<size_t, Py_ssize_t>> low_;
    size_t log_size_ = 0;
};

// numpy.digitize(values, bins) of the colour values (a missing value above every bin, as numpy puts it).
py::object colour_bins(py::array values, py::array bins) {
    namespace k = lorimet::kernels;
    if (values.dtype().kind() == 'c') raise(PyExc_TypeError, "color_value may not be complex");
    if (lorimet::py::num_type_of(values.dtype()) == k::Num::None) values = numpy().attr("asarray")(values, py::arg("dtype") = "float64");
    if (values.ndim() != 1) raise(PyExc_ValueError, "color_value must flatten to one value per token");
    py::array_t<double, py::array::c_style | py::array::forcecast> e(numpy().attr("ravel")(bins));
    const k::Bins b(std::vector<double>(e.data(), e.data() + e.size()));
    if (b.order() == 0) raise(PyExc_ValueError, "bins must be monotonically increasing or decreasing");
    py::array_t<int64_t> out(values.shape(0));
    int64_t* o = out.mutable_data();
    const k::Num type = lorimet::py::num_type_of(values.dtype());
    {
        py::gil_scoped_release nogil;
        k::visit<bool>(type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            return k::digitize(lorimet::py::strided_column<T>(values), b, k::NanBin::Numpy, o);
        }, false);
    }
    return out;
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
    py::object digitized = colour_bins(np.attr("asarray")(a["color_value"].attr("ravel")()), np.attr("asarray")(bins));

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
    py::str escaped = py::str(html.attr("escape")(a["doc"]));
    py::object html_base = escaped;
    std::vector<Span> tags;  // markup of html_base while walking
    std::optional<Marked> marked;
    bool walk = has_char(escaped, 0x345);
    if (walk) tags = tag_spans(html_base, tag_re);
    else marked.emplace(escaped, tag_re);
    auto start_walk = [&] {
        html_base = marked->str();
        tags = tag_spans(html_base, tag_re);
        marked.reset();
        walk = true;
    };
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
        if (!walk && has_char(text, 0x345)) start_walk();
        if (!walk) {
            Py_ssize_t s = 0, e = 0;
            if (!marked->nth(text, pattern, n, s, e) || py_eq(color_id, base)) continue;
            py::str open = py::str("<span class='span_color-{}'>").format(color_id);
            const Py_ssize_t len = PyUnicode_GET_LENGTH(open.ptr());
            if (PyUnicode_FindChar(open.ptr(), '>', 0, len - 1, 1) < 0) {
                marked->wrap(s, e, std::move(open));
                continue;
            }
            start_walk();
        }
        html_base = replacenth(html_base, pattern, tag_re, tags, color_id, n, change_color);
    }
    if (!walk) html_base = marked->str();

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

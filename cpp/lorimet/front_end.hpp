// The chart front end that the chart pages and the local chart server share: the library files (where
// the pages load them from, where the server sends them from) and the escapes for text that a page
// places inside HTML attributes, style sheets, scripts and JavaScript strings.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

namespace lorimet::front_end {

namespace py = pybind11;

// A file of the front end's build folder (frontend/dist/<folder>/<file>), the route the local server
// sends it on, that route's handler name, and the CDN address pages use where no server runs.
struct Asset {
    const char* folder;
    const char* file;
    const char* route;
    const char* handler;
    const char* cdn;
};

// The chart libraries, in loading order.
inline constexpr std::array<Asset, 4> LIBRARIES = {{
    {"js", "echarts.min.js", "/resources/echarts_js", "get_echarts_js", "https://cdn.jsdelivr.net/npm/echarts@5.5.0/dist/echarts.min.js"},
    {"js", "echarts-gl.min.js", "/resources/echarts_gl_js", "get_echarts_gl_js",
     "https://cdn.jsdelivr.net/npm/echarts-gl@2.0.8/dist/echarts-gl.min.js"},
    {"js", "dat.gui.min.js", "/resources/dat_js", "get_dat_js", "https://cdn.jsdelivr.net/npm/dat.gui@0.7.9/build/dat.gui.min.js"},
    {"js", "echarts-wordcloud.min.js", "/resources/echarts_wc_js", "get_echarts_wc_js",
     "https://cdn.jsdelivr.net/npm/echarts-wordcloud@2.1.0/dist/echarts-wordcloud.min.js"},
}};
inline constexpr Asset POPUP_ICON = {"static", "popup_icon.png", "/resources/popup_icon", "get_popup_icon_png", nullptr};

// Which libraries (in LIBRARIES order) a chart needs, read off its option text: ECharts always;
// echarts-gl for 3-D and GL kinds ("grid3D", "scatter3D", "scatterGL", "surface", "globe"); the
// word-cloud library for "wordCloud". The text may be JSON or a hand-written JavaScript object, so
// names are matched as words; a name that only looks like one (a label "3D") costs a library, never a chart.
namespace words {
inline bool ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
inline bool found(std::string_view text, std::string_view word, bool whole) {
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        const bool ends = end == text.size() || !ident(text[end]);
        const bool starts = at == 0 || !ident(text[at - 1]);
        if (ends && (!whole || starts)) return true;
    }
    return false;
}
}  // namespace words

inline std::array<bool, LIBRARIES.size()> libraries_needed(std::string_view t) {
    std::array<bool, LIBRARIES.size()> needs{};
    needs[0] = true;
    needs[1] = words::found(t, "3D", false) || words::found(t, "GL", false) || words::found(t, "surface", true) || words::found(t, "globe", true);
    needs[3] = words::found(t, "wordCloud", true);
    return needs;
}

inline std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }

inline bool is_text(py::handle v, const char* s) { return PyUnicode_Check(v.ptr()) && text_of(v) == s; }

// Each character of `s` that the table lists is replaced by its escape; the others stay.
template <size_t N>
std::string escape_each(const std::string& s, const std::array<std::pair<char, std::string_view>, N>& table) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        bool done = false;
        for (const auto& [ch, esc] : table)
            if (c == ch) {
                out += esc;
                done = true;
                break;
            }
        if (!done) out += c;
    }
    return out;
}

// A value inside a double-quoted HTML attribute.
inline std::string attr_safe(const std::string& s) {
    static constexpr std::array<std::pair<char, std::string_view>, 5> table = {
        {{'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&#39;"}, {'<', "&lt;"}, {'>', "&gt;"}}};
    return escape_each(s, table);
}

// A value inside a single-quoted JavaScript string within a script element.
inline std::string js_quoted_safe(const std::string& s) {
    static constexpr std::array<std::pair<char, std::string_view>, 7> table = {
        {{'\\', "\\\\"}, {'\'', "\\'"}, {'"', "\\\""}, {'<', "\\x3c"}, {'>', "\\x3e"}, {'\n', "\\n"}, {'\r', "\\r"}}};
    return escape_each(s, table);
}

// A value inside a double-quoted JavaScript string within a script element.
inline std::string js_dq(const std::string& s) {
    static constexpr std::array<std::pair<char, std::string_view>, 5> table = {
        {{'\\', "\\\\"}, {'"', "\\\""}, {'<', "\\x3c"}, {'\n', "\\n"}, {'\r', "\\r"}}};
    return escape_each(s, table);
}

inline bool has_ci(const std::string& s, size_t at, const char* word) {
    for (size_t k = 0; word[k]; ++k) {
        if (at + k >= s.size() || std::tolower(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
    }
    return true;
}

// JavaScript source that stands inside a <script> element: "</script" and "<!--" could end or derail
// the element. Both only occur in strings, templates, regular expressions or comments, where the
// written escapes mean the same characters.
inline std::string script_safe(const std::string& s) {
    if (s.find('<') == std::string::npos) return s;
    std::string out;
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/' && (has_ci(s, i + 2, "script") || has_ci(s, i + 2, "style"))) {
            out += "<\\u002f";
            ++i;
        } else if (s[i] == '<' && s.compare(i, 4, "<!--") == 0) {
            out += "\\u003c";
        } else {
            out += s[i];
        }
    }
    return out;
}

// Style-sheet text inside <style>: "</" is written "<\/", which CSS reads as the same characters.
inline std::string style_safe(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/') out += '\\';
    }
    return out;
}

}  // namespace lorimet::front_end

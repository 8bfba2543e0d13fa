// HTML of a page that draws one ECharts chart: the full page shown in a notebook output and the
// escaped page that travels inside another page's script as the content of a chart's pop-up.
#include "lorimet/py.hpp"

#include <array>
#include <cctype>

namespace py = pybind11;
using namespace lorimet::py;

namespace {

struct Library {
    const char* file;
    const char* cdn;
    const char* route;
};

const std::array<Library, 4> LIBRARIES = {{
    {"echarts.min.js", "https://cdn.jsdelivr.net/npm/echarts@5.5.0/dist/echarts.min.js", "/resources/echarts_js"},
    {"echarts-gl.min.js", "https://cdn.jsdelivr.net/npm/echarts-gl@2.0.8/dist/echarts-gl.min.js", "/resources/echarts_gl_js"},
    {"dat.gui.min.js", "https://cdn.jsdelivr.net/npm/dat.gui@0.7.9/build/dat.gui.min.js", "/resources/dat_js"},
    {"echarts-wordcloud.min.js", "https://cdn.jsdelivr.net/npm/echarts-wordcloud@2.1.0/dist/echarts-wordcloud.min.js",
     "/resources/echarts_wc_js"},
}};

std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }

bool has_ci(const std::string& s, size_t at, const char* word) {
    for (size_t k = 0; word[k]; ++k) {
        if (at + k >= s.size() || std::tolower(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
    }
    return true;
}

// JavaScript source that stands inside a <script> element: "</script" and "<!--" could end or derail
// the element. Both only occur in strings, templates, regular expressions or comments, where the
// written escapes mean the same characters.
std::string script_safe(const std::string& s) {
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
std::string style_safe(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/') out += '\\';
    }
    return out;
}

// A value inside a double-quoted HTML attribute.
std::string attr_safe(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// A value inside a single-quoted JavaScript string within a script element.
std::string js_quoted_safe(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '<': out += "\\x3c"; break;
            case '>': out += "\\x3e"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// 600 -> "600px"; "90%" and "600px" stay.
std::string css_size(py::handle v) {
    std::string s = text_of(v);
    if (s.find('%') == std::string::npos && s.find("px") == std::string::npos) s += "px";
    return s;
}

// script_safe on a Python text, without copying the (possibly very large) text when it holds no "<".
py::str script_safe_text(py::handle v) {
    py::str s(v);
    const int has = PyUnicode_FindChar(s.ptr(), '<', 0, PyUnicode_GET_LENGTH(s.ptr()), 1) >= 0;
    if (!has) return s;
    return py::str(script_safe(s.cast<std::string>()));
}

py::str join(const py::list& parts) { return py::reinterpret_steal<py::str>(PyUnicode_Join(py::str("").ptr(), parts.ptr())); }

std::string chart_setup(const std::string& id, bool reuse) {
    std::string s;
    s += "<script type=\"text/javascript\">\n";
    s += "var dom = document.getElementById('" + js_quoted_safe(id) + "');\n";
    if (reuse) {
        s += "dom.innerHTML = \"\"\n";
        s += "dom.setAttribute('_echarts_instance_', '')\n";
    }
    s += "var myChart = echarts.init(dom, null, {\n";
    s += "renderer: 'canvas',\n";
    s += "useDirtyRect: false\n";
    s += "});\n";
    s += "var app = {};\n";
    s += "var option;\n";
    return s;
}

// The library once per document: every page carries it, and the first page that runs defines it.
// An AMD loader in the page would otherwise take the library instead of the global.
std::string library_script(const std::string& file, const std::string& text) {
    std::string s = "<script type=\"text/javascript\">";
    s += "(window.__lorimetLibs=window.__lorimetLibs||{});";
    s += "if(!window.__lorimetLibs['" + file + "']){var __lorimetAmd=window.define;window.define=undefined;try{";
    s += script_safe(text);
    s += "\nwindow.__lorimetLibs['" + file + "']=true;}finally{window.define=__lorimetAmd;}}";
    s += "</script>";
    return s;
}

}  // namespace

PYBIND11_MODULE(chart_page, m) {
    m.doc() = "HTML pages that draw one chart with the ECharts library.";
    m.attr("loaded") = false;
    py::module_ self_mod = m;

    auto libraries = [self_mod]() -> py::tuple {
        py::object os_path = py::module_::import("os").attr("path");
        py::object folder = os_path.attr("join")(os_path.attr("dirname")(self_mod.attr("__file__")), "dist", "js");
        py::object open = builtin("open");
        py::list paths, texts;
        for (const auto& lib : LIBRARIES) {
            py::object path = os_path.attr("join")(folder, lib.file);
            py::object f = open(path, "r", py::arg("encoding") = "utf-8");
            py::object text;
            with_block(f, [&] { text = f.attr("read")(); });
            paths.append(path);
            texts.append(text.attr("replace")("\n", ""));
        }
        return py::make_tuple(paths, texts);
    };

    def(m, "get_trusted_html_for_vulcanized_js", {}, [libraries](const Args&) { return py::object(libraries()); },
        "The paths and the texts (line feeds removed) of the four front-end libraries, in loading order.");

    auto html_prefix = [self_mod, libraries](py::object new_div_id, py::object html_id, py::object height, py::object width,
                                             py::object overflow, py::object platform) -> std::string {
        py::tuple lib = libraries();
        const std::string plat = text_of(platform);
        std::string s;
        s += "<!DOCTYPE html>\n";
        s += "<html lang=\"en\" style=\"height: 100%\">\n";
        s += "<head>\n";
        s += "<meta charset=\"utf-8\">\n";
        s += "</head>\n";
        s += "<body style=\"height: 100%; margin: 0\">\n";
        if (PyUnicode_Check(platform.ptr()) && plat == "jupyter") {
            self_mod.attr("loaded") = true;
            py::list texts = lib[1];
            for (size_t i = 0; i < LIBRARIES.size(); ++i) s += library_script(LIBRARIES[i].file, texts[i].cast<std::string>());
            s += "\n";
        } else if (PyUnicode_Check(platform.ptr()) && plat == "colab") {
            s.clear();
            for (const auto& l : LIBRARIES) s += std::string("<script type=\"text/javascript\" src=\"") + l.cdn + "\"></script>\n";
        }
        std::string target;
        if (html_id.is_none()) {
            target = text_of(new_div_id);
            s += "<div id=\"" + attr_safe(target) + "\" style=\"height: " + attr_safe(text_of(height)) + "; width: " +
                 attr_safe(text_of(width)) + "; overflow: " + attr_safe(text_of(overflow)) + "\"></div>\n";
        } else {
            target = text_of(html_id);
        }
        s += chart_setup(target, true);
        return s;
    };

    def(m, "get_html_prefix",
        {arg("new_div_id"), arg("html_id"), arg("height"), arg("width"), arg("overflow", "auto"), arg("platform", "jupyter")},
        [html_prefix](const Args& a) {
            return py::object(py::str(html_prefix(a["new_div_id"], a["html_id"], a["height"], a["width"], a["overflow"], a["platform"])));
        },
        "The head of the full page, up to the declaration of `option`.");

    auto html_suffix = [](py::object end_functions) -> std::string {
        std::string s = "if (option && typeof option === 'object') {\n";
        s += "myChart.setOption(option);\n";
        s += "}\n";
        if (!end_functions.is_none()) s += script_safe(text_of(end_functions)) + "\n";
        s += "</script>\n";
        s += "</body>\n";
        s += "</html>\n";
        return s;
    };
    def(m, "get_html_suffix", {arg("end_functions", py::none())},
        [html_suffix](const Args& a) { return py::object(py::str(html_suffix(a["end_functions"]))); },
        "The tail of the full page.");

    auto escaped_prefix = [](py::object new_div_id, py::object height, py::object width, py::object port,
                             py::object platform) -> std::string {
        const std::string plat = PyUnicode_Check(platform.ptr()) ? text_of(platform) : std::string();
        std::string loader;
        if (plat == "jupyter") {
            const std::string base = "http://127.0.0.1:" + attr_safe(text_of(port));
            for (const auto& l : LIBRARIES)
                loader += "<script type=\"text/javascript\" src=\"" + base + l.route + "\"><\\/script>\n";
        } else if (plat == "colab") {
            for (const auto& l : LIBRARIES) loader += std::string("<script type=\"text/javascript\" src=\"") + l.cdn + "\"><\\/script>\n";
        } else {
            raise(PyExc_ValueError, "Unknown platform " + py::repr(platform).cast<std::string>() + "; expected 'jupyter' or 'colab'.");
        }
        std::string s;
        s += "<html lang=\"en\" style=\"height: 100%; text-align: -webkit-center; align-content: center\">\n";
        s += "<title>Skorvi</title>\n";
        s += "<head> <meta charset=\"utf-8\"> </head>\n";
        s += "<body style=\"height: 100%; margin: 0\">\n";
        s += loader;
        const std::string id = text_of(new_div_id);
        s += "<div id=\"" + attr_safe(id) + "\" style=\"height: " + attr_safe(text_of(height)) + "; width: " + attr_safe(text_of(width)) +
             "\"></div>\n";
        std::string setup = chart_setup(id, false);
        // The escaped page's own closing script tags are written so that it can stand inside a script.
        s += setup;
        return s;
    };
    def(m, "get_escaped_html_prefix",
        {arg("new_div_id"), arg("height"), arg("width"), arg("port", 5001), arg("platform", "jupyter")},
        [escaped_prefix](const Args& a) {
            return py::object(py::str(escaped_prefix(a["new_div_id"], a["height"], a["width"], a["port"], a["platform"])));
        },
        "The head of the escaped page, up to the declaration of `option`.");

    const std::string escaped_suffix =
        "if (option && typeof option === 'object') {\n"
        "myChart.setOption(option);\n"
        "}\n"
        "window.addEventListener('resize', myChart.resize);\n"
        "<\\/script>\n"
        "</body>\n"
        "</html>\n";
    def(m, "get_escaped_html_suffix", {}, [escaped_suffix](const Args&) { return py::object(py::str(escaped_suffix)); },
        "The tail of the escaped page.");

    def(m, "html_template",
        {arg("new_div_id"), arg("html_id"), arg("height"), arg("width"), arg("overflow"), arg("option"), arg("page_scripts"),
         arg("end_functions"), arg("css", py::none()), arg("platform", "jupyter")},
        [html_prefix, html_suffix](const Args& a) {
            std::string head = html_prefix(a["new_div_id"], a["html_id"], py::str(css_size(a["height"])), py::str(css_size(a["width"])),
                                           a["overflow"], a["platform"]);
            std::string tail = html_suffix(a["end_functions"]);
            std::string style = a["css"].is_none() ? std::string() : "<style>" + style_safe(text_of(a["css"])) + "</style>";
            // Joined as Python texts: the option text, the bulk of a large chart's page, is copied once.
            py::list parts;
            parts.append(py::str(head));
            parts.append(py::str("option = "));
            parts.append(script_safe_text(a["option"]));
            parts.append(py::str(";"));
            parts.append(script_safe_text(a["page_scripts"]));
            parts.append(py::str(tail));
            parts.append(py::str(style));
            py::str page = join(parts);
            if (!page) throw py::error_already_set();
            return py::object(page);
        },
        "The full page that draws one chart.");

    def(m, "escaped_html_template",
        {arg("new_div_id"), arg("option"), arg("page_scripts"), arg("css", py::none()), arg("port", 5001), arg("platform", "jupyter")},
        [escaped_prefix, escaped_suffix](const Args& a) {
            py::list parts;
            parts.append(py::str(escaped_prefix(a["new_div_id"], py::str("90%"), py::str("90%"), a["port"], a["platform"])));
            parts.append(py::str("option = "));
            parts.append(script_safe_text(a["option"]));
            parts.append(py::str(";"));
            parts.append(script_safe_text(a["page_scripts"]));
            parts.append(py::str(escaped_suffix));
            if (!a["css"].is_none()) parts.append(py::str("<style>" + style_safe(text_of(a["css"])) + "<\\/style>"));
            py::str page = join(parts);
            if (!page) throw py::error_already_set();
            return py::object(page);
        },
        "The escaped page: a self-contained chart page that can stand inside a script, as a pop-up's content.");
}

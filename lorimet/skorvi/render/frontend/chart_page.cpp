// HTML of a page that draws one ECharts chart: the full page shown in a notebook output and the
// escaped page that travels inside another page's script as the content of a chart's pop-up.
#include "lorimet/front_end.hpp"
#include "lorimet/py.hpp"

#include <string_view>

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::front_end;

namespace {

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

// head + "option = " + option + ";" + page scripts + tail + style, joined as Python texts: the option
// text, the bulk of a large chart's page, is copied once.
py::object page_of(const std::string& head, py::handle option, py::handle page_scripts, const std::string& tail, const std::string& style) {
    py::list parts;
    parts.append(py::str(head));
    parts.append(py::str("option = "));
    parts.append(script_safe_text(option));
    parts.append(py::str(";"));
    parts.append(script_safe_text(page_scripts));
    parts.append(py::str(tail));
    parts.append(py::str(style));
    PyObject* page = PyUnicode_Join(py::str("").ptr(), parts.ptr());
    if (!page) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(page);
}

// The option expression of a page whose pop-out shares its option: lorimet_option("key", String.raw`text`),
// which keeps the JSON text for the pop-out and draws from the same text. JSON holds "`" and "$" only
// inside strings, where the \u escapes mean the same characters; the raw template keeps every backslash
// as it stands, for JSON.parse to read.
py::object shared_option(const std::string& key, py::handle option) {
    py::str text(option);
    for (auto [c, esc] : {std::pair{Py_UCS4('`'), "\\u0060"}, std::pair{Py_UCS4('$'), "\\u0024"}}) {
        const Py_ssize_t at = PyUnicode_FindChar(text.ptr(), c, 0, PyUnicode_GET_LENGTH(text.ptr()), 1);
        if (at == -2) throw py::error_already_set();
        if (at >= 0) text = text.attr("replace")(py::str(std::string(1, static_cast<char>(c))), py::str(esc));
    }
    py::list parts;
    parts.append(py::str("lorimet_option(\"" + js_dq(key) + "\",String.raw`"));
    parts.append(text);
    parts.append(py::str("`)"));
    PyObject* joined = PyUnicode_Join(py::str("").ptr(), parts.ptr());
    if (!joined) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(joined);
}

std::string chart_setup(const std::string& id, bool reuse) {
    return "<script type=\"text/javascript\">\nvar dom = document.getElementById('" + js_quoted_safe(id) + "');\n" +
           (reuse ? "dom.innerHTML = \"\"\ndom.setAttribute('_echarts_instance_', '')\n" : "") +
           "var myChart = echarts.init(dom, null, {\nrenderer: 'canvas',\nuseDirtyRect: false\n});\nvar app = {};\nvar option;\n";
}

// Which libraries a chart needs, read off its option text: ECharts always; echarts-gl for 3-D and GL
// kinds ("grid3D", "scatter3D", "scatterGL", "surface", "globe"); the word-cloud library for "wordCloud".
// The text may be JSON or a hand-written JavaScript object, so names are matched as words; a name that
// only looks like one (a label "3D") costs a library, never a chart.
using Needs = std::array<bool, LIBRARIES.size()>;
constexpr Needs ALL_LIBRARIES = {true, true, true, true};

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

bool has_word(std::string_view text, std::string_view word, bool whole) {
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        const bool ends = end == text.size() || !ident_char(text[end]);
        const bool starts = at == 0 || !ident_char(text[at - 1]);
        if (ends && (!whole || starts)) return true;
    }
    return false;
}

Needs needs_of(py::handle option) {
    py::str text(option);
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
    if (!p) throw py::error_already_set();
    const std::string_view t(p, static_cast<size_t>(n));
    Needs needs{};
    needs[0] = true;
    needs[1] = has_word(t, "3D", false) || has_word(t, "GL", false) || has_word(t, "surface", true) || has_word(t, "globe", true);
    needs[3] = has_word(t, "wordCloud", true);
    return needs;
}

// The page helpers travel with the libraries; the renderer leaves them out of a page script that the
// loader serves.
constexpr const char* HELPERS = "lorimet-helpers.js";

// Our own script as it stands in every page: without its comments and indentation. Only whole-line
// comments are dropped, so nothing inside a statement or a string is touched.
std::string compact_script(const std::string& text) {
    std::string out;
    bool in_block = false;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        if (in_block) {
            if (line.size() >= 2 && line.substr(line.size() - 2) == "*/") in_block = false;
            continue;
        }
        if (line.substr(0, 2) == "/*" && line.find("*/") == std::string_view::npos) {
            in_block = true;
            continue;
        }
        if (line.empty() || line.substr(0, 2) == "//" || (line.substr(0, 2) == "/*" && line.substr(line.size() - 2) == "*/")) continue;
        out.append(line);
        out += '\n';
    }
    return out;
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

    // Each library deflated and in base64, with its inflated size, made once per process: a page
    // carries it this way (about a third of its size) and the loader inflates it in the browser.
    py::dict packed;
    m.attr("_packed") = packed;
    auto dist_file = [self_mod](const char* file) -> py::object {
        py::object os_path = py::module_::import("os").attr("path");
        return os_path.attr("join")(os_path.attr("dirname")(self_mod.attr("__file__")), "dist", "js", file);
    };
    auto read_file = [](py::object path, const char* mode) -> py::object {
        py::object f = mode[1] == 'b' ? builtin("open")(path, mode) : builtin("open")(path, mode, py::arg("encoding") = "utf-8");
        py::object content;
        with_block(f, [&] { content = f.attr("read")(); });
        return content;
    };
    auto library_call = [packed, dist_file, read_file](const char* file) -> std::string {
        py::str key(file);
        if (!packed.contains(key)) {
            py::object raw = read_file(dist_file(file), "rb");
            py::object zlib = py::module_::import("zlib");
            py::object co = zlib.attr("compressobj")(9, zlib.attr("DEFLATED"), -15);
            py::object data = co.attr("compress")(raw);
            data = data + co.attr("flush")();
            py::object b64 = late("base64", "b64encode")(data).attr("decode")("ascii");
            packed[key] = py::make_tuple(py::len(raw), b64);
        }
        py::tuple entry = packed[key];
        return "<script type=\"text/javascript\">lorimet_library(\"" + std::string(file) + "\"," +
               std::to_string(entry[0].cast<size_t>()) + ",\"" + text_of(entry[1]) + "\");</script>";
    };
    // The loader, then each library the chart needs, then the page helpers (once per document too).
    auto library_scripts = [packed, dist_file, read_file, library_call](const Needs& needs) -> std::string {
        py::str loader_key("lorimet-loader.js");
        if (!packed.contains(loader_key)) packed[loader_key] = py::str(compact_script(text_of(read_file(dist_file("lorimet-loader.js"), "r"))));
        std::string s = "<script type=\"text/javascript\">" + script_safe(text_of(packed[loader_key])) + "</script>";
        for (size_t i = 0; i < LIBRARIES.size(); ++i)
            if (needs[i]) s += library_call(LIBRARIES[i].file);
        return s + library_call(HELPERS);
    };

    auto html_prefix = [self_mod, library_scripts](py::object new_div_id, py::object html_id, py::object height, py::object width,
                                                   py::object overflow, py::object platform, const Needs& needs) -> std::string {
        const std::string plat = text_of(platform);
        std::string s =
            "<!DOCTYPE html>\n<html lang=\"en\" style=\"height: 100%\">\n<head>\n<meta charset=\"utf-8\">\n</head>\n"
            "<body style=\"height: 100%; margin: 0\">\n";
        if (PyUnicode_Check(platform.ptr()) && plat == "jupyter") {
            // Every output carries what its chart needs, so it draws after outputs are cleared, the
            // notebook reopened or the kernel restarted; the loader runs each library once per document.
            self_mod.attr("loaded") = true;
            s += library_scripts(needs) + "\n";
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
            return py::object(
                py::str(html_prefix(a["new_div_id"], a["html_id"], a["height"], a["width"], a["overflow"], a["platform"], ALL_LIBRARIES)));
        },
        "The head of the full page, up to the declaration of `option`.");

    auto html_suffix = [](py::object end_functions) -> std::string {
        std::string s = "if (option && typeof option === 'object') {\nmyChart.setOption(option);\n}\n";
        if (!end_functions.is_none()) s += script_safe(text_of(end_functions)) + "\n";
        return s + "</script>\n</body>\n</html>\n";
    };
    def(m, "get_html_suffix", {arg("end_functions", py::none())},
        [html_suffix](const Args& a) { return py::object(py::str(html_suffix(a["end_functions"]))); },
        "The tail of the full page.");

    auto escaped_prefix = [](py::object new_div_id, py::object height, py::object width, py::object platform,
                             const Needs& needs) -> std::string {
        const std::string plat = PyUnicode_Check(platform.ptr()) ? text_of(platform) : std::string();
        std::string loader;
        if (plat == "jupyter") {
            // The pop-out runs the libraries its chart's page already holds, so it draws without the
            // chart server (which ends with the kernel).
            std::string files;
            for (size_t i = 0; i < LIBRARIES.size(); ++i)
                if (needs[i]) files += std::string("'") + LIBRARIES[i].file + "',";
            files += std::string("'") + HELPERS + "'";
            loader = "<script type=\"text/javascript\">(function(){var src;try{src=window.parent.__lorimetSrc;}catch(e){}src=src||{};[" +
                     files + "].forEach(function(f){if(src[f]==null)return;var s=document.createElement('script');s.text=src[f];"
                             "(document.head||document.documentElement).appendChild(s);});})();<\\/script>\n";
        } else if (plat == "colab") {
            for (const auto& l : LIBRARIES) loader += std::string("<script type=\"text/javascript\" src=\"") + l.cdn + "\"><\\/script>\n";
        } else {
            raise(PyExc_ValueError, "Unknown platform " + py::repr(platform).cast<std::string>() + "; expected 'jupyter' or 'colab'.");
        }
        std::string s =
            "<html lang=\"en\" style=\"height: 100%; text-align: -webkit-center; align-content: center\">\n<title>Skorvi</title>\n"
            "<head> <meta charset=\"utf-8\"> </head>\n<body style=\"height: 100%; margin: 0\">\n" + loader;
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
            return py::object(py::str(escaped_prefix(a["new_div_id"], a["height"], a["width"], a["platform"], ALL_LIBRARIES)));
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
                                           a["overflow"], a["platform"], needs_of(a["option"]));
            std::string tail = html_suffix(a["end_functions"]);
            std::string style = a["css"].is_none() ? std::string() : "<style>" + style_safe(text_of(a["css"])) + "</style>";
            return page_of(head, a["option"], a["page_scripts"], tail, style);
        },
        "The full page that draws one chart.");

    def(m, "escaped_html_template",
        {arg("new_div_id"), arg("option"), arg("page_scripts"), arg("css", py::none()), arg("port", 5001), arg("platform", "jupyter")},
        [escaped_prefix, escaped_suffix](const Args& a) {
            std::string head = escaped_prefix(a["new_div_id"], py::str("90%"), py::str("90%"), a["platform"], needs_of(a["option"]));
            std::string style = a["css"].is_none() ? std::string() : "<style>" + style_safe(text_of(a["css"])) + "<\\/style>";
            return page_of(head, a["option"], a["page_scripts"], escaped_suffix, style);
        },
        "The escaped page: a self-contained chart page that can stand inside a script, as a pop-up's content.");

    // A notebook chart and its pop-out carry the option text once: the page keeps it under `key` as it
    // draws, and the pop-out reads it from there, as it takes the libraries.
    def(m, "_shared_option", {arg("key"), arg("option")},
        [](const Args& a) { return shared_option(text_of(a["key"]), a["option"]); },
        "The option expression of a notebook page that keeps its option's JSON text under `key` for its pop-out.");
    def(m, "_pop_out_reading_page",
        {arg("new_div_id"), arg("key"), arg("option"), arg("page_scripts"), arg("port", 5001)},
        [escaped_prefix, escaped_suffix](const Args& a) {
            // The libraries are those the option needs; the option itself is read from the page.
            std::string head = escaped_prefix(a["new_div_id"], py::str("90%"), py::str("90%"), py::str("jupyter"),
                                              needs_of(a["option"]));
            py::str read("JSON.parse(window.parent.__lorimetOptions[\"" + js_dq(text_of(a["key"])) + "\"])");
            return page_of(head, read, a["page_scripts"], escaped_suffix, std::string());
        },
        "The escaped page of a notebook chart's pop-out, which draws the option its page keeps under `key`.");
}

// HTML of a page that draws one ECharts chart: the full page shown in a notebook output and the
// escaped page that travels inside another page's script as the content of a chart's pop-up.
#include "lorimet/front_end.hpp"
#include "lorimet/py.hpp"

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

std::string chart_setup(const std::string& id, bool reuse) {
    return "<script type=\"text/javascript\">\nvar dom = document.getElementById('" + js_quoted_safe(id) + "');\n" +
           (reuse ? "dom.innerHTML = \"\"\ndom.setAttribute('_echarts_instance_', '')\n" : "") +
           "var myChart = echarts.init(dom, null, {\nrenderer: 'canvas',\nuseDirtyRect: false\n});\nvar app = {};\nvar option;\n";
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
        std::string s =
            "<!DOCTYPE html>\n<html lang=\"en\" style=\"height: 100%\">\n<head>\n<meta charset=\"utf-8\">\n</head>\n"
            "<body style=\"height: 100%; margin: 0\">\n";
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
        std::string s = "if (option && typeof option === 'object') {\nmyChart.setOption(option);\n}\n";
        if (!end_functions.is_none()) s += script_safe(text_of(end_functions)) + "\n";
        return s + "</script>\n</body>\n</html>\n";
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
            return page_of(head, a["option"], a["page_scripts"], tail, style);
        },
        "The full page that draws one chart.");

    def(m, "escaped_html_template",
        {arg("new_div_id"), arg("option"), arg("page_scripts"), arg("css", py::none()), arg("port", 5001), arg("platform", "jupyter")},
        [escaped_prefix, escaped_suffix](const Args& a) {
            std::string head = escaped_prefix(a["new_div_id"], py::str("90%"), py::str("90%"), a["port"], a["platform"]);
            std::string style = a["css"].is_none() ? std::string() : "<style>" + style_safe(text_of(a["css"])) + "<\\/style>";
            return page_of(head, a["option"], a["page_scripts"], escaped_suffix, style);
        },
        "The escaped page: a self-contained chart page that can stand inside a script, as a pop-up's content.");
}

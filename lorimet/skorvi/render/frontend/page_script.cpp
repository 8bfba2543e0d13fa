// The JavaScript statements a chart page runs around drawing its chart: page scripts that hand the
// option to the front-end helpers before it is set, and end functions that work on the drawn chart.
#include "lorimet/front_end.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::front_end;

namespace {

// The inner page as the source of a template literal whose value is that page. The page's own
// closing tags "<\/script>" and "<\/style>" are turned back first (they are what the escaped page
// writes so that it can stand in a script); then backslashes, backticks and "${" are escaped, and
// "</" and "<!--" are written so that the outer script element cannot end early.
std::string template_literal_source(const std::string& inner) {
    // Turning the tags back needs its own pass before the escaping. If "<\/script>" went straight
    // to the second loop, its backslash would be doubled, the literal's value would still hold
    // "<\/script>", and the pop-up's script would not end there.
    std::string page;
    page.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner.compare(i, 10, "<\\/script>") == 0) {
            page += "</script>";
            // The match is 10 characters long: 9 are skipped here and the loop's own ++i takes the
            // last. The style tag is one shorter, hence 8 below.
            i += 9;
        } else if (inner.compare(i, 9, "<\\/style>") == 0) {
            page += "</style>";
            i += 8;
        } else {
            page += inner[i];
        }
    }
    std::string out;
    out.reserve(page.size() + page.size() / 16 + 16);
    for (size_t i = 0; i < page.size(); ++i) {
        char c = page[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '`') {
            // A backtick would end the literal. A "$" matters only before "{", where it would
            // start a substitution, so "$5" passes unchanged.
            out += "\\`";
        } else if (c == '$' && i + 1 < page.size() && page[i + 1] == '{') {
            out += "\\$";
        } else if (c == '<' && i + 1 < page.size() && (page[i + 1] == '/' || page[i + 1] == '!')) {
            // Only "<" and a backslash are written; the "/" or "!" follows on the next turn.
            // "</div>" becomes "<\/div>", which the template literal reads back as "</div>".
            out += '<';
            out += '\\';
        } else {
            out += c;
        }
    }
    return out;
}

// In JavaScript "option=option" is an assignment whose value is passed by position, not a named
// argument. The order of arguments in these statements must therefore match the helper's
// parameters.
std::string stmt(const char* helper) { return std::string("option = ") + helper + "(option=option);"; }

std::string tooltip_stmt(py::handle dimension) { return "option = custom_tooltip(option=option, dimension=" + text_of(dimension) + ");"; }

// Indices 0 and 2 give "[0, 2]", and an empty list gives "[]". Items are written as bare text, so
// they must be valid JavaScript expressions as they stand; only the axis type is quoted and
// escaped.
std::string namegap_stmt(py::handle axis_list, py::handle axis_type) {
    std::string list = "[";
    bool first = true;
    for (auto i : axis_list) {
        if (!first) list += ", ";
        first = false;
        list += text_of(i);
    }
    list += "]";
    return "auto_axis_namegap(echarts_instance=myChart, auto_axis_list=" + list + ", axis_type=\"" + js_dq(text_of(axis_type)) + "\");";
}

// The page goes between backticks because a template literal may span lines, which a quoted string
// may not. Height and width are plain double-quoted strings.
std::string popup_stmt(py::handle height, py::handle width, py::handle inner_html) {
    return "option = support_popup(option=option, height=\"" + js_dq(text_of(height)) + "\", width=\"" + js_dq(text_of(width)) +
           "\", inner_html=`" + template_literal_source(text_of(inner_html)) + "`);";
}

std::string general_functions(py::object data) {
    py::object option = data["options"];
    // The slot number fixes the place of a statement in the output, whatever order the code fills
    // them in: custom_axis_label is chosen together with the first slot but runs after the scatter
    // statements. Unfilled slots add nothing.
    std::string slots[8];
    // The presence of the key alone makes the chart three-dimensional, even when its value is
    // None. "yAxis" is then not read at all.
    const bool three_d = contains(option.attr("keys")(), py::str("yAxis3D"));
    if (!three_d && !option["yAxis"].is_none()) {
        slots[0] = stmt("support_scientific_notation");
        slots[5] = stmt("custom_axis_label");
    }
    py::object event = option["event"];
    // Every event type other than "brushselected" gets the click statement.
    if (!event.is_none()) slots[1] = is_text(event["type_"], "brushselected") ? stmt("support_brush_event") : stmt("support_click_event");
    py::object series = option["series"];
    // The first series alone decides for the whole chart: a "scatter" after a first series of
    // another kind adds no scatter statements. With an empty list there is no tooltip statement
    // either.
    if (py::len(series) >= 1) {
        py::object kind = series[py::int_(0)]["type"];
        const bool dim3 = is_text(kind, "scatter3D") || is_text(kind, "surface");
        slots[2] = tooltip_stmt(py::int_(dim3 ? 3 : 2));
        if (is_text(kind, "scatter")) {
            slots[3] = stmt("custom_scatter_size");
            slots[4] = stmt("show_scatter_label");
        }
    }
    if (three_d) slots[6] = stmt("hide_min_max_axis_label");
    slots[7] = "getScreenSize(option=option);";
    std::string out;
    for (auto& s : slots) out += s;
    return out;
}

std::string end_functions(py::object data) {
    py::object option = data["options"];
    const bool three_d = contains(option.attr("keys")(), py::str("yAxis3D"));
    const char* entry = three_d ? "yAxis3D" : "yAxis";
    py::list idx;
    if (contains(option, py::str(entry))) {
        py::object axes = option[entry];
        if (!axes.is_none()) {
            // The counter advances for every axis, matching or not, so the list holds positions in
            // the option's axis list. If the first and third of three axes match, the result is
            // [0, 2].
            long i = 0;
            for (auto ax : axes) {
                py::object axis = py::reinterpret_borrow<py::object>(ax);
                if (is_text(axis["nameGap"], "auto") && is_text(axis["nameLocation"], "center")) idx.append(i);
                ++i;
            }
        }
    }
    if (py::len(idx) == 0) return std::string();
    return namegap_stmt(idx, py::str(three_d ? "3d" : "2d"));
}

// This changes the caller's own option, storing the port as text: 5001 becomes "5001". The port
// does not appear in the returned statements.
void write_port(py::object data, py::handle port) {
    py::object option = data["options"];
    if (!option.is_none()) option["port"] = py::str(port);
}

}  // namespace

PYBIND11_MODULE(page_script, m) {
    m.doc() = "JavaScript statements that chart pages run around drawing their chart.";

    def(m, "scientific_notation", {}, [](const Args&) { return py::object(py::str(stmt("support_scientific_notation"))); });
    def(m, "custom_scatter_size", {}, [](const Args&) { return py::object(py::str(stmt("custom_scatter_size"))); });
    def(m, "show_scatter_label", {}, [](const Args&) { return py::object(py::str(stmt("show_scatter_label"))); });
    def(m, "custom_axis_label", {}, [](const Args&) { return py::object(py::str(stmt("custom_axis_label"))); });
    def(m, "custom_tooltip", {arg("dimension")}, [](const Args& a) { return py::object(py::str(tooltip_stmt(a["dimension"]))); });
    def(m, "brush_event", {}, [](const Args&) { return py::object(py::str(stmt("support_brush_event"))); });
    def(m, "click_event", {}, [](const Args&) { return py::object(py::str(stmt("support_click_event"))); });
    def(m, "hide_min_max_axis_label", {}, [](const Args&) { return py::object(py::str(stmt("hide_min_max_axis_label"))); });
    def(m, "get_size", {}, [](const Args&) { return py::object(py::str("getScreenSize(option=option);")); });
    def(m, "auto_axis_namegap", {arg("auto_axis_list"), arg("axis_type")},
        [](const Args& a) { return py::object(py::str(namegap_stmt(a["auto_axis_list"], a["axis_type"]))); });
    def(m, "popup", {arg("height"), arg("width"), arg("inner_html")},
        [](const Args& a) { return py::object(py::str(popup_stmt(a["height"], a["width"], a["inner_html"]))); },
        "The statement that gives the chart a pop-up button showing `inner_html` (an escaped chart page).");

    def(m, "get_general_functions", {arg("data")}, [](const Args& a) { return py::object(py::str(general_functions(a["data"]))); },
        "The general statements of the chart in `data['options']`.");
    def(m, "get_end_functions", {arg("data")}, [](const Args& a) { return py::object(py::str(end_functions(a["data"]))); },
        "The statements that run after the chart is drawn; possibly empty.");

    def(m, "get_page_scripts", {arg("data"), arg("plugin"), arg("inner_html"), arg("port", 5001)}, [](const Args& a) {
        py::object data = a["data"];
        write_port(data, a["port"]);
        std::string general = general_functions(data);
        py::object option = data["options"];
        py::object size = option["canvas_size"];
        std::string height = text_of(size["height"]), width = text_of(size["width"]);
        // A percentage in either dimension replaces both: height "90%" with width "500" gives
        // 600px by 800px. Otherwise a bare "500" becomes "500px" below.
        if (height.find('%') != std::string::npos || width.find('%') != std::string::npos) {
            height = "600px";
            width = "800px";
        }
        if (height.find("px") == std::string::npos) height += "px";
        if (width.find("px") == std::string::npos) width += "px";
        std::string pop;
        py::object toolbox = option["toolbox"];
        if (!toolbox.is_none() && truthy(toolbox["popup"])) pop = popup_stmt(py::str(height), py::str(width), a["inner_html"]);
        // The parts are joined without a separator, so the plugin text must end its own last
        // statement. The pop-up statement takes the option before the general statements change
        // it.
        return py::object(py::str(text_of(a["plugin"]) + pop + general));
    }, "The page scripts of a full page.");

    def(m, "get_inner_page_scripts", {arg("data"), arg("plugin"), arg("port", 5001)}, [](const Args& a) {
        py::object data = a["data"];
        std::string general = general_functions(data);
        write_port(data, a["port"]);
        // No pop-up statement is added here, so a pop-up's page does not get a pop-up of its own
        // from these scripts.
        return py::object(py::str(text_of(a["plugin"]) + general));
    }, "The page scripts of an escaped page (a pop-up's content).");
}

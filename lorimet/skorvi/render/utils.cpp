// The chart renderer: option tree -> option text -> chart page -> notebook output.
#include "lorimet/py.hpp"

#include <cstring>

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The collaborating modules are held as dotted names and looked up inside the function bodies, at
// call time. Importing this module therefore does not import the chart server or the page
// templates.
const char* PAGE = "lorimet.skorvi.render.frontend.chart_page";
const char* SCRIPTS = "lorimet.skorvi.render.frontend.page_script";
const char* SERVER = "lorimet.skorvi.render.local_server.utils";

// JSON text made safe to stand in a script element as a JavaScript expression: "<", ">" and "&" only
// occur inside strings there, where \u escapes mean the same characters; U+2028/2029 likewise.
py::str script_safe_json(const char* p, size_t n) {
    size_t extra = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '<' || c == '>' || c == '&') extra += 5;
        else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(p[i + 2]) == 0xA8 || static_cast<unsigned char>(p[i + 2]) == 0xA9))
            extra += 3;
    }
    // With nothing to escape, the input is decoded directly, without the intermediate copy. Strict
    // decoding turns malformed UTF-8 into a Python exception rather than replacement characters.
    if (extra == 0) {
        PyObject* s = PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), "strict");
        if (!s) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(s);
    }
    std::string out;
    out.reserve(n + extra);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(p[i + 2]) == 0xA8 || static_cast<unsigned char>(p[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(p[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes already covered by the escape; copied on their own
            // they would be invalid UTF-8 and the strict decode below would fail.
            i += 2;
        } else out += static_cast<char>(c);
    }
    PyObject* s = PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "strict");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Values the JSON writer does not know: numpy values and arrays it cannot take as they are, sets,
// decimals, dates; anything else by its text.
py::object plain_value(py::handle v) {
    py::object np = numpy();
    if (py::isinstance(v, np.attr("ndarray"))) return py::reinterpret_borrow<py::object>(v).attr("tolist")();
    if (py::isinstance(v, np.attr("generic"))) return py::reinterpret_borrow<py::object>(v).attr("item")();
    // A set has no order of its own, so the list follows its iteration order and may differ
    // between runs for strings.
    if (PyAnySet_Check(v.ptr())) return py::list(py::reinterpret_borrow<py::object>(v));
    // A decimal becomes a double, so digits beyond double precision are lost.
    if (py::isinstance(v, late("decimal", "Decimal"))) return py::float_(PyFloat_AsDouble(py::float_(py::reinterpret_borrow<py::object>(v)).ptr()));
    // Dates, times and pandas time stamps go out as ISO text. The tolist test after it picks up
    // array-like objects that are not numpy arrays, such as a pandas Series.
    if (py::hasattr(v, "isoformat")) return py::reinterpret_borrow<py::object>(v).attr("isoformat")();
    if (py::hasattr(v, "tolist")) return py::reinterpret_borrow<py::object>(v).attr("tolist")();
    return py::str(v);
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.doc() = "Showing chart option trees as interactive charts in the notebook.";
    py::module_ self_mod = m;

    // Exposed as a Python callable because both JSON writers in option_text take it as their
    // default hook, which keeps conversions the same whichever writer runs.
    py::object default_fn = def(m, "_plain_value", {arg("value")}, [](const Args& a) { return plain_value(a["value"]); });

    def(m, "option_text", {arg("options")}, [default_fn](const Args& a) -> py::object {
        py::object orjson = py::module_::import("orjson");
        // The option constants are bit flags, hence the bitwise or: one lets numpy arrays be
        // written natively, the other allows dictionary keys that are not strings, such as
        // integers.
        const int opts = orjson.attr("OPT_SERIALIZE_NUMPY").cast<int>() | orjson.attr("OPT_NON_STR_KEYS").cast<int>();
        py::object raw;
        try {
            // By position: the writer tells its keywords apart by identity of interned names.
            raw = orjson.attr("dumps")(a["options"], default_fn, opts);
        } catch (py::error_already_set& e) {
            // Integers beyond 64 bits, or nesting deeper than the fast writer goes.
            if (!e.matches(orjson.attr("JSONEncodeError"))) throw;
            // The separators drop the spaces json puts in by default, keeping the fallback text as
            // compact as the fast writer's. The encoding step gives bytes in both cases, so the
            // code below handles one type.
            py::object text = late("json", "dumps")(a["options"], py::arg("default") = default_fn, py::arg("separators") = py::make_tuple(",", ":"));
            raw = text.attr("encode")("utf-8");
        }
        char* buf = nullptr;
        Py_ssize_t n = 0;
        // buf points into the bytes object and is not a copy; raw has to stay alive until
        // script_safe_json has returned.
        if (PyBytes_AsStringAndSize(raw.ptr(), &buf, &n) < 0) throw py::error_already_set();
        return script_safe_json(buf, static_cast<size_t>(n));
    }, "The option tree as the text of a JavaScript object expression (JSON; NaN and infinities as null; numpy "
       "values as numbers), safe to stand inside a page's script.");

    // Works in a fixed order: complete a copy of the tree, settle platform and port, build the
    // script text, then serialise and fill the template. Serialising comes after a script builder
    // has run, since those builders write into the tree.
    def(m, "chart_html", {arg("options"), arg("html_id", py::none()), arg("port", py::none()), arg("platform", py::none())},
        [self_mod](const Args& a) -> py::object {
            py::object options = a["options"];
            if (!PyDict_Check(options.ptr())) raise_arg_type("options", "dict", options);
            // The page scripts write the port into the tree; the caller's tree stays as it was.
            py::dict opts = py::reinterpret_steal<py::dict>(PyDict_Copy(options.ptr()));
            if (!opts) throw py::error_already_set();
            py::object platform = a["platform"];
            if (platform.is_none())
                platform = py::str(contains(late("sys", "modules"), py::str("google.colab")) ? "colab" : "jupyter");
            // The presence of yAxis3D alone decides which axis entry is completed; a
            // three-dimensional tree gets no yAxis entry added.
            const bool three_d = opts.contains("yAxis3D");
            if (!three_d && !opts.contains("yAxis")) opts["yAxis"] = py::none();
            // Missing entries become None so that the plain lookups of event and toolbox further
            // down do not raise KeyError.
            for (const char* k : {"event", "toolbox"})
                if (!opts.contains(k)) opts[k] = py::none();
            if (!opts.contains("series")) opts["series"] = py::list();
            py::object size = opts.contains("canvas_size") ? py::object(opts["canvas_size"]) : py::object(py::none());
            // Both dimensions are needed. A size that is no dictionary or lacks one of them is
            // replaced whole, so {"width": 800} becomes 600 by 600. The type test comes first
            // because None does not support the membership tests.
            if (!PyDict_Check(size.ptr()) || !size.contains("width") || !size.contains("height")) {
                py::dict s;
                s["width"] = 600;
                s["height"] = 600;
                opts["canvas_size"] = s;
                size = s;
            }
            // Trees written by hand or loaded back may lack entries the page scripts read; they get
            // ECharts' own defaults, on copies, so that the caller's tree stays as it was.
            const char* axes_key = three_d ? "yAxis3D" : "yAxis";
            py::object axes = opts[axes_key];
            // A single axis given as a bare dictionary is wrapped, so one loop serves both forms
            // and the entry ends up as a list. An axis entry of None passes both tests by and
            // stays None.
            if (PyDict_Check(axes.ptr())) axes = py::make_tuple(axes);
            if (PyList_Check(axes.ptr()) || PyTuple_Check(axes.ptr())) {
                py::list fixed;
                for (auto ax : axes) {
                    if (!PyDict_Check(ax.ptr())) {
                        fixed.append(ax);
                        continue;
                    }
                    py::dict d = py::reinterpret_steal<py::dict>(PyDict_Copy(ax.ptr()));
                    if (!d.contains("nameGap")) d["nameGap"] = 15;
                    // Only a gap of "auto" without a location gets "end". An empty axis {} becomes
                    // {"nameGap": 15} with no location, while {"nameGap": "auto"} gains
                    // nameLocation "end".
                    if (PyUnicode_Check(py::object(d["nameGap"]).ptr()) && py::str(d["nameGap"]).cast<std::string>() == "auto" &&
                        !d.contains("nameLocation"))
                        d["nameLocation"] = "end";
                    fixed.append(d);
                }
                opts[axes_key] = fixed;
            }
            py::object event = opts["event"];
            if (PyDict_Check(event.ptr()) && !event.contains("type_")) {
                py::dict e = py::reinterpret_steal<py::dict>(PyDict_Copy(event.ptr()));
                // The type is repeated under type_, or None stands there when the event has no
                // type either. An event that already has type_ is left untouched.
                e["type_"] = e.contains("type") ? py::object(e["type"]) : py::object(py::none());
                opts["event"] = e;
            }
            if (PyDict_Check(opts["toolbox"].ptr()) && !py::object(opts["toolbox"]).contains("popup")) {
                py::dict t = py::reinterpret_steal<py::dict>(PyDict_Copy(py::object(opts["toolbox"]).ptr()));
                t["popup"] = false;
                opts["toolbox"] = t;
            }
            py::object toolbox = opts["toolbox"];
            const bool popup = PyDict_Check(toolbox.ptr()) && toolbox.contains("popup") && truthy(toolbox["popup"]);
            const bool jupyter = PyUnicode_Check(platform.ptr()) && py::str(platform).cast<std::string>() == "jupyter";

            py::object port = a["port"];
            bool served = false;
            // Only a notebook chart with a pop-up or an event needs the server; other charts are
            // drawn without starting it. With port None, start_server returns the running server's
            // port or picks one itself.
            if (jupyter && (popup || !opts["event"].is_none())) {
                try {
                    port = late(SERVER, "start_server")(port);
                    served = true;
                } catch (py::error_already_set& e) {
                    // A taken port costs only the interactive parts: the user is warned, the page
                    // is still made, and served stays false. Other errors pass through, such as
                    // the ValueError for asking for port 5002 while the server runs on 5001.
                    if (!e.matches(PyExc_OSError)) throw;
                    late("warnings", "warn")(py::str(e.value()), builtin("RuntimeWarning"), py::arg("stacklevel") = 2);
                }
            }
            // Reached without a port when no server was needed or it could not start. A server
            // already running on 5003 gives 5003; with none running the page is written for 5001.
            if (port.is_none()) {
                py::object running = late(SERVER, "server_port")();
                port = running.is_none() ? py::object(py::int_(5001)) : running;
            }

            // A notebook page's loader runs the page helpers with the libraries (the pop-out takes
            // them from its page too); other pages carry them in their script.
            std::string plugin_text;
            if (!jupyter) {
                py::object os_path = py::module_::import("os").attr("path");
                py::object js = os_path.attr("join")(os_path.attr("dirname")(late(PAGE, "__file__")), "dist", "js", "lorimet-helpers.js");
                py::object f = builtin("open")(js, "r", py::arg("encoding") = "utf-8");
                py::object helpers;
                with_block(f, [&] { helpers = f.attr("read")(); });
                plugin_text = helpers.cast<std::string>();
            }
            // The token goes only into pages whose server is known to run. token_urlsafe yields
            // letters, digits, "-" and "_", so it can stand between the quotes unescaped.
            if (served) plugin_text += "\nvar lorimet_token = \"" + late(SERVER, "get_token")().cast<std::string>() + "\";";
            plugin_text += "\noption = lorimet_fit_canvas(option);\n";
            py::str plugin(plugin_text);

            py::object scripts = py::module_::import(SCRIPTS);
            py::object page = py::module_::import(PAGE);
            py::dict data;
            // This is the same dictionary as opts, not a copy, so what the script builders write
            // into it also appears in the option text.
            data["options"] = opts;
            // A random id per call keeps several charts in one notebook, or the same chart shown
            // twice, from sharing an element. The prefix makes it start with a letter, and the
            // pop-up derives its own id from it.
            const std::string div = "skorvi_" + late("uuid", "uuid4")().attr("hex").cast<std::string>();
            py::object inner = py::str("");
            // Starts as a null object, which the check after the page scripts reads as "not
            // serialised yet"; a large tree is thus turned into text once per page.
            py::object text;
            if (popup) {
                py::object inner_scripts = scripts.attr("get_inner_page_scripts")(data, plugin, port);
                text = self_mod.attr("option_text")(opts);
                if (jupyter) {
                    // The option text is most of a large chart's output: the pop-out reads it from its
                    // page instead of carrying a copy.
                    inner = page.attr("_pop_out_reading_page")(div + "_popup", div, text, inner_scripts, port);
                    // Has to follow the pop-out call, which takes the plain option text; from here
                    // on text is the wrapped form that goes into the main page.
                    text = page.attr("_shared_option")(div, text);
                } else {
                    inner = page.attr("escaped_html_template")(div + "_popup", text, inner_scripts, py::none(), port, platform);
                }
            }
            py::object page_scripts = scripts.attr("get_page_scripts")(data, plugin, inner, port);
            if (!text) text = self_mod.attr("option_text")(opts);
            py::object end = scripts.attr("get_end_functions")(data);
            // The template takes the height before the width.
            return page.attr("html_template")(div, a["html_id"], size["height"], size["width"], "auto", text, page_scripts, end,
                                              py::none(), platform);
        },
        "The page that draws one chart option tree.\n\n"
        "Parameters\n----------\noptions : dict\n    The chart's option tree.\nhtml_id : str, optional\n"
        "    Draw into this existing element instead of a new one.\nport : int, optional\n"
        "    The chart server's port (the running server's, else 5001).\nplatform : str, optional\n"
        "    \"jupyter\" or \"colab\"; found from the loaded modules by default.\n");

    // Uses chart_html's defaults for platform and port. It returns None, so a notebook cell ending
    // in this call shows the chart without a second output.
    def(m, "skorvi_plot", {arg("options")}, [self_mod](const Args& a) -> py::object {
        py::object html = self_mod.attr("chart_html")(a["options"]);
        py::object display = py::module_::import("IPython.display");
        display.attr("display")(display.attr("HTML")(html));
        return py::none();
    }, "Show one chart option tree as an interactive chart in the notebook.");
}

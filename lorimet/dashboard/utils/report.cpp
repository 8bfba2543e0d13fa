// The HTML report of an experiment: one self-contained UTF-8 page listing every registered test with
// its data set, model, inputs, table and charts. The chart libraries and page helpers are inlined once;
// each chart is drawn by the statements the chart pages run, so it looks as it does in the notebook.
#include "lorimet/front_end.hpp"
#include "lorimet/py.hpp"

#include <string>
#include <string_view>

namespace py = pybind11;
using namespace lorimet::py;
namespace fe = lorimet::front_end;

namespace {

// Imported inside chart(), so a report whose records hold no charts doesn't load this module.
const char* const SCRIPTS = "lorimet.skorvi.render.frontend.page_script";

// Every text of the page goes through this: markup in a test name or an input reads as text.
py::str esc(py::handle text) { return late("html", "escape")(py::str(text), py::arg("quote") = true); }

std::string utf8(py::handle text) {
    py::str s(text);
    PyObject* b = PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass");
    if (!b) throw py::error_already_set();
    // The C call returns a new reference. The steal hands it to the bytes object, which releases
    // it once the std::string has been copied out.
    return py::reinterpret_steal<py::bytes>(b).cast<std::string>();
}

std::string html(py::handle text) { return utf8(esc(text)); }

// A value shown as text: texts as they are, lists of texts joined, anything else as readable JSON.
std::string shown(py::handle v) {
    if (v.is_none()) return std::string();
    if (PyUnicode_Check(v.ptr())) return html(v);
    // A list counts as texts until an item says otherwise: ["a", "b"] reads "a, b", ["a", 1] falls
    // through to JSON as ["a", 1], and an empty list joins to an empty text.
    if (PyList_Check(v.ptr())) {
        bool texts = true;
        for (auto x : py::reinterpret_borrow<py::list>(v)) texts = texts && PyUnicode_Check(x.ptr());
        if (texts) return html(py::str(", ").attr("join")(v));
    }
    return html(late("json", "dumps")(v, py::arg("ensure_ascii") = false));
}

// Decodes one JSON field of a record. `which` names the record in the messages, so a failure deep
// in a long report can be located.
py::object parse(py::handle record, const char* key, const std::string& which) {
    py::object text = py::reinterpret_borrow<py::dict>(record)[key];
    // json.loads would also take bytes, so the text type is demanded here rather than left to the
    // parser.
    if (!PyUnicode_Check(text.ptr())) raise(PyExc_TypeError, which + ": \"" + key + "\" must be a JSON text, got " + Py_TYPE(text.ptr())->tp_name);
    try {
        return late("json", "loads")(text);
    } catch (py::error_already_set& e) {
        // JSONDecodeError is a subclass of ValueError, so malformed JSON is reported with the
        // record and key, while any other Python exception passes on unchanged.
        if (!e.matches(PyExc_ValueError)) throw;
        raise(PyExc_ValueError, which + ": \"" + key + "\" is not valid JSON (" + py::str(e.value()).cast<std::string>() + ")");
    }
}

// Formats a table header, row label or value. None gives an empty cell, and a list, as a
// multi-level label arrives from JSON, joins its levels: ["a", 1] becomes "a / 1".
std::string cell(py::handle v) {
    if (v.is_none()) return std::string();
    if (PyUnicode_Check(v.ptr())) return html(v);
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
        py::list parts;
        for (auto x : v) parts.append(py::str(x));
        return html(py::str(" / ").attr("join")(parts));
    }
    return html(py::str(v));
}

// The table in split form (index, columns, data) as an HTML table; "{}" gives none.
std::string table_html(py::handle t, const std::string& which) {
    if (!PyDict_Check(t.ptr())) raise(PyExc_ValueError, which + ": \"table\" must be an object in split form");
    py::dict d = py::reinterpret_borrow<py::dict>(t);
    // Must come before the key checks, since an empty object has none of the three lists and would
    // be refused there.
    if (py::len(d) == 0) return std::string();
    for (const char* k : {"index", "columns", "data"})
        if (!d.contains(k) || !PyList_Check(py::object(d[k]).ptr()))
            raise(PyExc_ValueError, which + ": \"table\" must hold the lists \"index\", \"columns\" and \"data\"");
    py::list index = d["index"], columns = d["columns"], data = d["data"];
    // The i-th label heads the i-th row, so unequal lengths are refused before index[i] is read in
    // the loop below.
    if (py::len(index) != py::len(data)) raise(PyExc_ValueError, which + ": \"table\" has " + std::to_string(py::len(index)) +
                                                                    " row labels for " + std::to_string(py::len(data)) + " rows");
    // The empty first header cell stands above the column of row labels and keeps the column names
    // aligned with their values.
    std::string s = "<div class=\"table\"><table>\n<thead><tr><th></th>";
    for (auto c : columns) s += "<th>" + cell(c) + "</th>";
    s += "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < py::len(data); ++i) {
        py::object row = data[i];
        if (!PyList_Check(row.ptr())) raise(PyExc_ValueError, which + ": \"table\" row " + std::to_string(i) + " is not a list");
        s += "<tr><th>" + cell(index[i]) + "</th>";
        for (auto v : row) s += "<td>" + cell(v) + "</td>";
        s += "</tr>\n";
    }
    return s + "</tbody>\n</table></div>\n";
}

// Turns a canvas size into a CSS length: 400 and "400" give "400px", "400px" stays as it is, and
// None or a percentage gives the fallback. The percent test must precede the suffix test, or "50%"
// would become "50%px".
std::string css_size(py::handle v, const char* fallback) {
    if (v.is_none()) return fallback;
    std::string s = utf8(py::str(v));
    if (s.find('%') != std::string::npos) return fallback;
    if (s.find("px") == std::string::npos) s += "px";
    return s;
}

// The option tree as the page scripts read it, on copies: the entries they look up, axis name gaps,
// and no pop-up or callback (the page stands alone, with no chart server behind it).
py::dict page_ready(py::handle plot) {
    // The copy is shallow, so nested objects still belong to the caller's plot. Whatever is
    // changed further down is therefore copied or replaced first, never edited in place.
    py::dict opts = py::reinterpret_steal<py::dict>(PyDict_Copy(plot.ptr()));
    if (!opts) throw py::error_already_set();
    const bool three_d = opts.contains("yAxis3D");
    // Reading a missing key from a dict raises KeyError, so the entry is created here for the axis
    // lookup below as well as for the scripts.
    if (!three_d && !opts.contains("yAxis")) opts["yAxis"] = py::none();
    opts["event"] = py::none();
    if (opts.contains("toolbox") && PyDict_Check(py::object(opts["toolbox"]).ptr())) {
        py::dict t = py::reinterpret_steal<py::dict>(PyDict_Copy(py::object(opts["toolbox"]).ptr()));
        t["popup"] = false;
        opts["toolbox"] = t;
    } else {
        opts["toolbox"] = py::none();
    }
    if (!opts.contains("series") || !PyList_Check(py::object(opts["series"]).ptr())) opts["series"] = py::list();
    py::list series;
    // Builds a new list instead of removing from the old one, which is still the plot's own.
    // Entries that are not dicts are dropped, and the kept ones are shared with the plot
    // unchanged.
    for (auto s : py::list(opts["series"]))
        if (PyDict_Check(s.ptr())) series.append(s);
    opts["series"] = series;
    const char* axes_key = three_d ? "yAxis3D" : "yAxis";
    py::object axes = opts[axes_key];
    // A single axis object is wrapped so that one loop serves both forms. The result is a list
    // either way.
    if (PyDict_Check(axes.ptr())) axes = py::make_tuple(axes);
    if (PyList_Check(axes.ptr()) || PyTuple_Check(axes.ptr())) {
        py::list fixed;
        for (auto ax : axes) {
            if (!PyDict_Check(ax.ptr())) continue;
            py::dict d = py::reinterpret_steal<py::dict>(PyDict_Copy(ax.ptr()));
            if (!d.contains("nameGap")) d["nameGap"] = 15;
            // An axis without a gap has just been given 15 and skips this. One with {"nameGap":
            // "auto"} and no location gets nameLocation "end", while a location already set is
            // kept.
            if (PyUnicode_Check(py::object(d["nameGap"]).ptr()) && py::str(d["nameGap"]).cast<std::string>() == "auto" &&
                !d.contains("nameLocation"))
                d["nameLocation"] = "end";
            fixed.append(d);
        }
        opts[axes_key] = fixed;
    } else if (!axes.is_none()) {
        opts[axes_key] = py::none();
    }
    return opts;
}

// The option text is kept beside the markup because the libraries are chosen once for the whole
// page, after every chart has been drawn.
struct Chart {
    std::string html;
    std::string option_text;
};

Chart chart(py::handle plot, const std::string& id) {
    py::dict opts = page_ready(plot);
    py::object size = opts.contains("canvas_size") ? py::object(opts["canvas_size"]) : py::object(py::none());
    // Width and height are looked up separately, so a canvas_size holding just one of them leaves
    // the other None, and css_size then supplies 100% or 600px.
    py::object w = py::none(), h = py::none();
    if (PyDict_Check(size.ptr())) {
        py::dict sz = py::reinterpret_borrow<py::dict>(size);
        if (sz.contains("width")) w = sz["width"];
        if (sz.contains("height")) h = sz["height"];
    }
    py::dict data;
    data["options"] = opts;
    py::object scripts = py::module_::import(SCRIPTS);
    std::string general = utf8(scripts.attr("get_general_functions")(data));
    std::string end = utf8(scripts.attr("get_end_functions")(data));
    std::string text = utf8(late("lorimet.skorvi.render.utils", "option_text")(opts));
    // The id is written twice, as an HTML attribute here and as a JavaScript string below. Each
    // place needs its own escaping, and both must still name the same element.
    std::string s = "<div class=\"chart\" id=\"" + fe::attr_safe(id) + "\" style=\"width: " + fe::attr_safe(css_size(w, "100%")) +
                    "; height: " + fe::attr_safe(css_size(h, "600px")) + "\"></div>\n";
    // Each chart reuses the globals dom, myChart and option. The inline scripts run in page order,
    // so each one sets its own chart's option before the next reassigns them.
    s += "<script type=\"text/javascript\">\nvar dom = document.getElementById('" + fe::js_quoted_safe(id) + "');\n"
         "var myChart = echarts.init(dom, null, {renderer: 'canvas', useDirtyRect: false});\nvar option = ";
    s += text;
    s += ";\n" + fe::script_safe(general) +
         "\noption = lorimet_fit_canvas(option);\nif (option && typeof option === 'object') {\nmyChart.setOption(option);\n}\n" +
         fe::script_safe(end) + "\n</script>\n";
    return {s, text};
}

// Takes the option texts of all charts joined together, so a library that several charts need is
// inlined once. The files are read from dist/js beside the chart_page module.
std::string library_scripts(const std::string& all_options) {
    py::object os_path = py::module_::import("os").attr("path");
    py::object folder = os_path.attr("join")(os_path.attr("dirname")(late("lorimet.skorvi.render.frontend.chart_page", "__file__")), "dist", "js");
    auto read = [&](const char* file) {
        py::object f = builtin("open")(os_path.attr("join")(folder, file), "r", py::arg("encoding") = "utf-8");
        py::object text;
        with_block(f, [&] { text = f.attr("read")(); });
        return "<script type=\"text/javascript\">" + fe::script_safe(utf8(text)) + "</script>\n";
    };
    const auto needs = fe::libraries_needed(all_options);
    std::string s;
    // `needs` runs parallel to LIBRARIES, and the scripts come out in that array's order, with the
    // helpers after them.
    for (size_t i = 0; i < fe::LIBRARIES.size(); ++i)
        if (needs[i]) s += read(fe::LIBRARIES[i].file);
    return s + read("lorimet-helpers.js");
}

// The selectors section.test, div.table, div.chart and p.none match class names written by the
// functions of this file, so a class renamed in one place must be renamed in the other.
const char* STYLE =
    "body{font-family:-apple-system,'Segoe UI',Roboto,Helvetica,Arial,sans-serif;margin:24px;color:#212121;}"
    "h1{font-size:26px;margin:0 0 4px 0;}h2{font-size:20px;margin:0 0 12px 0;}"
    "section.test{border:1px solid #e0e0e0;border-radius:6px;padding:16px;margin:20px 0;}"
    "dl{display:grid;grid-template-columns:max-content auto;gap:4px 16px;margin:0 0 12px 0;}"
    "dt{font-weight:600;}dd{margin:0;white-space:pre-wrap;word-break:break-word;}"
    "div.table{overflow:auto;max-height:480px;margin:8px 0;}"
    "table{border-collapse:collapse;font-size:13px;}th,td{border:1px solid #e0e0e0;padding:4px 8px;text-align:right;}"
    "thead th{background:#f5f5f5;position:sticky;top:0;}tbody th{text-align:left;background:#fafafa;}"
    "div.chart{margin:12px 0;max-width:100%;}p.none{color:#757575;}";

py::object create_html_report(const Args& a) {
    py::object name = a["name"], records = a["records"];
    if (!PyList_Check(records.ptr()) && !PyTuple_Check(records.ptr())) raise_arg_type("records", "list", records);
    std::string body;
    std::string all_options;
    size_t n_chart = 0, i = 0;
    for (auto r : snapshot(records)) {
        // Counted from 1 for the messages. After the loop, zero means that there were no records.
        ++i;
        if (!PyDict_Check(r.ptr())) raise(PyExc_TypeError, "Report record " + std::to_string(i) + " must be a dict");
        py::dict rec = py::reinterpret_borrow<py::dict>(r);
        for (const char* k : {"name", "data", "model", "inputs", "table", "plots"})
            if (!rec.contains(k)) raise(PyExc_ValueError, "Report record " + std::to_string(i) + " lacks \"" + k + "\"");
        const std::string which = "Report record " + std::to_string(i);
        py::object plots = parse(rec, "plots", which);
        if (!PyList_Check(plots.ptr())) raise(PyExc_ValueError, which + ": \"plots\" must be a JSON array");
        body += "<section class=\"test\">\n<h2>" + html(rec["name"]) + "</h2>\n<dl>";
        body += "<dt>Data</dt><dd>" + shown(parse(rec, "data", which)) + "</dd>";
        body += "<dt>Model</dt><dd>" + shown(parse(rec, "model", which)) + "</dd>";
        body += "<dt>Inputs</dt><dd>" + shown(parse(rec, "inputs", which)) + "</dd></dl>\n";
        body += table_html(parse(rec, "table", which), which);
        size_t k = 0;
        for (auto p : plots) {
            ++k;
            if (!PyDict_Check(p.ptr())) raise(PyExc_ValueError, which + ": chart " + std::to_string(k) + " is not an option object");
            // n_chart runs on across records, so ids stay unique on the page: after a first record
            // with two charts (0 and 1), the second record starts at lorimet_chart_2. k restarts
            // per record and serves the message alone.
            Chart c = chart(p, "lorimet_chart_" + std::to_string(n_chart++));
            body += c.html;
            all_options += c.option_text;
        }
        body += "</section>\n";
    }
    if (i == 0) body = "<p class=\"none\">No registered test results.</p>\n";
    std::string title = html(name);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                       "</title>\n<style>" + std::string(STYLE) + "</style>\n";
    // The libraries go into the head so that they have run before the chart scripts in the body
    // call echarts. A page without charts leaves them out.
    if (n_chart) page += library_scripts(all_options);
    page += "</head>\n<body>\n<h1>" + title + "</h1>\n" + body + "</body>\n</html>\n";
    PyObject* out = PyUnicode_DecodeUTF8(page.data(), static_cast<Py_ssize_t>(page.size()), "surrogatepass");
    if (!out) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(out);
}

}  // namespace

PYBIND11_MODULE(report, m) {
    m.doc() = "The HTML report of an experiment's registered test results.";
    def(m, "create_html_reprt", {arg("name", T::Str), arg("records")}, create_html_report,
        "The complete HTML report page of an experiment.\n\n"
        "Parameters\n----------\nname : str\n    The experiment name, the page's title.\n"
        "records : list of dict\n    One record per registered test: \"name\" (text) and the JSON texts \"data\", \"model\",\n"
        "    \"inputs\", \"table\" (split form, or \"{}\") and \"plots\" (an array of chart option objects).\n\n"
        "Returns\n-------\nstr\n    One self-contained UTF-8 page: the chart libraries are inlined and every text is escaped.\n");
}

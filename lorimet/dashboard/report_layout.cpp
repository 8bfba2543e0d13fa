// The in-notebook report of a test suite's registered results: one scrollable page with a title and,
// for each test, its name, data set, model, inputs, result table and charts.
#include <algorithm>
#include <cmath>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* CELL_STYLE = "padding:0px; font-size:13px; font-family: Consolas,monospace;";
const int CHART_HEIGHT = 400;

// Kept for the life of the process: never released after the interpreter has finalised.
py::module_& mod() {
    static py::module_* m = new py::module_();
    return *m;
}
// Module attributes are looked up at each use, so that a replaced one is the one the page uses.
py::object M(const char* name) { return mod().attr(name); }
py::object V(const char* widget) { return M("v").attr(widget); }

py::list one(py::object child) {
    py::list l;
    l.append(child);
    return l;
}

py::object text_of(py::handle v) { return py::str(v); }

// "robustness-run-1" shows as "robustness-run"; one or two parts show as they are.
py::object display_name(py::handle name) {
    py::str text = py::str(name);
    py::list parts = text.attr("split")("-");
    if (py::len(parts) <= 2) return text;
    return py::str("-").attr("join")(parts[py::slice(0, -1, 1)]);
}

py::object caption_row(const char* caption, py::object value) {
    py::list cells;
    cells.append(V("Col")(py::arg("cols") = 1, py::arg("style_") = CELL_STYLE, py::arg("children") = one(py::str(caption))));
    cells.append(V("Col")(py::arg("cols") = 11, py::arg("style_") = CELL_STYLE, py::arg("children") = one(value)));
    return V("Row")(py::arg("children") = cells);
}

// The result table with 6 decimals, its row labels as first column(s).
py::object table_widget(py::object df) {
    py::object is_numeric = late("pandas.api.types", "is_numeric_dtype");
    py::object is_bool = late("pandas.api.types", "is_bool_dtype");
    py::object iloc = df.attr("iloc");
    const py::ssize_t ncols = py::len(df.attr("columns"));
    for (py::ssize_t i = 0; i < ncols; ++i) {
        py::object col = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)];
        py::object dtype = col.attr("dtype");
        if (truthy(is_numeric(dtype)) && !truthy(is_bool(dtype))) df.attr("isetitem")(i, col.attr("round")(6));
    }
    py::object reset = df.attr("reset_index")();
    py::list headers(reset.attr("columns"));
    py::list rows = reset.attr("values").attr("tolist")();
    if (py::len(headers) > 0 && py_eq(headers[0], py::str("level_0"))) {
        headers = headers[py::slice(1, py::len(headers), 1)];
        py::list cut;
        for (auto row : rows) cut.append(py::reinterpret_borrow<py::object>(row)[py::slice(1, py::len(row), 1)]);
        rows = cut;
    } else if (py::len(headers) > 0 && py_eq(headers[0], py::make_tuple("index", ""))) {
        headers[0] = py::str("index");
    }
    // The table widget sends non-finite numbers as empty cells and other values JSON cannot carry as text.
    py::object table = M("LorimetSimpleTable")(py::arg("headers") = headers, py::arg("desserts") = rows, py::arg("dense") = true,
                                               py::arg("style_") = "width:100%;");
    return V("Row")(py::arg("align") = "center", py::arg("class_") = "my-2", py::arg("children") = one(table));
}

// A result of several models registers one table per model: each is shown under its model's name.
void add_tables(py::list& display_list, py::object table) {
    if (!PyDict_Check(table.ptr())) {
        display_list.append(table_widget(table));
        return;
    }
    for (auto kv : items_of(table)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
        if (pair[1].is_none()) continue;
        py::object caption = V("Html")(py::arg("tag") = "div", py::arg("style_") = CELL_STYLE, py::arg("children") = one(py::str(pair[0])));
        display_list.append(V("Row")(py::arg("children") = one(caption)));
        display_list.append(table_widget(pair[1]));
    }
}

// The charts of a result's options in order: one chart, named charts, or named groups of them (a
// dictionary with neither "chart_id" nor "series"); an empty entry draws nothing.
void collect_charts(py::object options, py::list& out) {
    DepthGuard guard(" while walking a result's charts");
    for (auto item : py::list(options.attr("values")())) {
        py::object chart = py::reinterpret_borrow<py::object>(item);
        if (chart.is_none()) continue;
        if (PyDict_Check(chart.ptr()) && !contains(chart, py::str("chart_id")) && !contains(chart, py::str("series")))
            collect_charts(chart, out);
        else
            out.append(chart);
    }
}

// A chart's colour scales: one dictionary, a list of them (subplots), None or missing.
py::list scales_of(py::handle chart) {
    py::list out;
    py::object vm = py::reinterpret_borrow<py::object>(chart).attr("get")("visualMap");
    if (PyDict_Check(vm.ptr())) out.append(vm);
    else if (PyList_Check(vm.ptr()) || PyTuple_Check(vm.ptr()))
        for (auto s : snapshot(vm))
            if (PyDict_Check(s.ptr())) out.append(s);
    return out;
}

// "top" of a grid entry: one dictionary, or the first of a list (subplots); None when there is none.
py::object top_of(py::object grid) {
    if (PyList_Check(grid.ptr()) || PyTuple_Check(grid.ptr())) grid = py::len(grid) ? py::object(grid[py::int_(0)]) : py::object(py::none());
    if (!PyDict_Check(grid.ptr())) return py::none();
    return grid.attr("get")("top");
}

// A whole number of at least `lowest` read from an option, or `dflt` when it is missing or not a plain number.
double count_or(py::object scale, const char* key, double dflt, double lowest) {
    py::object v = scale.attr("get")(key);
    if (PyBool_Check(v.ptr()) || !(PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()))) return dflt;
    const double x = v.cast<double>();
    return std::isfinite(x) ? std::max(lowest, std::floor(x)) : dflt;
}

// A continuous scale's bar takes the whole height. A piecewise scale's item height is that of each band,
// and the bands stand itemGap apart: the bands and the gaps between them share the height, the gaps
// narrowed when they alone would take more than half of it.
void size_bands(py::object scale, py::object height) {
    const bool plain = (PyLong_Check(height.ptr()) || PyFloat_Check(height.ptr())) && !PyBool_Check(height.ptr()) &&
                       std::isfinite(height.cast<double>());
    if (!plain || !py_eq(scale.attr("get")("type"), py::str("piecewise"))) {
        scale["itemHeight"] = height;
        return;
    }
    py::object pieces = scale.attr("get")("pieces");
    const double bands = PyList_Check(pieces.ptr()) || PyTuple_Check(pieces.ptr()) ? std::max<double>(1, py::len(pieces))
                                                                                    : count_or(scale, "splitNumber", 5, 1);
    const double total = height.cast<double>();
    double gap = count_or(scale, "itemGap", 10, 0);
    if (bands > 1 && (bands - 1) * gap > total / 2) {
        gap = std::floor(total / 2 / (bands - 1));
        scale["itemGap"] = py::reinterpret_steal<py::object>(PyLong_FromDouble(gap));
    }
    const double band = std::max(1.0, std::floor((total - (bands - 1) * gap) / bands));
    scale["itemHeight"] = py::reinterpret_steal<py::object>(PyLong_FromDouble(band));
}

// Every shown colour scale gets a bar height that fits the 400-pixel chart; a chart without a grid
// top to measure from keeps the heights it has.
void size_scales(py::object chart) {
    py::list shown;
    for (auto s : scales_of(chart))
        if (truthy(py::reinterpret_borrow<py::object>(s).attr("get")("show", true))) shown.append(s);
    if (py::len(shown) == 0) return;
    py::object top;
    bool with_title;
    if (contains(chart, py::str("grid3D"))) {
        top = top_of(chart["grid3D"]);
        with_title = true;
    } else {
        top = top_of(chart.attr("get")("grid"));
        with_title = contains(chart, py::str("text"));
    }
    if (top.is_none()) return;
    py::object height = late("lorimet.skorvi.plot.utils", "get_itemheight")(py::arg("top") = top, py::arg("bottom") = "20%",
                                                                            py::arg("height") = CHART_HEIGHT,
                                                                            py::arg("with_title") = with_title);
    for (auto s : shown) size_bands(py::reinterpret_borrow<py::object>(s), height);
}

// One chart drawn into its own output area; an error there goes to the area, which shows it in a
// notebook and lets the page go on.
py::object chart_cell(py::object chart, py::object flex_width) {
    py::object out = M("widgets").attr("Output")();
    with_block(out, [&] {
        py::dict size;
        size["height"] = CHART_HEIGHT;
        size["width"] = flex_width;
        chart["canvas_size"] = size;
        size_scales(chart);
        py::dict style;
        style["overflow"] = "hidden";
        chart["style"] = style;
        M("sk").attr("skorvi_plot")(chart);
    });
    py::object holder = V("Html")(py::arg("tag") = "div", py::arg("style_") = "width:100%", py::arg("children") = one(out));
    return V("Col")(py::arg("class_") = "d-flex py-0", py::arg("cols") = "12", py::arg("sm") = "6", py::arg("children") = one(holder));
}

void init_layout(const Args& a) {
    py::object self = a.self();
    self.attr("ts") = a["ts"];
    self.attr("panel_height") = a["panel_height"];
    self.attr("overflow_y") = a["overflow_y"];
    self.attr("whole_panel") = py::none();
    if (contains(M("sys").attr("modules"), py::str("google.colab"))) {
        M("display")(M("ipyvue").attr("Html")(py::arg("tag") = "span", py::arg("style_") = "display: none"));
        self.attr("flex_width") = 500;
    } else {
        self.attr("flex_width") = "99%";
    }
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::object ts = self.attr("ts");
    py::object suite_name = ts.attr("name");
    py::object area = V("Html")(py::arg("tag") = "div", py::arg("children") = py::list());
    py::list body;
    body.append(V("Row")(py::arg("children") = one(V("Html")(py::arg("tag") = "h2", py::arg("style_") = "margin-bottom: 10px;",
                                                              py::arg("children") = one(py::str("Factsheet-generated Report: ") + py::str(suite_name))))));
    body.append(V("Row")(py::arg("children") = one(V("Divider")(py::arg("class_") = "my-4"))));
    body.append(area);
    py::object row_widget = V("Container")(py::arg("children") = body);

    py::object flex_width = self.attr("flex_width");
    py::str md = py::str("_md_") + py::str(suite_name);
    py::list display_list;
    for (auto item : a["component_list"]) {
        py::object entry = py::reinterpret_borrow<py::object>(item);
        py::object name, loaded;
        bool show_table = true, show_plot = true;
        if (PyDict_Check(entry.ptr())) {
            name = entry["name"];
            show_table = truthy(entry["display_table"]);
            show_plot = truthy(entry["display_plot"]);
            py::object run_id = contains(entry, py::str("run_id")) ? py::object(entry["run_id"]) : py::object(py::none());
            loaded = ts.attr("load_registered_test")(py::arg("name") = name, py::arg("run_id") = run_id);
        } else {
            name = entry;
            loaded = ts.attr("load_registered_test")(py::arg("name") = name);
        }
        if (loaded.is_none()) raise(PyExc_ValueError, "No registered factsheet " + py::str(name).cast<std::string>());

        display_list.append(V("Row")(py::arg("children") = one(V("Html")(py::arg("tag") = "h3", py::arg("children") = one(display_name(name))))));
        display_list.append(caption_row("Data:", text_of(loaded["data"]).attr("replace")(md, "_md")));
        display_list.append(caption_row("Model:", text_of(loaded["model"])));
        display_list.append(caption_row("Inputs:", text_of(loaded["inputs"])));

        py::object table = loaded["table"];
        if (show_table && !table.is_none()) add_tables(display_list, table);

        py::list col_list;
        py::object options = loaded["options"];
        if (show_plot && !options.is_none()) {
            if (contains(options, py::str("chart_id"))) {
                py::dict wrapped;
                wrapped["tmp"] = options;
                options = wrapped;
            }
            py::list charts;
            collect_charts(options, charts);
            for (auto chart : charts) col_list.append(chart_cell(py::reinterpret_borrow<py::object>(chart), flex_width));
        }
        display_list.append(V("Row")(py::arg("align") = "center", py::arg("class_") = "my-2", py::arg("children") = col_list));
        display_list.append(V("Divider")(py::arg("class_") = "my-4"));
    }
    area.attr("children") = display_list;

    py::object h = self.attr("panel_height");
    py::object container = V("Container")(
        py::arg("style_") = py::str("padding-top:0px; padding-bottom:0px; max-height:") + py::str(h + py::int_(4)) + py::str("px"),
        py::arg("children") = one(row_widget));
    py::object scroller = V("Html")(py::arg("tag") = "div", py::arg("class_") = "m-0 p-0",
                                    py::arg("style_") = py::str("overflow-y: ") + py::str(self.attr("overflow_y")) + py::str("; padding-left:2px"),
                                    py::arg("children") = one(container));
    py::object card = V("Card")(py::arg("style_") = py::str("padding: 0px 20px;margin: 2px;max-height:") + py::str(h + py::int_(15)) + py::str("px"),
                                py::arg("children") = one(scroller));
    self.attr("whole_panel") = card;
    return card;
}

const char* CLASS_DOC =
    "One notebook page of a test suite's registered results.\n\n"
    "Parameters\n----------\nts : ValidationSuite\n    The suite whose registered tests are shown (its `name` and "
    "`load_registered_test`).\npanel_height : int, default=800\n    Height budget of the page in pixels.\n"
    "overflow_y : str, default=\"scroll\"\n    CSS overflow of the page's scrolling area.\n";

const char* SHOW_DOC =
    "Build the page of the listed tests and return it (also kept as `whole_panel`).\n\n"
    "Parameters\n----------\ncomponent_list : iterable\n    Tests in page order: dictionaries with \"name\", "
    "\"display_table\", \"display_plot\" and optionally \"run_id\", or plain test names (table and charts).\n\n"
    "Returns\n-------\nipyvuetify.Card\n    The page; the caller shows it. The charts are drawn while it is built.\n";

}  // namespace

PYBIND11_MODULE(report_layout, m) {
    m.doc() = "The in-notebook report of a test suite's registered results.";
    mod() = m;
    m.attr("v") = py::module_::import("ipyvuetify");
    m.attr("widgets") = py::module_::import("ipywidgets");
    m.attr("np") = numpy();
    m.attr("sys") = py::module_::import("sys");
    m.attr("ipyvue") = py::module_::import("ipyvue");
    m.attr("display") = late("IPython.display", "display");
    // The table class is taken at the first report: loading its module shows the tables' style block,
    // and the suite loads this module whenever it is imported, in scripts too.
    py::module_ self = m;
    def(m, "__getattr__", {arg("name")}, [self](const Args& a) -> py::object {
        py::object name = a["name"];
        if (!py_eq(name, py::str("LorimetSimpleTable")))
            raise(PyExc_AttributeError, "module 'lorimet.dashboard.report_layout' has no attribute " + py::repr(name).cast<std::string>());
        py::object cls = late("lorimet.dashboard.custom_widgets.table", "LorimetSimpleTable");
        self.attr("LorimetSimpleTable") = cls;
        return cls;
    });
    m.attr("sk") = py::module_::import("lorimet.skorvi");

    ClassBuilder cb(m, "ReportLayout", py::tuple(), CLASS_DOC);
    cb.action("__init__", {arg("ts"), arg("panel_height", 800, T::Int), arg("overflow_y", "scroll", T::Str)}, init_layout);
    cb.method("show_panel", {arg("component_list")}, show_panel, SHOW_DOC);
    cb.finish();
}

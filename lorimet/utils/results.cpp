// ValidationResult: the record every test, comparison, interpretation and data analysis returns,
// with the walk over its chart tree and the notebook display of its charts.
#include "lorimet/attribute_init.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Name of an entry under `key` below a group named `parent`; a null handle when the parent's kind
// of name cannot carry a path (the entry is then left out).
py::object child_name(py::handle parent, py::handle key) {
    // Under None the key itself is the name, "a". Under "a" a key "x" gives ("a", "x"), and under
    // that tuple a key 0 gives ("a", "x", 0), so a name spells out the path from the top.
    if (parent.is_none()) return py::reinterpret_borrow<py::object>(key);
    PyObject* p = parent.ptr();
    if (PyUnicode_Check(p) || PyLong_Check(p) || PyFloat_Check(p)) return py::make_tuple(parent, key);
    if (PyTuple_Check(p)) {
        py::list l = py::list(py::reinterpret_borrow<py::tuple>(parent));
        l.append(key);
        return py::tuple(l);
    }
    // Null rather than None, because None as a parent means the top level.
    return py::object();
}

// Canvas units are 100 pixels; the element keeps its own number type (6 -> 600, 6.5 -> 650.0).
py::object times_hundred(py::handle v) {
    py::int_ hundred(100);
    PyObject* r = PyNumber_Multiply(v.ptr(), hundred.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The "chart_id" key is what separates a leaf from a group in the tree, so a group must not have
// an entry of that name: it would be taken for a chart and its other entries not walked.
bool is_chart(py::handle options) { return contains(options, py::str("chart_id")); }

const char* PLOT_DOC =
    "Show the figure results.\n\n"
    "Parameters\n"
    "----------\n"
    "name : str, int, float or tuple, default=None\n"
    "    The name of the figure to visualize.\n"
    "    The available figure names can be fetched by func get_figure_names.\n"
    "    If None, then all figures will be displayed.\n\n"
    "canvas_size : tuple, default=(6, 6)\n"
    "    The size of displayed figure(s).\n";

const char* NAMES_DOC =
    "Show the list of figure names.\n\n"
    "Returns\n"
    "-------\n"
    "list\n"
    "    The names of the charts this result holds, in display order; pass one to `plot`.\n";

const char* CLASS_DOC =
    "Result of a test, comparison, interpretation or data analysis.\n\n"
    "Attributes\n"
    "----------\n"
    "key : str\n    The name of the analysis that produced the result.\n"
    "data : str\n    The name of the data set.\n"
    "model : str or list of str\n    The model name, or the names of the compared models.\n"
    "inputs : dict\n    The arguments of the call.\n"
    "value : object\n    The raw results.\n"
    "table : pandas.DataFrame or dict\n    The result table, or one table per model.\n"
    "func : callable\n    Applies the fitted analysis to new data, where the analysis has one.\n"
    "options : dict\n    The result's charts: one chart option tree, or a tree of them.\n";

// Walks the tree depth first and gives (name, chart) pairs. {"a": {"x": c1, "y": c2}, "b": c3}
// yields ("a", "x"), ("a", "y") and "b" with their charts, in the order of the dicts. A lone chart
// has no key and gets the name None.
py::object flatten_options(const Args& a) {
    py::object options = a["options"];
    py::object parent = a["parent_key"];
    py::list pairs;
    // No options still give one pair, with None for the chart, so callers have to skip pairs whose
    // chart is None.
    if (options.is_none()) {
        pairs.append(py::make_tuple(py::none(), py::none()));
    } else if (is_chart(options)) {
        pairs.append(py::make_tuple(py::none(), options));
    } else {
        for (auto item : options.attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            py::object key = kv[0], sub = kv[1];
            if (sub.is_none()) continue;
            py::object name = child_name(parent, key);
            if (!name) continue;
            if (is_chart(sub)) {
                pairs.append(py::make_tuple(name, sub));
            } else {
                // The recursion goes through the Python attribute, so an override in a subclass
                // takes part at every level. An entry that is neither None nor a chart must offer
                // items(), or the walk raises.
                for (auto pair : a.self().attr("_flatten_options")(sub, name)) pairs.append(pair);
            }
        }
    }
    // The result is an iterator and can be read only once, which is why both callers turn it into
    // a list.
    return pairs.attr("__iter__")();
}

py::object get_figure_names(const Args& a) {
    py::object options = a.self().attr("options");
    py::list names;
    if (options.is_none()) return names;
    py::object copy = late("copy", "deepcopy")(options);
    py::list pairs(a.self().attr("_flatten_options")(copy));
    for (auto pair : pairs) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(pair);
        // A result made of a single chart gives the list [None]; passing that None to `plot` draws
        // everything, which is that chart.
        if (!p[1].is_none()) names.append(p[0]);
    }
    return names;
}

py::object plot(const Args& a) {
    py::object self = a.self();
    py::object options = self.attr("options");
    if (options.is_none()) return py::none();
    // The loop below writes "canvas_size" into each chart. Working on a deep copy keeps the stored
    // options unchanged from one call to the next.
    py::object copy = late("copy", "deepcopy")(options);
    py::object name = a["name"];
    py::object selection = copy;
    if (!name.is_none()) {
        bool is_key = false;
        // A list can never be a dict key, so it goes straight to the path branch.
        if (!PyList_Check(name.ptr())) {
            int r = PySequence_Contains(copy.ptr(), name.ptr());
            if (r < 0) {
                // An unhashable name is no key; it may still be a path.
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
                PyErr_Clear();
            }
            is_key = r == 1;
        }
        // A key of the top level wins over a path: if the tuple ("a", "x") is itself a key, its
        // entry is taken, and only otherwise is "x" looked up inside "a".
        if (is_key) {
            selection = copy[name];
        } else if (PyTuple_Check(name.ptr()) || PyList_Check(name.ptr())) {
            // Each element goes one level down. A step that does not exist raises Python's own
            // lookup error, not the ValueError below.
            for (auto k : name) selection = selection[k];
        } else {
            raise(PyExc_ValueError, "Invalid name; call result.get_figure_names() to get the feasible names.");
        }
    }
    // The selection may be one chart, a group or None, and the same walk covers all three. Names
    // are now relative to the selection, which does no harm as only the charts are used.
    py::list pairs(self.attr("_flatten_options")(selection));
    py::tuple size = a["canvas_size"];
    // The renderer is Python code that may change the list: walk an owned copy.
    for (auto pair : snapshot(pairs)) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(pair);
        py::object chart = p[1];
        if (chart.is_none()) continue;
        // A canvas_size of (6, 4) becomes width 600 and height 400, replacing any size the chart
        // already had.
        py::dict canvas;
        canvas["width"] = times_hundred(size[0]);
        canvas["height"] = times_hundred(size[1]);
        chart["canvas_size"] = canvas;
        // Looked up at each call, so that a replaced renderer is the one used.
        late("lorimet.skorvi", "skorvi_plot")(chart);
    }
    return py::none();
}

}  // namespace

PYBIND11_MODULE(results, m) {
    m.doc() = "The result record of lorimet's tests and analyses.";

    ClassBuilder cb(m, "ValidationResult", py::tuple(), CLASS_DOC);
    init_storing(cb, {arg("key"), arg("data", py::none()), arg("model", py::none()), arg("inputs", py::none()), arg("value", py::none()),
                      arg("table", py::none()), arg("func", py::none()), arg("options", py::none())});

    // Must stay registered under this name, since the walk, `get_figure_names` and `plot` all call
    // it through the instance.
    cb.method("_flatten_options", {arg("options"), arg("parent_key", py::none())}, flatten_options);

    cb.method("get_figure_names", {}, get_figure_names, NAMES_DOC);

    cb.method("plot", {arg("name", py::none()), arg("canvas_size", py::make_tuple(6, 6), T::Tuple)}, plot, PLOT_DOC);
    cb.finish();
}

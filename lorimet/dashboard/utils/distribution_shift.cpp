// The linked distribution-shift display of the model test pages: a clickable bar per feature with
// the distance between two sample groups of a test's result (the data set's drift test does the
// computing), and each feature's density chart of the two groups. A click on a bar draws that
// feature's densities in the element whose id is the link id and keeps the feature as the event
// resource's "selected" entry, where a register action reads it back.
#include "lorimet/panel.hpp"

#include <string>

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* CLASS_DOC =
    "Distance and density charts of two sample groups of a test's data set.\n\n"
    "Parameters\n----------\nts : ValidationSuite\n    The suite whose data set holds the samples.\n\n"
    "Attributes\n----------\noptions_all : dict\n    After distribution_shift: \"distance\", the clickable distance chart, and\n"
    "    \"density\", feature name -> that feature's density chart.\n";

const char* RUN_DOC =
    "Distance between two sample groups, feature by feature, as a clickable bar chart.\n\n"
    "Parameters\n----------\n"
    "data_info : dict\n"
    "    The two groups: \"dataset1\" and \"dataset2\" (split names), \"sample_idx1\" and \"sample_idx2\" (row positions\n"
    "    in those splits), and optionally \"name1\" and \"name2\" (their labels).\n"
    "distance_metric : {\"PSI\", \"WD1\", \"KS\"}, default=\"PSI\"\n"
    "    The distance.\n"
    "link_id : str, default=None\n"
    "    The id of the page element in which a click on a bar draws that feature's densities.\n"
    "additional_info : dict, default=None\n"
    "    Written into every density chart: \"canvas_size\" as a (width, height) pair in pixels, \"link_id\".\n"
    "canvas_size : tuple, default=None\n"
    "    (width, height) of the distance chart in pixels.\n\n"
    "Returns\n-------\nValidationResult\n"
    "    options: the distance chart, whose \"event\" holds the \"event_id\" under which a click is kept;\n"
    "    value: \"features\", the feature names, largest distance first, and \"distance\", feature -> distance.\n";

py::module_ self_module() { return py::module_::import("lorimet.dashboard.utils.distribution_shift"); }

// {"height": h, "width": w} from a (width, height) pair.
py::dict size_of(py::handle pair, const char* arg) {
    py::object p = py::reinterpret_borrow<py::object>(pair);
    if (!(PyTuple_Check(p.ptr()) || PyList_Check(p.ptr())) || py::len(p) != 2)
        raise(PyExc_ValueError, std::string(arg) + " must be a (width, height) pair, got " + py::repr(p).cast<std::string>() + ".");
    py::dict s;
    s["height"] = p[py::int_(1)];
    s["width"] = p[py::int_(0)];
    return s;
}

py::object entry(const py::dict& info, const char* key, bool required) {
    if (info.contains(key)) return info[key];
    if (required) raise(PyExc_ValueError, std::string("data_info has no \"") + key + "\" entry.");
    return py::none();
}

// The feature a chart click names: the bar's name, else its position among the features.
py::object picked_feature(py::handle input, const py::list& features) {
    py::object in = py::reinterpret_borrow<py::object>(input);
    if (PyUnicode_Check(in.ptr())) return contains(features, in) ? in : py::object(py::none());
    if (!PyDict_Check(in.ptr())) return py::none();
    py::dict d = in;
    if (d.contains("name") && PyUnicode_Check(py::object(d["name"]).ptr()) && contains(features, d["name"])) return d["name"];
    if (d.contains("dataIndex")) {
        py::object i = d["dataIndex"];
        if (PyLong_Check(i.ptr()) && !PyBool_Check(i.ptr())) {
            long long k = i.cast<long long>();
            if (k >= 0 && k < static_cast<long long>(py::len(features))) return features[py::int_(k)];
        }
    }
    return py::none();
}

// The click of a distance bar (run by the chart server): keeps the feature as "selected" and answers
// the page of its density chart. A click that names no feature leaves nothing selected.
py::object show_density(const Args& a) {
    py::object self = a["shift"];
    py::object resource = a["resource"];
    py::dict all = self.attr("options_all");
    py::list features = all.contains("features") ? py::list(all["features"]) : py::list();
    py::object f = picked_feature(a["js_input"], features);
    if (f.is_none()) {
        if (PyDict_Check(resource.ptr()) && py::dict(resource).contains("selected")) PyDict_DelItemString(resource.ptr(), "selected");
        return py::str("");
    }
    if (PyDict_Check(resource.ptr())) resource["selected"] = f;
    py::object chart = py::dict(all["density"])[f];
    return late("lorimet.skorvi.render.utils", "chart_html")(chart);
}

py::object distribution_shift(const Args& a) {
    py::object self = a.self();
    py::object raw = a["data_info"];
    if (!PyDict_Check(raw.ptr())) raise_arg_type("data_info", "dict", raw);
    py::dict info = raw;
    py::object ts = self.attr("ts");
    py::object ds = ts.attr("get_dataset")();
    if (ds.is_none()) raise(PyExc_ValueError, "The suite has no data set to compare samples of.");
    py::object metric = a["distance_metric"];
    py::object r = ds.attr("data_drift_test")(
        py::arg("dataset1") = entry(info, "dataset1", true), py::arg("dataset2") = entry(info, "dataset2", true),
        py::arg("sample_idx1") = entry(info, "sample_idx1", true), py::arg("sample_idx2") = entry(info, "sample_idx2", true),
        py::arg("name1") = entry(info, "name1", false), py::arg("name2") = entry(info, "name2", false), py::arg("distance_metric") = metric);

    // The model's inputs only (the drift test also compares the target), largest distance first.
    py::list inputs(ds.attr("feature_names"));
    py::list features, distances;
    py::dict by_feature;
    for (auto item : py::reinterpret_borrow<py::object>(r.attr("value")).attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        if (!contains(inputs, kv[0])) continue;
        features.append(kv[0]);
        distances.append(kv[1]);
        by_feature[kv[0]] = kv[1];
    }
    if (py::len(features) == 0) raise(PyExc_ValueError, "The data set has no features to compare.");
    py::dict found_density = py::dict(r.attr("options"))["density"];
    py::object extra = a["additional_info"];
    py::dict density;
    for (auto f : features) {
        py::object chart = found_density[f];
        // A density chart stands alone in its slot: its title names its feature.
        py::object title = chart.contains("title") ? py::object(chart["title"]) : py::object(py::none());
        if (PyDict_Check(title.ptr()) && contains(title, py::str("text")))
            title["text"] = py::str(f) + py::str(": ") + py::str(title["text"]);
        if (!extra.is_none()) {
            if (!PyDict_Check(extra.ptr())) raise_arg_type("additional_info", "dict", extra);
            py::dict x = extra;
            if (x.contains("canvas_size")) chart["canvas_size"] = size_of(x["canvas_size"], "additional_info[\"canvas_size\"]");
            if (x.contains("link_id")) chart["link_id"] = x["link_id"];
        }
        density[f] = chart;
    }

    py::object sk = py::module_::import("lorimet.skorvi");
    // Largest distance on top: a horizontal bar chart draws its first category at the bottom.
    py::list xs, ys;
    for (py::ssize_t i = py::len(features) - 1; i >= 0; --i) {
        xs.append(features[i]);
        ys.append(distances[i]);
    }
    py::object fig = sk.attr("bar_chart")(py::arg("x") = xs, py::arg("y") = ys, py::arg("orient") = "horizontal");
    py::object name1 = entry(info, "name1", false), name2 = entry(info, "name2", false);
    std::string title = "Distribution Shift (" + py::str(metric).cast<std::string>() + ")";
    if (!name1.is_none() && !name2.is_none())
        title += ": " + py::str(name1).cast<std::string>() + " vs " + py::str(name2).cast<std::string>();
    fig.attr("set_title")(py::str(title));
    fig.attr("set_xaxis")(py::arg("axis_name") = metric);
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    std::string event_id = "distribution_shift_" + late("uuid", "uuid4")().attr("hex").cast<std::string>();
    fig.attr("set_event")(py::arg("type_") = "click", py::arg("event_id") = event_id, py::arg("link_id") = a["link_id"]);
    py::dict options = fig.attr("render")();
    if (!a["canvas_size"].is_none()) {
        options["canvas_size"] = size_of(a["canvas_size"], "canvas_size");
        // One bar a feature: at a panel's height (220 px) a window of them, each label in its own row.
        lorimet::panel::fit_category_window(options);
    }
    if (!options.contains("style") || !PyDict_Check(py::object(options["style"]).ptr())) options["style"] = py::dict();

    py::dict all;
    all["distance"] = options;
    all["density"] = density;
    all["features"] = features;
    self.attr("options_all") = all;

    // The click's host function: a partial over this object, kept by the chart server's registry.
    py::dict resource;
    resource["link_id"] = a["link_id"];
    resource["func"] = late("functools", "partial")(self_module().attr("_show_density"), self);
    py::object handle = late("lorimet.skorvi.render.local_server.resource_handle", "ResourceHandle")(resource, py::str(event_id));
    late("lorimet.skorvi.render.local_server.resource_registry", "ResourceRegistry")().attr("add_resource")(handle);
    self.attr("event_id") = py::str(event_id);

    py::dict value;
    value["features"] = features;
    value["distance"] = by_feature;
    r.attr("options") = options;
    r.attr("value") = value;
    return r;
}

}  // namespace

PYBIND11_MODULE(distribution_shift, m) {
    m.doc() = "Clickable distance charts of two sample groups, linked to each feature's density chart.";
    def(m, "_show_density", {arg("shift"), arg("js_input"), arg("resource")}, show_density,
        "The click of a distance bar: keep the feature as \"selected\" and answer its density chart's page.");
    ClassBuilder cb(m, "DistributionShift", py::tuple(), CLASS_DOC);
    cb.action("__init__", {arg("ts")}, [](const Args& a) {
        a.self().attr("ts") = a["ts"];
        a.self().attr("options_all") = py::dict();
        a.self().attr("event_id") = py::none();
    });
    cb.method("distribution_shift",
              {arg("data_info"), arg("distance_metric", "PSI", T::Str), arg("link_id", py::none()), arg("additional_info", py::none()),
               arg("canvas_size", py::none())},
              distribution_shift, RUN_DOC);
    cb.finish();
}

// The 3-D scatter panel: three chosen features of one split drawn by Explore3D from a random sample of
// the rows, optionally coloured by a fourth feature; a register button files the drawn result and a
// feature-type switch changes a feature's type. The sample size is the proportion setting times the
// rows of the whole data set; a sample that comes to no rows is told as an alert, not drawn.
#include <cmath>
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

const char* TAB = "explore3d";

py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.scatter_panel"); }
py::object component(const char* name) { return late("lorimet.dashboard.panels.component", name); }
py::object explorer(py::object ds) { return late("lorimet.data.exploration.explore3d", "Explore3D")(ds); }
void clear() { late("IPython.display", "clear_output")(); }
void display(py::handle w) { late("IPython.display", "display")(w); }

py::object alert(const std::string& text, const char* type) {
    return vw("Alert", {{"type", py::str(type)}, {"dense", py::bool_(true)}, {"dismissible", py::bool_(true)},
                        {"class_", py::str("ma-2")}, {"children", pn::list_of({py::str(text)})}});
}

py::dict setting(const char* label, py::object type, py::object def, py::object info) {
    py::dict s;
    s["default"] = def;
    s["type"] = type;
    s["info"] = info;
    s["label"] = label;
    return s;
}

// Coordinates default to the first, second and last numerical features (a categorical axis is drawn by
// its categories, but three numbers make the readable first chart); with fewer than three, the first,
// second and last of the numerical features followed by the others in column order. A name that is
// missing (a one-column data set) repeats the last one.
void set_feature_settings(py::dict tab, py::list names, py::list types = py::list()) {
    size_t n = py::len(names);
    py::list numeric, rest;
    py::object NUMERICAL = late("lorimet.utils.constants", "NUMERICAL");
    for (size_t i = 0; i < n; ++i)
        (i < py::len(types) && py_eq(types[i], NUMERICAL) ? numeric : rest).append(names[i]);
    py::list order;
    for (auto v : numeric) order.append(v);
    for (auto v : rest) order.append(v);
    py::object last = n ? py::object(order[n - 1]) : py::object(py::str(""));
    if (py::len(numeric) >= 3) last = numeric[py::len(numeric) - 1];
    py::object first = n ? py::object(order[0]) : last;
    py::object second = n > 1 ? py::object(order[1]) : last;
    py::object str = builtin("str");
    tab["feature_x"] = setting("Coordinate-X", str, first, py::list(names));
    tab["feature_y"] = setting("Coordinate-Y", str, second, py::list(names));
    tab["feature_z"] = setting("Coordinate-Z", str, last, py::list(names));
    py::list colors = pn::list_of({py::str("None")});
    for (auto nm : names) colors.append(nm);
    tab["feature_color"] = setting("Color", str, py::str("None"), colors);
}

py::dict default_settings(py::list names, py::list types) {
    py::dict tab;
    set_feature_settings(tab, names, types);
    py::object str = builtin("str");
    py::dict method = setting("Sampling Method", str, py::str("Random"), pn::list_of({py::str("Random"), py::str("None")}));
    py::dict control;
    control["sample_size"] = pn::list_of({py::str("Random")});
    method["control"] = control;
    tab["sample_method"] = method;
    py::dict range;
    range["step"] = 0.01;
    range["min"] = 0;
    range["max"] = 1;
    tab["sample_size"] = setting("Sampling Proportion", builtin("float"), py::str("0.01"), range);
    py::dict pd;
    pd[TAB] = tab;
    return pd;
}

// The types of the data set's features when they are the features named; none otherwise.
py::list types_of(py::object ds, py::list names) {
    if (ds.is_none() || py::getattr(ds, "data", py::none()).is_none()) return py::list();
    if (!py_eq(py::list(ds.attr("all_feature_names")), names)) return py::list();
    return py::list(ds.attr("all_feature_types"));
}

void init_panel(const Args& a) {
    py::object self = a.self();
    pn::init_base(self, a);
    self.attr("eda_api") = explorer(self.attr("ds"));
    if (a["param_dict"].is_none()) {
        py::list names = py::list(self.attr("experiment").attr("get_dataset_info")()["all_feature_names"]);
        self.attr("param_dict") = default_settings(names, types_of(self.attr("ds"), names));
        self.attr("sort_out_param")();
    }
    py::dict sd;
    sd[TAB] = pn::tab_entry(self, "Explore3D", "_eda_panel", "_update_eda");
    self.attr("switch_dict") = sd;
    self.attr("explore3d_out") = late("ipywidgets", "Output")();
}

void eda_panel(const Args& a) {
    py::object self = a.self();
    py::dict entry = self.attr("switch_dict")[TAB];
    if (py::len(entry["output_area"]) > 0) return;
    py::object card = self.attr("display_card")(self.attr("explore3d_out"), py::arg("lg") = 12, py::arg("padding_x") = true);
    py::list area = pn::list_of({vw("Row", {{"children", pn::list_of({card})}})});
    self.attr("_update_eda")();
    entry["output_area"] = area;
}

py::object output_of(py::object self, const char* key) { return self.attr("param_dict")[TAB][key]["output"]; }

bool has_data(py::object ds) { return !ds.is_none() && !py::getattr(ds, "data", py::none()).is_none(); }

// Runs the step on the chosen split and draws its chart; the result is kept for registration as soon
// as the step returns. Whatever fails shows as an alert in the tab.
// The feature-type switch edits the colour feature, whose type decides between a colour scale and
// categories; without one, the X coordinate. Its label names the feature and says that the change is
// made in the data set, which every panel of the experiment reads.
void aim_type_switch(py::object self) {
    if (!py::hasattr(self, "type_widget")) return;
    py::object feature = output_of(self, "feature_color");
    if (feature.is_none()) feature = output_of(self, "feature_x");
    py::object ds = self.attr("ds");
    py::object w = self.attr("type_widget");
    w.attr("name") = feature.is_none() ? py::str("") : py::str(feature);
    w.attr("label") = pn::type_switch_label(feature);
    py::list names = has_data(ds) ? py::list(ds.attr("all_feature_names")) : py::list();
    py::list types = has_data(ds) ? py::list(ds.attr("all_feature_types")) : py::list();
    for (size_t i = 0; i < py::len(names) && i < py::len(types); ++i)
        if (py_eq(names[i], feature)) w.attr("v_model") = types[i];
}

void draw(py::object self) {
    py::object ds = self.attr("ds");
    aim_type_switch(self);
    if (!has_data(ds)) {
        for (auto w : py::list(self.attr("get_loading_error")())) display(w);
        return;
    }
    py::object method = output_of(self, "sample_method");
    py::object size = py::none();
    py::object run_method = py::str("random");
    if (!method.is_none()) {
        run_method = py::str(method).attr("lower")();
        py::object proportion = output_of(self, "sample_size");
        double p = proportion.is_none() ? NAN : py::float_(proportion).cast<double>();
        if (!std::isfinite(p) || p < 0)
            raise(PyExc_ValueError, "Sampling Proportion must be a number from 0 to 1, got " + py::repr(proportion).cast<std::string>());
        long long rows = static_cast<long long>(py::len(ds.attr("data")));
        long long n = static_cast<long long>(std::trunc(static_cast<double>(rows) * p));
        if (n == 0) {
            display(alert("The sample has no rows: a proportion of " + py::str(proportion).cast<std::string>() + " of " +
                              std::to_string(rows) + " rows. Raise the Sampling Proportion or choose the Sampling Method None.",
                          "warning"));
            return;
        }
        size = py::int_(n);
    }
    py::object result = self.attr("eda_api").attr("run")(
        py::arg("feature_x") = output_of(self, "feature_x"), py::arg("feature_y") = output_of(self, "feature_y"),
        py::arg("feature_z") = output_of(self, "feature_z"), py::arg("dataset") = self.attr("data_select").attr("v_model"),
        py::arg("sample_method") = run_method, py::arg("sample_size") = size, py::arg("feature_color") = output_of(self, "feature_color"));
    py::dict(self.attr("switch_dict")[TAB])["latest_result"] = result;
    py::object options = result.attr("options");
    // The chart has the content area's height to itself: the box, the tick labels and axis names beside
    // it and the colour scale or legend above it read only on a canvas of a whole row.
    py::object height = self.attr("flex_height")(py::arg("rows") = 1);
    py::dict canvas;
    canvas["width"] = self.attr("flex_width")();
    canvas["height"] = height;
    options["canvas_size"] = canvas;
    options["style"]["overflow"] = "hidden";
    py::object vm = options.attr("get")("visualMap");
    if (!vm.is_none())
        vm["itemHeight"] = late("lorimet.skorvi.plot.utils", "get_itemheight")(
            py::arg("top") = options["grid3D"]["top"], py::arg("bottom") = "20%", py::arg("height") = height, py::arg("with_title") = true);
    late("lorimet.skorvi", "skorvi_plot")(options);
}

void update_eda(const Args& a) {
    py::object self = a.self();
    with_block(self.attr("explore3d_out"), [&] {
        clear();
        catch_ordinary([&] { draw(self); }, [&](py::error_already_set& e) {
            clear();
            std::string text = py::str(e.value()).cast<std::string>();
            display(alert("The 3-D scatter could not be drawn: " + (text.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : text),
                          "error"));
        });
    });
}

void change_type(py::object self, const Args& a) {
    self.attr("ds").attr("set_feature_type")(py::str(a["widget"].attr("name")), py::str(a["data"]));
    self.attr("_update_eda")();
}

void connect_data(py::object self, const Args&) { self.attr("_update_eda")(); }

py::list navigator_widgets(py::object self) {
    py::object change = pn::handler(self_module(), "_change_type", self, change_type);
    py::object radio = component("type_change_radio")(py::arg("ds") = self.attr("ds"), py::arg("type_change_func") = change);
    py::object reg = component("register_btn_popup")(py::arg("experiment") = py::str(self.attr("experiment").attr("name")),
                                                     py::arg("register_func") = self.attr("register_test_general"));
    self.attr("type_widget") = radio;
    self.attr("register_button") = reg;
    return pn::list_of({reg, radio});
}

void connect_dataset(py::object self, const Args& a) {
    py::object name = self.attr("get_registered_data_name")(a["data"]);
    if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
    py::object ds = self.attr("ds");
    py::list splits = ds.attr("get_data_list")();
    py::object sel = self.attr("data_select");
    pn::offer_splits(sel, splits);
    py::list ws = navigator_widgets(self);
    py::dict pd = self.attr("param_dict");
    if (!pd.contains(TAB)) pd[TAB] = py::dict();
    py::list names = py::list(ds.attr("all_feature_names"));
    set_feature_settings(pd[TAB], names, types_of(ds, names));
    self.attr("whole_panel").attr("children")[py::int_(0)].attr("children")[py::int_(-1)].attr("children")[py::int_(0)].attr("children") = ws;
    // The sampling choices outlive the change: sort_out_param reads every setting from its default.
    py::dict kept;
    for (auto item : items_of(pd[TAB])) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::dict param = kv[1];
        std::string key = py::str(kv[0]).cast<std::string>();
        if (key.rfind("feature_", 0) != 0 && param.contains("output")) kept[kv[0]] = param["output"];
    }
    self.attr("sort_out_param")();
    for (auto item : items_of(kept)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::dict(py::dict(pd[TAB])[kv[0]])["output"] = kv[1];
    }
    self.attr("refresh_setting_widgets")(TAB);
    self.attr("eda_api") = explorer(ds);
    self.attr("initialize_panel")();
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object container = component("custom_widgets_container")(navigator_widgets(self));
    py::object nav = pn::navigator_of(self, "Explore 3D Scatter", container);
    self.attr("panel_template")(nav);
    self.attr("initialize_panel")();
    pn::connect_selects(m, self, connect_dataset, connect_data);
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(scatter_panel, m) {
    m.doc() = "The dashboard's 3-D scatter exploration panel.";
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "ScatterPanel", py::make_tuple(base), "Panel for 3D EDA");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment's data set; without param_dict the coordinates are the first, second and last "
              "features, no colour, and a random sample of 1% of the rows.");
    cb.action("_eda_panel", {}, eda_panel, "Build the tab once and draw the chart.");
    cb.action("_update_eda", {}, update_eda,
              "Draw the 3-D scatter of the chosen features over the chosen split; a failure or an empty sample shows as an alert.");
    cb.method("show_panel", {}, show_panel,
              "The page: title \"Explore 3D Scatter\", data-set and split selects, the settings, the register button and the "
              "feature-type switch.");
    cb.finish();
}

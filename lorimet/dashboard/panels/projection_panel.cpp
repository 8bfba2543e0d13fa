// The multivariate exploration panel: a correlation heatmap, a PCA projection (loadings beside a 3-D
// scatter of three components) and a UMAP embedding (a 3-D scatter), each over the chosen split.
// The projections are kept with the data set, split and sizes they came from, so a change of
// coordinates, colour or sampling only redraws. A failure inside a card shows as an error alert in
// that card; a failed projection leaves the kept one as it was.
#include <cmath>
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// Assembles a Python class on top of BasePanel whose methods are the C++ functions below; all of
// its state lives in attributes of the Python object. The constructor prepares settings, tab
// entries, output widgets and empty projection slots, then show_panel builds the page and connects
// the selects. Opening a tab runs its panel function, which builds the page once and calls the
// matching update through the Python attribute. An update takes its tab off the stale list,
// computes or reuses its result, and draws into a card, with ordinary errors caught as text. A
// data-set change drops the kept projections and marks built tabs as stale.
py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.projection_panel"); }

// ---- settings table -------------------------------------------------------------------------------

py::dict setting(const char* def, const char* type, py::object info, const char* label) {
    // The default is kept as text even for numeric settings, for example "0.01" beside the Python
    // type float. The "output" value that output_of reads is a separate entry and is not created
    // here.
    py::dict s;
    s["default"] = py::str(def);
    s["type"] = builtin(type);
    s["info"] = info;
    s["label"] = py::str(label);
    return s;
}

// Takes Python objects rather than C++ numbers so that int and float can mix: the sampling
// proportion has a float step of 0.01 between the integer bounds 0 and 1.
py::dict range(py::object step, py::object lo, py::object hi) {
    py::dict d;
    d["step"] = step;
    d["min"] = lo;
    d["max"] = hi;
    return d;
}

// "None" comes first and is there even when names is empty, so a tab without a data set still has
// one valid choice. The result is a new list, so names stays unchanged.
py::list colour_choices(py::handle names) {
    py::list out;
    out.append(py::str("None"));
    for (auto n : names) out.append(n);
    return out;
}

// One projection tab's settings: coordinates (always the first five components), colour, sampling,
// the number of components and, for UMAP, the hidden number of neighbours.
py::dict projection_settings(const std::string& prefix, py::handle names, bool neighbours) {
    // The five choices do not depend on the number of components. With 3 components a user can
    // still pick the fourth coordinate, and coordinate() refuses it when the scatter is drawn.
    py::list coords;
    for (int i = 1; i <= 5; ++i) coords.append(py::str(prefix + std::to_string(i)));
    py::dict t;
    const char* keys[] = {"feature_x", "feature_y", "feature_z"};
    const char* labels[] = {"Coordinate-X", "Coordinate-Y", "Coordinate-Z"};
    // The axes default to components 1, 2 and 3 in that order. py::list(coords) copies the handle
    // and not the items, so the three settings share one Python list: replace a setting's info
    // rather than editing it in place.
    for (int i = 0; i < 3; ++i) t[keys[i]] = setting((prefix + std::to_string(i + 1)).c_str(), "str", py::list(coords), labels[i]);
    t["feature_color"] = setting("None", "str", colour_choices(names), "Color");
    py::dict method = setting("Random", "str", pn::list_of({py::str("Random"), py::str("None")}), "Sampling Method");
    // Links the proportion to the "Random" method, in line with sampling(), which reads
    // sample_size only when a method is set.
    py::dict control;
    control["sample_size"] = pn::list_of({py::str("Random")});
    method["control"] = control;
    t["sample_method"] = method;
    t["sample_size"] = setting("0.01", "float", range(py::float_(0.01), py::int_(0), py::int_(1)), "Sampling Proportion");
    t["n_components"] = setting("5", "int", range(py::int_(1), py::int_(1), py::int_(20)), "Num of Components");
    // Although hidden, this setting has to exist for UMAP: update_umap reads its output on each
    // run and passes it to the embedding.
    if (neighbours) {
        py::dict nb = setting("10", "int", range(py::int_(1), py::int_(1), py::int_(50)), "Num of Neighbors");
        nb["hide"] = true;
        t["n_neighbors"] = nb;
    }
    return t;
}

// Each call returns a new dict with None for every key, which stands for "nothing computed yet" in
// the projection sizes and "no alert" in card_alerts.
py::dict params_of(std::initializer_list<const char*> keys) {
    py::dict d;
    for (const char* k : keys) d[k] = py::none();
    return d;
}

void init_panel(const Args& a) {
    py::object self = a.self();
    pn::init_base(self, a);
    // Default settings are built only when the caller passed none. They go onto self before
    // sort_out_param, which is called without arguments and so gets nothing else to work from.
    if (a["param_dict"].is_none()) {
        py::object names = a["experiment"].attr("get_dataset_info")()["all_feature_names"];
        py::dict pd;
        pd["corr"] = py::dict();
        pd["pca"] = projection_settings("PC", names, false);
        pd["umap"] = projection_settings("C", names, true);
        self.attr("param_dict") = pd;
        self.attr("sort_out_param")();
    }
    py::dict sd;
    // The panel and update functions are given by name and have to match the names registered in
    // PYBIND11_MODULE at the end; rename both together.
    sd["corr"] = pn::tab_entry(self, "Correlation", "_corr_panel", "_update_corr", "mdi-grid");
    sd["pca"] = pn::tab_entry(self, "PCA", "_pca_panel", "_update_pca", "mdi-alpha-p-box-outline");
    sd["umap"] = pn::tab_entry(self, "UMAP", "_umap_panel", "_update_umap", "mdi-alpha-u-box-outline");
    self.attr("switch_dict") = sd;
    py::object output = late("ipywidgets", "Output");
    // The output widgets are created once and placed in the cards later. Updates redraw into the
    // same widgets, so a redraw does not need the tab page to be rebuilt. PCA uses two, left for
    // the loadings and right for the scatter.
    for (const char* k : {"right_out", "left_out", "umap_out", "corr_out"}) self.attr(k) = output();
    // 1 once the UMAP tab has been opened since construction or the last data-set change (it no longer
    // holds the embedding back: the tab computes when opened).
    self.attr("umap_sign") = 0;
    self.attr("umap_params") = params_of({"n_components", "n_neighbors"});
    self.attr("pca_params") = params_of({"n_components"});
    for (const char* k : {"pca_obj", "pca_result", "umap_obj", "umap_result"}) self.attr(k) = py::none();
    // The data set and split each kept projection came from, set together with its result.
    self.attr("pca_source") = py::none();
    self.attr("umap_source") = py::none();
    // The error alert each card shows (None while the card shows its chart).
    self.attr("card_alerts") = params_of({"corr", "left", "right", "umap"});
    // Tabs built before a data-set change whose page still shows the earlier data set.
    self.attr("stale_tabs") = py::list();
    self.attr("register_button") = py::none();
    self.attr("register_container") = py::none();
}

// ---- cards ----------------------------------------------------------------------------------------

py::object error_alert(const std::string& text) {
    return vw("Alert", {{"type", py::str("error")}, {"dense", py::bool_(true)}, {"dismissible", py::bool_(true)},
                        {"children", pn::list_of({py::str(text)})}});
}

// Python's text for a KeyError is just the quoted key, so 'grid' becomes "Missing entry 'grid'".
// An exception without text yields its class name instead, because callers take an empty failure
// string to mean success.
std::string message_of(py::error_already_set& e) {
    std::string text = py::str(e.value()).cast<std::string>();
    if (e.matches(PyExc_KeyError)) text = "Missing entry " + text;
    return text.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : text;
}

// Replaces the card's content with an alert and records it. With wait set, the old output is
// cleared only when the alert arrives, which avoids an empty flash between the two.
void show_error(py::object self, const char* card, py::object out, const std::string& text) {
    py::object alert = error_alert(text);
    with_block(out, [&] {
        late("IPython.display", "clear_output")(py::arg("wait") = true);
        late("IPython.display", "display")(alert);
    });
    // py::dict around an attribute that already is a dict refers to that same dict, so the
    // assignment reaches self.card_alerts. The same idiom stores latest_result in the tab entries.
    py::dict(self.attr("card_alerts"))[card] = alert;
}

void clear_card(py::object self, const char* card, py::object out) {
    out.attr("clear_output")();
    py::dict(self.attr("card_alerts"))[card] = py::none();
}

// Draws one chart into a card; a failing draw leaves its message there instead.
void draw(py::object self, const char* card, py::object out, py::object options) {
    // The message is carried out of the block because show_error opens the same output widget
    // again; it is called only once this block has closed.
    std::string failure;
    with_block(out, [&] {
        late("IPython.display", "clear_output")(py::arg("wait") = true);
        // The error is caught inside the block on purpose: if it left the block, the Output widget
        // would handle the exception itself and print a traceback in the card.
        catch_ordinary([&] { late("lorimet.skorvi", "skorvi_plot")(options); }, [&](py::error_already_set& e) { failure = message_of(e); });
    });
    if (failure.empty()) py::dict(self.attr("card_alerts"))[card] = py::none();
    else show_error(self, card, out, failure);
}

// cols is the number of charts that share the page width. It has to agree with the card widths: 1
// goes with lg 12 (correlation, UMAP) and 2 with lg 6 (the PCA pair).
py::dict canvas(py::object self, int cols) {
    py::dict size;
    size["width"] = self.attr("flex_width")(py::arg("cols") = cols);
    size["height"] = self.attr("flex_height")(py::arg("cols") = cols, py::arg("rows") = 1);
    return size;
}

// Puts a filtered list in place of the old one; a tab that is not listed changes nothing. Updates
// call this before computing, so a tab whose update failed keeps its alert and is not run again
// just for being opened.
void unstale(py::object self, const char* tab) {
    py::list stale = self.attr("stale_tabs");
    py::list kept;
    for (auto t : stale)
        if (py::str(t).cast<std::string>() != tab) kept.append(t);
    self.attr("stale_tabs") = kept;
}

py::object entry(py::object self, const char* tab) { return self.attr("switch_dict")[tab]; }
// A missing tab, key or "output" raises KeyError, so callers read settings inside catch_ordinary
// and the card shows the missing entry.
py::object output_of(py::object self, const char* tab, const char* key) { return self.attr("param_dict")[tab][key]["output"]; }

// ---- tab pages ------------------------------------------------------------------------------------

py::object card_row(std::initializer_list<py::object> cards) {
    py::list children;
    for (const auto& c : cards) children.append(c);
    return vw("Row", {{"children", children}});
}

void corr_panel(const Args& a) {
    py::object self = a.self();
    py::object e = entry(self, "corr");
    // A non-empty output_area means the page was built earlier. Then only a stale tab is drawn
    // again; otherwise the cards already show the current data and opening the tab costs nothing.
    if (py::len(e["output_area"]) > 0) {
        if (contains(self.attr("stale_tabs"), py::str("corr"))) self.attr("_update_corr")();
        return;
    }
    py::list rows = pn::list_of({card_row({self.attr("display_card")(self.attr("corr_out"), py::arg("lg") = 12, py::arg("padding_x") = true)})});
    // Runs before output_area is filled, so an exception that escapes the update leaves the tab
    // unbuilt and the next opening starts over.
    self.attr("_update_corr")();
    e["output_area"] = rows;
}

void pca_panel(const Args& a) {
    py::object self = a.self();
    py::object e = entry(self, "pca");
    // Follows the same build-once and stale rule as the correlation tab.
    if (py::len(e["output_area"]) > 0) {
        if (contains(self.attr("stale_tabs"), py::str("pca"))) self.attr("_update_pca")();
        return;
    }
    // Side by side on a wide page, as their charts are sized (half the page width each).
    py::list rows = pn::list_of({card_row({self.attr("display_card")(self.attr("left_out"), py::arg("lg") = 6),
                                                 self.attr("display_card")(self.attr("right_out"), py::arg("lg") = 6)})});
    self.attr("_update_pca")();
    e["output_area"] = rows;
}

// The page is built around umap_out once; every call runs the tab. The base calls this only when the
// tab is opened and shows a progress indicator meanwhile, so the first opening computes the embedding
// rather than leaving an empty card; later openings reuse the kept embedding.
void umap_panel(const Args& a) {
    py::object self = a.self();
    self.attr("umap_sign") = 1;
    py::object e = entry(self, "umap");
    if (py::len(e["output_area"]) == 0)
        e["output_area"] = pn::list_of({card_row({self.attr("display_card")(self.attr("umap_out"), py::arg("lg") = 12, py::arg("padding_x") = true)})});
    // Called on reopening too, without a look at stale_tabs: with unchanged inputs this only draws
    // the kept embedding again.
    self.attr("_update_umap")();
}

// ---- correlation ----------------------------------------------------------------------------------

void update_corr(const Args& a) {
    py::object self = a.self();
    unstale(self, "corr");
    py::object out = self.attr("corr_out");
    py::object options = py::none();
    std::string failure;
    catch_ordinary([&] {
        // Unlike the projections, the correlation is computed afresh on each call; there is no
        // kept result to compare with.
        py::object result = self.attr("ds").attr("explore_correlation")(py::arg("dataset") = self.attr("data_select").attr("v_model"));
        py::dict(entry(self, "corr"))["latest_result"] = result;
        py::object opts = result.attr("options");
        py::dict size = canvas(self, 1);
        // The colour bar's length is derived from the canvas height and the grid's top and bottom
        // margins, so the canvas size has to be known first.
        opts["visualMap"]["itemHeight"] = late("lorimet.skorvi.plot.utils", "get_itemheight")(
            py::arg("top") = opts["grid"]["top"], py::arg("bottom") = "20%", py::arg("height") = size["height"]);
        opts["canvas_size"] = size;
        options = opts;
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    if (!failure.empty()) return show_error(self, "corr", out, failure);
    draw(self, "corr", out, options);
}

// ---- projections ----------------------------------------------------------------------------------

// The sampling arguments of a scatter: ("random", None) without sampling, else the proportion of the
// data set's row count. A proportion outside [0, 1], or one that draws no row, is refused.
py::tuple sampling(py::object self, const char* tab) {
    // This tests for Python's None, not for the text "None".
    py::object method = output_of(self, tab, "sample_method");
    if (method.is_none()) return py::make_tuple(py::str("random"), py::none());
    py::object p = output_of(self, tab, "sample_size");
    // A missing proportion becomes NaN. NaN fails both comparisons, and the negated range test
    // below therefore refuses it along with values such as -0.1 or 1.5.
    double prop = p.is_none() ? std::nan("") : py::float_(p).cast<double>();
    if (!(prop >= 0.0 && prop <= 1.0))
        raise(PyExc_ValueError, "Sampling Proportion must be a number from 0 to 1, got " + py::repr(p).cast<std::string>() + ".");
    const long long n = py::tuple(self.attr("ds").attr("shape"))[0].cast<long long>();
    // The row count is rounded down: 5000 rows at 0.01 give 50, while 80 rows give 0.8, hence 0,
    // and are refused. A proportion of 0 passes the range test above but is stopped here as well.
    const long long size = static_cast<long long>(std::floor(static_cast<double>(n) * prop));
    if (size < 1)
        raise(PyExc_ValueError, "A Sampling Proportion of " + py::str(p).cast<std::string>() + " of the data set's " + std::to_string(n) +
                                    " rows draws no row: raise the proportion, or choose \"None\" as Sampling Method to draw every row.");
    return py::make_tuple(py::str(method).attr("lower")(), py::int_(size));
}

// A coordinate text ("PC3", "C2") as a column index of a projection with `count` columns.
py::int_ coordinate(py::object self, const char* tab, const char* key, const char* label, const std::string& prefix, long long count) {
    // With prefix "PC" and 5 columns, "PC3" leaves "3" after the prefix and returns index 2. With
    // 3 columns "PC4" parses but is out of range and gets the second message, while "None" lacks
    // the prefix and gets the first.
    py::object v = output_of(self, tab, key);
    std::string text = v.is_none() ? std::string("None") : py::str(v).cast<std::string>();
    std::string choices = prefix + "1 to " + prefix + std::to_string(count);
    size_t at = text.rfind(prefix);
    py::object k = py::none();
    // Python's int does the parsing, so a very long number cannot overflow and simply fails the
    // range test. A parse error is swallowed because k then stays None, which is reported just
    // below.
    if (at != std::string::npos)
        catch_ordinary([&] { k = builtin("int")(py::str(text.substr(at + prefix.size()))); }, [](py::error_already_set&) {});
    if (k.is_none()) raise(PyExc_ValueError, std::string(label) + " \"" + text + "\" is not a component: choose one of " + choices + ".");
    if (k < py::int_(1) || k > py::int_(count))
        raise(PyExc_ValueError, std::string(label) + " is " + text + ", but the projection has " + std::to_string(count) + " component" +
                                    (count == 1 ? "" : "s") + ": choose one of " + choices + ", or raise \"Num of Components\".");
    return py::int_(k - py::int_(1));
}

py::object colour(py::object self, const char* tab) {
    // None means no colour and passes. Any other name is checked against the columns of the
    // current data set, not against the list offered in the settings.
    py::object c = output_of(self, tab, "feature_color");
    if (!c.is_none() && !contains(self.attr("ds").attr("all_feature_names"), c))
        raise(PyExc_ValueError, "Color \"" + py::str(c).cast<std::string>() + "\" is not a column of the data set.");
    return c;
}

// The scatter of three chosen columns of a kept projection, sized for its card.
py::object scatter_options(py::object self, const char* tab, py::object step, const char* method, py::object result, const std::string& prefix, int cols) {
    // The checks run in the order sampling, coordinates, colour, and the first that fails supplies
    // the card's message. The column count comes from the projection's own table, so coordinates
    // are judged by what was really computed.
    py::tuple s = sampling(self, tab);
    py::object table = result.attr("table");
    const long long count = py::tuple(table.attr("shape"))[1].cast<long long>();
    py::int_ x = coordinate(self, tab, "feature_x", "Coordinate-X", prefix, count);
    py::int_ y = coordinate(self, tab, "feature_y", "Coordinate-Y", prefix, count);
    py::int_ z = coordinate(self, tab, "feature_z", "Coordinate-Z", prefix, count);
    py::object c = colour(self, tab);
    // The drawing method is looked up by name on the step object that made the projection, which
    // lets PCA and UMAP share this function.
    py::object options = step.attr(method)(table.attr("to_numpy")(), x, y, z, py::arg("feature_color") = c, py::arg("sample_method") = s[0],
                                           py::arg("sample_size") = s[1]).attr("options");
    options["canvas_size"] = canvas(self, cols);
    return options;
}

// A copy of the projection's result carrying the drawn charts and its first 15 rows.
py::object latest_copy(py::object result, py::object options) {
    // The deep copy protects the kept result: replacing its options or cutting its table to 15
    // rows would spoil the next redraw, which samples from the full table.
    py::object copy = late("copy", "deepcopy")(result);
    copy.attr("options") = options;
    copy.attr("table") = copy.attr("table").attr("head")(15);
    return copy;
}

bool same_source(py::object self, const char* attr) {
    py::object src = self.attr(attr);
    if (src.is_none()) return false;
    py::tuple t = src;
    // The data set is compared by identity and the split by value, so a reloaded data set counts
    // as new even with equal content. The stored tuple holds a reference to the data set, so its
    // address cannot pass to another object meanwhile.
    return t[0].ptr() == py::object(self.attr("ds")).ptr() && py_eq(t[1], self.attr("data_select").attr("v_model"));
}

void update_pca(const Args& a) {
    py::object self = a.self();
    unstale(self, "pca");
    py::object left = self.attr("left_out"), right = self.attr("right_out");
    std::string failure;
    // The projection: kept unless its size, data set or split changed; replaced only as a whole.
    catch_ordinary([&] {
        py::object n = output_of(self, "pca", "n_components");
        // This return leaves only the lambda; the drawing below goes on with the kept projection.
        // A change from PC1 to PC2 on an axis takes this path, a change from 5 to 6 components
        // does not.
        if (py_eq(self.attr("pca_params")["n_components"], n) && same_source(self, "pca_source")) return;
        py::object ds = self.attr("ds");
        py::object split = self.attr("data_select").attr("v_model");
        py::object step = late("lorimet.data.exploration.explore_pca", "ExplorePCA")(ds);
        py::object result = step.attr("run")(py::arg("n_components") = n, py::arg("dataset") = split);
        py::dict params;
        params["n_components"] = n;
        self.attr("pca_obj") = step;
        self.attr("pca_result") = result;
        self.attr("pca_params") = params;
        self.attr("pca_source") = py::make_tuple(ds, split);
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    if (!failure.empty()) {
        // The message goes to the left card only, so the right one is emptied; otherwise it would
        // keep a scatter that does not match the settings.
        clear_card(self, "right", right);
        return show_error(self, "left", left, failure);
    }
    py::object loading = self.attr("pca_result").attr("options");
    // The loadings' colour scale stays shown: without it a cell's colour tells neither sign nor size.
    catch_ordinary([&] { loading["canvas_size"] = canvas(self, 2); }, [&](py::error_already_set& e) { failure = message_of(e); });
    if (!failure.empty()) return show_error(self, "left", left, failure);
    draw(self, "left", left, loading);
    py::object scatter = py::none();
    catch_ordinary([&] {
        // A refused coordinate, colour or proportion affects the right card alone: the loadings
        // are already drawn, and latest_result keeps its previous value.
        scatter = scatter_options(self, "pca", self.attr("pca_obj"), "visualize_pca_scatter", self.attr("pca_result"), "PC", 2);
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    if (!failure.empty()) return show_error(self, "right", right, failure);
    draw(self, "right", right, scatter);
    // latest_result gets its own copy of the loadings' options, since each redraw writes
    // canvas_size into the kept ones.
    py::object copy = late("copy", "deepcopy")(self.attr("pca_result"));
    py::dict both;
    both["loading"] = copy.attr("options");
    both["scatter"] = scatter;
    py::dict(entry(self, "pca"))["latest_result"] = latest_copy(self.attr("pca_result"), both);
}

void update_umap(const Args& a) {
    py::object self = a.self();
    unstale(self, "umap");
    py::object out = self.attr("umap_out");
    std::string failure;
    catch_ordinary([&] {
        // The class is fetched inside the guarded block and before the reuse test, so a failing
        // import shows as an alert in the card.
        py::object cls = late("lorimet.data.exploration.explore_umap", "ExploreUMAP");
        py::object n = output_of(self, "umap", "n_components");
        py::object k = output_of(self, "umap", "n_neighbors");
        py::object kept = self.attr("umap_params");
        // Size, neighbours, data set and split must all match for the embedding to be reused.
        // Colour, axes and sampling are not compared because they only affect the scatter.
        if (py_eq(kept["n_components"], n) && py_eq(kept["n_neighbors"], k) && same_source(self, "umap_source")) return;
        py::object ds = self.attr("ds");
        py::object split = self.attr("data_select").attr("v_model");
        py::object step = cls(ds);
        py::object result = step.attr("run")(py::arg("n_components") = n, py::arg("dataset") = split, py::arg("n_neighbors") = k);
        self.attr("umap_obj") = step;
        self.attr("umap_result") = result;
        // kept is the dict held in self.umap_params, so these writes update it in place. They come
        // after run has returned, so a failed run leaves the old sizes with the old embedding.
        kept["n_components"] = n;
        kept["n_neighbors"] = k;
        self.attr("umap_source") = py::make_tuple(ds, split);
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    if (!failure.empty()) return show_error(self, "umap", out, failure);
    py::object scatter = py::none();
    catch_ordinary([&] {
        scatter = scatter_options(self, "umap", self.attr("umap_obj"), "visualize_umap_scatter", self.attr("umap_result"), "C", 1);
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    if (!failure.empty()) return show_error(self, "umap", out, failure);
    draw(self, "umap", out, scatter);
    py::dict(entry(self, "umap"))["latest_result"] = latest_copy(self.attr("umap_result"), scatter);
}

// ---- page and handlers ----------------------------------------------------------------------------

py::object register_button(py::object self) {
    // Reads the experiment's name when the button is made, so connect_dataset makes a new button
    // instead of reusing this one.
    py::object b = late("lorimet.dashboard.panels.component", "register_btn_popup")(
        py::arg("experiment") = py::str(self.attr("experiment").attr("name")), py::arg("register_func") = self.attr("register_test_general"));
    self.attr("register_button") = b;
    return b;
}

void switch_btn(py::object self, const Args& a) { self.attr("switch_tab_general")(a["data"]); }

// Every tab runs on the new split, the slow embedding included: the navigator's indicator shows meanwhile.
void connect_data(py::object self, const Args&) {
    py::object progress = self.attr("circular_progress");
    pn::set_hidden(progress, false);
    // The updates turn ordinary errors into alerts themselves. This handler is for whatever still
    // escapes: it hides the indicator, which would otherwise stay on, and passes the exception
    // along.
    try {
        self.attr("_update_corr")();
        self.attr("_update_pca")();
        self.attr("_update_umap")();
    } catch (...) {
        pn::set_hidden(progress, true);
        throw;
    }
    pn::set_hidden(progress, true);
}

// The colour choices of each projection tab follow the data set's columns; a chosen colour that is
// no longer a column falls back to none.
void refresh_colour_choices(py::object self) {
    py::object ds = self.attr("ds");
    // Without a data set, or with one that holds no data, the list is empty and "None" is left as
    // the only colour.
    py::list names = (!ds.is_none() && !ds.attr("data").is_none()) ? py::list(ds.attr("all_feature_names")) : py::list();
    py::dict pd = self.attr("param_dict");
    for (const char* tab : {"pca", "umap"}) {
        // A param_dict supplied by the caller may lack a tab or its colour setting; those are
        // skipped.
        if (!pd.contains(tab)) continue;
        py::dict t = pd[tab];
        if (!t.contains("feature_color")) continue;
        py::dict s = t["feature_color"];
        s["info"] = colour_choices(names);
        // Only the default is reset here; connect_dataset runs sort_out_param and refreshes the
        // setting widgets afterwards.
        if (!contains(names, s["default"])) s["default"] = py::str("None");
    }
}

void connect_dataset(py::object self, const Args& a) {
    self.attr("umap_sign") = 0;
    py::object name = self.attr("get_registered_data_name")(a["data"]);
    // When no registered name matches, nothing is loaded and self.ds stays as it was, but the
    // steps below still drop the kept results and offer the splits again.
    if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
    // The kept projections and results belong to the earlier data set.
    for (const char* k : {"pca_obj", "pca_result", "umap_obj", "umap_result", "pca_source", "umap_source"}) self.attr(k) = py::none();
    self.attr("pca_params") = params_of({"n_components"});
    self.attr("umap_params") = params_of({"n_components", "n_neighbors"});
    py::list stale;
    for (auto item : items_of(self.attr("switch_dict"))) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        kv[1]["latest_result"] = py::none();
        // Only tabs with a built page can show old data. An unbuilt tab is drawn on its first
        // opening anyway and needs no mark.
        if (py::len(kv[1]["output_area"]) > 0) stale.append(kv[0]);
    }
    self.attr("stale_tabs") = stale;
    clear_card(self, "umap", self.attr("umap_out"));
    py::object ds = self.attr("ds");
    py::object sel = self.attr("data_select");
    // Has to follow the loading above, since the splits on offer are those of the data set now
    // held in self.ds.
    pn::offer_splits(sel, ds.attr("get_data_list")());
    py::object container = self.attr("register_container");
    // The container exists only after show_panel has run; until then there is no button to
    // replace.
    if (!container.is_none()) container.attr("children") = pn::list_of({register_button(self)});
    refresh_colour_choices(self);
    self.attr("sort_out_param")();
    // The keys are copied into a list first, so the loop does not depend on the dict staying
    // unchanged while widgets are refreshed. Colour choices and settings are updated before this,
    // so the widgets pick up the new columns.
    for (auto tab : py::list(py::dict(self.attr("setting_widgets")).attr("keys")())) self.attr("refresh_setting_widgets")(tab);
    self.attr("initialize_panel")();
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object container = late("lorimet.dashboard.panels.component", "custom_widgets_container")(pn::list_of({register_button(self)}));
    // Kept on self so that connect_dataset can later swap the button inside the same container.
    self.attr("register_container") = container;
    py::object nav = pn::navigator_of(self, "EDA Multivariate", container, true);
    self.attr("panel_template")(nav);
    py::list alerts = self.attr("get_loading_error")();
    // With loading errors the page shows only the alerts and returns early: no tab is initialised
    // and no handler is connected.
    if (py::len(alerts)) {
        self.attr("content_area").attr("children") = alerts;
        return self.attr("whole_panel");
    }
    self.attr("initialize_panel")();
    // Handlers are connected after the first initialize_panel, so changes to the widgets during
    // that setup do not reach them.
    self.attr("selected_item").attr("on_event")("change", pn::handler(m, "_switch_btn", self, switch_btn));
    pn::connect_selects(m, self, connect_dataset, connect_data);
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(projection_panel, m) {
    m.doc() = "The dashboard's multivariate exploration panel: correlation, PCA and UMAP of the chosen split.";
    // The base class is needed to build the type, so importing this module imports the base panel
    // module first and fails if that import fails.
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "ProjectionPanel", py::make_tuple(base), "Panel for multivariate EDA");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment's data set; without param_dict the settings of the PCA and UMAP tabs are built "
              "(colour choices: the data set's columns).");
    cb.action("_corr_panel", {}, corr_panel, "Build the correlation tab once and draw the heatmap.");
    cb.action("_pca_panel", {}, pca_panel, "Build the PCA tab once (loadings and scatter cards) and draw it.");
    cb.action("_umap_panel", {}, umap_panel, "Build the UMAP tab once and run it (the kept embedding is reused when its inputs are unchanged).");
    cb.action("_update_corr", {}, update_corr, "Compute and draw the correlation heatmap of the chosen split.");
    cb.action("_update_pca", {}, update_pca,
              "Draw the loadings and the 3-D scatter of the chosen components; the projection is computed again only when the "
              "number of components, the data set or the split changed.");
    cb.action("_update_umap", {}, update_umap,
              "Draw the 3-D scatter of the chosen embedding dimensions; the embedding is computed again only when its size, "
              "neighbours, data set or split changed.");
    // Registered with method because it returns the page; the functions registered with action
    // return nothing.
    cb.method("show_panel", {}, show_panel, "The page: data-set and split selects, the three tabs, their settings and the register button.");
    cb.finish();
}

// The data summary panel: the summary tables of one split of a data set in three tabs (Overall,
// Numeric, Categorical), and on the Numeric and Categorical tabs the one-feature chart of the row
// selected in the table. Every tab keeps its latest result for the register button.
//
// The tables are built by a refresh (construction, split, data-set and feature-type changes) and only
// shown by the tab runners; the chart step follows the panel's data set. A failure of a chart or of a
// refresh shows its message as an error alert in the card it concerns.
#include <cmath>
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// Imported by name at each call, because the helpers outside PYBIND11_MODULE have no m at hand and
// the handler builders need a module to attach their functions to.
py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.profile_panel"); }
py::object component(const char* name) { return late("lorimet.dashboard.panels.component", name); }
py::object display(py::handle w) { return late("IPython.display", "display")(w); }
// Acts on the output in effect at the call, so the callers here run it inside with_block. With
// wait set, IPython holds the clearing back until new output arrives, which keeps the old picture
// up and avoids a flicker.
void clear(bool wait = false) {
    if (wait)
        late("IPython.display", "clear_output")(py::arg("wait") = true);
    else
        late("IPython.display", "clear_output")();
}

py::object error_alert(const std::string& text) {
    return vw("Alert", {{"type", py::str("error")}, {"dense", py::bool_(true)}, {"dismissible", py::bool_(true)},
                        {"class_", py::str("ma-2")}, {"children", pn::list_of({py::str(text)})}});
}

// A ValueError with the text "bad bins" gives "ValueError: bad bins"; an exception without text
// gives just "ValueError", so an alert built from this is not left blank.
std::string message_of(py::error_already_set& e) {
    std::string text = py::str(e.value()).cast<std::string>();
    std::string kind = py::str(e.type().attr("__name__")).cast<std::string>();
    return text.empty() ? kind : kind + ": " + text;
}

// A refresh sets overall_table first, then numerical_table, and categorical_table as its last
// step. Both attributes being present therefore means that one refresh has run to its end. Tables
// from an earlier refresh still count after a later one fails.
bool has_tables(py::object self) { return py::hasattr(self, "numerical_table") && py::hasattr(self, "categorical_table"); }

// ---- settings and tabs ----------------------------------------------------------------------------

py::dict setting(const pn::Kw& kw) {
    py::dict d;
    for (const auto& [k, v] : kw) d[k] = v;
    return d;
}

// The "type" entries hold the Python types themselves, not their names. The chart methods read an
// "output" entry of plot_type and bins that is not set here, so it has to be in place before a
// numeric chart is drawn.
py::dict default_settings() {
    py::dict control;
    // Ties the bins setting to the Histogram choice, in line with plot_density, which passes no
    // bins to the chart step.
    control["bins"] = pn::list_of({py::str("Histogram")});
    py::dict range;
    range["step"] = 1;
    range["min"] = 0;
    range["max"] = 100;
    py::dict numerical;
    numerical["plot_type"] = setting({{"default", py::str("Histogram")}, {"type", builtin("str")},
                                      {"info", pn::list_of({py::str("Histogram"), py::str("Density")})},
                                      {"label", py::str("Plot Type")}, {"control", control}});
    numerical["bins"] = setting({{"default", py::str("10")}, {"type", builtin("int")}, {"info", range}, {"label", py::str("n_bins")}});
    py::dict pd;
    pd["numerical"] = numerical;
    pd["categorical"] = py::dict();
    pd["overall"] = py::dict();
    return pd;
}

// The order matters: the refresh at the end writes into switch_dict and draws into both outputs,
// so these must exist before it runs. If loading reported errors, no tables are made, and the tab
// runners then show error_list instead.
void init_panel(const Args& a) {
    py::object self = a.self();
    pn::init_base(self, a);
    // Settings passed by the caller are not replaced here; only a None gets the defaults, followed
    // by sort_out_param on them.
    if (a["param_dict"].is_none()) {
        self.attr("param_dict") = default_settings();
        self.attr("sort_out_param")();
    }
    py::dict sd;
    sd["overall"] = pn::tab_entry(self, "Overall", "_overall_panel", "_update_overall", "mdi-grid");
    sd["numerical"] = pn::tab_entry(self, "Numeric", "_numerical_panel", "_update_numerical", "mdi-alpha-n-box-outline");
    sd["categorical"] = pn::tab_entry(self, "Categorical", "_categorical_panel", "_update_categorical", "mdi-alpha-c-box-outline");
    self.attr("switch_dict") = sd;
    // One table output and one chart output serve the three tabs. Whatever a tab left in them
    // stays until the next runner clears it, which is why the runners begin by clearing.
    self.attr("table_out") = late("ipywidgets", "Output")();
    self.attr("plot_out") = late("ipywidgets", "Output")();
    self.attr("error_list") = self.attr("get_loading_error")();
    if (py::len(self.attr("error_list")) == 0) {
        self.attr("eda_obj") = late("lorimet.data.exploration.eda1d", "EDA1D")(py::arg("dataset") = self.attr("ds"));
        self.attr("_refresh_table")();
    }
}

// One tab's layout, built once; then its runner.
void build_tab(py::object self, const char* key, bool with_chart, const char* runner) {
    // The entry is the dict held in switch_dict, not a copy, so setting output_area below is what
    // makes the next call skip the building. The runner is called on each visit, since another tab
    // may have refilled the shared outputs meanwhile.
    py::dict entry = self.attr("switch_dict")[key];
    if (py::len(entry["output_area"]) == 0) {
        py::list cards = pn::list_of({self.attr("display_card")(self.attr("table_out"), py::arg("lg") = 12)});
        if (with_chart)
            cards.append(self.attr("display_card")(self.attr("plot_out"), py::arg("lg") = 12, py::arg("padding_x") = true,
                                                   py::arg("padding_y") = false));
        entry["output_area"] = pn::list_of({vw("Row", {{"children", cards}})});
    }
    self.attr(runner)();
}

// The feature-type switch edits the feature of the selected row of the shown table. Its label names the
// feature and says that the change is made in the data set, which every panel of the experiment reads.
void aim_type_switch(py::object self, py::object feature, const char* kind) {
    // The switch is made by navigator_widgets, so a chart drawn before that has nothing to aim and
    // passes over this step.
    if (!py::hasattr(self, "type_widget")) return;
    py::object w = self.attr("type_widget");
    // change_type reads the feature back from this name, so it has to follow the selected row; a
    // stale name would change the type of another feature.
    w.attr("name") = py::str(feature);
    w.attr("label") = pn::type_switch_label(feature);
    w.attr("v_model") = kind;
}

// Without tables (the data could not be loaded) a runner shows why.
bool show_loading_errors(py::object self) {
    // The return value tells the runner whether to stop: true means the errors are on show and the
    // table attributes must not be read.
    if (has_tables(self)) return false;
    with_block(self.attr("plot_out"), [&] { clear(); });
    with_block(self.attr("table_out"), [&] {
        clear();
        for (auto w : py::list(self.attr("error_list"))) display(w);
    });
    return true;
}

void update_overall(const Args& a) {
    py::object self = a.self();
    if (show_loading_errors(self)) return;
    // The Overall layout has no chart card, but the output is shared; emptying it keeps an old
    // chart from reappearing when another tab is opened.
    with_block(self.attr("plot_out"), [&] { clear(); });
    with_block(self.attr("table_out"), [&] {
        clear();
        display(self.attr("overall_table"));
    });
}

// A tab whose table has no rows says so under it: an empty table and an empty chart say nothing.
py::object none_alert(py::object self, const char* kind) {
    std::string text = "The split \"" + py::str(self.attr("data_select").attr("v_model")).cast<std::string>() + "\" has no " + kind +
                       " features: there is no " + kind + " summary or chart to show.";
    return vw("Alert", {{"type", py::str("info")}, {"dense", py::bool_(true)}, {"outlined", py::bool_(true)}, {"class_", py::str("ma-2")},
                        {"children", pn::list_of({py::str(text)})}});
}

// table, frame and plot are attribute names looked up on the panel. The widget is what is
// displayed, while the frame behind it tells whether there are rows. The selected row then goes to
// the plot method, which also handles the empty frame by clearing the chart.
void update_table_tab(py::object self, const char* table, const char* frame, const char* kind, const char* plot) {
    if (show_loading_errors(self)) return;
    with_block(self.attr("table_out"), [&] {
        clear();
        display(self.attr(table));
        if (py::len(self.attr(frame)) == 0) display(none_alert(self, kind));
    });
    self.attr(plot)(self.attr(table).attr("selected_idx"));
}

// ---- refresh --------------------------------------------------------------------------------------

py::object reset_index(py::object frame) { return frame.attr("reset_index")(); }

// The "split" form gives each row as a plain list in column order. The headers travel separately,
// so a frame must have its columns in the order of the headers before it comes here.
py::list rows_of(py::object frame) { return py::list(frame.attr("to_dict")(py::arg("orient") = "split")["data"]); }

bool missing(py::handle v) { return truthy(pandas().attr("isna")(v)) && !PyList_Check(v.ptr()); }

// "A: 120": the category as text, its count as a whole number; NaN without a category.
py::list top_cells(py::object frame, const std::string& top) {
    // Returns one cell per row of the frame, so the list can be assigned as a column. When the top
    // column exists, its "-counts" partner must exist too: "top1" is read together with
    // "top1-counts".
    py::list out;
    py::object nan = py::float_(NAN);
    size_t n = py::len(frame);
    bool present = truthy(frame.attr("columns").attr("__contains__")(top));
    // With fewer distinct categories a top column may be absent altogether; the table still needs
    // the column, so it is filled with NaN.
    if (!present) {
        for (size_t i = 0; i < n; ++i) out.append(nan);
        return out;
    }
    py::list tops = frame[py::str(top)].attr("tolist")();
    py::list counts = frame[py::str(top + "-counts")].attr("tolist")();
    for (size_t i = 0; i < n; ++i) {
        py::object t = tops[i], c = counts[i];
        // The category is tested before its count, so a row without a category gives NaN whatever
        // the count column holds.
        if (missing(t)) {
            out.append(nan);
            continue;
        }
        std::string cell = py::str(t).cast<std::string>();
        // A pandas column that contains NaN stores its counts as floats, hence the int: category
        // "A" with 120.0 becomes "A: 120". A category whose count is missing is shown as "A"
        // alone.
        if (!missing(c)) cell += ": " + py::str(builtin("int")(c)).cast<std::string>();
        out.append(py::str(cell));
    }
    return out;
}

std::string table_style(py::object self) {
    // A height of 240 gives "max-height:240px; overflow-y:auto", so a long table scrolls inside
    // its card instead of stretching the page.
    py::object h = self.attr("flex_height")(py::arg("cols") = 2, py::arg("rows") = 2, py::arg("ratio") = 0.3);
    return "max-height:" + py::str(h).cast<std::string>() + "px; overflow-y:auto";
}

// The panel is bound as the first argument with functools.partial, so the table calls the result
// with the clicked row alone. The partial holds a reference to the panel. The body is a plain
// function pointer copied into the lambda, so nothing captured can go out of scope.
py::object click_handler(const char* name, py::object self, void (*body)(py::object, py::object)) {
    py::object f = pn::module_function(self_module(), name, {arg("owner"), arg("data")}, [body](const Args& a) {
        body(a["owner"], a["data"]);
        return py::object(py::none());
    });
    return py::module_::import("functools").attr("partial")(f, self);
}

void click_numerical(py::object self, py::object data) {
    // Recorded before drawing, because update_table_tab takes the row from selected_idx when the
    // tab is shown again; otherwise the chart would fall back to the earlier row.
    self.attr("numerical_table").attr("selected_idx") = data;
    self.attr("_update_numerical_plot")(data);
}

void click_categorical(py::object self, py::object data) {
    self.attr("categorical_table").attr("selected_idx") = data;
    self.attr("_update_categorical_plot")(data);
}

// Reads the split from data_select and the data set from the panel, so both must be up to date
// before the call. It first renews each tab's latest result, then builds the widgets: Overall,
// Numeric, Categorical.
void refresh_body(py::object self) {
    py::object ds = self.attr("ds");
    // The chart step follows the data set the panel works on.
    if (!py::hasattr(self, "eda_obj") || !py::getattr(self.attr("eda_obj"), "dataset", py::none()).is(ds))
        self.attr("eda_obj") = late("lorimet.data.exploration.eda1d", "EDA1D")(py::arg("dataset") = ds);
    py::object split = self.attr("data_select").attr("v_model");
    py::object summary = ds.attr("summary")(py::arg("dataset") = split);
    py::object tables = summary.attr("table");
    py::object deepcopy = late("copy", "deepcopy");
    py::dict sd = self.attr("switch_dict");
    for (auto item : items_of(sd)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        // Each tab needs its own copy, since the table is replaced per tab just below. With one
        // shared object the last tab's table would show up in the results of the others.
        py::object copy = deepcopy(summary);
        std::string key = py::str(kv[0]).cast<std::string>();
        if (key == "overall") {
            // The summary is transposed so that each attribute becomes a row, and reset_index
            // turns the attribute names from the index into an ordinary column.
            copy.attr("table") = reset_index(tables["summary"].attr("T"));
        } else if (key == "numerical" || key == "categorical") {
            py::object frame = tables[py::str(key)];
            // A split without features of this kind stores None as its table rather than an empty
            // frame.
            copy.attr("table") = py::len(frame) ? reset_index(frame) : py::object(py::none());
        }
        py::dict entry = kv[1];
        // This drops chart options kept from before the refresh; they return when update_plot next
        // draws a chart for the tab.
        entry["latest_result"] = copy;
    }
    // The slices amount to iloc[:, :2]: every row, but only the attribute names and the first
    // value column. The two new column names below fit only because exactly two columns are left.
    py::object overall = reset_index(tables["summary"].attr("T")).attr("iloc")[py::make_tuple(builtin("slice")(py::none()), builtin("slice")(2))];
    overall.attr("columns") = pn::list_of({py::str("Attribute"), py::str("Count")});
    py::object simple = late("lorimet.dashboard.custom_widgets", "LorimetSimpleTable");
    py::object selectable = late("lorimet.dashboard.custom_widgets", "LorimetRowSelectableTable");
    self.attr("overall_table") = simple(py::arg("desserts") = rows_of(overall), py::arg("headers") = pn::list_of({py::str("Attribute"), py::str("Count")}));

    py::object progress = self.attr("circular_progress");
    // The indicator sits in the chart output while the tables are built; it is cleared and hidden
    // again further down, or by refresh_table if the build fails.
    pn::set_hidden(progress, false);
    with_block(self.attr("plot_out"), [&] {
        clear();
        display(progress);
    });

    // reset_index returns new frames, so the columns added to cat later do not reach the summary's
    // own tables or the results stored above.
    py::object num = reset_index(tables["numerical"]);
    py::object cat = reset_index(tables["categorical"]);
    // update_plot looks up the clicked row in these frames by position. The tables must therefore
    // list their rows in the same order; sorting only the displayed copy would chart the wrong
    // feature.
    self.attr("numerical_table_pd") = num;
    self.attr("categorical_table_pd") = cat;

    // Columns and headings pair up by position: "25%" is shown as Q1, "median" as Q2 and "75%" as
    // Q3. A change to one list needs the same change in the other.
    py::list num_cols = pn::list_of({py::str("name"), py::str("missing"), py::str("min"), py::str("25%"), py::str("median"),
                                     py::str("mean"), py::str("75%"), py::str("max")});
    py::list num_heads = pn::list_of({py::str("Feature"), py::str("Missing"), py::str("Min"), py::str("Q1"), py::str("Q2"),
                                      py::str("Mean"), py::str("Q3"), py::str("Max")});
    // A copy, so that renaming and rounding touch only what is displayed and numerical_table_pd
    // keeps its names and full precision.
    py::object nrows = num[num_cols].attr("copy")();
    nrows.attr("columns") = num_heads;
    py::list rounded = pn::list_of({py::str("Mean"), py::str("Min"), py::str("Q1"), py::str("Q2"), py::str("Q3"), py::str("Max")});
    // Both sides select by label, so the order of the list does not matter. 0.123456 is shown as
    // 0.1235; the Missing column is left as it is.
    nrows[rounded] = nrows[rounded].attr("round")(4);
    // A rebuilt table starts again at row 0, because the old selection may point to another
    // feature or past the end after a refresh.
    py::object ntable = selectable(py::arg("desserts") = rows_of(nrows), py::arg("headers") = num_heads, py::arg("selected_idx") = 0,
                                   py::arg("style_") = table_style(self));
    ntable.attr("on_click")(click_handler("_click_numerical", self, click_numerical));
    self.attr("numerical_table") = ntable;

    // An empty frame may lack the new_top columns, and selecting cat_cols below would then raise a
    // KeyError. This branch makes sure that the names exist, so the tab gets an empty table with
    // its headings.
    if (py::len(cat) == 0) {
        py::list names;
        for (const char* c : {"name", "missing", "category", "unique", "new_top1", "top1-counts", "new_top2", "top2-counts", "new_top3", "top3-counts"})
            names.append(py::str(c));
        // pandas accepts a new column list only if its length matches. With exactly ten columns
        // they are renamed by position; otherwise the existing names stay and the absent ones are
        // added as empty columns.
        if (py::len(cat.attr("columns")) == py::len(names)) {
            cat.attr("columns") = names;
        } else {
            for (auto c : names)
                if (!truthy(cat.attr("columns").attr("__contains__")(c))) cat[c] = py::list();
        }
    } else {
        // The joined cells go into new columns and the original top columns stay. Since cat is the
        // object already stored as categorical_table_pd, the additions are visible there too.
        for (const char* t : {"top1", "top2", "top3"}) cat[py::str(std::string("new_") + t)] = top_cells(cat, t);
    }
    py::list cat_cols = pn::list_of({py::str("name"), py::str("missing"), py::str("unique"), py::str("new_top1"), py::str("new_top2"), py::str("new_top3")});
    py::list cat_heads = pn::list_of({py::str("Feature"), py::str("Missing"), py::str("Unique"), py::str("Top1"), py::str("Top2"), py::str("Top3")});
    py::object crows = cat[cat_cols].attr("copy")();
    crows.attr("columns") = cat_heads;

    with_block(self.attr("plot_out"), [&] { clear(); });
    pn::set_hidden(progress, true);

    py::object ctable = selectable(py::arg("desserts") = rows_of(crows), py::arg("headers") = cat_heads, py::arg("selected_idx") = 0,
                                   py::arg("style_") = table_style(self));
    ctable.attr("on_click")(click_handler("_click_categorical", self, click_categorical));
    // Set last, so that during the first refresh has_tables stays false until everything is built.
    self.attr("categorical_table") = ctable;
}

// A failing refresh takes the progress indicator away and shows its message in both cards; the error
// still reaches the caller.
void refresh_table(const Args& a) {
    // Wraps refresh_body so that a failure is visible on the page. Tables replaced before the
    // failure stay replaced, and those not yet reached keep their former widgets.
    py::object self = a.self();
    try {
        refresh_body(self);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception; they pass straight
        // through without an alert.
        if (!e.matches(PyExc_Exception)) throw;
        std::string text = message_of(e);
        pn::set_hidden(self.attr("circular_progress"), true);
        for (const char* out : {"plot_out", "table_out"}) {
            with_block(self.attr(out), [&] {
                clear();
                display(error_alert("The summary could not be made: " + text));
            });
        }
        // Rethrowing stops the callers as well: change_type does not rerun the tab and
        // connect_data does not go on to initialize_panel with a half-made refresh.
        throw;
    }
}

// ---- charts ---------------------------------------------------------------------------------------

py::object split_of(py::object self) { return self.attr("data_select").attr("v_model"); }

// One chart of the family: the step's options sized to the card and drawn. A failure shows its
// message in the chart card: before the step returned there is nothing to return (None), later the
// options as far as they were amended.
py::object draw(py::object self, py::object feature, py::dict kw) {
    // Declared outside the block and captured by reference, so that whatever was assigned before
    // an exception is still there to return.
    py::object options = py::none();
    with_block(self.attr("plot_out"), [&] {
        // The old chart stays up until the new one produces output, as the chart step may take a
        // while.
        clear(true);
        catch_ordinary([&] {
            py::object result = self.attr("eda_obj").attr("run")(feature, **kw);
            // This refers to the options object of the result, so the size and style set below are
            // changes to that same object and are included in what is returned.
            options = result.attr("options");
            py::dict size;
            size["width"] = self.attr("flex_width")();
            size["height"] = self.attr("flex_height")(py::arg("cols") = 2, py::arg("rows") = 2);
            options["canvas_size"] = size;
            // The step's bars are laid out for a default canvas: their category window fits this card.
            if (PyDict_Check(options.ptr())) pn::fit_category_window(options.cast<py::dict>());
            options["style"]["overflow"] = "hidden";
            late("lorimet.skorvi", "skorvi_plot")(options);
        }, [&](py::error_already_set& e) {
            // Clears at once, unlike the call above, so that neither the old chart nor partial
            // output is left beside the alert.
            clear();
            display(error_alert("The chart of " + py::str(feature).cast<std::string>() + " could not be drawn: " + message_of(e)));
        });
    });
    return options;
}

py::object plot_hist(const Args& a) {
    py::object self = a.self();
    py::dict kw;
    kw["plot_type"] = "histogram";
    kw["dataset"] = split_of(self);
    // Read at each draw, so a changed number of bins takes effect with the next chart.
    kw["bins"] = self.attr("param_dict")["numerical"]["bins"]["output"];
    return draw(self, a["chosen_feature"], kw);
}

py::object plot_density(const Args& a) {
    py::object self = a.self();
    py::dict kw;
    kw["plot_type"] = "density";
    kw["dataset"] = split_of(self);
    return draw(self, a["chosen_feature"], kw);
}

// No plot_type is passed here, which leaves the kind of chart to the step's own handling of the
// feature.
py::object plot_bar(const Args& a) {
    py::object self = a.self();
    py::dict kw;
    kw["dataset"] = split_of(self);
    return draw(self, a["chosen_feature"], kw);
}

// Python's bool is a subclass of int, so True would otherwise count as row 1. Negative numbers are
// refused because iloc would read -1 as the last row. With 3 rows, 0 to 2 pass and 3 raises a
// ValueError.
long long row_position(py::object idx, size_t rows) {
    if (PyBool_Check(idx.ptr()) || !PyLong_Check(idx.ptr())) raise_arg_type("feature_idx", "int", idx);
    long long i = idx.cast<long long>();
    if (i < 0 || i >= static_cast<long long>(rows))
        raise(PyExc_ValueError, "feature_idx " + std::to_string(i) + " is not a row of the table (" + std::to_string(rows) + " rows)");
    return i;
}

void update_plot(py::object self, py::object idx, const char* frame_name, const char* key, bool numerical) {
    py::object frame = self.attr(frame_name);
    // Comes before the row check on purpose: an empty table still has selected_idx 0, which
    // row_position would reject as not being a row.
    if (py::len(frame) == 0) {
        with_block(self.attr("plot_out"), [&] { clear(); });
        return;
    }
    long long i = row_position(idx, py::len(frame));
    py::object feature = frame["name"].attr("iloc")[py::int_(i)];
    // Done before drawing, so the switch names the selected feature even when its chart fails, and
    // its type can still be changed.
    aim_type_switch(self, feature, numerical ? "numerical" : "categorical");
    py::object options;
    if (numerical) {
        py::object kind = self.attr("param_dict")["numerical"]["plot_type"]["output"];
        if (py_eq(kind, py::str("Histogram")))
            options = self.attr("_plot_hist")(feature);
        else if (py_eq(kind, py::str("Density")))
            options = self.attr("_plot_density")(feature);
        else
            raise(PyExc_ValueError, "Plot Type must be \"Histogram\" or \"Density\", got " + py::repr(kind).cast<std::string>());
    } else {
        options = self.attr("_plot_bar")(feature);
    }
    // None means that the chart step gave no options; the tab's latest result then stays as it
    // was. Options from a draw that failed at a later step are not None and are kept.
    if (options.is_none()) return;
    py::dict entry = self.attr("switch_dict")[key];
    // The copy is amended and then put in place of the old entry, so a result object that someone
    // already took from the entry does not change under them.
    py::object latest = late("copy", "deepcopy")(entry["latest_result"]);
    if (latest.is_none()) return;
    latest.attr("options") = options;
    latest.attr("inputs")["feature"] = feature;
    entry["latest_result"] = latest;
}

// ---- page and handlers ----------------------------------------------------------------------------

void rerun_shown_tab(py::object self) {
    // Positions follow the order of switch_dict: 0 Overall, 1 Numeric, 2 Categorical. An empty
    // dict counts as Overall, and what is left over goes to Numeric.
    py::object pos = self.attr("selected_item").attr("v_model");
    if (PyLong_Check(pos.ptr()) && !PyBool_Check(pos.ptr()) && pos.cast<long long>() == 2)
        self.attr("_update_categorical")();
    else if ((PyLong_Check(pos.ptr()) && pos.cast<long long>() == 0) || (PyDict_Check(pos.ptr()) && py::len(pos) == 0))
        self.attr("_update_overall")();
    else
        self.attr("_update_numerical")();
}

// A new type moves the feature from one table to the other, so the tables are rebuilt before the
// tab is shown again. The selection is back at row 0 by then, and on the Numeric and Categorical
// tabs the switch moves to that row's feature.
void change_type(py::object self, const Args& a) {
    self.attr("ds").attr("set_feature_type")(py::str(a["widget"].attr("name")), py::str(a["data"]));
    self.attr("_refresh_table")();
    rerun_shown_tab(self);
}

void switch_btn(py::object self, const Args& a) { self.attr("switch_tab_general")(a["data"]); }

// Makes new widgets on each call, because the radio is bound to the data set it was created with.
// Storing it as type_widget is what lets aim_type_switch take effect.
py::list navigator_widgets(py::object self) {
    py::object change = pn::handler(self_module(), "_change_type", self, change_type);
    py::object radio = component("type_change_radio")(py::arg("ds") = self.attr("ds"), py::arg("type_change_func") = change);
    py::object reg = component("register_btn_popup")(py::arg("experiment") = py::str(self.attr("experiment").attr("name")),
                                                     py::arg("register_func") = self.attr("register_test_general"));
    self.attr("type_widget") = radio;
    self.attr("register_button") = reg;
    // At first the switch edits the feature of the Numeric table's highlighted row.
    if (py::hasattr(self, "numerical_table_pd") && py::len(self.attr("numerical_table_pd")))
        aim_type_switch(self, self.attr("numerical_table_pd")["name"].attr("iloc")[self.attr("numerical_table").attr("selected_idx")], "numerical");
    return pn::list_of({reg, radio});
}

// The steps depend on each other: the data set is loaded first, its splits are offered next, and
// only then does the refresh read the chosen split. A None name skips the loading and keeps the
// present data set.
void connect_dataset(py::object self, const Args& a) {
    py::object name = self.attr("get_registered_data_name")(a["data"]);
    if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
    py::list splits = self.attr("ds").attr("get_data_list")();
    py::object sel = self.attr("data_select");
    pn::offer_splits(sel, splits);
    py::list ws = navigator_widgets(self);
    // Swaps the children of the navigator's container for the new widgets. The path follows the
    // nesting of the page layout, so a change to the layout must be matched here.
    self.attr("whole_panel").attr("children")[py::int_(0)].attr("children")[py::int_(-1)].attr("children")[py::int_(0)].attr("children") = ws;
    self.attr("_refresh_table")();
    self.attr("initialize_panel")();
}

// A new split leaves the data set alone, so the register button and type switch stay; only the
// tables and the tab contents are renewed.
void connect_data(py::object self, const Args&) {
    self.attr("_refresh_table")();
    self.attr("initialize_panel")();
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object container = component("custom_widgets_container")(navigator_widgets(self));
    py::object nav = pn::navigator_of(self, "Data Summary", container, true);
    // The template is applied before whole_panel is indexed below, and the select handlers are
    // connected last, when the page they update is in place.
    self.attr("panel_template")(nav);
    py::list errors = self.attr("error_list");
    // Loading errors take the place of the content area, while the navigator with its selects
    // stays usable for choosing other data.
    if (py::len(errors)) self.attr("whole_panel").attr("children")[py::int_(1)].attr("children")[py::int_(0)].attr("children") = errors;
    self.attr("selected_item").attr("on_event")("change", pn::handler(m, "_switch_btn", self, switch_btn));
    pn::connect_selects(m, self, connect_dataset, connect_data);
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(profile_panel, m) {
    m.doc() = "The dashboard's data summary panel.";
    // The base class is imported while this module loads, so a failure there also makes the import
    // of this module fail.
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "ProfilePanel", py::make_tuple(base), "Panel for data summary");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment's data set and build the summary tables of its first split; without "
              "param_dict the Numeric tab's settings are the plot type (Histogram or Density) and the number of bins.");
    // The registered names are also used as strings in switch_dict, build_tab and the tab runners.
    // Renaming one here without the other places breaks the lookup only when the tab is opened.
    cb.action("_overall_panel", {}, [](const Args& a) { build_tab(a.self(), "overall", false, "_update_overall"); },
              "Build the Overall tab once, then show its table.");
    cb.action("_numerical_panel", {}, [](const Args& a) { build_tab(a.self(), "numerical", true, "_update_numerical"); },
              "Build the Numeric tab once, then show its table and the chart of the selected row.");
    cb.action("_categorical_panel", {}, [](const Args& a) { build_tab(a.self(), "categorical", true, "_update_categorical"); },
              "Build the Categorical tab once, then show its table and the chart of the selected row.");
    cb.action("_update_overall", {}, update_overall, "Show the Overall table; the chart area is emptied.");
    cb.action("_update_numerical", {}, [](const Args& a) { update_table_tab(a.self(), "numerical_table", "numerical_table_pd", "numerical", "_update_numerical_plot"); },
              "Show the Numeric table and draw the chart of its selected row.");
    cb.action("_update_categorical", {}, [](const Args& a) { update_table_tab(a.self(), "categorical_table", "categorical_table_pd", "categorical", "_update_categorical_plot"); },
              "Show the Categorical table and draw the chart of its selected row.");
    cb.action("_refresh_table", {}, refresh_table,
              "Rebuild the three tables and each tab's latest result from the summary of the chosen split.");
    cb.action("_update_numerical_plot", {arg("feature_idx")},
              [](const Args& a) { update_plot(a.self(), a["feature_idx"], "numerical_table_pd", "numerical", true); },
              "Draw the histogram or density of the Numeric table's row feature_idx and keep it as the tab's latest result.");
    cb.action("_update_categorical_plot", {arg("feature_idx")},
              [](const Args& a) { update_plot(a.self(), a["feature_idx"], "categorical_table_pd", "categorical", false); },
              "Draw the bar chart of the Categorical table's row feature_idx and keep it as the tab's latest result.");
    // The chart functions are registered with method rather than action because they return a
    // value: update_plot needs the options to store them.
    cb.method("_plot_hist", {arg("chosen_feature")}, plot_hist, "Draw the feature's histogram; returns the chart options.");
    cb.method("_plot_density", {arg("chosen_feature")}, plot_density, "Draw the feature's density curve; returns the chart options.");
    cb.method("_plot_bar", {arg("chosen_feature")}, plot_bar, "Draw the feature's bar chart; returns the chart options.");
    cb.method("show_panel", {}, show_panel,
              "The page: title \"Data Summary\", data-set and split selects, the three tabs, the register button and the "
              "feature-type switch.");
    cb.finish();
}

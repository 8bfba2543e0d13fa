// The figure option functions: each creates one chart-level component on a figure, or writes the given
// options into the component already there. A None argument never reaches a component, so an update
// never erases an option; a default that is not None is a given option and is applied on every call.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "lorimet/chart_protocol.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Each function bound at the end reads its arguments by name, gathers component keywords in a dict
// and stores the result on the figure passed as ax. Single components go through create_or_update,
// axes go through build_axis into a list per slot, and title lists, grids and zoom controls are
// written directly. Classes and helpers are looked up by name at call time, so the attributes set
// on the module at load are state shared by the calls. Results stay on the figure: the option
// functions return None, and check_axis_param alone returns the dictionary it completes.
const char* const COMPONENTS = "lorimet.skorvi.plot.component";
const char* const AXIS_COMPONENTS = "lorimet.skorvi.plot.component.axis";

// This must stay the full name under which Python imports the module built below, because named()
// finds the module's own namespace through it.
const char* const SELF = "lorimet.skorvi.plot.func";

// Names are looked up at each call: first in this module's namespace (where they are imported at load,
// and where a test or user may replace them), else in the package that defines them.
py::object named(const char* package, const char* name) {
    // After loading, this import is a lookup in Python's table of loaded modules, so repeating it
    // on each call is cheap.
    py::object mod = py::module_::import(SELF);
    // The module's attribute wins, which is what makes a replacement such as a patched Axis take
    // effect on the next call.
    if (py::hasattr(mod, name)) return mod.attr(name);
    return late(package, name);
}
py::object comp(const char* name) { return named(COMPONENTS, name); }
py::object axis_comp(const char* name) { return named(AXIS_COMPONENTS, name); }
py::object util(const char* name) { return named("lorimet.skorvi.plot.utils", name); }

using Entries = std::vector<std::pair<std::string, py::object>>;

// parameter_dict -> changed_parameter: the entries that are not None, in order.
py::dict changed_of(const Entries& entries) {
    // The test is for None alone, so False, 0 and empty text survive: show=False with text=None
    // gives {"show": False}.
    py::dict d;
    for (auto& [k, v] : entries)
        if (!v.is_none()) d[py::str(k)] = v;
    return d;
}

// None or an empty dict: the figure has no such component yet.
bool no_component_yet(py::handle v) {
    // An attribute that does not exist is not covered here; create_or_update reads it first and
    // that read raises.
    if (v.is_none()) return true;
    if (PyDict_Check(v.ptr())) return PyDict_Size(v.ptr()) == 0;
    // Other values are compared with an empty dict. An empty list is not equal to one, so it
    // counts as a component already there.
    return py_eq(v, py::dict());
}

py::object call_kw(py::object cls, py::dict kw) { return cls(**py::dict(kw)); }

// Write the options straight into the component's instance dictionary (no constructor logic runs).
// A keyword that is not an attribute is translated through the component's changed_name_key.
void write_into(py::handle component, py::dict changed, const std::vector<std::pair<std::string, std::string>>& fallback = {}) {
    py::object c = py::reinterpret_borrow<py::object>(component);
    // This is the live dictionary of the instance, so storing into it changes the attributes at
    // once and bypasses property setters and __setattr__.
    py::object d = c.attr("__dict__");
    for (auto item : changed) {
        std::string name = py::str(item.first);
        // hasattr also sees class attributes, so a name with a class-level default is known and is
        // stored on the instance under that same name.
        if (!py::hasattr(c, name.c_str())) {
            py::object ck = py::getattr(c, "changed_name_key", py::none());
            // The component's own table is asked first; the fallback pairs count only when it has
            // no table or the table lacks this keyword.
            if (!ck.is_none() && contains(ck, item.first)) {
                name = py::str(ck[item.first]);
            } else {
                for (auto& [from, to] : fallback)
                    if (from == name) name = to;
            }
        }
        // A name that no table translates is stored as given, so an unknown keyword becomes a new
        // attribute instead of an error.
        d[py::str(name)] = item.second;
    }
}

// Steps 4 to 6 of the protocol: create when there is none yet (the empty value when nothing is given), else update.
void create_or_update(py::object ax, const char* attr, py::object cls, py::dict changed, py::object empty_value = py::object(),
                      const std::vector<std::pair<std::string, std::string>>& fallback = {}) {
    // The attribute must exist on the figure, holding None or an empty dict while there is no
    // component.
    py::object current = ax.attr(attr);
    if (no_component_yet(current)) {
        // A default-constructed py::object is null and tests false, so without an empty_value the
        // class is called with no arguments.
        if (changed.size() == 0)
            ax.attr(attr) = empty_value ? empty_value : cls();
        else
            ax.attr(attr) = call_kw(cls, changed);
        return;
    }
    // With nothing in changed this leaves the component as it is. The fallback names apply on this
    // path only; a constructor gets the keywords unchanged.
    write_into(current, changed, fallback);
}

// ---- axes ---------------------------------------------------------------------------------------

// v is the text s (compared as text: a name that is no UTF-8 is just another name).
bool text_is(py::handle v, const char* s) { return PyUnicode_Check(v.ptr()) && PyUnicode_CompareWithASCIIString(v.ptr(), s) == 0; }

// Any value other than "x", "y" or "z" is the slot name unchanged (a non-text one then fails as a name would).
py::object slot_name(py::handle axis_dim) {
    // "x" becomes "xAxis", while "xAxis" itself falls through and is returned as it came, so both
    // spellings reach the same slot.
    if (text_is(axis_dim, "x")) return py::str("xAxis");
    if (text_is(axis_dim, "y")) return py::str("yAxis");
    if (text_is(axis_dim, "z")) return py::str("zAxis");
    return py::reinterpret_borrow<py::object>(axis_dim);
}

// The slot as the instance dictionary holds it (a missing slot raises the host's key error).
py::object read_slot(py::handle ax, py::handle slot) {
    // Only the instance dictionary is consulted, so a slot defined on the class alone counts as
    // missing here, unlike in the hasattr test of build_axis.
    py::object d = py::reinterpret_borrow<py::object>(ax).attr("__dict__");
    return d[slot];
}

// The axis at a position of a slot, indexed as the host indexes; None when a slot list has no axis there.
py::object axis_at(py::handle slot, py::handle idx) {
    // Python indexing rules apply, so -1 reads the last axis. The call returns a new reference,
    // which the steal below takes over.
    PyObject* r = PyObject_GetItem(slot.ptr(), idx.ptr());
    if (r) return py::reinterpret_steal<py::object>(r);
    // Just an index past the end of a list means "no axis there"; other failures, such as an index
    // of the wrong type, go on to the caller.
    if (PyList_Check(slot.ptr()) && PyErr_ExceptionMatches(PyExc_IndexError)) {
        // The error must be cleared before returning normally, or it would stay pending and
        // surface in a later Python call that has nothing to do with it.
        PyErr_Clear();
        return py::none();
    }
    throw py::error_already_set();
}

const auto& AXIS_OPTIONS = lorimet::chart::axis_options;

// Build or update one axis of a slot. `kw` holds the option keywords of _axis (any may be missing).
void build_axis(py::object ax, py::object slot, py::object ax_idx, py::dict kw) {
    // A keyword that is missing and one that is None read the same, so callers may pass a partial
    // dict.
    auto get = [&](const char* k) -> py::object { return kw.contains(k) ? py::object(kw[k]) : py::object(py::none()); };
    py::object min_ = py::none(), max_ = py::none();
    // No index means the first axis of the slot, which is how axis_option calls this for its
    // keyword form.
    py::object idx = ax_idx.is_none() ? py::object(py::int_(0)) : ax_idx;
    py::object data = get("data");
    // Arrays and series become plain lists. A value with neither list type nor a tolist method,
    // such as a tuple, raises here.
    if (!data.is_none() && !PyList_Check(data.ptr())) data = data.attr("tolist")();
    py::object type_ = get("type_");
    py::object lim = get("lim");
    const bool category = text_is(type_, "category");
    if (category) lim = py::none();  // a category axis never gets limits
    // Limits come from the first source that applies: lim, then the axis already at this position,
    // then the data. For example lim=[0, 5] gives min_ 0 and max_ 5 whatever the data holds.
    if (!lim.is_none()) {
        min_ = lim[py::int_(0)];
        max_ = lim[py::int_(1)];
    } else if (!category) {
        // This comes before the slot is created further down, so without lim and for a type other
        // than category the slot must already be in the instance dictionary.
        py::object current = read_slot(ax, slot);
        py::object existing = current.is_none() ? py::object(py::none()) : axis_at(current, idx);
        if (!existing.is_none()) {
            // Limits carry over from the axis already at this position.
            py::object v = py::getattr(existing, "min_", py::none());
            if (!v.is_none()) min_ = v;
            v = py::getattr(existing, "max_", py::none());
            if (!v.is_none()) max_ = v;
        } else if (!data.is_none()) {
            py::module_ np = numpy();
            // If rounding leaves the values alone, [-10, 20] gives -12 and 24. A positive minimum
            // or a negative maximum is kept: [2, 5] gives 2 and 6, and [-10, -5] gives -12 and -5.
            py::object r = util("auto_round")(data, 4);
            min_ = np.attr("min")(r);
            max_ = np.attr("max")(r);
            // Widen away from zero by a fifth.
            if (py::reinterpret_borrow<py::object>(min_) <= py::int_(0)) min_ = min_ * py::float_(1.2);
            if (py::reinterpret_borrow<py::object>(max_) >= py::int_(0)) max_ = max_ * py::float_(1.2);
            // numpy results are numpy scalars; item() turns them into plain Python numbers. Values
            // without that method are already plain.
            if (PyObject_HasAttrString(min_.ptr(), "item")) min_ = min_.attr("item")();
            if (PyObject_HasAttrString(max_.ptr(), "item")) max_ = max_.attr("item")();
        }
    }
    py::dict changed;
    // Only keywords listed in AXIS_OPTIONS are handed on, in the order of that list. The data
    // comes from the local variable because tolist may have replaced the argument.
    for (const char* k : AXIS_OPTIONS) {
        py::object v = std::string(k) == "data" ? data : get(k);
        if (!v.is_none()) changed[k] = v;
    }
    // The limits skip the None filter above and are passed on even when None, so a category axis
    // gets None for both.
    changed["min_"] = min_;
    changed["max_"] = max_;
    // Creating the slot first lets the getattr below succeed on a figure that has never had this
    // axis.
    if (!py::hasattr(ax, slot)) py::setattr(ax, slot, py::none());
    py::object current = py::getattr(ax, slot);
    if (current.is_none()) {
        // The first axis starts the list whatever index was asked for, so index 2 on a None slot
        // still lands at position 0.
        py::list l;
        l.append(call_kw(axis_comp("Axis"), changed));
        py::setattr(ax, slot, l);
    } else if (idx < py::int_(py::len(current))) {
        // The axis object stays the same and takes the options through its own set_params, not
        // through write_into.
        current[idx].attr("set_params")(**changed);
    } else {
        // An index past the end leaves no gap: with two axes in the slot, index 5 appends the new
        // one at position 2.
        current.attr("append")(call_kw(axis_comp("Axis"), changed));
    }
}

// (showMaxLabel, showMinLabel) from the axis type.
std::pair<py::object, py::object> label_flags(py::handle axis_type) {
    // The maximum flag comes first in the pair. A type of None falls to the last line and gives
    // False for both, so callers resolve the type before they ask.
    if (text_is(axis_type, "category"))
        return {py::none(), py::bool_(true)};
    return {py::bool_(false), py::bool_(false)};
}

// build_axis' keywords of one axis, read through `get` (an axis-info dict or the call's arguments).
py::dict axis_keywords(const std::function<py::object(const char*)>& get, py::object axis_type, py::object name_gap,
                       py::object rotate, bool with_inverse, py::object ignored) {
    // get must answer each key used below. The argument form substitutes carried label settings,
    // while the dictionary form raises for a key that is absent.
    auto [max_flag, min_flag] = label_flags(axis_type);
    py::dict kw;
    kw["type_"] = axis_type;
    // The public names change here to those build_axis reads: axis_name becomes name_, and
    // fontsize moves into the name's text style.
    kw["name_"] = get("axis_name");
    for (const char* k : {"data", "boundaryGap", "splitNumber", "show", "nameLocation"}) kw[k] = get(k);
    kw["nameGap"] = name_gap;
    // Only the keyword form asks for inverse. It has no default in check_axis_param, so reading it
    // from an axis-info dictionary could raise.
    if (with_inverse) kw["inverse"] = get("inverse");
    // This and the nested parts below are built on each call and are not None themselves, so
    // build_axis does not filter them out even when the values inside are None. axis_option
    // carries old label settings over for this reason.
    kw["nameTextStyle"] = axis_comp("NameTextStyle")(py::arg("fontSize") = get("fontsize"));
    kw["axisLabel"] = axis_comp("AxisLabel")(py::arg("overflow") = get("axisLabel_overflow"), py::arg("width") = get("axisLabel_width"),
                                             py::arg("rotate") = rotate, py::arg("showMaxLabel") = max_flag,
                                             py::arg("showMinLabel") = min_flag, py::arg("interval") = get("axisLabel_interval"));
    kw["splitArea"] = axis_comp("SplitArea")(py::arg("show") = get("splitArea_show"));
    kw["splitLine"] = axis_comp("SplitLine")(py::arg("show") = get("splitLine_show"));
    kw["axisTick"] = axis_comp("AxisTick")(py::arg("alignWithLabel") = get("axisTick_align"));
    // build_axis turns lim into min_ and max_; a None here lets the limits come from the existing
    // axis or the data.
    kw["lim"] = get("lim");
    kw["dimension"] = get("dimension");
    kw["ignored"] = ignored;
    return kw;
}

py::dict check_axis_param(py::object d) {
    // axis_type, splitNumber, nameLocation and axisLabel_interval have no default here, so each
    // axis-info dictionary used by axis must bring them itself.
    const std::pair<const char*, py::object> defaults[] = {
        {"data", py::none()},
        {"axis_name", py::none()},
        {"boundaryGap", py::none()},
        {"fontsize", py::none()},
        {"show", py::bool_(true)},
        {"nameGap", py::none()},
        {"axisLabel_overflow", py::str("none")},
        {"axisLabel_width", py::none()},
        {"splitArea_show", py::bool_(false)},
        {"splitLine_show", py::bool_(true)},
        {"axisTick_align", py::str("none")},
        {"lim", py::none()},
        {"dimension", py::str("2d")},
    };
    // Presence decides, not value: a key that is there with None keeps its None, so {"show": None}
    // is not turned into True.
    for (auto& [k, v] : defaults)
        if (!contains(d, py::str(k))) d[py::str(k)] = v;
    // The result is the caller's own object, not a copy, and this cast does not check its type.
    return py::reinterpret_borrow<py::dict>(d);
}

// ---- the option functions ---------------------------------------------------------------------

py::object title_option(const Args& a) {
    py::object ax = a["ax"], text = a["text"];
    py::object Title = comp("Title"), TextStyle = comp("TextStyle");
    if (PyList_Check(text.ptr())) {
        // Several titles, entry i of every position list belonging to text i; assigned only when all are built.
        py::list titles;
        // Each of these must be indexable and at least as long as text, since entry i is read for
        // title i; a shorter list raises.
        py::object left = a["left"], top = a["top"], fs = a["fontsize"], color = a["color"], align = a["textAlign"];
        long i = 0;
        for (auto t : text) {
            py::int_ ii(i++);
            py::object l = left[ii], tp = top[ii];
            py::object style = TextStyle(py::arg("fontSize") = fs[ii], py::arg("color") = color[ii]);
            titles.append(Title(py::arg("text") = t, py::arg("left") = l, py::arg("top") = tp, py::arg("textStyle") = style,
                                py::arg("textAlign") = align[ii]));
        }
        ax.attr("title") = titles;
        return py::none();
    }
    py::dict changed = changed_of({{"show", a["show"]}, {"text", text}, {"left", a["left"]}, {"top", a["top"]}, {"textAlign", a["textAlign"]}});
    // Added after the filter, so the style is given on every call. An update replaces it whole: a
    // colour set by an earlier call does not carry over to a call that omits it.
    changed["textStyle"] = TextStyle(py::arg("fontSize") = a["fontsize"], py::arg("color") = a["color"]);
    py::object current = ax.attr("title");
    // A list left by the list form gives way to the one title.
    if (PyList_Check(current.ptr())) {
        // A list has no instance dictionary for write_into to fill, so this case has to be caught
        // before create_or_update.
        ax.attr("title") = call_kw(Title, changed);
        return py::none();
    }
    create_or_update(ax, "title", Title, changed);
    return py::none();
}

// All options default to None, so a bare call stores a Brush built with no arguments, or changes
// nothing when the figure already has a brush.
py::object brush_option(const Args& a) {
    Entries e;
    for (const char* k : {"id_", "toolbox", "brushLink", "seriesIndex", "geoIndex", "xAxisIndex", "yAxisIndex", "brushType",
                          "brushMode", "transformable", "brushStyle", "throttleType", "throttleDelay", "removeOnClick",
                          "inBrush", "outOfBrush", "z"})
        e.emplace_back(k, a[k]);
    create_or_update(a["ax"], "brush", comp("Brush"), changed_of(e));
    return py::none();
}

py::object legend_option(const Args& a) {
    py::object ax = a["ax"], title = a["title"], loc = a["loc"];
    const bool titled = !title.is_none();
    py::object margin = util("calculate_gridrelated_margin");
    auto grid = [&](const char* side) -> py::object {
        std::string s = side;
        // Only the vertical sides are told about the title, since it is placed above or below the
        // legend, not beside it.
        if (s == "top" || s == "bottom") return margin(ax, side, py::arg("title") = title);
        return margin(ax, side);
    };
    py::object outer = py::str("1%");
    // The legend moves inward to leave room: 4% puts the title at 4 - 3 = 1%, the edge an untitled
    // legend would use.
    py::object vertical = py::str(titled ? "4%" : "1%");
    // "center" cannot be shifted by a number, so a titled legend uses 53%, which puts its title at
    // 50%.
    py::object centre = py::str(titled ? "53%" : "center");
    // "auto" is a given value, so all four sides are written on each call and a side set by an
    // earlier loc is reset. A loc that matches no row leaves all four at "auto".
    py::object top = py::str("auto"), right = py::str("auto"), bottom = py::str("auto"), left = py::str("auto");
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (py_eq(loc, py::str(n))) return true;
        return false;
    };
    // Top or bottom first, then left or right, as each row reads.
    if (is({"outer upper left"})) { top = grid("top"); left = outer; }
    else if (is({"outer upper right"})) { top = grid("top"); right = outer; }
    else if (is({"outer lower left"})) { bottom = grid("bottom"); left = outer; }
    else if (is({"outer lower right"})) { bottom = grid("bottom"); right = outer; }
    else if (is({"outer upper center"})) { top = vertical; left = py::str("center"); }
    else if (is({"outer lower center"})) { bottom = vertical; left = py::str("center"); }
    else if (is({"outer center left", "outer left"})) { top = centre; left = outer; }
    else if (is({"outer center right", "outer right"})) { top = centre; right = outer; }
    else if (is({"upper left"})) { top = grid("top"); left = grid("left"); }
    else if (is({"upper right"})) { top = grid("top"); right = grid("right"); }
    else if (is({"lower left"})) { bottom = grid("bottom"); left = grid("left"); }
    else if (is({"lower right"})) { bottom = grid("bottom"); right = grid("right"); }
    else if (is({"upper center"})) { top = grid("top"); left = py::str("center"); }
    else if (is({"lower center"})) { bottom = grid("bottom"); left = py::str("center"); }
    else if (is({"center left", "left"})) { top = centre; left = grid("left"); }
    else if (is({"center right", "right"})) { top = centre; right = grid("right"); }
    else if (is({"center"})) { top = centre; left = py::str("center"); }

    py::dict text_style;
    text_style["overflow"] = "truncate";
    // The key is left out when no width is given, because changed_of filters the outer entries but
    // does not look inside this dict.
    if (!a.is_none("text_width")) text_style["width"] = a["text_width"];
    py::object tooltip = py::none();
    if (!a.is_none("tooltip_title")) {
        py::dict t;
        // tooltip_title must be text for this joining; "Sales" gives "Sales: {a}".
        t["formatter"] = a["tooltip_title"] + py::str(": {a}");
        t["show"] = true;
        tooltip = t;
    }
    if (titled) {
        // The title sits 3% beyond the legend's top or bottom.
        auto shifted = [](py::object pos) -> py::list {
            // "4%" gives ["1%"] and "auto" gives an empty list. Each row above sets just one of
            // top and bottom, so a matched loc yields one filled list and one empty one.
            py::list out;
            if (py_eq(pos, py::str("auto"))) return out;
            py::object head = pos.attr("split")("%")[py::int_(0)];
            // The text before "%" must be a whole number, as Python's int() reads it; "4.5%"
            // raises here. A position under 3% gives a negative result.
            py::object n = py::reinterpret_steal<py::object>(PyNumber_Long(head.ptr()));
            if (!n) throw py::error_already_set();
            out.append(py::str(n - py::int_(3)) + py::str("%"));
            return out;
        };
        py::list top_list = shifted(top), bottom_list = shifted(bottom);
        py::list text_list, left_list, right_list;
        text_list.append(title);
        left_list.append(left);
        right_list.append(right);
        // The title is handed over as an annotation of its own and never reaches the Legend
        // component. This runs before the legend is written, on every titled call.
        ax.attr("add_annotation")(py::arg("text_list") = text_list, py::arg("left_list") = left_list,
                                  py::arg("top_list") = top_list, py::arg("bottom_list") = bottom_list,
                                  py::arg("right_list") = right_list, py::arg("fontsize") = 12);
    }
    py::dict changed = changed_of({{"show", a["show"]}, {"data", a["data"]}, {"width", a["width"]}, {"height", a["height"]},
                                   {"orient", a["orient"]}, {"top", top}, {"right", right}, {"bottom", bottom},
                                   {"left", left}, {"textStyle", text_style}, {"tooltip", tooltip}});
    // unselected=["A"] gives {"A": False}. The dict is written even when empty, so a call without
    // unselected drops the choices of an earlier one.
    py::dict selected;
    if (!a.is_none("unselected"))
        for (auto name : a["unselected"]) selected[name] = false;
    changed["selected"] = selected;
    changed["type_"] = a["legend_type"];
    // A new legend receives type_ in its constructor. On an update, a legend that has no type_
    // attribute and does not translate the name itself gets the value under "type".
    create_or_update(ax, "legend", comp("Legend"), changed, py::object(), {{"type_", "type"}});
    return py::none();
}

py::object grid_option(const Args& a) {
    py::object ax = a["ax"];
    py::dict changed = changed_of({{"show", a["show"]}, {"left", a["left"]}, {"top", a["top"]}, {"right", a["right"]},
                                   {"bottom", a["bottom"]}, {"width", a["width"]}, {"height", a["height"]},
                                   {"containLabel", a["containLabel"]}, {"backgroundColor", a["backgroundColor"]},
                                   {"viewControl", a["viewControl"]}});
    py::object current = ax.attr("grid");
    if (no_component_yet(current)) {
        if (changed.size() == 0) {
            // An empty dict still reads as no grid, so a later call with options takes the
            // creating path.
            ax.attr("grid") = py::dict();
        } else if (text_is(py::type::of(ax).attr("__name__"), "Figure")) {
            // The class name is compared exactly, so a subclass under another name takes the 3-D
            // branch. viewControl goes to Grid3D only.
            if (changed.contains("viewControl")) PyDict_DelItemString(changed.ptr(), "viewControl");
            ax.attr("grid") = call_kw(comp("Grid"), changed);
        } else {
            // containLabel defaults to True and so is normally present; it has to be taken out
            // before Grid3D is built.
            if (changed.contains("containLabel")) PyDict_DelItemString(changed.ptr(), "containLabel");
            ax.attr("grid") = call_kw(comp("Grid3D"), changed);
        }
        return py::none();
    }
    if (PyList_Check(current.ptr())) {
        // Subplots: an outer margin moves only the subplots on that edge of the block.
        const char* sides[] = {"left", "right", "top", "bottom"};
        // margins[s][i] is the margin of subplot i on side s. All margins are read before the
        // first write, so new values cannot shift the minimum used for later subplots.
        std::vector<std::vector<double>> margins(4);
        // Both passes walk one owned copy: reading a margin may run code that changes the list.
        py::tuple grids = snapshot(current);
        for (auto g : grids) {
            for (int s = 0; s < 4; ++s) {
                // Each subplot must hold all four sides, since every one is read even when the
                // call changes just one of them.
                py::object v = g[py::str(sides[s])];
                // A number written by an earlier call is read as it stands; anything else is cut at "%"
                // (a value that is neither text nor number fails there with the host's error).
                py::object head = !PyUnicode_Check(v.ptr()) && PyNumber_Check(v.ptr()) ? v : py::object(v.attr("split")("%")[py::int_(0)]);
                py::object f = py::reinterpret_steal<py::object>(PyNumber_Float(head.ptr()));
                if (!f) throw py::error_already_set();
                margins[s].push_back(f.cast<double>());
            }
        }
        // The smallest as numpy's min finds it: a NaN anywhere makes it NaN, which no margin equals.
        std::vector<double> smallest(4);
        for (int s = 0; s < 4; ++s) {
            // With no subplots this stays 0 and is never used, because the writing loop has
            // nothing to visit.
            smallest[s] = margins[s].empty() ? 0 : margins[s][0];
            for (double x : margins[s]) smallest[s] = (std::isnan(x) || x < smallest[s]) ? x : smallest[s];
        }
        size_t i = 0;
        for (auto g : grids) {
            for (auto item : changed) {
                std::string k = py::str(item.first);
                int s = -1;
                for (int j = 0; j < 4; ++j)
                    if (k == sides[j]) s = j;
                // With left margins of 10% and 55%, left="5%" changes only the first subplot;
                // subplots that share the smallest margin all move. Options other than the four
                // sides go to every subplot. Exact comparison works because the minimum is one of
                // these same numbers.
                if (s >= 0 && margins[s][i] != smallest[s]) continue;
                g[item.first] = item.second;
            }
            // The counter must advance once per subplot to stay in step with the margins gathered
            // in the first pass.
            ++i;
        }
        return py::none();
    }
    // A single grid takes the options under the names given, without the name translation of
    // write_into and without the 2-D and 3-D filtering done on creation.
    py::object d = current.attr("__dict__");
    for (auto item : changed) d[item.first] = item.second;
    return py::none();
}

py::object axis_option(const Args& a) {
    py::object ax = a["ax"], dim = a["axis_dim"];
    py::object slot = slot_name(dim);
    py::object name_gap = a["nameGap"];
    // This applies to the keyword form only; in the list form each dictionary's own nameGap is
    // used, even for y.
    if (text_is(dim, "y") && name_gap.is_none()) name_gap = py::str("auto");
    if (!a.is_none("axis_list")) {
        long i = 0;
        for (auto item : a["axis_list"]) {
            py::object d = py::reinterpret_borrow<py::object>(item);
            // Read before the defaults are filled in, and without one: a dictionary that lacks
            // axis_type raises before it is modified.
            py::object axis_type = d["axis_type"];
            // The defaults go into the caller's own dictionary, which therefore comes back with
            // more keys than it had.
            d = check_axis_param(d);
            auto from_d = [&](const char* k) { return py::object(d[k]); };
            // Item i goes to position i. Each axis is written before the next item is looked at,
            // so a failure halfway leaves the earlier axes changed. Of the call's option
            // arguments, only axisLabel_rotate and ignored apply in this form.
            build_axis(ax, slot, py::int_(i++),
                       axis_keywords(from_d, axis_type, d["nameGap"], a["axisLabel_rotate"], false, a["ignored"]));
        }
        return py::none();
    }
    py::object axis_type = a["axis_type"];
    // Without a type, a later call on a category axis would be treated as numeric, with other
    // label flags and with limits worked out for it, so the type is taken from the first axis.
    if (axis_type.is_none()) {
        py::object current = read_slot(ax, slot);
        if (!current.is_none()) {
            py::object first = axis_at(current, py::int_(0));
            if (!first.is_none() && py::hasattr(first, "type_")) axis_type = first.attr("type_");
        }
    }
    // A later call keeps the label settings of the axis already there.
    py::dict carried;
    // Only an argument that is None is looked up. axisLabel_overflow defaults to the text "none",
    // so it is carried over just when the caller passes None explicitly.
    for (const char* k : {"overflow", "width", "rotate", "interval"}) {
        const std::string arg_name = std::string("axisLabel_") + k;
        if (!a.is_none(arg_name.c_str())) continue;
        py::object current = read_slot(ax, slot);
        if (current.is_none()) continue;
        py::object first = axis_at(current, py::int_(0));
        if (first.is_none()) continue;
        py::object lab = py::getattr(first, "axisLabel", py::none());
        // The first axis may have no label part, or one without this setting; the argument's None
        // then stands.
        if (lab.is_none() || !py::hasattr(lab, k)) continue;
        carried[py::str(arg_name)] = lab.attr("__dict__")[py::str(k)];
    }
    // carried holds only keys whose argument was None, so it cannot override a value the caller
    // gave.
    auto from_args = [&](const char* k) { return carried.contains(k) ? py::object(carried[k]) : py::object(a[k]); };
    py::dict kw = axis_keywords(from_args, axis_type, name_gap, from_args("axisLabel_rotate"), true, a["ignored"]);
    // This form builds or updates the first axis only; further positions need axis_list or _axis.
    build_axis(ax, slot, py::none(), kw);
    return py::none();
}

py::object axis_at_position_option(const Args& a) {
    py::dict kw = a.as_kwargs();
    // These three choose the axis and are passed separately, leaving just the option keywords in
    // kw.
    for (const char* k : {"ax", "axis_dim", "ax_idx"}) PyDict_DelItemString(kw.ptr(), k);
    // axis_dim is used as the attribute name itself, such as "xAxis"; the short names are not
    // translated on this path.
    build_axis(a["ax"], a["axis_dim"], a["ax_idx"], kw);
    return py::none();
}

py::object toolbox_option(const Args& a) {
    py::dict changed = changed_of({{"show", a["show"]}, {"orient", a["orient"]}, {"right", a["right"]}, {"top", a["top"]},
                                   {"popup", a["popup"]}});
    py::dict feature;
    for (auto name : a["tool_list"]) {
        py::dict settings;
        if (py_eq(name, py::str("dataView"))) {
            settings["readOnly"] = "false";
        } else if (py_eq(name, py::str("magicType"))) {
            py::list types;
            for (const char* t : {"line", "bar", "stack"}) types.append(t);
            settings["type"] = types;
        }
        // A tool without special settings still needs its key, with an empty dict. A name listed
        // twice ends as one entry.
        feature[name] = settings;
    }
    // The feature dict is given on every call and replaces the former one, so tools missing from
    // the new list are gone after an update.
    changed["feature"] = feature;
    create_or_update(a["ax"], "toolbox", comp("Toolbox"), changed);
    return py::none();
}

py::object color_scale_option(const Args& a) {
    py::object ax = a["ax"], top = a["top"], right = a["right"], left = a["left"], title = a["title"];
    py::object auto_ = py::str("auto");
    // Only the text "auto" asks for a computed margin; the default None is filtered out later and
    // leaves the position alone.
    if (py_eq(top, auto_))
        top = util("calculate_gridrelated_margin")(ax, "top", py::arg("title") = title);
    // Both sides have to be "auto" for this edge to be used, so an explicit left is not combined
    // with a right of 1%.
    if (py_eq(right, auto_) && py_eq(left, auto_)) right = py::str("1%");
    py::dict text_style;
    text_style["fontSize"] = 12;
    text_style["width"] = 35;
    text_style["overflow"] = "none";
    text_style["ellipsis"] = "..";
    const bool continuous = py_eq(a["type"], py::str("continuous"));
    Entries e = {{"show", a["show"]}, {"color", a["color"]}, {"min_", a["min_"]}, {"max_", a["max_"]}};
    // Each kind has its own option: range_ is dropped for a piecewise scale and splitNumber for a
    // continuous one, even when given.
    if (continuous)
        e.emplace_back("range_", a["range_"]);
    else
        e.emplace_back("splitNumber", a["splitNumber"]);
    e.insert(e.end(), {{"left", left}, {"bottom", a["bottom"]}, {"right", right}, {"top", top}, {"type_", a["type"]}});
    if (continuous) e.emplace_back("calculable", a["calculable"]);
    e.insert(e.end(), {{"orient", a["orient"]}, {"precision", a["precision"]}, {"dimension", a["dimension"]},
                       {"textStyle", text_style}});
    if (!title.is_none()) {
        py::list text;
        text.append(title);
        e.emplace_back("text", text);
    }
    // The class matters only on creation; an update writes into the object already there,
    // whichever of the two classes it has.
    py::object cls = comp(continuous ? "ContinuousColorScale" : "PiecewiseColorScale");
    create_or_update(ax, "color_scale", cls, changed_of(e));
    return py::none();
}

py::object tooltip_option(const Args& a) {
    py::dict changed = changed_of({{"show", a["show"]}, {"trigger", a["trigger"]}, {"triggerOn", a["triggerOn"]},
                                   {"precision", a["precision"]}, {"formatter", a["formatter"]}});
    // The pointer is built anew from type on each call, so an update that omits type goes back to
    // "shadow".
    changed["axisPointer"] = axis_comp("AxisPointer")(py::arg("type_") = a["type"]);
    create_or_update(a["ax"], "tooltip", comp("Tooltip"), changed);
    return py::none();
}

py::object zoom_control_option(const Args& a) {
    py::object Inside = comp("ZoomControlInside"), Slider = comp("ZoomControlSlider");
    py::list zooms;
    // The two inside zooms are always in the list and are switched through disabled, whereas a
    // slider is present only when asked for. The defaults give three entries: horizontal inside,
    // horizontal slider, and a disabled vertical inside.
    zooms.append(Inside(py::arg("disabled") = !truthy(a["horizontal_inside"])));
    if (truthy(a["horizontal_slider"])) zooms.append(Slider(py::arg("show") = a["show"]));
    zooms.append(Inside(py::arg("disabled") = !truthy(a["vertical_inside"]), py::arg("orient") = "vertical"));
    if (truthy(a["vertical_slider"]))
        zooms.append(Slider(py::arg("show") = a["show"], py::arg("orient") = "vertical", py::arg("left") = "1%"));
    // The list is assigned whole, so controls from an earlier call are not merged in. show reaches
    // the sliders only.
    a["ax"].attr("dataZoom") = zooms;
    return py::none();
}

py::object animation_option(const Args& a) {
    create_or_update(a["ax"], "animation", comp("Animation"), changed_of({{"animation", a["animation"]}}));
    return py::none();
}

py::object event_option(const Args& a) {
    py::dict changed = changed_of({{"type_", a["type_"]}, {"plot_type", a["plot_type"]}, {"link_id", a["link_id"]},
                                   {"event_id", a["event_id"]}, {"task", a["task"]}});
    create_or_update(a["ax"], "event", comp("Event"), changed);
    return py::none();
}

}  // namespace

PYBIND11_MODULE(func, m) {
    m.doc() = "Figure option functions: create or update a figure's chart-level components.";
    m.attr("np") = numpy();
    // The names the option functions use, imported when the module loads; a failed import fails the load.
    auto import_names = [&](const char* package, std::initializer_list<const char*> names) {
        // These attributes are what named() finds first; a name left out of the lists below would
        // still resolve, through its package.
        for (const char* n : names) m.attr(n) = late(package, n);
    };
    import_names(AXIS_COMPONENTS, {"Axis", "AxisPointer", "NameTextStyle", "AxisLabel", "SplitArea", "AxisTick", "SplitLine"});
    import_names(COMPONENTS, {"Title", "TextStyle", "Legend", "Grid", "Grid3D", "Tooltip", "Toolbox", "ZoomControlSlider",
                              "ZoomControlInside", "Brush", "Animation", "Event", "ContinuousColorScale", "PiecewiseColorScale"});
    import_names("lorimet.skorvi.plot.config", {"DEFAULT_TITLE_SIZE", "DEFAULT_SQUENCIAL_PALETTE"});
    import_names("lorimet.skorvi.plot.utils", {"auto_round", "calculate_gridrelated_margin"});
    // Load-time defaults, shared by every call that omits them.
    py::object title_size = late("lorimet.skorvi.plot.config", "DEFAULT_TITLE_SIZE");
    // This value and the title size are bound into the parameter lists now, so replacing the
    // module attributes later does not change the defaults.
    py::object palette = late("lorimet.skorvi.plot.config", "DEFAULT_SQUENCIAL_PALETTE");
    // One list object serves every call that omits tool_list; toolbox_option only iterates over
    // it, and it must stay that way.
    py::list tool_list_default;
    for (const char* t : {"dataZoom", "dataView", "saveAsImage"}) tool_list_default.append(py::str(t));

    def(m, "title",
        {arg("ax", py::none()), arg("show", true), arg("text", py::none()), arg("left", "50%"), arg("top", "auto"),
         arg("fontsize", title_size), arg("color", py::none()), arg("textAlign", "center")},
        title_option,
        "Set or update the figure's title; a list of texts gives one title per text.");

    def(m, "brush",
        {arg("ax", py::none()), arg("id_", py::none()), arg("toolbox", py::none()), arg("brushLink", py::none()),
         arg("seriesIndex", py::none()), arg("geoIndex", py::none()), arg("xAxisIndex", py::none()), arg("yAxisIndex", py::none()),
         arg("brushType", py::none()), arg("brushMode", py::none()), arg("transformable", py::none()), arg("brushStyle", py::none()),
         arg("throttleType", py::none()), arg("throttleDelay", py::none()), arg("removeOnClick", py::none()),
         arg("inBrush", py::none()), arg("outOfBrush", py::none()), arg("z", py::none())},
        brush_option,
        "Set or update the figure's brush selection.");

    def(m, "legend",
        {arg("ax", py::none()), arg("show", true), arg("data", py::none()), arg("loc", "outer upper left"), arg("width", "auto"),
         arg("height", "auto"), arg("orient", "horizontal"), arg("unselected", py::none()), arg("legend_type", "plain"),
         arg("text_width", py::none()), arg("tooltip_title", py::none()), arg("title", py::none())},
        legend_option,
        "Set or update the figure's legend at a named location, with truncated entries, tooltip and title.");

    // show and containLabel default to True and count as given, so a call that sets just a margin
    // on a block of subplots also writes these two into each subplot.
    def(m, "grid",
        {arg("ax", py::none()), arg("show", true), arg("left", py::none()), arg("top", py::none()), arg("right", py::none()),
         arg("bottom", py::none()), arg("containLabel", true), arg("width", py::none()), arg("height", py::none()),
         arg("backgroundColor", py::none()), arg("viewControl", py::none())},
        grid_option,
        "Set or update the plot area: a 2-D grid, a 3-D grid, or the outer margins of a block of subplots.");

    def(m, "check_axis_param", {arg("axis_dict")}, [](const Args& a) -> py::object { return check_axis_param(a["axis_dict"]); },
        "Complete an axis-info dictionary in place with the defaults of its missing keys and return it.");

    def(m, "axis",
        {arg("ax", py::none()), arg("axis_dim", py::none()), arg("show", true), arg("axis_type", py::none()), arg("axis_name", py::none()),
         arg("data", py::none()), arg("fontsize", py::none()), arg("lim", py::none()), arg("boundaryGap", py::none()),
         arg("splitNumber", py::none()), arg("nameGap", py::none()), arg("axisLabel_overflow", "none"), arg("axisLabel_width", py::none()),
         arg("inverse", py::none()), arg("axisLabel_interval", py::none()), arg("splitArea_show", false), arg("nameLocation", py::none()),
         arg("axisLabel_rotate", py::none()), arg("splitLine_show", true), arg("axisTick_align", "none"), arg("axis_list", py::none()),
         arg("dimension", "2d"), arg("ignored", false)},
        axis_option,
        "Build or update the axes of one slot (x, y or z) from keywords or from a list of axis-info dictionaries.");

    {
        // The options default to None here, so apart from the limits an update through _axis
        // passes on just what the caller gives, while axis also brings defaults such as show=True.
        std::vector<Param> ps = {arg("ax"), arg("axis_dim"), arg("ax_idx", py::none())};
        for (const char* k : {"show", "data", "type_", "position", "name_", "nameLocation", "nameTextStyle", "nameGap", "nameRotate",
                              "inverse", "boundaryGap", "lim", "scale", "splitNumber", "minInterval", "maxInterval", "interval",
                              "logBase", "silent", "triggerEvent", "zlevel", "z", "axisLine", "axisTick", "minorTick", "axisLabel",
                              "splitLine", "minorSplitLine", "splitArea", "textStyle", "axisPointer", "dimension", "ignored"})
            ps.push_back(arg(k, py::none()));
        // The list is moved into the registration; the surrounding block ends its scope right
        // after, so it cannot be reused by mistake.
        def(m, "_axis", std::move(ps), axis_at_position_option,
            "Build or update the axis at position ax_idx of the slot named axis_dim.");
    }

    def(m, "toolbox",
        {arg("ax", py::none()), arg("show", true), arg("orient", "horizontal"), arg("right", "1%"), arg("top", "auto"),
         arg("tool_list", tool_list_default), arg("popup", true)},
        toolbox_option,
        "Set or update the figure's toolbox and the settings of each tool.");

    def(m, "color_scale",
        {arg("ax", py::none()), arg("show", true), arg("type", "continuous"), arg("color", palette), arg("min_", py::none()),
         arg("max_", py::none()), arg("splitNumber", py::none()), arg("range_", py::none()), arg("title", py::none()),
         arg("left", py::none()), arg("bottom", py::none()), arg("top", py::none()), arg("right", py::none()),
         arg("calculable", false), arg("orient", "vertical"), arg("dimension", py::none()), arg("precision", py::none())},
        color_scale_option,
        "Set or update the figure's colour scale (continuous or piecewise), placed beside the grid.");

    def(m, "tooltip",
        {arg("ax", py::none()), arg("show", true), arg("trigger", "item"), arg("triggerOn", "mousemove|click"), arg("type", "shadow"),
         arg("formatter", py::none()), arg("precision", py::none())},
        tooltip_option,
        "Set or update the figure's tooltip and its axis pointer.");

    def(m, "zoom_control",
        {arg("ax", py::none()), arg("show", true), arg("horizontal_inside", true), arg("vertical_inside", false),
         arg("horizontal_slider", true), arg("vertical_slider", false)},
        zoom_control_option,
        "Replace the figure's zoom controls: inside zooms for both directions and the requested sliders.");

    def(m, "animation", {arg("ax", py::none()), arg("animation", true)}, animation_option,
        "Set or update the chart-wide animation switch.");

    // The order here is the one positional callers see. event_option reads by name, so its own
    // order need not match.
    def(m, "event",
        {arg("ax", py::none()), arg("link_id", py::none()), arg("type_", py::none()), arg("task", py::none()), arg("plot_type", py::none()),
         arg("event_id", py::none())},
        event_option,
        "Set or update the chart event that the chart page routes back to the host.");
}

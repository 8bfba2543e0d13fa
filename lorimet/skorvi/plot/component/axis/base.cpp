// The axis component and the sub-options the axis functions hand it.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Registers the axis component and the components for its pointer, labels, split areas, split
// lines and ticks. Their options default to None, so a value is present only when the caller gives
// one. Axis alone also gets properties for its underscored names and a set_params method, which
// lets an existing axis be changed with the constructor's keywords.
PYBIND11_MODULE(base, m) {
    {
        Component c(m, "Axis", "One chart axis (an entry of xAxis, yAxis or zAxis).");
        c.opts({"show", "data", "type_", "position", "name_", "nameLocation", "nameTextStyle", "nameGap", "nameRotate",
                "inverse", "boundaryGap", "min_", "max_", "scale", "splitNumber", "minInterval", "maxInterval", "interval",
                "logBase", "silent", "triggerEvent", "zlevel", "z", "axisLine", "axisTick", "minorTick", "axisLabel",
                "splitLine", "minorSplitLine", "splitArea", "textStyle", "axisPointer", "dimension", "ignored"},
               py::none());
        // Keyword on the left, option key on the right: min_=0 is held as the attribute min. The
        // list serves both the renaming and the properties below.
        std::vector<std::pair<std::string, std::string>> renames = {
            {"type_", "type"}, {"name_", "name"}, {"min_", "min"}, {"max_", "max"}};
        c.rename(renames);
        // Taken from the declared options, so an option added above is accepted by set_params
        // without a second list to maintain.
        std::vector<std::string> keywords;
        for (auto& o : c.options()) keywords.push_back(o.kw);
        ClassBuilder& cb = c.builder();
        // The axis functions read and write the underscored names; the values live under the option keys.
        for (auto& [kw, key] : renames) {
            // The accessors outlive this loop and the list, so they capture their own copy of the
            // key.
            std::string k = key;
            cb.property(
                kw, [k](py::object self) { return py::getattr(self, k.c_str(), py::none()); }, nullptr,
                [k](py::object self, py::object v) { self.attr(k.c_str()) = v; });
        }
        cb.action("set_params", {varkw()}, [keywords](const Args& a) {
            py::object self = a.self();
            py::dict kw = a["kwargs"];
            // Check every keyword before writing any, so a bad call leaves the axis unchanged.
            for (auto item : kw) {
                // A key that is not a string, or a string that cannot be encoded as UTF-8, gives a
                // null k. The encoding error is cleared so that both cases end in the same
                // TypeError as an unknown name.
                const char* k = PyUnicode_Check(item.first.ptr()) ? PyUnicode_AsUTF8(item.first.ptr()) : nullptr;
                if (!k) PyErr_Clear();
                if (!k || std::find(keywords.begin(), keywords.end(), k) == keywords.end()) {
                    PyErr_Format(PyExc_TypeError, "Axis.set_params() got an unexpected keyword argument '%S'", item.first.ptr());
                    throw py::error_already_set();
                }
            }
            // Without a changed_name_key table the names are used as given. An underscored name
            // still lands on its option key then, because setattr goes through the property
            // defined above.
            py::object ck = py::getattr(self, "changed_name_key", py::dict());
            for (auto item : kw) {
                py::object name = py::reinterpret_borrow<py::object>(item.first);
                if (contains(ck, name)) name = ck[name];
                py::setattr(self, name, item.second);
            }
        }, "Update the axis in place; takes the constructor's keywords.");
        c.finish();
    }
    {
        Component c(m, "AxisPointer", "The pointer that follows the cursor along an axis.");
        c.opts({"show", "type_", "snap", "label", "lineStyle", "shadowStyle", "z"}, py::none());
        // Among these sub-options only the pointer has a keyword that differs from its option key.
        c.rename({{"type_", "type"}});
        c.finish();
    }
    {
        Component c(m, "AxisLabel", "Labels of an axis.");
        c.opts({"show", "overflow", "width", "rotate", "showMaxLabel", "showMinLabel", "interval", "formatter"}, py::none());
        c.finish();
    }
    {
        Component c(m, "SplitArea", "Shaded areas between the split lines of an axis.");
        c.opts({"show", "interval", "areaStyle"}, py::none());
        c.finish();
    }
    {
        Component c(m, "SplitLine", "Split lines of an axis.");
        c.opts({"show", "interval", "lineStyle"}, py::none());
        c.finish();
    }
    {
        Component c(m, "AxisTick", "Ticks of an axis.");
        c.opts({"show", "alignWithLabel", "interval", "inside", "length", "lineStyle"}, py::none());
        c.finish();
    }
}

// Chart-wide animation settings.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Registers the Animation component, whose options carry their front-end defaults. Two of them,
// duration and easing, are left out of the order list and reach the chart through the hook that
// runs on the built object.
PYBIND11_MODULE(animation, m) {
    Component c(m, "Animation", "Chart-wide animation settings; `duration` and `easing` form `stateAnimation`.");
    c.opt("animation", true)
        .opt("animationThreshold", 2000)
        .opt("animationDuration", 1000)
        .opt("animationEasing", "cubicOut")
        .opt("animationDelay", 0)
        .opt("animationDurationUpdate", 300)
        .opt("animationEasingUpdate", "cubicOut")
        .opt("animationDelayUpdate", 0)
        .opt("duration", 300)
        .opt("easing", "cubicOut");
    // The state animation is one front-end option holding both values.
    c.order({"animation", "animationThreshold", "animationDuration", "animationEasing", "animationDelay",
             "animationDurationUpdate", "animationEasingUpdate", "animationDelayUpdate"});
    // Builds a new dict for each object from the arguments it was given; with the defaults
    // stateAnimation becomes duration 300 with easing "cubicOut".
    c.after([](py::object self, const Args& a) {
        py::dict s;
        s["duration"] = a["duration"];
        s["easing"] = a["easing"];
        self.attr("stateAnimation") = s;
    });
    c.finish();
}

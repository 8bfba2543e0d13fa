// Less common series kinds. PictorialBarTrace: a bar drawn with a symbol (the box chart draws the
// outliers of labelled boxes with it).
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// The common block with the symbol's place, size and gap right after clip, then the kind's own.
std::vector<Opt> options() {
    std::vector<Opt> opts;
    for (auto& o : leading_options(txt("pictorialBar"), txt("cartesian2d"))) {
        opts.push_back(o);
        if (std::strcmp(o.name, "clip") == 0)
            opts = opts + std::vector<Opt>{{"symbolPosition", txt("end")}, {"symbolSize", num(8)}, {"barGap", py::none()}};
    }
    return opts + std::vector<Opt>{{"hoverAnimation", py::bool_(true)}, {"layout", py::none()}};
}

}  // namespace

PYBIND11_MODULE(extra_traces, m) {
    define_kind(m, "Further series kinds: the pictorial bar.", {
        .name = "PictorialBarTrace",
        .options = options(),
        .own = {"hoverAnimation", "coordinateSystem", "layout", "symbolPosition", "symbolSize", "barGap"},
        .methods = {get_axis_proposing_nothing(true)},
        .wording = Wording::Compiled,
        .doc = "Pictorial-bar series (type \"pictorialBar\"): a bar drawn with a symbol.\n\n"
               "Parameters\n----------\n"
               "type_, id_, name_, colorBy, ..., tooltip : the common series options, handed to the base.\n"
               "coordinateSystem : default \"cartesian2d\"\n"
               "symbolPosition : default \"end\"\n    Where the symbol sits on the bar.\n"
               "symbolSize : default 8\n"
               "barGap : default None\n    Gap between bars of different series, e.g. \"30%\".\n"
               "hoverAnimation : default True\n"
               "layout : default None\n\n"
               "Colour comes through ``itemStyle``, e.g. {\"color\": ...}.",
    });
}

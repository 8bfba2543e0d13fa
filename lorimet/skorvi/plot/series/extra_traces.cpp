// Less common series kinds. PictorialBarTrace: a bar drawn with a symbol (the box chart draws the
// outliers of labelled boxes with it).
#include "lorimet/cyargs.hpp"
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

PYBIND11_MODULE(extra_traces, m) {
    m.doc() = "Further series kinds: the pictorial bar.";
    py::object base = series_base();
    py::object none = py::none();
    // The symbol's place, size and gap come right after clip.
    std::vector<Opt> opts;
    for (auto& o : leading_options(txt("pictorialBar"), txt("cartesian2d"))) {
        opts.push_back(o);
        if (std::strcmp(o.name, "clip") == 0)
            opts = opts + std::vector<Opt>{{"symbolPosition", txt("end")}, {"symbolSize", py::int_(8)}, {"barGap", none}};
    }
    opts = opts + std::vector<Opt>{{"hoverAnimation", py::bool_(true)}, {"layout", none}};
    std::vector<std::string> own = {"hoverAnimation", "coordinateSystem", "layout", "symbolPosition", "symbolSize", "barGap"};

    ClassBuilder cb(m, "PictorialBarTrace", py::make_tuple(base),
                    "Pictorial-bar series (type \"pictorialBar\"): a bar drawn with a symbol.\n\n"
                    "Parameters\n----------\n"
                    "type_, id_, name_, colorBy, ..., tooltip : the common series options, handed to the base.\n"
                    "coordinateSystem : default \"cartesian2d\"\n"
                    "symbolPosition : default \"end\"\n    Where the symbol sits on the bar.\n"
                    "symbolSize : default 8\n"
                    "barGap : default None\n    Gap between bars of different series, e.g. \"30%\".\n"
                    "hoverAnimation : default True\n"
                    "layout : default None\n\n"
                    "Colour comes through ``itemStyle``, e.g. {\"color\": ...}.");
    series_init(cb, base, opts, own, Wording::Compiled);
    cy_method(cb, "get_axis", {}, get_axis_none_y_first,
        "Return the axis information: nothing proposed for either axis.");
    cb.finish();
}

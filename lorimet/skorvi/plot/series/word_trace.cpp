// The word-cloud series: the front end's word-cloud extension lays out the words of its data in a
// shape; the figure is told to hide its axes behind the cloud.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// The common block without its first three and its last options, which follow the own ones.
std::vector<Opt> options() {
    std::vector<Opt> opts;
    for (auto& o : leading_options(txt("wordCloud"), txt("cartesian2d")))
        if (!is_one_of(o.name, {"type_", "id_", "name_", "emphasis", "data", "tooltip"})) opts.push_back(o);
    py::object pct = txt("12%"), F = py::bool_(false);
    return opts + std::vector<Opt>{common("type_", txt("wordCloud")), common("id_"), common("name_"),
                                   {"shape", txt("circle")}, {"keepAspect", F}, {"left", pct}, {"top", pct},
                                   {"right", pct}, {"bottom", pct}, {"width", py::none()}, {"height", py::none()},
                                   {"sizeRange", pair_list(12, 60)}, {"rotationRange", pair_list(-90, 90)},
                                   {"rotationStep", num(45)}, {"gridSize", num(8)}, {"drawOutOfBound", F},
                                   {"shrinkToFit", F}, {"layoutAnimation", py::bool_(true)}, {"textStyle", py::none()},
                                   common("emphasis"), common("data"), common("tooltip")};
}

}  // namespace

PYBIND11_MODULE(word_trace, m) {
    define_kind(m, "Word-cloud series.", {
        .name = "WordTrace",
        .options = options(),
        // coordinateSystem is taken for a uniform call and not kept: a word cloud has none.
        .own = {"shape", "left", "top", "right", "bottom", "width", "height", "keepAspect", "sizeRange",
                "rotationRange", "rotationStep", "gridSize", "drawOutOfBound", "shrinkToFit", "layoutAnimation",
                "textStyle"},
        .methods = {{"get_axis", get_axis_hidden, "Return the axis information: both axes and their split lines hidden."}},
        .wording = Wording::Compiled,
        // The ranges are shown in the signature; a call that leaves them out gets a fresh copy, so changing
        // one series' ranges never changes the default of the next series.
        .fresh = {"sizeRange", "rotationRange"},
        .doc = "Word-cloud series (type \"wordCloud\").\n\n"
               "Parameters\n----------\n"
               "colorBy, xAxisIndex, ..., tooltip : the common series options, handed to the base.\n"
               "coordinateSystem : accepted for a uniform call and ignored; a word cloud has none.\n"
               "shape : str, default \"circle\"\n    Outline in which the words are placed.\n"
               "keepAspect : bool, default False\n    Keep the shape's aspect ratio.\n"
               "left, top, right, bottom : default \"12%\"\n    Distances of the layout box from the edges.\n"
               "width, height : default None\n    Size of the layout box.\n"
               "sizeRange : list, default [12, 60]\n    Smallest and largest font size, in pixels.\n"
               "rotationRange : list, default [-90, 90]\n    Smallest and largest rotation, in degrees.\n"
               "rotationStep : default 45\n    Rotation step, in degrees.\n"
               "gridSize : default 8\n    Spacing grid of the layout, in pixels.\n"
               "drawOutOfBound, shrinkToFit : default False\n    Allow words outside the box; shrink words that do not fit.\n"
               "layoutAnimation : default True\n    Animate the layout.\n"
               "textStyle : default None\n    Text style of all words.",
    });
}

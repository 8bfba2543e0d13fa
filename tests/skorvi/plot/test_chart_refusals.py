"""Chart calls that cannot draw anything sensible are refused with one clear message that names the
argument: no rows, an orientation the chart does not have, one-shot iterators as data, words without
a weight. A refused word chart leaves the caller's words as they were."""
import numpy as np
import pytest

import lorimet.skorvi as sk


def gen(n=3):
    return (float(i) for i in range(n))


# (call, exception, words the message holds)
CASES = {
    # no rows
    "bar_chart of no rows": (lambda: sk.bar_chart([], []), ValueError, ["bar_chart", "x and y are empty"]),
    "box_chart of no rows": (lambda: sk.box_chart([]), ValueError, ["box_chart", "x is empty"]),
    "labelled box_chart of no rows": (lambda: sk.box_chart([], [], label=[]), ValueError, ["x and y are empty"]),
    "line_chart of no rows": (lambda: sk.line_chart([], []), ValueError, ["line_chart", "x and y are empty"]),
    "radar_chart of no rows": (lambda: sk.radar_chart([], [], []), ValueError, ["radar_chart", "empty"]),
    "histplot of no rows": (lambda: sk.histplot([], multiple="dodge"), ValueError, ["histplot", "x is empty"]),
    "stem_bars of no rows": (lambda: sk.stem_bars([], []), ValueError, ["stem_bars", "x and y are empty"]),
    "heatmap of no cells": (lambda: sk.heatmap(np.ones((0, 3))), ValueError, ["heatmap", "no cells"]),
    "heatmap of a vector": (lambda: sk.heatmap(np.ones(3)), ValueError, ["'data'", "two-dimensional"]),
    "tree_chart of no trees": (lambda: sk.tree_chart([]), ValueError, ["tree_diagram", "empty"]),
    # orientations
    "bar_chart diagonal": (lambda: sk.bar_chart(["a"], [1.0], orient="diagonal"), ValueError,
                           ["'orient'", "'vertical', 'horizontal'", "'diagonal'"]),
    "box_chart diagonal": (lambda: sk.box_chart(["a"], [1.0], orient="diagonal"), ValueError,
                           ["'orient'", "'horizontal', 'vertical'", "'diagonal'"]),
    "box_chart Vertical": (lambda: sk.box_chart(["a"], [1.0], orient="Vertical"), ValueError, ["'orient'", "'Vertical'"]),
    "tree_chart diagonal": (lambda: sk.tree_chart({"name": "r"}, orient="diagonal"), ValueError, ["'orient'", "'LR'", "'diagonal'"]),
    # one-shot iterators as data
    "bar_chart x generator": (lambda: sk.bar_chart(gen(), [1.0, 2.0, 3.0]), TypeError, ["'x'", "generator"]),
    "bar_chart y generator": (lambda: sk.bar_chart(["a", "b", "c"], gen()), TypeError, ["'y'", "generator"]),
    "bar_chart label map": (lambda: sk.bar_chart(["a", "b"], [1.0, 2.0], label=map(str, "pq")), TypeError, ["'label'", "map"]),
    "box_chart x generator": (lambda: sk.box_chart(gen()), TypeError, ["'x'", "generator"]),
    "line_chart y zip": (lambda: sk.line_chart([1, 2], zip([1], [2])), TypeError, ["'y'", "zip"]),
    "scatter_chart x generator": (lambda: sk.scatter_chart(gen(), [1.0, 2.0, 3.0]), TypeError, ["'x'", "generator"]),
    "scatter_chart colors generator": (lambda: sk.scatter_chart([1.0, 2.0, 3.0], [1.0, 2.0, 3.0], colors=gen()), TypeError,
                                       ["'colors'"]),
    "density_chart x generator": (lambda: sk.density_chart(gen()), TypeError, ["'x'", "generator"]),
    "histplot x generator": (lambda: sk.histplot(gen()), TypeError, ["'x'", "generator"]),
    "histplot label generator": (lambda: sk.histplot([1.0, 2.0], label=(s for s in "ab")), TypeError, ["'label'"]),
    "stem_bars x generator": (lambda: sk.stem_bars(gen(), [1.0, 2.0, 3.0]), TypeError, ["'x'", "generator"]),
    "stem_bars value generator": (lambda: sk.stem_bars(["a"], [1.0], value=gen(1)), TypeError, ["'value'"]),
    "point_cloud z generator": (lambda: sk.point_cloud([1.0, 2.0, 3.0], [1.0, 2.0, 3.0], gen()), TypeError, ["'z'", "generator"]),
    "heatmap data generator": (lambda: sk.heatmap([1.0, 2.0] for _ in range(2)), TypeError, ["'data'", "generator"]),
    "parallel data generator": (lambda: sk.parallel(([1.0, 2.0] for _ in range(2)), [{"dim": 0}, {"dim": 1}]), TypeError,
                                ["'data'", "generator"]),
    "radar_chart x generator": (lambda: sk.radar_chart(gen(), [1.0, 2.0, 3.0], ["p"] * 3), TypeError, ["'x'", "generator"]),
    "surface_chart data generator": (lambda: sk.surface_chart([i, i, i] for i in range(3)), TypeError, ["'data'"]),
    "tree_chart trees generator": (lambda: sk.tree_chart({"name": n} for n in "ab"), TypeError, ["'tree_diagram'", "generator"]),
    "density_stack x generator": (lambda: sk.density_stack(gen(), ["a"] * 3), TypeError, ["'x'", "generator"]),
    "density_map y generator": (lambda: sk.density_map([1.0, 2.0, 3.0], gen()), TypeError, ["'y'", "generator"]),
    # words
    "word without a value": (lambda: sk.word_chart([{"name": "a"}]), ValueError, ["data[0]", '"value"']),
    "word value not a number": (lambda: sk.word_chart([{"name": "a", "value": 1}, {"name": "b", "value": "many"}]), ValueError,
                                ['data[1]["value"]', "'many'"]),
    "word value of no number type": (lambda: sk.word_chart([{"name": "a", "value": [3]}]), TypeError, ['data[0]["value"]']),
    "word that is a text": (lambda: sk.word_chart(["a"]), TypeError, ["data[0]", "str"]),
    "fewer colours than words": (lambda: sk.word_chart([{"name": "a", "value": 1}] * 2, color=["red"]), IndexError,
                                 ["'color'", "1 colours for 2 words"]),
}


@pytest.mark.parametrize("call, exc, words", CASES.values(), ids=CASES.keys())
def test_refusal_names_the_argument(call, exc, words):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    for w in words:
        assert w in str(info.value)


def test_a_refused_word_chart_changes_no_word():
    words = [{"name": "a", "value": "3"}, {"name": "b", "value": "x"}]
    with pytest.raises(ValueError):
        sk.word_chart(words, color=["red", "blue"])
    assert words == [{"name": "a", "value": "3"}, {"name": "b", "value": "x"}]


def test_word_chart_still_takes_any_iterable_of_words():
    # A word chart reads its words once: a generator is drawn as the list it yields.
    fig = sk.word_chart({"name": n, "value": v} for n, v in (("a", 1), ("b", "2")))
    assert [(w["name"], w["value"]) for w in fig.series[0].data] == [("a", 1.0), ("b", 2.0)]


@pytest.mark.parametrize("chart, orient", [("bar_chart", "vertical"), ("bar_chart", "horizontal"), ("box_chart", "vertical"),
                                           ("box_chart", "horizontal"), ("tree_chart", "TB"), ("tree_chart", "vertical")])
def test_the_orientations_a_chart_has_still_draw(chart, orient):
    args = ({"name": "r", "children": [{"name": "c"}]},) if chart == "tree_chart" else (["a", "b"], [1.0, 2.0])
    fig = getattr(sk, chart)(*args, orient=orient)
    assert fig.render()["series"][0]["orient"] == orient

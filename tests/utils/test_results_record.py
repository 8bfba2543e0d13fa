"""ValidationResult: chart names, selection and display of a result's chart tree."""
import inspect
import types

import pytest

import lorimet.skorvi
from lorimet.utils.results import ValidationResult


def chart(tag):
    return {"chart_id": tag, "canvas_size": {"width": 1, "height": 1}}


def tree():
    return {"a": chart("A"), "b": {"c": chart("C"), "d": {"e": chart("E")}}, "f": None}


@pytest.fixture
def shown(monkeypatch):
    seen = []
    monkeypatch.setattr(lorimet.skorvi, "skorvi_plot", lambda c: seen.append(c), raising=False)
    return seen


def test_fields_stored_as_given_in_order():
    table = object()
    r = ValidationResult("k", "d", ["m1"], {"x": 1}, 2, table, None, None)
    assert list(vars(r)) == ["key", "data", "model", "inputs", "value", "table", "func", "options"]
    assert r.table is table and r.model == ["m1"]
    assert str(inspect.signature(ValidationResult)) == (
        "(key, data=None, model=None, inputs=None, value=None, table=None, func=None, options=None)"
    )
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'key'"):
        ValidationResult()


@pytest.mark.parametrize(
    "options, names",
    [
        (None, []),
        (chart("A"), [None]),
        (tree(), ["a", ("b", "c"), ("b", "d", "e")]),
        ({("x", "y"): {"c": chart("C")}}, [("x", "y", "c")]),
        ({None: {"c": chart("C")}}, ["c"]),
        ({True: {"c": chart("C")}}, [(True, "c")]),
        ({frozenset(): {"c": chart("C")}}, []),
        ({1.5: chart("A")}, [1.5]),
    ],
)
def test_figure_names(options, names):
    assert ValidationResult("k", options=options).get_figure_names() == names


@pytest.mark.parametrize(
    "name, shown_ids",
    [
        (None, ["A", "C", "E"]),
        ("a", ["A"]),
        ("b", ["C", "E"]),
        (("b", "d", "e"), ["E"]),
        (["b", "d", "e"], ["E"]),
        ((), ["A", "C", "E"]),
        ("f", []),
    ],
)
def test_plot_selects_and_sizes_copies(shown, name, shown_ids):
    r = ValidationResult("k", options=tree())
    assert r.plot(name, canvas_size=(8, 4)) is None
    assert [c["chart_id"] for c in shown] == shown_ids
    assert all(c["canvas_size"] == {"width": 800, "height": 400} for c in shown)
    assert r.options == tree()


def test_tuple_key_is_selected_before_path(shown):
    r = ValidationResult("k", options={("b", "c"): chart("T"), "b": {"c": chart("C")}})
    r.plot(("b", "c"))
    assert [c["chart_id"] for c in shown] == ["T"]


def test_plot_default_canvas_and_float_units(shown):
    ValidationResult("k", options=chart("A")).plot()
    ValidationResult("k", options=chart("A")).plot(canvas_size=(6.5, 6))
    assert [c["canvas_size"] for c in shown] == [{"width": 600, "height": 600}, {"width": 650.0, "height": 600}]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(name="z"), ValueError, "Invalid name; call result.get_figure_names() to get the feasible names."),
        (dict(name=("b", "z")), KeyError, "'z'"),
        (dict(canvas_size=[6, 6]), TypeError, "Argument 'canvas_size' has incorrect type (expected tuple, got list)"),
        (dict(canvas_size=(6,)), IndexError, "tuple index out of range"),
    ],
)
def test_plot_errors_show_nothing(shown, kwargs, error, message):
    with pytest.raises(error) as err:
        ValidationResult("k", options=tree()).plot(**kwargs)
    assert message in str(err.value)
    assert shown == []


def test_plot_without_options_ignores_name(shown):
    assert ValidationResult("k").plot("anything") is None and shown == []


def test_plot_shows_a_chart_page_through_the_real_renderer(monkeypatch):
    import IPython.display

    shown_pages = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: shown_pages.append(obj))
    ValidationResult("k", options={"chart_id": "A", "series": [], "yAxis": None, "event": None, "toolbox": None}).plot(
        canvas_size=(8, 4))
    (page,) = shown_pages
    assert "echarts.init" in page.data and "height: 400px; width: 800px" in page.data


def test_walk_is_lazy_sequence_and_overridable():
    r = ValidationResult("k", options=tree())
    pairs = list(r._flatten_options(tree()))
    assert [p[0] for p in pairs] == ["a", ("b", "c"), ("b", "d", "e")]
    assert r.plot.__doc__.startswith("Show the figure results.")
    assert r.get_figure_names.__doc__.startswith("Show the list of figure names.")

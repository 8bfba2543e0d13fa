"""The report page of registered results: its widget tree from a stub suite (what each entry, table and chart
gives), the colour-scale sizing, the refusals, and a real suite's registered results on the demo data."""
import json
import sys

import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest

import lorimet.dashboard.report_layout as rl
from lorimet.dashboard.report_layout import ReportLayout

CELL = "padding:0px; font-size:13px; font-family: Consolas,monospace;"


class Suite:
    """A suite of name `name` whose registered tests are the given loaded dictionaries; records the loads."""

    def __init__(self, tests, name="exp"):
        self.name, self.tests, self.calls = name, tests, []

    def load_registered_test(self, **kw):
        self.calls.append(kw)
        found = self.tests.get(kw["name"])
        return None if found is None else dict(found)


def loaded(data="bank", model="forest", inputs=None, table=None, options=None):
    return {"key": "k", "inputs": inputs or {}, "model": model, "data": data, "value": None, "options": options, "table": table}


def chart(chart_id="c", **extra):
    return {"chart_id": chart_id, "series": [], "visualMap": None, "grid": {"top": "10%"}, **extra}


@pytest.fixture
def drawn(monkeypatch):
    """The charts handed to the renderer, as they were at the call."""
    calls = []
    monkeypatch.setattr("lorimet.skorvi.render.utils.skorvi_plot", lambda o: calls.append(json.loads(json.dumps(o))))
    return calls


@pytest.fixture
def heights(monkeypatch):
    """get_itemheight replaced by a recorder answering 123."""
    calls = []
    monkeypatch.setattr("lorimet.skorvi.plot.utils.get_itemheight", lambda **kw: calls.append(kw) or 123)
    return calls


def body(page):
    """The page's Container of title row, divider row and test area."""
    scroller = page.children[0]
    container = scroller.children[0]
    return container.children[0]


def sections(page):
    """The test area's children, as (kind, content) pairs."""
    out = []
    for w in body(page).children[2].children:
        if isinstance(w, v.Divider):
            out.append(("divider", w.class_))
        elif w.children and isinstance(w.children[0], v.Html) and w.children[0].tag == "h3":
            out.append(("heading", w.children[0].children[0]))
        elif w.children and isinstance(w.children[0], v.Col) and w.children[0].cols == 1:
            out.append((w.children[0].children[0], w.children[1].children[0]))
        elif w.children and type(w.children[0]).__name__ == "LorimetSimpleTable":
            out.append(("table", w.children[0]))
        else:
            out.append(("charts", len(w.children)))
    return out


# ---- the page ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("kw, card, scroll, inner", [
    ({}, "max-height:815px", "overflow-y: scroll; padding-left:2px", "max-height:804px"),
    ({"panel_height": 600, "overflow_y": "auto"}, "max-height:615px", "overflow-y: auto; padding-left:2px", "max-height:604px"),
])
def test_empty_list_gives_title_divider_and_empty_area(kw, card, scroll, inner):
    report = ReportLayout(Suite({}), **kw)
    assert report.whole_panel is None and report.flex_width == "99%"
    page = report.show_panel([])
    assert page is report.whole_panel and isinstance(page, v.Card)
    assert page.style_ == "padding: 0px 20px;margin: 2px;" + card
    scroller = page.children[0]
    assert (scroller.tag, scroller.class_, scroller.style_) == ("div", "m-0 p-0", scroll)
    assert scroller.children[0].style_ == "padding-top:0px; padding-bottom:0px; " + inner
    title, divider, area = body(page).children
    h2 = title.children[0]
    assert (h2.tag, h2.style_, h2.children) == ("h2", "margin-bottom: 10px;", ["Factsheet-generated Report: exp"])
    assert divider.children[0].class_ == "my-4" and (area.tag, area.children) == ("div", [])
    # Every call builds a new page.
    assert report.show_panel(component_list=[]) is not page


def test_entries_give_heading_rows_table_and_charts(drawn):
    table = pd.DataFrame({"ACC": [0.5]})
    suite = Suite({"robustness-run-1": loaded(data="bank_md_exp", model=["a", "b"], inputs={"n": 1}, table=table,
                                              options=chart()),
                   "acc": loaded(data="bank", table=table, options=chart())}, name="exp")
    page = ReportLayout(suite).show_panel(["robustness-run-1", {"name": "acc", "display_table": 1, "display_plot": 0}])
    assert suite.calls == [{"name": "robustness-run-1"}, {"name": "acc", "run_id": None}]
    got = sections(page)
    assert got[:4] == [("heading", "robustness-run"), ("Data:", "bank_md"), ("Model:", "['a', 'b']"), ("Inputs:", "{'n': 1}")]
    assert [k for k, _ in got[4:7]] == ["table", "charts", "divider"] and got[5] == ("charts", 1)
    assert got[7:] == [("heading", "acc"), ("Data:", "bank"), ("Model:", "forest"), ("Inputs:", "{}"),
                       got[11], ("charts", 0), ("divider", "my-4")] and got[11][0] == "table"
    # The caption and value cells.
    row = body(page).children[2].children[1]
    assert [(c.cols, c.style_) for c in row.children] == [(1, CELL), (11, CELL)]


@pytest.mark.parametrize("name, shown", [
    ("a", "a"), ("a-b", "a-b"), ("a-b-c", "a-b"), ("a-b-c-d", "a-b-c"), ("run--1", "run-"),
])
def test_display_name_loses_the_last_part_beyond_two(name, shown, drawn):
    suite = Suite({name: loaded()})
    got = sections(ReportLayout(suite).show_panel([name]))
    assert got[0] == ("heading", shown) and suite.calls == [{"name": name}]


@pytest.mark.parametrize("data, suite_name, shown", [
    ("bank_md_exp", "exp", "bank_md"), ("bank_md_exp_md_exp", "exp", "bank_md_md"), ("bank", "exp", "bank"),
    ("bank_md_other", "exp", "bank_md_other"),
])
def test_data_row_drops_the_suite_name(data, suite_name, shown):
    got = sections(ReportLayout(Suite({"t": loaded(data=data)}, name=suite_name)).show_panel(["t"]))
    assert got[1] == ("Data:", shown)


def test_run_id_is_passed_when_given():
    suite = Suite({"t": loaded()})
    ReportLayout(suite).show_panel([{"name": "t", "display_table": True, "display_plot": True, "run_id": "abc"}])
    assert suite.calls == [{"name": "t", "run_id": "abc"}]


# ---- tables -----------------------------------------------------------------------------------------

def table_of(frame):
    page = ReportLayout(Suite({"t": loaded(table=frame)})).show_panel(["t"])
    tables = [w for k, w in sections(page) if k == "table"]
    assert len(tables) == 1
    return tables[0]


@pytest.mark.parametrize("frame, headers, rows", [
    # Numbers rounded to 6 places, text as it is; the row labels become the first column.
    (pd.DataFrame({"x": [1.23456789, 2.0], "n": [1, 2], "s": ["1.23456789", "b"]}, index=["r1", "r2"]),
     ["index", "x", "n", "s"], [["r1", 1.234568, 1, "1.23456789"], ["r2", 2.0, 2, "b"]]),
    # A column already named "index": the reset gives "level_0", which the report leaves out.
    (pd.DataFrame({"index": [5, 6], "y": [0.1, 0.2]}), ["index", "y"], [[5, 0.1], [6, 0.2]]),
    # Two-level column labels: the first caption is "index".
    (pd.DataFrame([[0.1234567, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")]), index=["r"]),
     ["index", ("a", "x"), ("a", "y")], [["r", 0.123457, 2]]),
    # Named row labels.
    (pd.DataFrame({"v": [1.0]}, index=pd.Index(["train"], name="split")), ["split", "v"], [["train", 1.0]]),
])
def test_table_rows_and_captions(frame, headers, rows):
    t = table_of(frame)
    assert t.headers == headers and t.desserts == rows
    assert (t.dense, t.style_) == (True, "width:100%;")


def test_non_finite_numbers_reach_the_page_as_empty_cells():
    frame = pd.DataFrame({"v": [np.nan, np.inf, -np.inf, 1.5], "when": pd.to_datetime(["2024-01-02"] * 4)})
    t = table_of(frame)
    sent = t.get_state()["desserts"]
    text = json.dumps(sent, allow_nan=False)  # strict JSON: no NaN or Infinity tokens
    assert [r[1] for r in sent] == [None, None, None, 1.5] and "2024-01-02" in text


def test_per_model_tables_each_shown_under_the_models_name():
    tables = {"forest": pd.DataFrame({"ACC": [0.8]}), "linear": pd.DataFrame({"ACC": [0.7]})}
    page = ReportLayout(Suite({"t": loaded(table=tables)})).show_panel(["t"])
    area = body(page).children[2].children
    captions = [w.children[0].children[0] for w in area if w.children and isinstance(w.children[0], v.Html)
                and w.children[0].tag == "div"]
    assert captions == ["forest", "linear"]
    assert [w.desserts for k, w in sections(page) if k == "table"] == [[[0, 0.8]], [[0, 0.7]]]


# ---- charts -----------------------------------------------------------------------------------------

def chart_row(page):
    return [w for k, w in zip([k for k, _ in sections(page)], body(page).children[2].children) if k == "charts"][0]


@pytest.mark.parametrize("options, ids", [
    (chart("one"), ["one"]),
    ({"b": chart("b"), "a": chart("a"), "c": chart("c")}, ["b", "a", "c"]),
    ({"a": chart("a"), "empty": None, "group": {"g1": chart("g1"), "g2": chart("g2")}}, ["a", "g1", "g2"]),
])
def test_one_cell_per_chart_in_order(options, ids, drawn):
    page = ReportLayout(Suite({"t": loaded(options=options)})).show_panel(["t"])
    row = chart_row(page)
    assert (row.align, row.class_) == ("center", "my-2")
    assert [c["chart_id"] for c in drawn] == ids and len(row.children) == len(ids)
    for col in row.children:
        assert (col.class_, col.cols, col.sm) == ("d-flex py-0", "12", "6")
        holder = col.children[0]
        assert (holder.tag, holder.style_, type(holder.children[0]).__name__) == ("div", "width:100%", "Output")
    assert all(c["canvas_size"] == {"height": 400, "width": "99%"} and c["style"] == {"overflow": "hidden"} for c in drawn)


def test_under_colab_charts_are_500_pixels_wide(monkeypatch, drawn):
    shown = []
    monkeypatch.setitem(sys.modules, "google.colab", type(sys)("google.colab"))
    monkeypatch.setattr(rl, "display", shown.append)
    report = ReportLayout(Suite({"t": loaded(options=chart())}))
    assert report.flex_width == 500
    assert len(shown) == 1 and (shown[0].tag, shown[0].style_) == ("span", "display: none")
    monkeypatch.delitem(sys.modules, "google.colab")
    report.show_panel(["t"])  # settled at construction
    assert drawn[0]["canvas_size"] == {"height": 400, "width": 500}


SCALE = {"show": True, "min": 0, "max": 1}


@pytest.mark.parametrize("extra, calls, sized", [
    ({"visualMap": None}, [], []),
    ({"visualMap": {**SCALE, "show": False}}, [], [None]),
    ({"visualMap": dict(SCALE)}, [("10%", False)], [123]),
    ({"visualMap": dict(SCALE), "text": "t"}, [("10%", True)], [123]),
    ({"visualMap": dict(SCALE), "grid3D": {"top": "5%"}, "grid": None}, [("5%", True)], [123]),
    # Subplots: a list of grids (the first gives the top) and a list of scales, each shown one sized.
    ({"visualMap": [dict(SCALE), {**SCALE, "show": False}, dict(SCALE)], "grid": [{"top": "66%"}, {"top": "12%"}]},
     [("66%", False)], [123, None, 123]),
    # No colour scale at all, or no grid top to measure from: drawn, nothing sized.
    ({"visualMap": "absent"}, [], []),
    ({"visualMap": dict(SCALE), "grid": "absent"}, [], [None]),
    ({"visualMap": dict(SCALE), "grid": {"left": 0}}, [], [None]),
])
def test_colour_scale_height(extra, calls, sized, drawn, heights):
    c = {**chart(), **extra}
    for k in [k for k, x in extra.items() if x == "absent"]:
        del c[k]
    ReportLayout(Suite({"t": loaded(options=c)})).show_panel(["t"])
    assert [(k["top"], k["with_title"]) for k in heights] == calls
    assert all((k["bottom"], k["height"]) == ("20%", 400) for k in heights)
    scales = drawn[0].get("visualMap")
    scales = [] if scales is None else scales if isinstance(scales, list) else [scales]
    assert [s.get("itemHeight") for s in scales] == sized


PIECES = [{"min": 0, "max": 1}, {"min": 1, "max": 2}, {"min": 2, "max": 3}]


# A piecewise scale's itemHeight is each band's: bands and the gaps between them share the 123 pixels.
@pytest.mark.parametrize("scale, height, gap", [
    ({**SCALE, "type": "piecewise", "pieces": PIECES, "splitNumber": 8}, 34, None),  # (123 - 2 * 10) // 3
    ({**SCALE, "type": "piecewise"}, 16, None),  # splitNumber 5 by default: (123 - 4 * 10) // 5
    ({**SCALE, "type": "piecewise", "splitNumber": 4, "itemGap": 0}, 30, 0),  # 123 // 4
    # Seven gaps of 10 would take more than half: they narrow to 61.5 // 7 = 8, bands (123 - 56) // 8.
    ({**SCALE, "type": "piecewise", "splitNumber": 8}, 8, 8),
    ({**SCALE, "type": "continuous"}, 123, None),
    (dict(SCALE), 123, None),
])
def test_piecewise_scale_bands_fit_the_height(scale, height, gap, drawn, heights):
    ReportLayout(Suite({"t": loaded(options={**chart(), "visualMap": scale})})).show_panel(["t"])
    shown = drawn[0]["visualMap"]
    assert (shown["itemHeight"], shown.get("itemGap")) == (height, gap)
    if shown.get("type") == "piecewise":
        bands = len(shown["pieces"]) if "pieces" in shown else shown.get("splitNumber", 5)
        assert bands * shown["itemHeight"] + (bands - 1) * shown.get("itemGap", 10) <= 123


def test_a_real_density_map_keeps_its_bands_on_the_canvas(drawn):
    from lorimet.skorvi.plot.combination_plots.density_map import density_map
    from lorimet.skorvi.plot.utils import get_itemheight

    rng = np.random.default_rng(1)
    fig = density_map(rng.normal(size=200), rng.normal(size=200), levels=8)
    ReportLayout(Suite({"t": loaded(options=fig.render())})).show_panel(["t"])
    scale = drawn[0]["visualMap"]
    room = get_itemheight(top=drawn[0]["grid"]["top"], bottom="20%", height=400, with_title="text" in drawn[0])
    assert scale["type"] == "piecewise"
    assert 8 * scale["itemHeight"] + 7 * scale.get("itemGap", 10) <= room


def test_a_real_subplots_chart_is_sized_and_drawn(drawn):
    import lorimet.skorvi as sk

    a = sk.scatter_chart(x=[1, 2, 3], y=[3, 1, 2], colors=[0.1, 0.5, 0.9])
    b = sk.scatter_chart(x=[1, 2, 3], y=[1, 2, 3], colors=[5, 6, 7])
    fig = sk.SubPlots([a, b], subplots_grid=[2, 1], subplots_position=[[[0, 0], [0, 0]], [[1, 1], [0, 0]]])
    options = fig.render()
    ReportLayout(Suite({"t": loaded(options=options)})).show_panel(["t"])
    assert len(drawn) == 1
    scales = drawn[0]["visualMap"]
    scales = scales if isinstance(scales, list) else [scales]
    assert scales and all(isinstance(s["itemHeight"], int) and s["itemHeight"] > 0 for s in scales if s.get("show"))


# ---- failures ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kw, match", [
    ((), {"panel_height": 800.0}, r"'panel_height'.*expected int, got float"),
    ((), {"panel_height": True}, r"'panel_height'.*expected int, got bool"),
    ((np.int64(800),), {}, r"'panel_height'.*expected int, got numpy.int64"),
    ((), {"overflow_y": None}, r"'overflow_y'.*expected str, got NoneType"),
    ((800, "auto", 1), {}, r"takes from 2 to 4 positional arguments but 5 were given"),
])
def test_construction_refuses_wrong_settings(args, kw, match):
    with pytest.raises(TypeError, match=match):
        ReportLayout(Suite({}), *args, **kw)
    with pytest.raises(TypeError):
        ReportLayout()


def test_failures_leave_the_last_page(drawn):
    suite = Suite({"ok": loaded(options=chart())})
    report = ReportLayout(suite)
    page = report.show_panel(["ok"])
    with pytest.raises(ValueError, match="^No registered factsheet missing$"):
        report.show_panel(["ok", "missing"])
    with pytest.raises(ValueError, match="^No registered factsheet 7$"):
        report.show_panel([7])
    with pytest.raises(KeyError, match="display_plot"):
        report.show_panel([{"name": "ok", "display_table": True}])
    # A chart that cannot be prepared, outside a notebook: the error passes out.
    suite.tests["bad"] = loaded(options={"a": chart(), "b": 5})
    with pytest.raises(TypeError):
        report.show_panel(["bad"])
    assert report.whole_panel is page
    with pytest.raises(TypeError, match="component_list"):
        report.show_panel()


def test_a_chart_error_the_output_area_handles_lets_the_page_go_on(monkeypatch, drawn):
    class Output(v.Html):
        handled = []

        def __init__(self):
            super().__init__(tag="div")

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            if exc[0] is not None:
                Output.handled.append(exc[0])
            return True  # as in a notebook, where the area shows the traceback

    monkeypatch.setattr(rl, "widgets", type(sys)("widgets_stub"))
    rl.widgets.Output = Output
    suite = Suite({"t": loaded(options={"a": 5, "b": chart("b")})})
    page = ReportLayout(suite).show_panel(["t"])
    assert Output.handled == [TypeError] and [c["chart_id"] for c in drawn] == ["b"]
    assert len(chart_row(page).children) == 2


# ---- a real suite on the demo data ------------------------------------------------------------------

def test_real_suite_registered_results_on_demo_data(home, monkeypatch):
    import lorimet.skorvi as sk
    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.factsheet.validation_suite import ValidationSuite
    from lorimet.utils.results import ValidationResult

    pages = []
    monkeypatch.setattr("IPython.display.display", pages.append)
    ds = TabularDataSet(name="CardDefault")
    ds.load("CardDefault")
    features = [f for f in ds.all_feature_names if not ds.data[f].isna().any()][:6]
    pca = ds.explore_pca(features=features, n_components=3, sample_size=300)
    fig = sk.scatter_chart(x=ds.data["AGE"][:200].to_numpy(), y=ds.data["LIMIT_BAL"][:200].to_numpy(),
                           colors=ds.data["PAY_1"][:200].to_numpy())
    fig.set_title("Age and limit")
    colour = ValidationResult("scatter", data="CardDefault_md_demo", model=None, inputs={"n": 200},
                              table=pd.DataFrame({"v": [1.23456789, np.nan]}), options={"scatter": fig.render()})
    suite = ValidationSuite(name="demo")
    suite.register("pca", pca)
    suite.register("colour", colour, register_name="colour-run-1")

    page = suite.display_test_results("demo")
    got = sections(page)
    assert [x for k, x in got if k == "heading"] == ["colour-run", "pca"]
    assert ("Data:", "CardDefault_md") in got and ("Data:", "CardDefault") in got
    tables = [w for k, w in got if k == "table"]
    assert tables[0].headers == ["index", "v"] and tables[0].desserts[0] == [0, 1.234568]
    assert tables[0].get_state()["desserts"][1] == [1, None]
    assert tables[1].headers[:2] == ["index", "PC1"] and len(tables[1].desserts) == 300
    assert [n for k, n in got if k == "charts"] == [1, 1]
    # Both charts drawn into their areas: pages whose chart element takes the text width as given.
    html = [p.data for p in pages if type(p).__name__ == "HTML" and "skorvi_" in p.data]
    assert len(html) == 2 and all("width: 99%" in h for h in html)


# ---- hostile input, in a child interpreter ----------------------------------------------------------

HOSTILE = """
import lorimet.skorvi.render.utils as ru
from lorimet.dashboard.report_layout import ReportLayout
ru.skorvi_plot = lambda o: None

class Suite:
    name = "exp"
    def __init__(self, result):
        self.result = result
    def load_registered_test(self, **kw):
        return self.result

def base(**kw):
    return {"data": "d", "model": "m", "inputs": {}, "table": None, "options": None, **kw}

loop = {}
loop["a"] = loop
class Shrinking(dict):
    def __contains__(self, key):
        self.clear()
        return False
class Growing:
    def __iter__(self):
        items = ["t"]
        for x in items:
            items.append("t")
            if len(items) > 50:
                return
            yield x
cases = [
    (Suite(base(options=loop)), ["t"]),
    (Suite(base(options=Shrinking(a={"chart_id": 1, "series": []}))), ["t"]),
    (Suite(base(options={"a": {"chart_id": 1, "series": [], "visualMap": [{"show": object()}], "grid": [None]}})), ["t"]),
    (Suite(base(table=pd.DataFrame({"x": [object(), None], "y": [1e308, -1e308]}))), ["t"]),
    (Suite(base(table=pd.DataFrame())), ["t"]),
    (Suite(base(table=pd.DataFrame({"index": [1], "level_0": [2]}))), ["t"]),
    (Suite(base(table=5)), ["t"]),
    (Suite(base()), Growing()),
    (Suite(base()), 12),
    (Suite(base(data=None, model=object(), inputs=loop)), ["t"]),
    (Suite(object()), ["t"]),
]
print(",".join(error_of(lambda s=s, l=l: ReportLayout(s).show_panel(l)) for s, l in cases))
"""


def test_hostile_entries_fail_cleanly_in_a_child(tmp_path):
    from tests.native.hostile_child import run_case

    got = run_case(HOSTILE, tmp_path, timeout=120).split(",")
    assert got == ["RecursionError", "none", "none", "none", "none", "ValueError", "AttributeError", "none", "TypeError",
                   "none", "TypeError"]

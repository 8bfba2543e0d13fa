"""The dashboard's notebook widgets from Python: traits, handlers, visibility and what reaches the front end.
Events are delivered the way the widget toolkit delivers them (`_handle_event` with the template's event)."""
import json
import math
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
import traitlets
from ipyvuetify import VuetifyTemplate

from tests.native.hostile_child import run_case

import lorimet.dashboard.custom_widgets as cw

U, B, I, F, L, D, A = (traitlets.Unicode, traitlets.Bool, traitlets.Int, traitlets.Float, traitlets.List,
                       traitlets.Dict, traitlets.Any)
_EMPTY = [("class_", U, ""), ("style_", U, "")]
_REGISTER = [("v_model", L, []), ("selected", L, []), ("headers", L, []), ("desserts", L, []),
             ("open_edit_dialog", B, False), ("item_to_edit", D, {})] + _EMPTY
_DATASET = [("headers", L, []), ("items", L, None), ("item", A, None), ("title", U, "Datasets")] + _EMPTY
_DATA_REGISTER = _DATASET + [("sort_metric", U, ""), ("sort_asc", B, True), ("disable_btn", B, False)]

# Class -> its traits in declaration order: (name, traitlets type, default).
TRAITS = {
    "LorimetSimpleTable": [("v_model", L, []), ("selected", L, []), ("headers", L, []), ("desserts", L, []),
                           ("dense", B, False)] + _EMPTY,
    "LorimetRowSelectableTable": [("v_model", L, []), ("selected", L, []), ("headers", L, []), ("desserts", L, []),
                                  ("selected_idx", I, 0)] + _EMPTY,
    "LorimetRegisterTable": _REGISTER + [("disable_click", B, False)],
    "LorimetRegisteredTable": _REGISTER,
    "LorimetSelectDatasetTable": _DATASET + [("selected", L, [])],
    "LorimetDatasetTable": _DATASET,
    "LorimetRegisterDataTable": _DATA_REGISTER,
    "LorimetRegisteredDataTable": _DATA_REGISTER + [("open_edit_dialog", B, False), ("item_to_edit", D, {})],
}
TABLES = list(TRAITS)
_CONTROL = [("class_", U, ""), ("style_", U, ""), ("disabled", B, False)]
INPUT_TRAITS = {
    "LorimetNumberField": [("label", U, ""), ("v_model", U, ""), ("min", A, None), ("max", A, None), ("step", F, 0.1),
                           ("outlined", B, True), ("dense", B, True), ("hide_details", B, True)] + _CONTROL,
    "LorimetRangeSlider": [("label", U, ""), ("v_model", L, []), ("min", F, 0.0), ("max", F, 1.0), ("step", F, 0.1),
                           ("hide_details", B, True), ("dense", B, True)] + _CONTROL,
    "LorimetChipSelect": [("label", U, ""), ("v_model", A, None), ("items", L, []), ("max_display", I, 6),
                          ("hide_details", B, True), ("dense", B, True), ("outlined", B, True)] + _CONTROL,
    "LorimetMultiSelect": [("label", U, ""), ("v_models", A, None), ("items", L, []), ("max_display", I, 6),
                           ("hide_details", B, True), ("max_text_length", I, 8), ("dense", B, True),
                           ("outlined", B, True), ("clearable", B, True)] + _CONTROL,
}
INPUTS = list(INPUT_TRAITS)
TRAITS.update(INPUT_TRAITS)
# The catalog's registry page: rows, breadcrumbs and title carry user data to the page.
TRAITS["RegistryWidget"] = [("headers", L, []), ("items", L, []), ("breadcrumbs", L, []), ("title", U, "")] + _EMPTY
WIDGETS = TABLES + INPUTS + ["RegistryWidget"]
# The file chooser stands on ipyvuetify's FileInput: its own traits and their defaults.
FILE_INPUT_TRAITS = [("label", U, ""), ("placeholder", U, ""), ("loading", B, False), ("hide_details", B, False),
                     ("template", U, None), ("style_", U, ""), ("multiple", B, False)]


def own_traits(cls):
    return [(k, v) for k, v in vars(cls).items() if isinstance(v, traitlets.TraitType)]


def deliver(widget, event, data):
    """A template event as the widget toolkit hands it to the widget."""
    widget._handle_event(None, {"event": event, "data": data}, None)


@pytest.mark.parametrize("name", WIDGETS)
def test_trait_defaults_types_and_order(name):
    cls = getattr(cw, name)
    assert cls.__bases__ == (VuetifyTemplate,) and "__init__" not in vars(cls)
    declared = own_traits(cls)
    assert [(k, type(t)) for k, t in declared] == [(k, t) for k, t, _ in TRAITS[name]]
    assert all(t.metadata.get("sync") is True for _, t in declared)
    w = cls()
    for trait, _, default in TRAITS[name]:
        assert getattr(w, trait) == default, trait
    # The template is the class's constant text, given as the default of the base's trait.
    assert w.template == w._template() == cls()._template() and isinstance(w.template, str)
    assert "v-html" not in w.template


# (class, trait, a value of the wrong kind)
WRONG = [
    ("LorimetSimpleTable", "desserts", 3),
    ("LorimetSimpleTable", "dense", "yes"),
    ("LorimetRowSelectableTable", "selected_idx", "2"),
    ("LorimetRowSelectableTable", "headers", None),
    ("LorimetRegisterTable", "item_to_edit", [1]),
    ("LorimetRegisterTable", "disable_click", None),
    ("LorimetRegisteredTable", "class_", None),
    ("LorimetSelectDatasetTable", "items", {"name": "d1"}),
    ("LorimetDatasetTable", "title", 5),
    ("LorimetRegisterDataTable", "sort_asc", "no"),
    ("LorimetRegisteredDataTable", "sort_metric", 1.5),
    ("LorimetNumberField", "v_model", 0.5),  # the value is text, as the browser reports it
    ("LorimetNumberField", "step", "0.1"),
    ("LorimetRangeSlider", "v_model", None),
    ("LorimetRangeSlider", "min", None),
    ("LorimetChipSelect", "max_display", "6"),
    ("LorimetChipSelect", "items", None),
    ("LorimetMultiSelect", "clearable", None),
    ("LorimetMultiSelect", "label", None),
    ("RegistryWidget", "breadcrumbs", None),
    ("RegistryWidget", "items", {"Name": "d1"}),
    ("RegistryWidget", "title", 5),
    ("RegistryWidget", "style_", ["x"]),
    ("LorimetFileInput", "loading", "yes"),
    ("LorimetFileInput", "label", None),
    ("LorimetFileInput", "multiple", None),
    ("LorimetFileInput", "placeholder", 3),
]


@pytest.mark.parametrize("name, trait, bad", WRONG)
def test_wrong_typed_assignment_is_refused_and_the_value_kept(name, trait, bad):
    w = getattr(cw, name)()
    before = getattr(w, trait)
    with pytest.raises(traitlets.TraitError):
        setattr(w, trait, bad)
    assert getattr(w, trait) == before
    with pytest.raises(traitlets.TraitError):
        getattr(cw, name)(**{trait: bad})


@pytest.mark.parametrize("name", WIDGETS)
def test_unknown_keywords_set_nothing(name, recwarn):
    w = getattr(cw, name)(no_such_trait=1, style_="width: 100%", dense=True)
    assert not hasattr(w, "no_such_trait") and w.style_ == "width: 100%"
    assert getattr(w, "dense", None) is (True if "dense" in dict((t[0], t) for t in TRAITS[name]) else None)
    assert not [x for x in recwarn if issubclass(x.category, DeprecationWarning)]


# (class, template event, payload the handler receives)
CLICKS = [
    ("LorimetRowSelectableTable", "click_row", 2),
    ("LorimetRegisterTable", "click_btn", ["model-a", 0.5, "Trained"]),
    ("LorimetRegisteredTable", "click_btn", ["model-b", 0.7]),
    ("LorimetRegisterDataTable", "click_btn", {"index": 3, "AUC": 0.8, "register": None}),
    ("LorimetRegisteredDataTable", "click_btn", {"Model": "m1", "AUC": 0.8, "hidden": "kept"}),
]


@pytest.mark.parametrize("name, event, payload", CLICKS)
def test_on_click_installs_replaces_and_passes_the_payload(name, event, payload):
    w, other = getattr(cw, name)(), getattr(cw, name)()
    assert event in w.events
    deliver(w, event, payload)  # no handler yet: dropped
    first, second = [], []
    assert w.on_click(lambda d: first.append(d) or "dropped") is None
    assert getattr(w, "vue_" + event)(payload) is None
    w.on_click(func=second.append)
    deliver(w, event, payload)
    assert first == [payload] and second == [payload]
    deliver(other, event, payload)  # the handler is the instance's own
    assert second == [payload]

    def fails(_):
        raise KeyError("from the handler")

    w.on_click(fails)
    with pytest.raises(KeyError, match="from the handler"):
        deliver(w, event, payload)
    w.on_click(second.append)
    deliver(w, event, payload)  # still usable
    assert second == [payload, payload]


def test_row_click_sets_the_mark_through_the_handler():
    w = cw.LorimetRowSelectableTable(headers=["a"], desserts=[[1], [2], [3]])
    w.on_click(lambda idx: setattr(w, "selected_idx", idx))
    deliver(w, "click_row", 2)
    assert w.selected_idx == 2


# (class, template event, handler attribute, payload, whether the event may come without a value)
RELAYS = [
    ("LorimetSelectDatasetTable", "select_dataset", "handle_select_dataset_func", {"item": {"name": "d1"}, "value": True}, True),
    ("LorimetSelectDatasetTable", "delete_item", "handle_delete_item", {"name": "d1", "rows": 10}, True),
    ("LorimetDatasetTable", "delete_item", "handle_delete_item", {"name": "d2"}, True),
    ("RegistryWidget", "go_back", "handle_go_back", "All", False),
    ("RegistryWidget", "view_detail", "handle_view_detail_item", {"Name": "d1", "disable_detail": False}, False),
    ("RegistryWidget", "view_processing", "handle_view_processing_item", {"name": "e1", "id": "3"}, False),
    ("RegistryWidget", "view_model", "handle_view_model_item", {"Name": "m1", "Version": "2"}, False),
    ("RegistryWidget", "view_factsheet", "handle_view_factsheet_item", {"name": "e1", "id": "3"}, False),
    ("RegistryWidget", "delete_item", "handle_delete_item", {"Name": "d1"}, False),
]


@pytest.mark.parametrize("name, event, handler, payload, optional", RELAYS)
def test_handler_attributes(name, event, handler, payload, optional):
    cls = getattr(cw, name)
    assert getattr(cls, handler) is None and event in cls().events
    w = cls(items=[{"name": "d1"}])
    deliver(w, event, payload)  # no handler yet: dropped, the rows unchanged
    assert w.items == [{"name": "d1"}]
    got, later = [], []
    setattr(w, handler, lambda x: got.append(x) or "dropped")
    assert getattr(w, "vue_" + event)(payload) is None
    setattr(w, handler, later.append)
    deliver(w, event, payload)
    assert got == [payload] and later == [payload] and w.items == [{"name": "d1"}]
    if optional:
        getattr(w, "vue_" + event)()  # the value defaults to None
        assert later == [payload, None]
    else:
        with pytest.raises(TypeError):  # a row action always names its row
            getattr(w, "vue_" + event)()
        assert later == [payload]
    assert getattr(cls, handler) is None


def test_registry_page_hooks_are_the_instances_own():
    a, b, got = cw.RegistryWidget(), cw.RegistryWidget(), []
    a.handle_delete_item = got.append
    deliver(b, "delete_item", {"Name": "x"})
    deliver(a, "delete_item", {"Name": "y"})
    assert got == [{"Name": "y"}] and b.handle_delete_item is None
    # Every action column of the template reaches an event of the widget.
    for event in ("go_back", "view_detail", "view_processing", "view_model", "view_factsheet", "delete_item"):
        assert event in a.events and f"{event}(" in a.template


def test_file_input_traits_and_template():
    from ipyvuetify.extra import FileInput
    cls = cw.LorimetFileInput
    assert cls.__bases__ == (FileInput,) and "__init__" not in vars(cls)
    declared = own_traits(cls)
    assert [(k, type(t)) for k, t in declared] == [(k, t) for k, t, _ in FILE_INPUT_TRAITS]
    assert all(t.metadata.get("sync") is True for _, t in declared)
    w = cls(label="CSV File", placeholder="Select a csv file", style_="width: 100%")
    assert (w.label, w.placeholder, w.style_, w.loading, w.hide_details, w.multiple) == (
        "CSV File", "Select a csv file", "width: 100%", False, False, False)
    assert "v-html" not in w.template and w.template == cls().template
    p = _Tags()
    p.feed(w.template.split("<script>")[0])
    p.close()
    assert p.stack == [] and p.roots == ["template"]


def chunk(w, choice, data, offset=0, size=None, index=0):
    """A chunk of a chosen file as the browser sends it (one buffer)."""
    content = {"file_index": index, "offset": offset, "size": len(data) if size is None else size, "choice": choice}
    w._handle_event(None, {"event": "receive", "data": content}, [memoryview(data)])


def test_file_input_reads_what_the_browser_sent():
    w = cw.LorimetFileInput()
    w.file_info = [{"name": "t.csv", "size": 10, "choice": 2}]
    chunk(w, 1, b"old", size=3)                     # an earlier choice
    chunk(w, 2, b"56789", offset=5, size=10)        # chunks may come in any order
    with pytest.raises(ValueError, match="'t.csv' has not fully reached the kernel yet \\(5 of 10 bytes\\)"):
        w.get_files()
    chunk(w, 2, b"01234", size=10)
    (f,) = w.get_files()
    assert f["name"] == "t.csv" and f["file_obj"].read() == b"0123456789" and w.total_progress == 100
    assert w.get_files()[0]["file_obj"].read() == b"0123456789"   # each call reads from the start
    chunk(w, 1, b"old", size=3)                     # a late chunk of the earlier choice drops nothing
    assert w.get_files()[0]["file_obj"].read() == b"0123456789"
    w.file_info = [{"name": "e.csv", "size": 0, "choice": 3}]
    chunk(w, 3, b"")
    assert w.get_files()[0]["file_obj"].read() == b""
    w.file_info = []
    assert w.get_files() == []


def test_file_input_refuses_a_file_too_big_for_memory():
    w = cw.LorimetFileInput()
    w.file_info = [{"name": "big.csv", "size": 2**50, "choice": 1}]
    chunk(w, 1, b"ab", size=2**50)                  # no buffer of that size is made
    chunk(w, 1, b"cd", offset=2, size=2**50)
    with pytest.raises(ValueError, match=r"The file 'big.csv' \(1.1 PB\) needs at least 2.3 PB of memory for receiving it"):
        w.get_files()
    w.file_info = [{"name": "t.csv", "size": 2, "choice": 2}]   # another choice is weighed anew
    chunk(w, 2, b"ab")
    assert w.get_files()[0]["file_obj"].read() == b"ab" and w.total_progress == 100


@pytest.mark.parametrize("content, message", [
    ({"file_index": 0, "offset": 8, "size": 10, "choice": 1}, "outside its file"),
    ({"file_index": -1, "offset": 0, "size": 10, "choice": 1}, "outside its file"),
    ({"file_index": 0, "offset": 0, "size": 2, "choice": 1}, "outside its file"),
    ({"file_index": 0, "offset": "0", "size": 10, "choice": 1}, '"offset" must be an integer'),
    ({"file_index": 0, "offset": 0, "size": 10}, 'lacks "choice"'),
    ("0,10", "a description and one buffer"),
])
def test_file_input_refuses_chunks_that_do_not_fit(content, message):
    w = cw.LorimetFileInput()
    with pytest.raises(ValueError, match=message):
        w._handle_event(None, {"event": "receive", "data": content}, [memoryview(b"abcd")])
    chunk(w, 1, b"abcd", size=10)
    with pytest.raises(ValueError, match="disagrees with its file's size"):
        chunk(w, 1, b"ef", offset=4, size=12)


def test_file_input_change_handler():
    w, other = cw.LorimetFileInput(), cw.LorimetFileInput()
    first, second = [], []
    assert w.on_event("change", lambda *a: first.append(a)) is None
    chosen = [{"name": "data.csv", "size": 10, "lastModified": 0, "type": "text/csv"}]
    w.file_info = chosen
    assert first == [(w, "change", chosen)]
    w.on_event("change", lambda *a: second.append(a))  # replaces the first
    w.file_info = []  # cleared in the browser
    other.file_info = chosen
    assert len(first) == 1 and second == [(w, "change", [])]
    with pytest.raises(ValueError, match="'event'"):
        w.on_event("click", first.append)  # change is the one event it reports; the handler stays
    w.file_info = chosen
    assert second[-1] == (w, "change", chosen)


def test_the_listing_table_has_no_selection():
    assert not hasattr(cw.LorimetDatasetTable, "handle_select_dataset_func")
    assert "select_dataset" not in cw.LorimetDatasetTable().events


# (class, the value its change event carries)
CHANGES = [
    ("LorimetNumberField", "0.25"),
    ("LorimetNumberField", ""),  # a cleared field
    ("LorimetRangeSlider", [0.2, 0.8]),
    ("LorimetChipSelect", ["a", "b", 3]),
    ("LorimetMultiSelect", ["a-long-name", "b"]),
]


@pytest.mark.parametrize("name, value", CHANGES)
def test_change_handler_install_replace_and_silence(name, value):
    cls = getattr(cw, name)
    w, other = cls(), cls()
    assert "change_func" in w.events
    deliver(w, "change_func", value)  # no handler yet: dropped
    first, second = [], []
    assert w.on_event("change", lambda *a: first.append(a) or "dropped") is None
    assert w.vue_change_func(value) is None
    assert first == [(w, "change", value)] and first[0][0] is w
    w.on_event(event="change", func=lambda *a: second.append(a))
    deliver(w, "change_func", value)
    deliver(other, "change_func", value)  # the handler is the instance's own
    assert len(first) == 1 and second == [(w, "change", value)]
    setattr(w, "v_models" if w.has_trait("v_models") else "v_model", value)  # a value set from the kernel
    assert len(second) == 1
    with pytest.raises(ValueError, match="'event'"):
        w.on_event("click", first.append)  # only change events exist; the installed handler stays
    deliver(w, "change_func", value)
    assert len(second) == 2 and len(first) == 1
    assert w.clean_event() is None
    deliver(w, "change_func", value)
    assert len(second) == 2

    def fails(*_):
        raise KeyError("from the handler")

    w.on_event("change", fails)
    with pytest.raises(KeyError, match="from the handler"):
        deliver(w, "change_func", value)
    w.on_event("change", lambda *a: second.append(a))
    deliver(w, "change_func", value)
    assert len(second) == 3
    assert "vue_change_func" not in vars(cls()) and "vue_change_func" in vars(cls)


# class_ before -> after hide, after a second hide, after show
VISIBILITY = [
    ("", " d-none", " d-none", ""),
    ("card", "card d-none", "card d-none", "card"),
    ("d-none", "d-none d-none", "d-none d-none", "d-none"),  # a marker without a blank is not recognised
    ("a d-nonez", "a d-nonez", "a d-nonez", "az"),  # the test is on text, not on class names
    ("x d-none d-none", "x d-none d-none", "x d-none d-none", "x"),
]


@pytest.mark.parametrize("name", ["LorimetRegisterTable", "LorimetRegisteredTable"] + INPUTS)
@pytest.mark.parametrize("start, hidden, again, shown", VISIBILITY)
def test_hide_and_show(name, start, hidden, again, shown):
    w = getattr(cw, name)(class_=start)
    assert w.hide() is None and w.class_ == hidden
    w.hide()
    assert w.class_ == again
    assert w.show() is None and w.class_ == shown
    w.show()
    assert w.class_ == shown


# ---- what reaches the front end ---------------------------------------------------------------

class Odd:
    def __str__(self):
        return "<odd>"


# (value in a row, what the front end receives)
CELLS = [
    (float("nan"), None),
    (float("inf"), None),
    (-np.inf, None),
    (np.float32("nan"), None),
    (np.float32(1.5), 1.5),
    (np.float64(2.25), 2.25),
    (np.int64(7), 7),
    (np.uint8(255), 255),
    (np.bool_(True), True),
    (True, True),
    (10**30, 10**30),
    (None, None),
    ("<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"),
    ("\ud800x", "\\ud800x"),
    (Decimal("1.5"), "1.5"),
    (pd.Timestamp("2024-01-02"), "2024-01-02 00:00:00"),
    (pd.NA, "<NA>"),
    (Odd(), "<odd>"),
    ((1, float("nan")), [1, None]),
    ({"a": float("-inf"), 3: np.int32(4)}, {"a": None, "3": 4}),
]


@pytest.mark.parametrize("value, sent", CELLS)
def test_rows_reach_the_front_end_as_json(value, sent):
    w = cw.LorimetSimpleTable(headers=["v", np.float64("nan")], desserts=[[value, 1.0]])
    state = w.get_state(["headers", "desserts"])
    assert state == {"headers": ["v", None], "desserts": [[sent, 1.0]]}
    json.dumps(state, allow_nan=False)
    if isinstance(value, float) and math.isnan(value):
        assert math.isnan(w.desserts[0][0])  # the kernel keeps the value as given


def test_every_table_sends_json_of_a_table_with_missing_values():
    frame = pd.DataFrame({"x": [1.0, np.nan, np.inf], "n": np.arange(3), "Model": ["a", "b", "c"],
                          "name": ["a", "b", "c"]})
    rows = frame.values.tolist()
    records = frame.to_dict("records")
    params = {"a": {"headers": ["Parameter", "Value"], "desserts": [["alpha", np.nan]]}}
    for name in TABLES + ["RegistryWidget"]:
        w = getattr(cw, name)()
        for trait, value in [("headers", list(frame.columns)), ("desserts", rows), ("items", records),
                             ("selected", records[:1]), ("item_to_edit", params), ("item", records[1])]:
            if w.has_trait(trait):
                setattr(w, trait, value)
        json.dumps(w.get_state(), allow_nan=False)


@pytest.mark.parametrize("code, expected", [
    ("a = []; a.append(a); rows = [a]", "RecursionError"),
    ("d = {}; d['k'] = d; rows = [[d]]", "RecursionError"),
    ("rows = [[float('nan')] * 200000]", "none"),
])
def test_hostile_rows(code, expected, tmp_path):
    # A widget sends each assigned value at once: the assignment itself reports the error.
    out = run_case(f"""
        from lorimet.dashboard.custom_widgets.table import LorimetSimpleTable
        t = LorimetSimpleTable()
        {code}
        print(error_of(lambda: setattr(t, "desserts", rows)), error_of(lambda: t.get_state(["desserts"])))
    """, tmp_path)
    assert out == f"{expected} {expected}"


def test_style_block_is_shown_once_when_the_table_module_loads(tmp_path):
    out = run_case("""
        import IPython.display
        shown = []
        IPython.display.display = lambda *objs, **kw: shown.append(objs)
        import lorimet.dashboard.custom_widgets as cw
        assert shown == []  # the package loads its modules on first use
        cw.LorimetSimpleTable, cw.LorimetRowSelectableTable, cw.LorimetRegisteredDataTable
        import lorimet.dashboard.custom_widgets.table
        (html,), = shown
        print(repr(html.data))
    """, tmp_path)
    css = eval(out)
    assert css.strip().startswith("<style>") and css.strip().endswith("</style>")
    rules = [r.strip() + "}" for r in css.strip()[len("<style>"):-len("</style>")].split("}") if r.strip()]
    assert rules == [".selected {background-color: #bbb;}", ".simple-row {height: 40px !important;}"]


def test_no_widget_takes_a_trait_name_the_template_front_end_reads():
    """The front end reads a template widget's css, data, methods, events and components as its own
    (JavaScript source, event names, sub-components): a widget trait of one of those names stops it drawing."""
    from ipyvue import VueTemplate
    base = VueTemplate.class_traits()
    for name in cw.__all__:
        cls = getattr(cw, name)
        if isinstance(cls, type) and issubclass(cls, VueTemplate):
            traits = cls.class_traits()
            kinds = {k: type(traits[k]) for k in ("css", "data", "methods", "events", "components")}
            assert kinds == {k: type(base[k]) for k in kinds}, name


def test_package_exports():
    assert set(WIDGETS) | {"LorimetFileInput"} <= set(cw.__all__) and set(WIDGETS) <= set(dir(cw))
    from lorimet.dashboard.custom_widgets import inputs, table
    assert all(getattr(cw, n) is getattr(table, n) for n in TABLES)
    assert all(getattr(cw, n) is getattr(inputs, n) for n in INPUTS)
    with pytest.raises(AttributeError):
        cw.NoSuchWidget


class _Tags(__import__("html.parser").parser.HTMLParser):
    """Open/close pairs of a template; the markup must nest exactly."""

    def __init__(self):
        super().__init__()
        self.stack, self.roots = [], []

    def handle_starttag(self, tag, attrs):
        if not self.stack:
            self.roots.append(tag)
        self.stack.append(tag)

    def handle_endtag(self, tag):
        assert self.stack and self.stack.pop() == tag, f"</{tag}> closes nothing open"


@pytest.mark.parametrize("name", WIDGETS)
def test_templates_nest(name):
    p = _Tags()
    p.feed(getattr(cw, name)().template)
    p.close()
    assert p.stack == [] and p.roots == (["v-text-field"] if name == "LorimetNumberField" else ["template"])

"""The panel base, its components and the model tables, without a tracking store: settings read by type,
tab switching and the page's child positions, registration from the pop-up, and the model tables against
the wrappers the package ships."""
import types
import warnings

import IPython
import pytest

import lorimet.models as models
from lorimet.dashboard.panels import component
from lorimet.dashboard.panels.base import BasePanel
from lorimet.dashboard.panels.config import MODEL_DICT, MODEL_NAME_DICT, MODEL_NAME_GENERAL, MODEL_PARAM_DICT


class FakeExperiment:
    name = "e"
    ds = None

    def __init__(self):
        self.registered = []

    def register_factsheet(self, name, test_result):
        self.registered.append((name, test_result))


class Panel(BasePanel):
    pass


def panel(**kw):
    return Panel(experiment=FakeExperiment(), data_select_disable=False, **kw)


@pytest.mark.parametrize("text, type_, expected", [
    ("3", int, 3), ("3.0", int, 3), ("None", int, None), ("0.5", float, 0.5), ("x", str, "x"), ("None", str, None),
    ("[1, 2]", list, [1, 2]), ("", list, []), ("True", bool, True), ("False", bool, False), (None, float, None),
])
def test_render_param(text, type_, expected):
    assert BasePanel.render_param(text, type_) == expected


@pytest.mark.parametrize("kw, error", [
    ({"data_select_disable": 1}, "data_select_disable"),
    ({"data_select_disable": False, "param_dict": []}, "param_dict"),
])
def test_constructor_refuses(kw, error):
    with pytest.raises(TypeError, match=error):
        Panel(experiment=FakeExperiment(), **kw)


def two_tabs(p, calls):
    def tab(key):
        return {"display_name": key.upper(), "panel_func": lambda: calls.append(("panel", key)),
                "update_func": lambda: calls.append(("update", key)), "output_area": [key + "-page"], "latest_result": None}
    p.switch_dict = {"a": tab("a"), "b": tab("b")}


def test_page_positions_and_tabs():
    p, calls = panel(), []
    two_tabs(p, calls)
    extra = component.custom_snackbar("x")
    page = p.panel_template(p.navigator(title="T", tab_area=True, custom_widgets=[extra]))
    assert page is p.whole_panel
    nav = page.children[0]
    assert nav.children[-1].children[0].children == [extra]
    assert [t.children[-1] for t in p.selected_item.children] == ["A", "B"]
    content = page.children[1].children[0]
    p.initialize_panel()                       # nothing chosen yet ({}): the first tab, built
    p.switch_tab_general(1)
    p.initialize_panel()                       # the chosen tab (still none: the first), built: brought up to date
    assert calls == [("panel", "a"), ("panel", "b"), ("update", "a")]
    assert content.children == ["a-page"]
    p.initialize_panel(initial_tab_idx=1)
    assert calls[-1] == ("update", "b") and content.children == ["b-page"]
    p.switch_tab_general(1)
    assert content.children == ["b-page"] and calls[-1] == ("panel", "b")
    with pytest.raises(ValueError, match="out of range"):
        p.switch_tab_general(2)


def test_a_tab_runs_under_its_own_page_or_a_progress_indicator():
    """Tabs may share output cards and a run may be slow: while a tab other than the one on screen runs, the
    content area shows a progress indicator, never the earlier tab's page; the tab on screen keeps its page.
    The navigator's indicator shows during every run, a failing one included."""
    p, seen = panel(), []

    def tab(key, fail=False):
        def step(kind):
            def run():
                shown = [c if isinstance(c, str) else "progress: " + c.children[1].children[0] for c in content.children]
                seen.append((kind, key, shown, "d-none" not in p.circular_progress.class_))
                if fail:
                    raise RuntimeError("no " + key)
            return run
        return {"display_name": key.upper(), "panel_func": step("panel"), "update_func": step("update"),
                "output_area": [key + "-page"], "latest_result": None}

    p.switch_dict = {"a": tab("a"), "b": tab("b"), "c": tab("c", fail=True)}
    p.panel_template(p.navigator(title="T", tab_area=True))
    content = p.content_area
    p.initialize_panel()
    p.switch_tab_general(1)
    p.initialize_panel(initial_tab_idx=1)        # b on screen: brought up to date under its own page
    with pytest.raises(RuntimeError, match="no c"):
        p.switch_tab_general(2)
    assert seen == [("panel", "a", ["progress: Computing A\u2026"], True), ("panel", "b", ["progress: Computing B\u2026"], True),
                    ("update", "b", ["b-page"], True), ("panel", "c", ["progress: Computing C\u2026"], True)]
    assert content.children == ["c-page"] and "d-none" in p.circular_progress.class_


def test_settings_outputs_and_controls():
    p = panel(param_dict={"t": {
        "kind": {"default": "lin", "type": str, "info": ["lin", "log"], "label": "Kind", "control": {"base": ["log"]}},
        "base": {"default": "10", "type": int, "info": {"min": 2, "max": 10, "step": 1}, "label": "Base"},
    }})
    p.sort_out_param()
    assert p.param_dict["t"]["base"]["output"] == 10
    p.switch_dict = {"t": {"display_name": "T", "panel_func": None, "update_func": None, "output_area": [], "latest_result": None}}
    p.panel_template(p.navigator(title="T"))
    p.initialize_panel()
    kind, base = p.setting_widgets["t"]["kind"], p.setting_widgets["t"]["base"]
    assert "d-none" in base.setting_column.class_          # applies only while kind is "log"
    kind.v_model = "log"
    kind.fire_event("change", "log")
    assert "d-none" not in base.setting_column.class_ and p.param_dict["t"]["kind"]["output"] == "log"
    base.fire_event("change", "4")
    assert p.param_dict["t"]["base"]["output"] == 4


def test_setting_change_runs_the_shown_built_tab_update():
    p, calls = panel(param_dict={
        "a": {"n": {"default": "1", "type": int, "info": {"min": 0, "max": 9, "step": 1}, "label": "N"}},
        "b": {"m": {"default": "x", "type": str, "info": ["x", "y"], "label": "M"}},
    }), []
    p.sort_out_param()
    two_tabs(p, calls)
    p.switch_dict["b"]["update_func"] = None
    p.panel_template(p.navigator(title="T", tab_area=True))
    p.initialize_panel()                        # tab a built and shown
    n = p.setting_widgets["a"]["n"]
    n.fire_event("change", "5")
    assert calls == [("panel", "a"), ("update", "a")] and p.param_dict["a"]["n"]["output"] == 5
    p.switch_tab_general(1)                     # tab b shown: a's widgets no longer redraw a
    n.fire_event("change", "6")
    p.setting_widgets["b"]["m"].fire_event("change", "y")     # b has no update_func
    assert calls == [("panel", "a"), ("update", "a"), ("panel", "b")]
    assert p.param_dict["a"]["n"]["output"] == 6 and p.param_dict["b"]["m"]["output"] == "y"


def test_text_choices_of_a_number_setting_show_the_value_that_runs():
    p = panel(param_dict={"t": {"label": {"default": "1", "type": int, "info": ["0", "1"], "label": "Favorable Label"}}})
    p.sort_out_param()
    p.refresh_setting_widgets("t")
    w = p.setting_widgets["t"]["label"]
    assert (w.v_model, w.items, p.param_dict["t"]["label"]["output"]) == ("1", ["0", "1"], 1)
    w.v_model = "0"
    w.fire_event("change", "0")
    assert p.param_dict["t"]["label"]["output"] == 0
    p.refresh_setting_widgets("t")               # rebuilt from the kept value, as after a data-set change
    assert p.setting_widgets["t"]["label"].v_model == "0"


def test_register_without_result_shows_an_alert_and_with_one_registers():
    p, calls = panel(), []
    two_tabs(p, calls)
    p.panel_template(p.navigator(title="T", tab_area=True))
    p.initialize_panel()
    popup = component.register_btn_popup(experiment="e", register_func=p.register_test_general)
    popup.register_name_field.v_model = "mine"
    popup.register_button.fire_event("click", None)
    assert p.experiment.registered == []
    assert "no result" in p.message_alert.children[0] and "d-none" not in p.message_alert.class_
    p.switch_dict["a"]["latest_result"] = "R"
    popup.v_model = True
    popup.register_button.fire_event("click", None)
    assert p.experiment.registered == [("mine", "R")] and popup.v_model is False


def rerun_by_setting(p):
    w = p.setting_widgets["a"]["n"]
    w.fire_event("change", "7")


@pytest.mark.parametrize("action, stays", [
    (lambda p: None, True),                             # nothing since: the answer stays
    (lambda p: p.switch_tab_general(1), False),         # "Registered as ..." raised on a, not b's
    (lambda p: p.initialize_panel(), False),            # the tab runs again: a new action
    (rerun_by_setting, False),
], ids=["nothing-since", "another-tab", "tab-runs-again", "setting-runs-tab"])
def test_an_alert_belongs_to_its_action_and_tab(action, stays):
    p, calls = panel(param_dict={"a": {"n": {"default": "3", "type": int}}, "b": {}}), []
    p.sort_out_param()
    two_tabs(p, calls)
    p.panel_template(p.navigator(title="T", tab_area=True))
    p.initialize_panel()
    p.switch_dict["a"]["latest_result"] = "R"
    p.register_test_general()
    assert p.message_alert.children == ['Registered as "A".'] and "d-none" not in p.message_alert.class_
    action(p)
    assert ("d-none" not in p.message_alert.class_) is stays and bool(p.message_alert.v_model) is stays
    p.switch_dict["b"]["latest_result"] = None
    p.switch_tab_general(1)
    p.register_test_general()                           # the next action's answer shows again
    assert "no result" in p.message_alert.children[0] and "d-none" not in p.message_alert.class_ and p.message_alert.v_model


@pytest.mark.parametrize("shell, starts", [
    (types.SimpleNamespace(kernel=object()), 1),    # a notebook kernel: the page's charts will need the server
    (types.SimpleNamespace(), 0),                   # a terminal IPython: no page to serve
    (None, 0),                                      # plain Python
], ids=["kernel", "terminal", "python"])
def test_the_page_starts_the_chart_server_before_any_tab_draws(monkeypatch, taken_port, shell, starts):
    # Started with the page, the port warning shows under the cell that opened the panel, not inside the first
    # chart's output area (where a tab's drawing captures what is printed).
    monkeypatch.setattr(IPython, "get_ipython", lambda: shell)
    p, calls = panel(), []
    two_tabs(p, calls)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        p.panel_template(p.navigator(title="T", tab_area=True))
        assert calls == [] and taken_port["calls"] == starts
        assert len([w for w in seen if "runs on port 5002" in str(w.message)]) == starts   # the warning is kept
        p.panel_template(p.navigator(title="T", tab_area=True))     # a running server is kept
    assert taken_port["calls"] == starts


def test_popup_shows_the_failure_and_stays_open():
    def fail():
        raise ValueError("name taken")
    popup = component.register_btn_popup(experiment="e", register_func=fail)
    popup.v_model = True
    popup.register_button.fire_event("click", None)
    assert popup.v_model is True and popup.register_alert.children == ["name taken"]
    assert "d-none" not in popup.register_alert.class_


def test_snackbar_and_type_switch():
    s = component.custom_snackbar("Saved", color="error", absolute=True, left=False)
    assert (s.v_model, s.children, s.color, s.absolute) == (False, ["Saved"], "error", True)
    got = []
    radio = component.type_change_radio(ds=None, type_change_func=lambda w, e, d: got.append((w.name, d)))
    radio.name = "age"
    radio.fire_event("change", "categorical")
    assert got == [("age", "categorical")]


@pytest.mark.parametrize("type_, info, default, value", [
    (str, ["a", "b"], "b", "b"), (int, {"min": 1, "max": 5, "step": 1}, "3", "3"), (list, ["x", "y"], "['x']", ["x"]),
    # A setting's value read by its type shows as the text choice it was read from.
    (int, ["0", "1"], 1, "1"), (int, ["0", "1"], 0, "0"), (int, ["0", "1"], "1", "1"), (float, ["0.1", "0.5"], 0.5, "0.5"),
    (int, [0, 1], 1, 1), (str, ["None", "sqrt"], "None", "None"),
])
def test_param_widget_value(type_, info, default, value):
    assert component.get_param_widget(label="L", default=default, type=type_, info=info).v_model == value


def test_tune_widget_shapes():
    assert len(component.get_param_tune_widget(param_value="3", param_type=int, param_widget_info={"min": 1, "max": 9})) == 4
    assert component.get_param_tune_widget(param_value="a", param_type=str, param_widget_info=["a", "b"]).v_model == ["a"]


def test_model_tables_cover_every_buildable_wrapper():
    buildable = []
    for n in models.__all__:
        if n.startswith("Lo"):
            try:
                getattr(models, n)()
            except TypeError:
                continue                       # the sklearn wrappers wrap a user's estimator
            buildable.append(n)
    assert sorted(MODEL_DICT) == sorted(buildable) == sorted(MODEL_PARAM_DICT)
    assert "XGBoost" in MODEL_NAME_GENERAL.values() and list(MODEL_NAME_GENERAL) == list(MODEL_NAME_DICT)
    for reg, clf in MODEL_NAME_DICT.values():
        assert MODEL_DICT[reg]._estimator_type == "regressor" and MODEL_DICT[clf]._estimator_type == "classifier"


@pytest.mark.parametrize("wrapper", sorted(MODEL_PARAM_DICT))
def test_parameter_defaults_build_the_wrapper(wrapper):
    params = MODEL_PARAM_DICT[wrapper]
    kw = {k: BasePanel.render_param(s["default"], s["type"]) for k, s in params.items() if s["type"] is not list}
    model = MODEL_DICT[wrapper](**kw)
    assert set(kw) <= set(model.get_params())
    lists = [k for k, s in params.items() if s["type"] is list]
    assert lists in ([], ["mono_increasing_list", "mono_decreasing_list"]) and list(params)[-len(lists) or len(params):] == lists

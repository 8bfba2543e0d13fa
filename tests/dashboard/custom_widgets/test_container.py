"""The panel frame from Python: traits, the owner's handlers, what its template draws, and what reaches the
front end. Events are delivered the way the widget toolkit delivers them."""
import json
import re

import ipyvuetify as v
import pytest
import traitlets
from ipyvuetify import VuetifyTemplate
from ipywidgets import widget_serialization

from lorimet.dashboard.custom_widgets import PanelContainerWidget

U, B, I, L, A = traitlets.Unicode, traitlets.Bool, traitlets.Integer, traitlets.List, traitlets.Any

# (trait, traitlets type, default, None allowed), in declaration order.
TRAITS = [
    ("title", U, "Panel", True), ("menus", L, [], False), ("settings", L, [], False), ("active_menu", I, 0, True),
    ("navigator_height", U, "600px", True), ("open_snackbar", B, False, True), ("status", U, "init", True),
    ("show_dataset_selection", B, True, True), ("datasets", L, [], False), ("selected_dataset", U, None, True),
    ("disable_dataset_selection", B, False, True), ("right_widget", A, None, True), ("logo_widget", A, None, True),
]


def deliver(widget, event, data):
    widget._handle_event(None, {"event": event, "data": data}, None)


def test_traits_in_order_with_defaults_and_sync():
    cls = PanelContainerWidget
    assert cls.__bases__ == (VuetifyTemplate,) and "__init__" not in vars(cls)
    declared = [(k, t) for k, t in vars(cls).items() if isinstance(t, traitlets.TraitType)]
    assert [(k, type(t), t.allow_none) for k, t in declared] == [(k, t, n) for k, t, _, n in TRAITS]
    assert all(t.metadata.get("sync") is True for _, t in declared)
    for name in ("right_widget", "logo_widget"):
        meta = cls.class_traits()[name].metadata
        assert meta["to_json"] is widget_serialization["to_json"] and meta["from_json"] is widget_serialization["from_json"]
    w = cls()
    assert [getattr(w, k) for k, *_ in TRAITS] == [d for _, _, d, _ in TRAITS]
    assert cls.handle_select_dataset_func is None and cls.handle_switch_tab is None
    assert w.template == w._template() and "v-html" not in w.template


@pytest.mark.parametrize("trait, good, bad", [
    ("title", "Model", 3), ("menus", [{"icon": "mdi-table", "text": "Table"}], 3), ("settings", [1], None),
    ("active_menu", 2, "2"), ("navigator_height", "400px", 400), ("open_snackbar", True, "yes"),
    ("show_dataset_selection", False, []), ("datasets", ["a"], None), ("selected_dataset", "a", 1),
])
def test_wrong_types_are_refused_and_the_old_value_kept(trait, good, bad):
    w = PanelContainerWidget(**{trait: good})
    with pytest.raises(traitlets.TraitError):
        setattr(w, trait, bad)
    assert getattr(w, trait) == good


def test_unknown_keywords_are_ignored():
    w = PanelContainerWidget(title="T", panel="x", width=3)
    assert w.title == "T" and not hasattr(w, "panel") and not hasattr(w, "width")


@pytest.mark.parametrize("event, handler, data", [
    ("select_dataset", "handle_select_dataset_func", "CardDefault"),
    ("select_dataset", "handle_select_dataset_func", None),
    ("click_menu", "handle_switch_tab", 1),
])
def test_events_reach_the_owners_handler_once(event, handler, data):
    w = PanelContainerWidget()
    deliver(w, event, data)  # before the owner sets a handler: dropped
    got = []
    setattr(w, handler, lambda value: got.append(value) or "ignored")
    assert getattr(w, "vue_" + event)(data) is None
    deliver(w, event, data)
    assert got == [data, data]
    setattr(w, handler, lambda value: got.append(("second", value)))
    deliver(w, event, data)
    assert got[-1] == ("second", data)
    # The handler lives on this frame only.
    assert getattr(PanelContainerWidget, handler) is None and getattr(PanelContainerWidget(), handler) is None


def test_a_handlers_error_passes_and_no_trait_changes():
    w = PanelContainerWidget(selected_dataset="a")

    def fail(value):
        raise RuntimeError("owner failed")

    w.handle_select_dataset_func = fail
    with pytest.raises(RuntimeError, match="owner failed"):
        w.vue_select_dataset("b")
    assert w.selected_dataset == "a"
    with pytest.raises(TypeError):
        w.vue_click_menu()  # the menu position is required


def test_embedded_widgets_travel_as_references():
    inner, logo = v.Btn(children=["go"]), v.Html(tag="span")
    w = PanelContainerWidget(right_widget=inner, logo_widget=logo)
    state = w.get_state()
    assert state["right_widget"] == "IPY_MODEL_" + inner.model_id and state["logo_widget"] == "IPY_MODEL_" + logo.model_id
    json.dumps(state["template"])
    w.right_widget = other = v.Html(tag="div")
    assert w.get_state()["right_widget"] == "IPY_MODEL_" + other.model_id


def test_template_draws_the_frame():
    t = PanelContainerWidget().template
    # Values reach the page only through bindings and {{ }}: no value is formatted into the text.
    assert t == PanelContainerWidget(title="X {{ y }}", menus=[{"icon": "<b>", "text": "{{"}]).template
    for piece in ['<v-card :height="navigator_height" style="margin: 0px 1px 1px 1px;" class="m-1" color="#F4F4F4">',
                  '<v-navigation-drawer absolute permanent left width="21%">', "v-slot:prepend",
                  ':widget="logo_widget"', "{{ title }}", 'v-if="show_dataset_selection"', 'class="pb-0"',
                  'class="pl-0" style="height: 30px;">Dataset<', ':items="datasets"', 'v-model="selected_dataset"',
                  'label="Select Dataset"', ':disabled="disable_dataset_selection"', "outlined", "dense",
                  '@change="select_dataset(selected_dataset)"', 'v-if="menus.length > 0"',
                  'v-model="active_menu" active-class="" color="primary"', 'v-for="(item, i) in menus" :key="i" link',
                  '@click="click_menu(i)"', "{{ item.icon }}", "{{ item.text }}", 'v-if="settings.length > 0"',
                  "<v-icon>mdi-check</v-icon>", "<v-list-item-title>title</v-list-item-title>",
                  "marginLeft: '21%'", "overflowY: 'scroll'", "padding: '5px'", ':widget="right_widget"']:
        assert piece in t, piece
    # The settings block draws one fixed entry, whatever settings holds.
    settings = t[t.index('v-if="settings.length > 0"'):]
    assert "v-for" not in settings.split("</template>")[0]
    assert len(re.findall(r"<v-divider>", t)) == 3

"""The preparation page's widgets from Python: the setting texts the step widgets compose (only methods the data
set's steps accept, refusals shown in the dialog), the run settings of the split-and-sample widget, and the page's
role, type and selection events with the owner's handlers."""
import math

import pytest

from lorimet.dashboard.custom_widgets import (BinningWidget, DataProcessWidget, EncodingWidget, ImputationWidget,
                                              ScalingWidget, SplitAndSampleWidget)
from lorimet.data.preprocessing.base import Preprocessing

ROWS = [{"name": "n", "type": "numerical"}, {"name": "c", "type": "categorical"}]


def applied(cls, choices, rows=ROWS):
    w = cls(features=rows, disabled=False)
    got = []
    w.parent_set_func = lambda ops, settings: got.append((ops, settings))
    w.dialog = True
    w.vue_apply(choices)
    return w, got


def choice(method, value=""):
    return {"method": method, "value": value}


# (widget, choices) -> the texts handed to the owner.
@pytest.mark.parametrize("cls, choices, texts", [
    (ImputationWidget, {"n": choice("Mean"), "c": choice("Most_frequent")}, {"n": "Mean", "c": "Most_frequent"}),
    (ImputationWidget, {"c": choice("Constant", "  New York ")}, {"c": "Constant: New York"}),
    (ImputationWidget, {"n": choice("Constant", "2.5")}, {"n": "Constant: 2.5"}),
    (ImputationWidget, {"n": choice("-"), "c": choice("")}, {"n": "-", "c": "-"}),
    (BinningWidget, {"n": choice("Uniform", " 10 ")}, {"n": "Uniform: 10"}),
    (EncodingWidget, {"c": choice("Onehot")}, {"c": "Onehot"}),
    (ScalingWidget, {"n": choice("Minmax", "[0, 5]"), "c": choice("Log1p")}, {"n": "Minmax: [0, 5]", "c": "Log1p"}),
    (ScalingWidget, {"n": choice("Minmax", "-1,1")}, {"n": "Minmax: [-1, 1]"}),
])
def test_step_widget_texts(cls, choices, texts):
    w, got = applied(cls, choices)
    assert got == [(w.ops_type, texts)] and w.dialog is False and w.message == ""


# Every method a widget offers is one the data set's step takes once lower-cased (the panel's parse).
@pytest.mark.parametrize("cls, method, extra", [
    (ImputationWidget, "impute_missing", {"fill_value": 1}),
    (BinningWidget, "bin_numerical", {"bins": 3}),
    (EncodingWidget, "encode_categorical", {}),
    (ScalingWidget, "scale_numerical", {"minmax_range": (0, 1)}),
])
def test_offered_methods_are_accepted(cls, method, extra):
    w = cls(features=[], disabled=False)
    offered = set(w.offered["numerical"]) | set(w.offered["categorical"])
    assert offered
    for m in offered:
        getattr(Preprocessing(None), method)(features=["x"], method=m.lower(), **extra)


@pytest.mark.parametrize("cls, choices, message", [
    (ImputationWidget, {"n": choice("Constant", "abc")}, "must be a number"),
    (ImputationWidget, {"n": choice("Constant", "nan")}, "must be a number"),
    (ImputationWidget, {"c": choice("Constant", "")}, "needs a value"),
    (ImputationWidget, {"c": choice("Constant", "a:b")}, "cannot hold ':'"),
    (ImputationWidget, {"c": choice("Mean")}, "not offered for a categorical"),
    (BinningWidget, {"n": choice("Uniform", "2.5")}, "whole number"),
    (BinningWidget, {"n": choice("Uniform", "0")}, "at least 1"),
    (ScalingWidget, {"n": choice("Minmax", "0.5, 1")}, "two whole numbers"),
    (ScalingWidget, {"n": choice("Minmax", "3, 1")}, "lower first"),
    (EncodingWidget, {"c": choice("Target")}, "not offered"),
])
def test_step_widget_refusals(cls, choices, message):
    w, got = applied(cls, choices)
    assert got == [] and message in w.message and w.dialog is True


def test_step_widget_features_reset_choices_and_disabled_drops_events():
    w = ScalingWidget(features=ROWS, disabled=True)
    assert w.choices == {"n": choice("-"), "c": choice("-")}
    got = []
    w.parent_set_func = lambda *a: got.append(a)
    w.vue_apply({"n": choice("Log1p")})
    w.vue_open_dialog()
    assert got == [] and w.dialog is False
    w.features = [{"name": "z", "type": "numerical"}]
    assert w.choices == {"z": choice("-")}


@pytest.mark.parametrize("flags, expected", [
    ({}, {"split": {"ratio": "0.2", "random_state": "0"}, "register": {"name": "d_md"}}),
    ({"sample": True, "split": False, "register": False}, {"sample": {"method": "Random", "ratio": "0.5", "random_state": "0"}}),
    ({"split": False, "register": False}, {}),
])
def test_split_widget_run_settings(flags, expected):
    w = SplitAndSampleWidget(register_name="d_md", **flags)
    calls = []
    w.parent_process_func = lambda: calls.append("process")
    w.parent_split_func = calls.append
    w.vue_open_dialog()
    w.vue_run()
    assert calls == ["process", expected] and w.dialog is True
    w.status = "processing"
    w.vue_run()
    w.disabled = True
    w.status = "init"
    w.vue_run()
    assert len(calls) == 2


def page():
    other = SplitAndSampleWidget()
    dp = DataProcessWidget(headers=[], rows=[], impute_widget=ImputationWidget(features=[], disabled=False),
                           binning_widget=None, encoding_widget=None, scaling_widget=None, other_setting_widget=other,
                           target_features=[])
    dp.target_features, dp.sample_weights = ["a", "b", "y"], ["a", "b"]
    dp.target_feature, dp.sample_weight = "y", None
    calls = []
    dp.handle_select_feature_func = lambda rows: calls.append(("select", rows))
    dp.handle_change_feature_type = lambda row, t: calls.append(("type", row["name"], t))
    dp.update_table_func = lambda: calls.append(("update",))
    return dp, calls


@pytest.mark.parametrize("data, settings, updated", [
    ({"target_feature": "a", "task_type": "Regression", "sample_weight": None}, ("a", "Regression", None), False),
    ({"target_feature": "y", "task_type": "Classification", "sample_weight": "b"}, ("y", "Classification", "b"), True),
    ({"target_feature": "nothere", "task_type": "Clustering", "sample_weight": "y"}, ("y", "Classification", None), False),
])
def test_page_roles(data, settings, updated):
    dp, calls = page()
    dp.settings = {"target_feature": "y", "task_type": "Classification", "sample_weight": None}
    dp.vue_change_role(data)
    assert tuple(dp.settings[k] for k in ("target_feature", "task_type", "sample_weight")) == settings
    assert (("update",) in calls) is updated


def test_page_selection_type_and_status():
    dp, calls = page()
    rows = [{"name": "a", "type": "numerical", "missing": 0}, {"name": "b", "type": "categorical", "missing": 1}]
    dp.used_rows = rows
    dp.vue_select_features([rows[1], "junk"])
    dp.vue_change_type({"row": rows[0], "type": "categorical"})
    dp.vue_change_type({"row": rows[0], "type": "text"})
    dp.vue_change_type("junk")
    assert calls == [("select", [rows[1]]), ("type", "a", "categorical")]
    # A rebuilt table keeps the selection of the features it still shows, as their new rows.
    fresh = [{"name": "b", "type": "numerical", "missing": 1}]
    dp.used_rows = fresh
    assert dp.selected == fresh
    dp.status, dp.message = "error", "boom"
    assert (dp.other_setting_widget.status, dp.other_setting_widget.message) == ("error", "boom")


def test_rows_reach_the_front_end_as_json():
    dp, _ = page()
    dp.used_rows = [{"name": "a", "missing": float("nan"), "unique": 3}]
    state = dp.get_state()
    assert state["used_rows"] == [{"name": "a", "missing": None, "unique": 3}]
    assert not any(isinstance(v, float) and math.isnan(v) for r in state["used_rows"] for v in r.values())

"""Demo step of the dashboard's experiment: a tracked experiment on a built-in data set, a test result
registered through it, the in-notebook report page and the offline HTML report."""
from __future__ import annotations

import contextlib
import io
import os
import tempfile


def _walk(widget):
    yield widget
    for child in getattr(widget, "children", None) or []:
        if not isinstance(child, str):
            yield from _walk(child)


def drop_experiments(exp, *names) -> None:
    """Remove the experiment and the tracking experiments its model collections keep their runs in."""
    client = exp.mlflow_client
    for name in names:
        found = client.get_experiment_by_name(name)
        if found is not None:
            client.delete_experiment(found.experiment_id)
    client.delete_experiment(exp.experiment_id)


def dashboard_road() -> None:
    import ipywidgets
    from sklearn.ensemble import RandomForestClassifier

    from lorimet.dashboard.experiment import Experiment
    from lorimet.factsheet.validation_suite import ValidationSuite
    from lorimet.models.wrappers.sklearn import LoSKLearnClassifier

    print("\n== Dashboard experiment: Demo-CardDefault ==")
    exp = Experiment("lorimet-demo")
    exp.data_load("Demo-CardDefault", override=True)
    ds = exp.ds
    print(f"  {'loaded':<16} {ds.name}, {ds.data.shape[0]} rows, target {exp.get_dataset_info()['target_name']}")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    forest = RandomForestClassifier(n_estimators=30, max_depth=5, random_state=0).fit(X, y.ravel())
    suite = ValidationSuite(dataset=ds, model=LoSKLearnClassifier(forest, name="forest"), name=exp.name)
    exp.register_factsheet("accuracy", suite.diagnose_accuracy_table())
    listing = exp.list_factsheet()
    print(f"  {'registered':<16} {len(listing)} test result(s) in experiment {exp.name}")

    # The tables show their style block when first used; a script has no page to style.
    with contextlib.redirect_stdout(io.StringIO()):
        page = exp.report()
    widgets = list(_walk(page))
    tables = sum(type(w).__name__ == "LorimetSimpleTable" for w in widgets)
    charts = sum(isinstance(w, ipywidgets.Output) for w in widgets)
    print(f"  {'report page':<16} {tables} table(s), {charts} chart cell(s)")

    # Kept after the demo, like the chart page: the report is what a validator hands on.
    path = os.path.join(tempfile.gettempdir(), "lorimet-demo-report.html")
    exp.export_report(path)
    print(f"  {'HTML report':<16} {os.path.getsize(path) / 1e6:.2f} MB, one offline page")
    print(f"  {'written to':<16} {path}  (open it in a browser)")

    preparation_road(exp)
    model_test_road()
    from demo_panels import panels_road
    panels_road()

    for run_id in listing["Id"]:
        exp.delete_factsheet("accuracy", run_id)
    exp.clear()
    drop_experiments(exp, exp.mz.experiment_name)
    print(f"  {'cleaned':<16} result deleted, experiment cleared and removed")


def preparation_road(exp) -> None:
    """The preparation panel driven through its page's events: select features, set steps, run and register."""
    from lorimet.data.tabular_dataset import TabularDataSet

    print("\n== Data preparation panel: Demo-CardDefault ==")
    with contextlib.redirect_stdout(io.StringIO()):
        page = exp.data_process()
    dp = next(w for w in _walk(page) if type(w).__name__ == "DataProcessWidget")
    picked = [r for r in dp.used_rows if r["name"] in ("LIMIT_BAL", "AGE", "EDUCATION", "PAY_1")]
    dp.vue_select_features(picked)
    dp.impute_widget.vue_apply({"EDUCATION": {"method": "Most_frequent", "value": ""}})
    dp.encoding_widget.vue_apply({"EDUCATION": {"method": "Onehot", "value": ""}})
    dp.scaling_widget.vue_apply({"LIMIT_BAL": {"method": "Minmax", "value": "0, 1"}, "AGE": {"method": "Minmax", "value": "0, 1"}})
    run = dp.other_setting_widget
    run.vue_open_dialog()
    run.vue_run()
    name = run.register_name + "_" + exp.name
    print(f"  {'target':<16} {dp.target_feature} ({dp.task_type}), {len(picked)} features selected")
    print(f"  {'run':<16} {dp.status}: {dp.message}")
    back = TabularDataSet()
    back.load_registered_data(name)
    print(f"  {'processed data':<16} {back.data.shape[1]} columns, splits {back.get_data_list()}")
    back.delete_registered_data(name)


def model_test_road() -> None:
    """The model test panel on a registered XGBoost model of Demo-LoanSynth: every tab run through the tab bar's
    events, a feature picked in the robustness shift chart, the robustness result registered with it."""
    from lorimet.dashboard.experiment import Experiment
    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.models import ModelCollection
    from lorimet.models.wrappers.xgb import LoXGBClassifier
    from lorimet.skorvi.render.local_server.utils import get_resource

    print("\n== Model test panel: Demo-LoanSynth ==")
    exp = Experiment("lorimet-demo-model-test")
    exp.data_load("Demo-LoanSynth", override=True)
    split_name = "Demo-LoanSynth-split-" + exp.name
    ds = TabularDataSet()
    ds.load_registered_data("Demo-LoanSynth")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    ds.register(name=split_name)
    ds = TabularDataSet()
    ds.load_registered_data(split_name)
    zoo = ModelCollection(ds)
    zoo.add_model(LoXGBClassifier(n_estimators=30, max_depth=3), name="xgb-demo")
    zoo.train("xgb-demo")
    exp.register_model("xgb-demo", modelzoo=zoo)
    exp.link_dataset(split_name, md=True)
    # The charts show themselves as page output; a script has no page.
    with contextlib.redirect_stdout(io.StringIO()):
        page = exp.model_test()
    tabs = next(w for w in _walk(page) if type(w).__name__ == "Tabs")
    panel = _panel_of(tabs)
    with contextlib.redirect_stdout(io.StringIO()):
        for pos in range(4):
            tabs.v_model = pos
            tabs.fire_event("change", pos)
    for key, entry in panel.switch_dict.items():
        kept = entry["latest_result"]
        shown = ", ".join(kept.options) if key != "performance" else "residual chart, accuracy table"
        print(f"  {entry['display_name']:<16} {kept.key}: {shown}")
    res = get_resource(panel.robustness_event_id)
    res["func"]({"name": "Income"}, res)  # what a click on the Income bar sends
    tabs.v_model = 2
    with contextlib.redirect_stdout(io.StringIO()):
        tabs.fire_event("change", 2)
    panel.register_name = "robustness-income"
    panel.register_test()
    back = exp.fs.load_registered_test(name="robustness-income")
    print(f"  {'registered':<16} {back['key']} with feature {back['inputs']['feature']}")

    exp.delete_model("xgb-demo", split_name)
    ds.delete_registered_data(split_name)
    exp.clear()
    drop_experiments(exp, exp.mz.experiment_name, zoo.experiment_name)
    print(f"  {'cleaned':<16} model, data set and experiment removed")


def _panel_of(tabs):
    """The panel whose tab bar this is: its change handler is a partial over the panel."""
    for handlers in tabs._event_handlers_map.values():
        for h in handlers.callbacks:
            owner = h.args[0] if getattr(h, "args", None) else None
            if owner is not None and hasattr(owner, "switch_dict"):
                return owner
    raise LookupError("no panel behind this tab bar")

"""Demo step of the dashboard's model, testing and analysis panels, driven through their handlers as a user's
clicks drive them: a processed sample of Demo-LoanSynth, an XGBoost model trained and registered, a tuned one
registered from the search's best row, the registered models' leaderboard, a fairness group with its disparity
metric, the explanation's Global tab and a picked feature, two models compared and the weakest segments."""
from __future__ import annotations

import contextlib
import io

EXPERIMENT = "lorimet-demo-panels"


def _line(label: str, value) -> None:
    print(f"  {label:<16} {value}")


_SHOWN = io.StringIO()


def _quiet():
    """The panels show their charts, tables and alerts as page output; a script has no page, so what they show
    is kept aside and read for alerts."""
    return contextlib.redirect_stdout(_SHOWN)


def _select(widget, value) -> None:
    widget.v_model = value
    widget.fire_event("change", value)


def _alerts(children) -> list[str]:
    texts = []
    for w in children or []:
        if type(w).__name__ == "Alert":
            texts.append(str(w.children[0]))
        elif not isinstance(w, str):
            texts.extend(_alerts(getattr(w, "children", None)))
    return texts


def panels_road() -> None:
    from lorimet.dashboard.experiment import Experiment
    from lorimet.data.tabular_dataset import TabularDataSet

    exp = Experiment(EXPERIMENT)
    exp.data_load("Demo-LoanSynth", override=True)
    data_name = _processed(exp)
    models = []
    try:
        models.append(training_panel(exp, data_name))
        models.append(tuning_panel(exp, data_name))
        ranking_panel(exp, data_name)
        fairness_panel(exp, data_name)
        explanation_panel(exp, data_name)
        comparison_panel(exp, data_name, models)
        weakness_panel(exp, data_name)
    finally:
        for name in models:
            exp.delete_model(name, data_name)
        ds = TabularDataSet()
        ds.delete_registered_data(data_name)
        # The training runs are kept in the model collections' own tracking experiments.
        from demo_dashboard import drop_experiments
        exp.clear()
        drop_experiments(exp, f"{data_name}:{exp.name}", exp.mz.experiment_name)
    _line("cleaned", f"{len(models)} models, {data_name}, the experiment and its training runs removed")


def _processed(exp) -> str:
    """A 30 % sample of the loans, gaps filled with medians and split 70/30, through the preparation panel."""
    from lorimet.dashboard.panels.preparation_panel import PreparationPanel

    with _quiet():
        prep = PreparationPanel(experiment=exp)
        prep.show_panel()
        prep.dp.vue_select_features(list(prep.dp.used_rows))
        prep._set_preprocess_("imputation", {"EmploymentYears": "Median", "CreditScore": "Median"})
        prep._split_({"sample": {"method": "Random", "ratio": "0.3", "random_state": "0"},
                      "split": {"ratio": "0.3", "random_state": "0"}, "register": {"name": "Demo-LoanSynth_md"}})
    if prep.dp.status != "success":
        raise RuntimeError(f"preparing Demo-LoanSynth failed: {prep.dp.message}")
    _fail_on_alerts("preparation panel")
    return "Demo-LoanSynth_md_" + exp.name


def _param(panel, key):
    return panel.initial_params[list(panel.model_param_dict[panel.model_obj]).index(key)]


# ---- model panels -------------------------------------------------------------------------------

def training_panel(exp, data_name) -> str:
    from lorimet.dashboard.panels.training_panel import TrainingPanel

    print(f"\n== Model training panel: {data_name} ==")
    with _quiet():
        p = TrainingPanel(experiment=exp)
        p.show_panel()
        _param(p, "n_estimators").v_model = "30"
        _param(p, "max_depth").v_model = "2"  # the inherent explanation reads trees of depth 2 at most
        p.name_wid.v_model = "XGBoost"
        p.train_model(None, None, None)
    _fail_on_alerts("training panel", p.message_area.children)
    cols = p.table_out.headers
    _need(p.table_out.desserts, "training panel", "no trained model in its leaderboard")
    row = p.table_out.desserts[0]
    _line("trained", f"{row[0]} ({p.model_type_select.v_model}, 30 trees of depth 2), "
                     f"test AUC {row[cols.index('test AUC')]:.3f}")
    with _quiet():
        p.register_model(row)
    _fail_on_alerts("training panel", p.message_area.children)
    _line("registered", ", ".join(r[0] for r in p.leaderboard_out.desserts))
    return row[0]


def tuning_panel(exp, data_name) -> str:
    from lorimet.dashboard.panels.tuning_panel import TuningPanel

    print(f"\n== Model tuning panel: {data_name} ==")
    with _quiet():
        p = TuningPanel(experiment=exp)
        p.show_panel()
        settings, actions, out_card, _ = p.switch_dict["tune"]["output_area"]
        rows = settings.children
        tuned_area, add_tuned = rows[1].children[0], rows[2].children[0]
        fixed_area, add_fixed = rows[5].children[0], rows[6].children[0]
        p.metric_select.v_model = ["AUC"]
        # One integer parameter over three grid points, the depth held fixed.
        add_tuned.fire_event("click", None)
        row = tuned_area.children[-1]
        _select(row.children[0].children[0], "n_estimators")
        for k, v in ((2, "60"), (3, "120"), (4, "3")):
            row.children[k].children[0].v_model = v
        add_fixed.fire_event("click", None)
        fixed = fixed_area.children[-1]
        _select(fixed.children[0].children[0], "max_depth")
        fixed.children[1].children[0].v_model = "2"
        actions.children[0].children[0].fire_event("click", None)  # Tune
    _fail_on_alerts("tuning panel", out_card.children)
    items = p.result_table.items
    _need(items, "tuning panel", "no row in its leaderboard")
    best = items[0]
    _line("grid search", "n_estimators " + ", ".join(f"{i['n_estimators']}: AUC {i['AUC']:.3f}"
                                                     for i in sorted(items, key=lambda i: i["n_estimators"])))
    name_field = actions.children[1].children[0]
    name_field.v_model = "XGBoost-Tuned"
    with _quiet():
        p.result_table.vue_click_btn(best)
    _fail_on_alerts("tuning panel", out_card.children)
    _line("registered", f"{name_field.v_model} (the best row: {best['n_estimators']} trees)")
    return name_field.v_model


def ranking_panel(exp, data_name) -> None:
    from lorimet.dashboard.panels.ranking_panel import ModelRankingPanel

    print(f"\n== Model leaderboard panel: {data_name} ==")
    with _quiet():
        r = ModelRankingPanel(experiment=exp)
        r.show_panel()
    _fail_on_alerts("leaderboard panel", r.content_area.children)
    for item in r.leaderboard_out.items:
        _line(item["Model"], f"train AUC {item['train AUC']:.3f}, test AUC {item['test AUC']:.3f}")


# ---- testing panels -----------------------------------------------------------------------------

def fairness_panel(exp, data_name) -> None:
    from lorimet.dashboard.panels.equity_panel import EquityPanel

    print(f"\n== Fairness panel: {data_name} ==")
    with _quiet():
        p = EquityPanel(experiment=exp)
        p.show_panel()
        _select(p.model_select, ["XGBoost"])
        ed = p._editor
        _select(ed["select_feature"], "Gender")
        ed["protected_category"].v_model = "Female"
        ed["reference_category"].v_model = "Male"
        ed["add_but"].fire_event("click", None)
    _fail_on_alerts("fairness panel", p.whole_panel.children[1].children[0].children)
    _line("group", f"Gender: Female against Male ({', '.join(ed['select_feature'].items)} protected)")
    with _quiet():
        _select(p.selected_item, 1)  # the Disparity Metrics tab
    _fail_on_alerts("fairness panel", p.whole_panel.children[1].children[0].children)
    kept = _result("fairness panel", p, "metrics")
    metric = kept.inputs.get("metric") or "AIR"
    g = kept.value["Gender"]
    _line("disparity", f"{metric} of {kept.model} {g[metric]:.3f} on the {kept.inputs.get('dataset', 'test')} split "
                       f"({g['protected_size']:.0f} Female, {g['reference_size']:.0f} Male), weakness: {g['Weakness']}")


# ---- analysis panels ----------------------------------------------------------------------------

def explanation_panel(exp, data_name) -> None:
    from lorimet.dashboard.panels.insight_panel import InsightPanel
    from lorimet.skorvi.render.local_server.utils import get_resource

    print(f"\n== Explanation panel: {data_name} ==")
    with _quiet():
        p = InsightPanel(experiment=exp)
        p.show_panel()
        if p.model.name != "XGBoost":
            _select(p.model_select, "XGBoost")
    _fail_on_alerts("explanation panel", p.global_output_widgets.children)
    shown = _result("explanation panel", p, "global")
    ranked = shown.options["result1"]["series"][0]["x_value"]
    _line("Global", f"importance of {len(ranked)} features, top {', '.join(reversed(ranked[-3:]))}; "
                    f"effect of {shown.inputs['feature']}")
    pick = ranked[-2]
    record = get_resource(p.event_id)
    with _quiet():
        answer = record["func"]({"name": pick}, record)  # what a click on that bar sends
    _fail_on_alerts("explanation panel", p.global_output_widgets.children)
    _line("picked", f"{record.get('selected')}: its effect chart answers the click "
                    f"({len(answer) / 1e3:.0f} kB page for the effect card)")


def comparison_panel(exp, data_name, models) -> None:
    from lorimet.dashboard.panels.contrast_panel import ModelContrastPanel

    print(f"\n== Model comparison panel: {data_name} ==")
    with _quiet():
        p = ModelContrastPanel(experiment=exp)
        p.show_panel()
        _select(p.model_select, list(models))
    _fail_on_alerts("comparison panel", p.whole_panel.children[1].children[0].children)
    kept = _result("comparison panel", p, "performance")
    _line("models", ", ".join(kept.model))
    for metric in ("AUC", "ACC"):
        _line(f"test {metric}", ", ".join(f"{m} {kept.value[m][metric]['test']:.3f}" for m in kept.model))


def weakness_panel(exp, data_name) -> None:
    from lorimet.dashboard.panels.weakness_panel import WeaknessPanel

    print(f"\n== Weakness panel: {data_name} ==")
    with _quiet():
        p = WeaknessPanel(experiment=exp)
        p.show_panel()
    _fail_on_alerts("weakness panel", p.whole_panel.children[1].children[0].children)
    headers, rows = p.data_grid.headers, p.data_grid.desserts
    _need(rows, "weakness panel", "no segment in its table")
    _line("diagnosis", f"{p.param_dict['diagnose']['weakness_type']['output']} of {p.target_model.name}, "
                       f"{len(rows)} segments shown ({headers[3]})")
    for row in rows[:2]:
        _line(f"  {row[0]}", f"{row[1]}: {row[2]} samples, {headers[3]} {row[3]}")


def _need(found, where, missing) -> None:
    if not found:
        raise RuntimeError(f"{where}: {missing}")


def _result(where, panel, tab):
    kept = panel.switch_dict[tab]["latest_result"]
    if kept is None:
        raise RuntimeError(f"{where}: the {tab} tab ran without an alert and kept no result")
    return kept


def _fail_on_alerts(where, children=()) -> None:
    """A demo step that ends in an alert (on the page or shown into an output area) stops the demo with it."""
    import re

    shown = _SHOWN.getvalue()
    _SHOWN.seek(0)
    _SHOWN.truncate()
    texts = [t for t in _alerts(children) if t] + re.findall(r"Alert\(children=\[(.*?)\](?:, |\))", shown)
    if texts:
        raise RuntimeError(f"{where}: {texts[-1]}")

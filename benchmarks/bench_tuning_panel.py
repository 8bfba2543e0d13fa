"""The tuning panel's run (a click on "Tune": rows read, search space built, 9 XGBoost candidates searched on one
80/20 split of the processed Demo-CardDefault training rows, parallel chart and leaderboard) against the same
candidates searched with scikit-learn's GridSearchCV on the same split, scored by ROC AUC, with no refit. XGBoost
uses its default threads on both sides; the one-thread ratio caps them at one."""
import functools
import os
import tempfile

import numpy as np

from benchmarks.common import sized

ROWS = sized(0.1, 1.0)            # share of Demo-CardDefault's rows that are processed and split
GRID = {"max_depth": [2, 3, 4], "n_estimators": [20, 40, 60]}


@functools.cache
def panel():
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="bench-tuning-"))
    import IPython.display
    import sklearn.model_selection

    import lorimet.skorvi as sk
    from lorimet.dashboard.experiment import Experiment
    from lorimet.dashboard.panels.preparation_panel import PreparationPanel
    from lorimet.dashboard.panels.tuning_panel import TuningPanel

    # Outside a notebook the chart and alerts would be printed: both sides leave display out.
    sk.skorvi_plot = lambda options: None
    IPython.display.display = lambda *a, **k: None
    real = sklearn.model_selection.train_test_split
    split = {}

    def seeded(positions, test_size):
        split["rows"] = real(positions, test_size=test_size, random_state=0)
        return split["rows"]

    sklearn.model_selection.train_test_split = seeded
    e = Experiment("bench-tuning")
    e.data_load("Demo-CardDefault")
    prep = PreparationPanel(experiment=e, data_select_disable=False)
    prep.show_panel()
    prep.dp.vue_select_features(list(prep.dp.used_rows))
    prep._set_preprocess_("imputation", {"EDUCATION": "Most_frequent", "MARRIAGE": "Most_frequent"})
    run = {"split": {"ratio": "0.25", "random_state": "0"}, "register": {"name": "bench_md"}}
    if ROWS < 1:
        run["sample"] = {"method": "Random", "ratio": str(ROWS), "random_state": "0"}
    prep._split_(run)
    p = TuningPanel(experiment=e, data_select_disable=False)
    p.show_panel()
    p.metric_select.v_model = ["AUC"]
    settings, actions = p.switch_dict["tune"]["output_area"][:2]
    area, add = settings.children[1].children[0], settings.children[2].children[0]
    for name, values in GRID.items():
        add.fire_event("click", None)
        row = area.children[-1]
        sel = row.children[0].children[0]
        sel.v_model = name
        sel.fire_event("change", name)
        for k, v in ((2, values[0]), (3, values[-1]), (4, len(values))):
            row.children[k].children[0].v_model = str(v)
    return p, actions.children[0].children[0], split


def bench_tuning_run_vs_gridsearchcv():
    from sklearn.model_selection import GridSearchCV
    from xgboost import XGBClassifier

    p, tune_btn, split = panel()

    def ours():
        tune_btn.fire_event("click", None)
        if p.new_search_result is None or not p.result_table.items:
            raise RuntimeError("the tuning run did not complete")
        return np.asarray(p.new_search_result["mean_test_AUC"], dtype=float), p.new_search_result["params"]

    ours()                                           # draws the split the baseline reuses
    X, y, _ = p.ds.get_X_y_data(dataset="train")
    y = np.ravel(y)
    cv = [split["rows"]]

    def baseline():
        search = GridSearchCV(XGBClassifier(), GRID, scoring="roc_auc", cv=cv, refit=False).fit(X, y)
        return np.asarray(search.cv_results_["mean_test_score"], dtype=float), search.cv_results_["params"]

    def equal(a, b):
        return a[1] == b[1] and np.allclose(a[0], b[0], rtol=0, atol=1e-12)

    return dict(ours=ours, baseline=baseline, equal=equal, threads=os.cpu_count(),
                note=f"9 XGBoost candidates, one 80/20 split of {len(X)} training rows; ours adds rows, chart and leaderboard")

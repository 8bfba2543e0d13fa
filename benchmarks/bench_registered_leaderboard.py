"""The registered-model leaderboard of a panel: 10 XGBoost classifiers registered for a processed Demo-CardDefault
(every 10th row, 30 % test), listed, loaded (digest checked) and scored on both splits, against a user who
already knows where the 10 pickle files are, unpickles them and scores them with scikit-learn.

Ours also lists the registry (every version in one listing), asks the store where each version's file is, reads
the recorded digests (one search of the runs) and checks each file's SHA-256 before unpickling; the baseline skips
all of that. XGBoost predicts on its OpenMP threads on both sides."""
from __future__ import annotations

import functools
import glob
import os
import pickle
import tempfile

import numpy as np

from benchmarks.common import QUICK, sized

N_MODELS = sized(3, 10)
STEP = sized(50, 10)


def _store():
    if not os.environ.get("LORIMET_BENCH_STORE"):
        os.environ["LORIMET_BENCH_STORE"] = tempfile.mkdtemp(prefix="lorimet-bench-mlflow-")
    os.environ["MLFLOW_HOME"] = os.environ["LORIMET_BENCH_STORE"]


@functools.cache
def _panel():
    _store()
    from lorimet.dashboard.experiment import Experiment
    from lorimet.dashboard.panels.training_panel import TrainingPanel
    from lorimet.models import ModelCollection
    from lorimet.models.wrappers.xgb import LoXGBClassifier

    exp = Experiment("bench-board")
    exp.data_load("Demo-CardDefault")
    ds = exp.ds
    name = f"board_{STEP}"
    ds.set_active_samples(sample_idx=np.arange(0, len(ds.data), STEP))
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.register(name=name, override=True)
    exp.link_dataset(name=name, md=True)
    panel = TrainingPanel(experiment=exp)
    panel.connect_data(None, None, name)
    mz = ModelCollection(panel.ds, experiment_name=f"{name}:bench-board")
    names = []
    for i in range(N_MODELS):
        m = f"bench{i}"
        if m not in set(mz.list_registered_models()["Name"] if len(mz.list_registered_models()) else []):
            mz.add_model(LoXGBClassifier(n_estimators=20 + 5 * i, max_depth=2 + i % 4, random_state=i), name=m)
            mz.train(m)
            exp.register_model(name=m, modelzoo=mz)
        names.append(m)
    return panel, names


def _baseline(panel, names, files):
    import pandas as pd
    from sklearn.metrics import accuracy_score, roc_auc_score

    parts = {p: panel.ds.get_X_y_data(p)[:2] for p in ("train", "test")}
    rows = []
    for n in names:
        with open(files[n], "rb") as fh:
            model = pickle.load(fh)
        row = [n]
        probs = {p: model.predict_proba(X)[:, 1] for p, (X, _) in parts.items()}
        for metric in ("ACC", "AUC"):
            for p, (_, y) in parts.items():
                row.append(accuracy_score(y, probs[p] > 0.5) if metric == "ACC" else roc_auc_score(y, probs[p]))
        rows.append(row)
    frame = pd.DataFrame(rows, columns=["Model", "train ACC", "test ACC", "train AUC", "test AUC"])
    return frame.sort_values("test AUC", ascending=False, kind="stable").reset_index(drop=True)


def _same(a, b):
    return (list(a.columns) == list(b.columns) and list(a["Model"]) == list(b["Model"])
            and np.allclose(a.iloc[:, 1:].to_numpy(float), b.iloc[:, 1:].to_numpy(float), atol=1e-12))


def bench_registered_leaderboard_vs_pickles():
    panel, names = _panel()
    root = os.environ["MLFLOW_HOME"]
    files = {}
    for n in names:
        found = sorted(glob.glob(os.path.join(root, "**", f"{n}.pkl"), recursive=True), key=os.path.getmtime)
        files[n] = found[-1]
    return dict(ours=panel._get_registered_leaderboard, baseline=lambda: _baseline(panel, names, files), equal=_same,
                threads=f"up to {os.cpu_count()} (XGBoost's predictions, both sides)",
                note=f"{len(names)} models, registry listing and digest checks on our side only" + (" (quick)" if QUICK else ""))

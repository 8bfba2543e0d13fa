"""Demo step of the ReLU-network interpretation: a small MLPRegressor on HomeValues read as the local linear
models of its activation regions, with the region profile of one feature saved as a chart option file."""
from __future__ import annotations


def interpret_road() -> None:
    import json
    import tempfile
    import warnings
    from pathlib import Path

    import numpy as np
    from sklearn.neural_network import MLPRegressor

    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.data.utils.loading import load_builtin_data
    from lorimet.factsheet.interpret.noumira.base import InterpretReLUDNN

    print("\n== ReLU network: local linear models of an MLPRegressor on HomeValues ==")
    frame = load_builtin_data("HomeValues").dropna().sample(n=3000, random_state=0).reset_index(drop=True)
    features = [c for c in frame.columns if c != "MedHouseVal"]
    frame[features] = (frame[features] - frame[features].mean()) / frame[features].std()
    ds = TabularDataSet(name="HomeValues")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.25, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = MLPRegressor(hidden_layer_sizes=(12, 12), max_iter=40, random_state=0).fit(X, y.ravel())
    net.name = "MLPRegressor"
    interpreter = InterpretReLUDNN(net, ds)
    Xt, yt, _ = ds.get_X_y_data(dataset="test")
    K, bias_slopes, rows, count, _, _ = interpreter.get_llm_statistics(Xt, yt)
    rebuilt = np.concatenate([bias_slopes[k, 0] + Xt[r] @ bias_slopes[k, 1:] for k, r in enumerate(rows)])
    gap = np.abs(rebuilt - net.predict(Xt[np.concatenate(rows)])).max()
    print(f"  {'regions':<16} {K} local linear models on {len(Xt):,} test rows; largest holds {count[0]} rows; "
          f"they rebuild the network's output within {gap:.1e}")
    names, fi = interpreter.calculate_fi(Xt)
    top = sorted(zip(names, fi), key=lambda t: -t[1])[:4]
    print(f"  {'importance':<16} " + ", ".join(f"{n} {v:.1%}" for n, v in top))
    result = interpreter.run_region_profile(feature=top[0][0], dataset="test", nllms=10)
    folder = Path(tempfile.mkdtemp(prefix="lorimet-demo-"))
    path = folder / "region_profile.json"
    tmp = folder / "region_profile.json.tmp"
    tmp.write_text(json.dumps(result.options, default=float), encoding="utf-8")
    tmp.replace(path)
    print(f"  {'region profile':<16} '{result.options['title']['text']}', {len(result.options['series'])} series; "
          f"option JSON in {path}")

"""Demo step of data exploration: principal components, correlations, a two-feature chart and the
drift between train and test, on the CycleRentals data set of the main demo."""
from __future__ import annotations


def explore_road(ds) -> None:
    """Explore the data set the main demo typed and split."""
    import numpy as np

    print("\n== Exploration: CycleRentals ==")
    # hum and windspeed have missing values, which PCA does not take: the complete columns only.
    features = ["season", "mnth", "hr", "weathersit", "temp", "atemp", "cnt"]
    pca = ds.explore_pca(features=features, n_components=3, sample_size=2000)
    bars = [s for s in pca.options["series"] if s["type"] == "bar"][0]["data"]
    ratios = ", ".join(f"{d['value'][0]} {d['value'][1]:.1%}" for d in bars)
    print(f"  {'PCA':<16} {pca.table.shape[0]:,} sampled rows of {len(features)} features; explained variance {ratios}")
    corr = ds.explore_correlation(features=["temp", "atemp", "hum", "windspeed", "cnt"]).table
    upper = corr.where(np.triu(np.ones(corr.shape, dtype=bool), k=1)).stack().sort_values()
    (a, b), (c, d) = upper.index[-1], upper.index[0]
    print(f"  {'correlation':<16} strongest {a}-{b} {upper.iloc[-1]:+.3f}, most negative {c}-{d} {upper.iloc[0]:+.3f}")
    two = ds.explore_2d("season", "cnt")
    boxes = [s for s in two.options["series"] if s["type"] == "boxplot"][0]["data"]
    print(f"  {'two features':<16} season x cnt: {len(boxes)} boxes; medians " + ", ".join(f"{b[2]:.0f}" for b in boxes))
    drift = ds.data_drift_test(distance_metric="PSI")
    top = list(drift.value.items())[:3]
    print(f"  {'drift (PSI)':<16} train vs test, largest: " + ", ".join(f"{f} {v:.4f}" for f, v in top))

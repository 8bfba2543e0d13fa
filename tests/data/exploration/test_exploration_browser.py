"""Every exploration chart, as the steps build it on a mixed data set, is drawn by the chart library in
headless Chromium without a JavaScript error."""
import json

import numpy as np
import pytest

from lorimet.data.exploration.explore_pca import ExplorePCA


def charts(ds):
    e = ExplorePCA(ds)
    pca = e.run(n_components=3)
    drift = ds.data_drift_test(distance_metric="KS")
    return {
        "pca_loadings": pca.options,
        "pca_scatter_numerical": e.visualize_pca_scatter(pca.table.to_numpy(), feature_color="b").options,
        "pca_scatter_categorical": e.visualize_pca_scatter(pca.table.to_numpy(), feature_color="c").options,
        "explore_3d": ds.explore_3d("a", "b", "y", feature_color="d").options,
        "scatter": ds.explore_2d("a", "b", feature_color="y", smoother_order=1).options,
        "scatter_categories": ds.explore_2d("a", "b", feature_color="c").options,
        "boxes_upright": ds.explore_2d("c", "a").options,
        "boxes_lying": ds.explore_2d("a", "c").options,
        "category_pairs": ds.explore_2d("c", "d").options,
        "correlation": ds.explore_correlation().options,
        "eda_density": ds.eda_1d("a").options,
        "eda_histogram": ds.eda_1d("a", plot_type="histogram").options,
        "eda_bars": ds.eda_1d("c").options,
        "drift_summary": drift.options["summary"],
        "drift_density": drift.options["density"]["a"],
    }


def test_every_exploration_chart_draws(chart_page, make):
    page = chart_page
    ds = make(n=400)
    ds.set_random_split(0.3, 0)
    for name, option in charts(ds).items():
        result = page.draw(json.loads(json.dumps(option, allow_nan=False)))
        assert isinstance(result, list), (name, result)
        assert result[1] == len(option["series"]), name
        assert result[0] > 0 or "3d" in name or "scatter_" in name, name
        assert page.errors == [], (name, page.errors)

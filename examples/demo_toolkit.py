"""Demo step of the test toolkit: a metric scorer, weak segments by slicing, train/test drift per
feature and a fairness measure, on the CycleRentals data set of the main demo."""
from __future__ import annotations


def toolkit_road(ds) -> None:
    """Fit a model on the train split and look at the test split through the toolkit (one model
    thread: waiting OpenMP threads slow a busy machine down far more than they help)."""
    import sklearn.ensemble  # noqa: F401  (loads the OpenMP runtime first, so that the limit reaches it)
    from threadpoolctl import threadpool_limits

    with threadpool_limits(limits=1):
        _toolkit_road(ds)


def _toolkit_road(ds) -> None:
    import numpy as np
    from sklearn.ensemble import HistGradientBoostingRegressor

    from lorimet.factsheet.utils.distance_measures import get_data_distance
    from lorimet.factsheet.utils.fairness_measures import calculate_metric, parse_group_config
    from lorimet.factsheet.utils.metric_lookup import get_scorer_funcs
    from lorimet.factsheet.utils.slicing_core import SlicingTestBase, _metric_score_func
    from lorimet.factsheet.utils.slicing_utils import get_slicing_bins

    print("\n== Test toolkit: CycleRentals ==")
    X, y, w = ds.get_X_y_data(dataset="train")
    Xt, yt, wt = ds.get_X_y_data(dataset="test")
    model = HistGradientBoostingRegressor(max_iter=60, random_state=0).fit(X, y.ravel())
    sign, scorer, predict = get_scorer_funcs(model, "MSE")
    pred = predict(Xt)
    print(f"  {'test MSE':<16} {scorer(y=yt.ravel(), prediction=pred, sample_weight=wt):,.1f} (sign {sign:+d})")

    class WeakSpots(SlicingTestBase):
        def __init__(self, dataset, model):
            super().__init__(dataset, model)
            self.key, self.name = "weak_spots", "Weak spots"

    bins = get_slicing_bins(X=Xt, residuals=yt.ravel() - pred, sample_weight=wt, feature_names=ds.feature_names,
                            feature_types=ds.feature_types, method="quantile", bins=8)[0]
    overall = scorer(y=yt.ravel(), prediction=pred)
    res, table, _ = WeakSpots(ds, model)._run(X=Xt, dataset="test", features=["hr"], bins_dict=bins, metric="MSE",
                                              threshold=1.5 * overall, score_sign=sign, score_func=_metric_score_func("MSE"),
                                              y=yt, prediction=pred, sample_weight=wt)
    weak = [f"hr {r['Segment']} (MSE {r['MSE']:,.0f}, {r['Size']} rows)" for r in res if r["Weakness"] == "Yes"]
    print(f"  {'weak segments':<16} {'; '.join(weak) or 'none'}")

    scores, _ = get_data_distance(X, Xt, Xname="train", Yname="test", feature_names=ds.feature_names,
                                  feature_types=ds.feature_types, distance_metric="PSI")
    top = ", ".join(f"{k} {v:.4f}" for k, v in list(scores.items())[:3])
    print(f"  {'PSI train/test':<16} {top}")

    frame = ds.to_df().iloc[ds.column_schema.raw_test_idx]
    groups = parse_group_config(data=frame[["workingday"]].values, feature_names=["workingday"],
                                group_config={"Weekend": {"feature": "workingday", "protected": 0, "reference": 1}})
    g = groups["Weekend"]
    smd = calculate_metric("SMD", None, pred, g["protected"], g["reference"])
    print(f"  {'SMD weekend':<16} {smd:.1f} (rentals predicted for days off vs working days, in % of a std)")

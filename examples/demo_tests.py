"""Demo step of the diagnostic, explanation and comparison tests: robustness, permutation importance
and a comparison of two models, through the validation suite on the CycleRentals data set."""
from __future__ import annotations


def tests_road(ds) -> None:
    """Two fitted models on the train split, tested on the test split (one model thread:
    waiting OpenMP threads slow a busy machine down far more than they help)."""
    import sklearn.ensemble  # noqa: F401  (loads the OpenMP runtime first, so that the limit reaches it)
    from threadpoolctl import threadpool_limits

    with threadpool_limits(limits=1):
        _tests_road(ds)


def _tests_road(ds) -> None:
    import time

    from sklearn.ensemble import HistGradientBoostingRegressor

    from lorimet.factsheet.validation_suite import ValidationSuite

    print("\n== Tests: CycleRentals ==")
    X, y, _ = ds.get_X_y_data(dataset="train")
    boosted = HistGradientBoostingRegressor(max_iter=60, random_state=0).fit(X, y.ravel())
    shallow = HistGradientBoostingRegressor(max_iter=20, max_depth=2, random_state=0).fit(X, y.ravel())
    try:
        from lorimet.models.wrappers.sklearn import LoSKLearnRegressor

        boosted, shallow = LoSKLearnRegressor(boosted, name="boosted"), LoSKLearnRegressor(shallow, name="shallow")
    except ImportError:  # an installation without the model wrappers: the estimators themselves
        boosted.name, shallow.name = "boosted", "shallow"

    suite = ValidationSuite(dataset=ds, model=boosted, models=[boosted, shallow], name="demo-tests")
    t0 = time.perf_counter()
    rob = suite.diagnose_robustness(perturb_features=["temp", "hum"], noise_levels=[0.1, 0.3], n_repeats=5)
    means = rob.table.mean()
    print(f"  {'robustness':<16} MSE " + ", ".join(f"{lvl:g}: {v:,.0f}" for lvl, v in means.items())
          + f" (noise in std units; {len(rob.value['data_info']['sample_idx1'])} most affected rows ranked)")

    pfi = suite.explain_shuffle_importance(sample_size=2000, n_repeats=3)
    top = pfi.table.sort_values("Importance", ascending=False).head(3)
    print(f"  {'importance':<16} " + ", ".join(f"{n} {v:.3f}" for n, v in zip(top["Name"], top["Importance"]))
          + " (drop of R2 when shuffled)")

    acc = suite.compare_accuracy_table(metric=["MSE", "R2"])
    for name in acc.model:
        r2 = acc.value[name]["R2"]
        print(f"  {'compare ' + name:<16} R2 train {r2['train']:.3f}, test {r2['test']:.3f}")
    print(f"  {'charts':<16} {', '.join(acc.get_figure_names())}; ran in {time.perf_counter() - t0:.1f} s")

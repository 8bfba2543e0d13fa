"""Demo step of the validation suite: a test run through the suite on a built-in data set and a fitted
scikit-learn model, its table, and the result registered, listed, reloaded and deleted."""
from __future__ import annotations


def suite_road() -> None:
    import pandas as pd
    from sklearn.ensemble import RandomForestClassifier

    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.factsheet.validation_suite import ValidationSuite
    from lorimet.utils.results import ValidationResult

    print("\n== Validation suite: CardDefault ==")
    ds = TabularDataSet(name="CardDefault")
    ds.load("CardDefault")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    estimator = RandomForestClassifier(n_estimators=40, max_depth=6, random_state=0).fit(X, y.ravel())
    try:
        from lorimet.models.wrappers.sklearn import LoSKLearnClassifier

        model = LoSKLearnClassifier(estimator, name="forest")
    except ImportError:  # an installation without the model wrappers: the estimator itself
        model = estimator
        model.name = "forest"

    suite = ValidationSuite(dataset=ds, model=model, name="demo-suite")
    try:
        result = suite.diagnose_robustness(perturb_method="normal", noise_levels=0.1, n_repeats=3, random_state=0)
        print(f"  {'ran':<16} diagnose_robustness on the test split, 3 repeats")
    except NotImplementedError as missing:
        # This installation has not the robustness test yet: a result of the same shape instead.
        print(f"  {'not available':<16} {missing}")
        X_test, y_test, _ = ds.get_X_y_data(dataset="test")
        acc = float((model.predict(X_test) == y_test).mean())
        result = ValidationResult("diagnose_robustness", data=ds.name, model="forest", inputs={"noise_levels": 0.1},
                                  value={"accuracy": acc}, table=pd.DataFrame({"ACC": [acc]}, index=["test"]))
    table = result.table if not isinstance(result.table, dict) else next(iter(result.table.values()))
    print("    " + table.head(3).to_string().replace("\n", "\n    "))

    suite.register("robustness", result, register_name="demo-robustness")
    listing = suite.list_registered_tests(name="demo-robustness")
    loaded = suite.load_registered_test("demo-robustness")
    suite.delete_registed_test("demo-robustness")
    print(f"  {'registry':<16} registered as {listing['Name'].iloc[0]} (run {listing['Id'].iloc[0][:8]}), reloaded "
          f"({loaded['key']}, table {tuple(loaded['table'].shape) if loaded['table'] is not None else None}), deleted")

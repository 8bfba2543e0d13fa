"""Demo step of the functional-ANOVA interpretation: a depth-2 random forest on CycleRentals decomposed into
an intercept, main effects and pairwise interactions, with the effects' importances and one sample's
contributions; then a gradient-boosting model interpreted through the validation suite, with the main-effect
chart of the hour written as a page."""
from __future__ import annotations


def forest_wrapper():
    """The built-in random-forest wrapper, or a scikit-learn forest under its name where it is not installed."""
    try:
        from lorimet.models.wrappers.builtin.bagged_trees import LoBaggedTreesRegressor
    except ImportError:
        from sklearn.ensemble import RandomForestRegressor

        class LoBaggedTreesRegressor(RandomForestRegressor):
            name = "LoBaggedTreesRegressor"

            def interpret(self, dataset):
                from lorimet.factsheet.interpret.fanova.base import InterpretFANOVA
                from lorimet.factsheet.interpret.fanova.unwrap_dispatch import InterpretEnsembleTree

                unwrapped = InterpretEnsembleTree(self, purification=True, feature_names=dataset.feature_names,
                                                  feature_types=dataset.feature_types)
                unwrapped.fit(dataset.train_x)
                self.lorimet_effects_, self.lorimet_intercept_ = unwrapped.effects_, unwrapped.intercept_
                self.predict_effect = unwrapped._predict_effect
                return InterpretFANOVA(model=self, dataset=dataset)
    return LoBaggedTreesRegressor


def fanova_road(ds) -> None:
    """Fit the forest on the train split, decompose it and show effect importances on the test split."""
    print("\n== Functional ANOVA: random forest (depth 2) on CycleRentals ==")
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = forest_wrapper()(n_estimators=100, max_depth=2, random_state=0, n_jobs=1).fit(X, y.ravel())
    interpreter = model.interpret(ds)
    mains, pairs = model.lorimet_effects_["main_effects"], model.lorimet_effects_["interactions"]
    table = interpreter.run_ei(dataset="test").table.sort_values("importance", ascending=False)
    top = ", ".join(f"{n} {v:.1%}" for n, v in zip(table.feature_names[:4], table.importance[:4]))
    print(f"  {'importance':<16} {top} ({len(mains)} main effects, {len(pairs)} interactions)")
    result = interpreter.run_sample_ei(dataset="test", sample_index=0)
    scores = result.table.reindex(result.table.Scores.abs().sort_values(ascending=False).index)
    parts = " ".join(f"{n} {s:+,.1f}" for n, s in zip(scores.Name[:3], scores.Scores[:3]))
    Xt, _, _ = ds.get_X_y_data(dataset="test")
    rebuilt = model.lorimet_intercept_ + result.table.Scores.sum()
    print(f"  {'test row 0':<16} {model.lorimet_intercept_:,.1f} (intercept) {parts} ... = {rebuilt:,.2f}; "
          f"the forest predicts {model.predict(Xt[[0]])[0]:,.2f}")
    boosted_effects_road()


def boosted_effects_road() -> None:
    """Fit the gradient-boosting wrapper, interpret it through the suite and write the hour's main-effect chart."""
    import os
    import tempfile

    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.factsheet.validation_suite import ValidationSuite
    from lorimet.models import LoStagewiseTreesRegressor
    from lorimet.skorvi.render.utils import chart_html

    print("\n== Functional ANOVA through the suite: gradient boosting (depth 2) on CycleRentals ==")
    # Gradient boosting takes no missing values: a copy of the data set with them imputed.
    ds = TabularDataSet(name="CycleRentals")
    ds.load("CycleRentals")
    ds.set_feature_type("season", "categorical")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    ds.impute_missing(features=["hum", "windspeed"], method="median")
    ds.preprocess()
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = LoStagewiseTreesRegressor("boosting", n_estimators=100, max_depth=2, learning_rate=0.2, random_state=0).fit(X, y.ravel())
    suite = ValidationSuite(dataset=ds, model=model)
    fi = suite.interpret_fi().table.sort_values("importance", ascending=False)
    print(f"  {'importance':<16} " + ", ".join(f"{n} {v:.1%}" for n, v in zip(fi.feature_names[:4], fi.importance[:4])))
    effect = suite.interpret_effects(features="hr", grid_size=24)
    curve = effect.table
    low, high = curve.Effect.idxmin(), curve.Effect.idxmax()
    print(f"  {'main effect hr':<16} lowest {curve.Effect[low]:+,.1f} at hour {curve.Value[low]:.0f}, "
          f"highest {curve.Effect[high]:+,.1f} at hour {curve.Value[high]:.0f} (24 grid points)")
    # In a notebook: effect.plot(). Here the same chart as a page.
    path = os.path.join(tempfile.gettempdir(), "lorimet-demo-main-effect.html")
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), suffix=".html")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(chart_html(effect.options))
    os.replace(tmp, path)
    print(f"  {'chart written':<16} {path}  (open it in a browser)")

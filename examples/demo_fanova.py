"""Demo step of the functional-ANOVA interpretation: a depth-2 random forest on CycleRentals decomposed into
an intercept, main effects and pairwise interactions, with the effects' importances and one sample's
contributions."""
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

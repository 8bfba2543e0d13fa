"""Demo step of the models: two models trained on a built-in data set, ranked in a leaderboard, the
better one registered and loaded back, and a small grid search."""
from __future__ import annotations


def models_road(ds) -> None:
    """Train a linear model and a random forest on CycleRentals and rank them."""
    from sklearn.impute import SimpleImputer
    from sklearn.linear_model import LinearRegression
    from sklearn.pipeline import make_pipeline

    from lorimet.models import LoBaggedTreesRegressor, LoSKLearnRegressor, ModelCollection
    from lorimet.models.tune import ModelTuneGridSweep

    print("\n== Models: CycleRentals ==")
    mc = ModelCollection(ds, experiment_name="lorimet-demo-models")
    mc.add_model(LoSKLearnRegressor(make_pipeline(SimpleImputer(), LinearRegression()), name="linear"))
    mc.add_model(LoBaggedTreesRegressor("forest", n_estimators=30, max_depth=8, random_state=0))
    mc.train_all(silent=True)
    board = mc.leaderboard(order_by="test MSE", ascending=True)
    cols = ["Duration", "train MSE", "test MSE", "test R2"]
    print(board[cols].round(3).to_string().replace("\n", "\n  ").join(["  ", ""]))

    best = board.index[0]
    mc.register(best, register_name="demo-best")
    loaded = mc.load_registered_model("demo-best")
    X, _, _ = ds.get_X_y_data(dataset="test")
    same = (loaded.predict(X) == mc.get_model(best).predict(X)).all()
    print(f"  {'registered':<16} {best} as {loaded.name}, same test predictions: {same}")
    mc.delete_registered_model("demo-best", ds.name)

    result = ModelTuneGridSweep(ds, LoBaggedTreesRegressor(n_estimators=10, random_state=0)).run(
        param_grid={"max_depth": [4, 8]}, cv=2)
    top = result.table.iloc[0]
    print(f"  {'grid search':<16} best max_depth {int(top['max_depth'])} (cross-validated MSE {top['MSE']:,.1f}), "
          f"charts: {', '.join(result.options)}")

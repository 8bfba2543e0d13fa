"""Odd but ordinary models and data through the functional-ANOVA interpreter: forests of single-leaf trees
(a constant target, or trees held back from splitting) of every family, categorical features shown by
their category names, and pair names that match between experts of a mixture whatever order an
unwrapper keys them in."""
import numpy as np
import pandas as pd
import pytest

from lorimet.models import (
    LoBaggedTreesClassifier,
    LoBaggedTreesRegressor,
    LoLGBMClassifier,
    LoLGBMRegressor,
    LoStagewiseTreesClassifier,
    LoStagewiseTreesRegressor,
    LoXGBClassifier,
    LoXGBRegressor,
)
from tests.factsheet.interpret.fanova.test_effects_and_feature_importance import dataset

NO_SPLIT = {"min_samples_split": 10**6}  # scikit-learn trees
LGBM = {"verbose": -1, "n_jobs": 1}

# name: (wrapper factory, classifier?, raw output of the fitted wrapper, relative tolerance of that output)
SINGLE_LEAF = {
    "stagewise-reg constant target": (lambda: LoStagewiseTreesRegressor(n_estimators=5, max_depth=2), None,
                                      lambda m, X: m.predict(X), 1e-12),
    "bagged-reg constant target": (lambda: LoBaggedTreesRegressor(n_estimators=5, max_depth=2, n_jobs=1), None,
                                   lambda m, X: m.predict(X), 1e-12),
    "xgb-reg constant target": (lambda: LoXGBRegressor(n_estimators=5, max_depth=2, n_jobs=1), None,
                                lambda m, X: m.estimator.predict(X, output_margin=True), 1e-6),
    "lgbm-linear-reg constant target": (lambda: LoLGBMRegressor(n_estimators=5, max_depth=2, linear_tree=True, **LGBM), None,
                                        lambda m, X: m.estimator.predict(X, raw_score=True), 1e-12),
    "stagewise-reg": (lambda: LoStagewiseTreesRegressor(n_estimators=5, max_depth=2, **NO_SPLIT), False,
                      lambda m, X: m.predict(X), 1e-12),
    "stagewise-clf": (lambda: LoStagewiseTreesClassifier(n_estimators=5, max_depth=2, **NO_SPLIT), True,
                      lambda m, X: m.estimator.decision_function(X), 1e-12),
    "bagged-reg": (lambda: LoBaggedTreesRegressor(n_estimators=5, max_depth=2, n_jobs=1, **NO_SPLIT), False,
                   lambda m, X: m.predict(X), 1e-12),
    "bagged-clf": (lambda: LoBaggedTreesClassifier(n_estimators=5, max_depth=2, n_jobs=1, **NO_SPLIT), True,
                   lambda m, X: m.predict_proba(X)[:, 1], 1e-12),
    "xgb-reg": (lambda: LoXGBRegressor(n_estimators=5, max_depth=2, min_child_weight=1e9, n_jobs=1), False,
                lambda m, X: m.estimator.predict(X, output_margin=True), 1e-6),
    "xgb-clf": (lambda: LoXGBClassifier(n_estimators=5, max_depth=2, min_child_weight=1e9, n_jobs=1), True,
                lambda m, X: m.estimator.predict(X, output_margin=True), 1e-6),
    "lgbm-reg": (lambda: LoLGBMRegressor(n_estimators=5, max_depth=2, min_child_samples=10**6, **LGBM), False,
                 lambda m, X: m.estimator.predict(X, raw_score=True), 1e-12),
    "lgbm-clf": (lambda: LoLGBMClassifier(n_estimators=5, max_depth=2, min_child_samples=10**6, **LGBM), True,
                 lambda m, X: m.estimator.predict(X, raw_score=True), 1e-12),
    "lgbm-linear-reg": (lambda: LoLGBMRegressor(n_estimators=5, max_depth=2, linear_tree=True, min_child_samples=10**6, **LGBM), False,
                        lambda m, X: m.estimator.predict(X, raw_score=True), 1e-12),
    "lgbm-linear-clf": (lambda: LoLGBMClassifier(n_estimators=5, max_depth=2, linear_tree=True, min_child_samples=10**6, **LGBM), True,
                        lambda m, X: m.estimator.predict(X, raw_score=True), 1e-12),
}


def rows(n=120, seed=0):
    rs = np.random.RandomState(seed)
    X = rs.normal(size=(n, 3))
    return X, X[:, 0] + X[:, 1] * X[:, 2] + rs.normal(size=n) * 0.1


def target(y, classifier):
    if classifier is None:
        return np.full(len(y), 2.5)  # constant
    return (y > 0).astype(int) if classifier else y


@pytest.mark.parametrize("family", sorted(SINGLE_LEAF))
def test_forest_of_single_leaf_trees_has_an_intercept_and_zero_effects(family):
    make, classifier, raw, rtol = SINGLE_LEAF[family]
    X, y = rows()
    model = make().fit(X, target(y, classifier))
    itp = model.interpret(dataset(X, y, ["a", "b", "c"]))
    out = raw(model, X)
    # The model's output is one number everywhere, and the decomposition is that number alone.
    np.testing.assert_allclose(out, out[0], rtol=1e-9)
    assert model.lorimet_intercept_ == pytest.approx(out[0], rel=rtol, abs=rtol)
    assert itp.get_main_effects() == [] and itp.get_interactions() == []

    ei = itp.run_ei()
    assert len(ei.table) == 0 and ei.options["title"]["text"] == "Effect Importance" and not ei.options["series"]
    sei = itp.run_sample_ei(sample_index=5)
    assert len(sei.table) == 0 and not sei.options["series"]
    assert sei.options["title"]["text"] == f"Predicted: {out[5]:.4f} | Actual: {y[5]:.4f}"
    fi = itp.run_fi()
    assert list(fi.table.feature_names) == ["a", "b", "c"] and list(fi.table.importance) == [0.0] * 3
    for centered in (True, False):
        lfi = itp.run_local_fi(sample_index=3, centered=centered)
        assert list(lfi.table.Scores) == [0.0] * 3 and lfi.options["title"]["text"].startswith(f"Predicted: {out[3]:.4f}")
    assert not np.any(itp.run_effects("b", grid_size=7).value["Effect"])
    assert not np.any(itp.run_effects(["c", "a"], grid_size=4).value["Effect"])


def tabular(X, y):
    from lorimet.data.tabular_dataset import TabularDataSet

    df = pd.DataFrame(X, columns=[f"x{j}" for j in range(X.shape[1])])
    df["y"] = y
    ds = TabularDataSet(name="toy")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.mark.parametrize("family", sorted(f for f in SINGLE_LEAF if "constant" not in f))
def test_every_suite_interpretation_of_a_single_leaf_forest(home, family):
    from lorimet.factsheet.validation_suite import ValidationSuite

    make, classifier, raw, rtol = SINGLE_LEAF[family]
    X, y = rows(200)
    ds = tabular(X, target(y, classifier))
    Xtr, ytr, _ = ds.get_X_y_data(dataset="train")
    model = make().fit(Xtr, ytr.ravel())
    fs = ValidationSuite(dataset=ds, model=model)
    Xte = ds.get_X_y_data(dataset="test")[0]
    pred = raw(model, Xte[[2]])[0]
    ei = fs.interpret_ei()
    assert ei.key == "interpret_ei" and len(ei.table) == 0
    sei = fs.interpret_sample_ei(sample_index=2)
    assert sei.options["title"]["text"].startswith(f"Predicted: {pred:.4f} | ")
    assert list(fs.interpret_fi().table.importance) == [0.0] * 3
    assert list(fs.interpret_local_fi(sample_index=2).table.Scores) == [0.0] * 3
    assert not np.any(fs.interpret_effects(features="x1", grid_size=5).value["Effect"])
    assert not np.any(fs.interpret_effects(features=["x2", "x0"], grid_size=3).value["Effect"])


# ---- categorical features by name ---------------------------------------------------------------

SEASON_EFFECT = {"winter": -2.0, "spring": 1.0, "summer": 3.0, "autumn": 0.5}


@pytest.fixture(scope="module")
def seasons():
    """A data set whose categorical feature holds names in no sorted order, one of them ("autumn") only in
    rows that the test split lacks, and a depth-1 boosted model on it."""
    from lorimet.data.tabular_dataset import TabularDataSet

    rs = np.random.RandomState(3)
    n = 600
    season = rs.choice(["winter", "spring", "summer"], n).astype(object)
    df = pd.DataFrame({"temp": rs.normal(size=n), "season": season})
    df["y"] = df.season.map(SEASON_EFFECT) + df.temp + rs.normal(size=n) * 0.05
    ds = TabularDataSet(name="bikes")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    train = ds._get_rows("train")
    df.loc[train[:60], "season"] = "autumn"  # categories come from the whole data, rows of autumn only in train
    df["y"] = df.season.map(SEASON_EFFECT) + df.temp
    ds = TabularDataSet(name="bikes")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    assert ds.feature_types == ["numerical", "categorical"]
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = LoStagewiseTreesRegressor("gb", n_estimators=200, max_depth=1, learning_rate=0.3, random_state=0).fit(X, y.ravel())
    return ds, model, model.interpret(ds)


def code_of(name):
    return sorted(SEASON_EFFECT).index(name)  # the data set codes categories in sorted order


@pytest.mark.parametrize("split, expected", [
    ("train", ["autumn", "spring", "summer", "winter"]),
    ("test", ["spring", "summer", "winter"]),  # no autumn row in the test split
])
def test_categorical_main_effect_is_shown_by_category_name(seasons, split, expected):
    ds, model, itp = seasons
    r = itp.run_effects("season", dataset=split)
    assert list(r.table.Value) == expected
    # The value keeps the codes the model takes; the effect of each name is the model's move between codes.
    assert list(r.value["Value"]) == [float(code_of(c)) for c in expected]
    row = ds.get_X_y_data(dataset=split)[0][:1].copy()
    base = None
    for name, eff in zip(r.table.Value, r.table.Effect):
        row[0, 1] = code_of(name)
        moved = model.predict(row)[0] - eff
        base = moved if base is None else base
        assert moved == pytest.approx(base, abs=1e-9)
    axis = r.options["xAxis"][0]
    assert axis["data"] == expected and [d["value"][0] for d in r.options["series"][0]["data"]] == expected


def test_pair_with_a_categorical_feature_is_labelled_by_category_names(seasons):
    ds, model, itp = seasons
    r = itp.run_effects(["season", "temp"], dataset="train", grid_size=4)
    names = ["autumn", "spring", "summer", "winter"]
    assert list(r.table.columns) == names and r.table.columns.name == "season" and r.table.index.name == "temp"
    assert r.value["Effect"].shape == (4, 4) and list(r.value["Value"][1]) == [0.0, 1.0, 2.0, 3.0]
    assert r.options["yAxis"][0]["data"] == names
    assert r.options["xAxis"][0]["data"] == [format(v, ".3g") for v in r.value["Value"][0]]


def test_categories_of_a_data_set_without_rows_to_read_stay_codes():
    X = np.column_stack([np.repeat([0.0, 1.0, 2.0], 50), np.linspace(-1, 1, 150)])
    y = X[:, 0] * 2 + X[:, 1]
    model = LoStagewiseTreesRegressor(n_estimators=50, max_depth=1, random_state=0).fit(X, y)
    r = model.interpret(dataset(X, y, ["k", "x"], types=["categorical", "numerical"])).run_effects("k")
    assert list(r.table.Value) == [0.0, 1.0, 2.0] == list(r.value["Value"])


# ---- pair names -----------------------------------------------------------------------------------

def test_lightgbm_linear_pairs_of_eleven_features_are_named_in_column_order_and_found_in_a_mixture():
    from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
    from tests.factsheet.interpret.moe_fixture import DataSet, FixedGate, MixtureOfExperts

    rs = np.random.RandomState(0)
    X = rs.normal(size=(600, 11))
    y = np.where(X[:, 2] > 0, 1.0, -1.0) * np.where(X[:, 10] > 0, 2.0, -1.0) + X[:, 10]
    names = [f"x{j}" for j in range(11)]
    ds = DataSet(X, y, names)
    experts = {k: LoLGBMRegressor(name=k, n_estimators=30, max_depth=2, linear_tree=True, **LGBM).fit(X, s * y)
               for k, s in (("up", 1.0), ("down", -1.0))}
    itp = experts["up"].interpret(ds)
    # The unwrapper keys the pair by the text order of its split keys; the interpreter names it by columns.
    assert "x10 & x2" in experts["up"].lorimet_effects_["interactions"]
    assert "x2 & x10" in itp.get_interactions() and "x2 & x10" in list(itp.run_ei().table.feature_names)
    assert all(int(a[1:]) < int(b[1:]) for a, b in (n.split(" & ") for n in itp.get_interactions()))
    gates = {"up": FixedGate(lambda Z: (Z[:, 0] > 0) * 1.0), "down": FixedGate(lambda Z: (Z[:, 0] <= 0) * 1.0)}
    mix = InterpretMixFANOVA(ds, MixtureOfExperts("m", experts, gates, np.zeros((1, 11))))
    per = mix.run_effects(("x10", "x2"), grid_size=5)
    assert all(v is not None for v in per.value.values())
    np.testing.assert_allclose(per.value["down"]["Effect"], -per.value["up"]["Effect"], rtol=1e-9, atol=1e-9)
    avg = mix.run_effects_mix_average(["x2", "x10"], grid_size=5, sample_size=None)
    # One-hot gates on x0, which the pair does not hold: the average is the mean of the two experts.
    up_share = np.mean(X[:, 0] > 0)
    expected = up_share * per.value["up"]["Effect"] + (1 - up_share) * per.value["down"]["Effect"]
    np.testing.assert_allclose(avg.value["Effect"], expected, rtol=1e-9, atol=1e-9)


def test_mixture_charts_of_a_categorical_feature_show_category_names(seasons):
    from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
    from tests.factsheet.interpret.moe_fixture import FixedGate, MixtureOfExperts

    ds, model, itp = seasons
    X, y, _ = ds.get_X_y_data(dataset="train")
    other = LoStagewiseTreesRegressor("gb2", n_estimators=50, max_depth=1, random_state=1).fit(X, -y.ravel())
    gates = {"gb": FixedGate(lambda Z: (Z[:, 0] > 0) * 1.0), "gb2": FixedGate(lambda Z: (Z[:, 0] <= 0) * 1.0)}
    mix = InterpretMixFANOVA(ds, MixtureOfExperts("m", {"gb": model, "gb2": other}, gates, np.zeros((1, 2))))
    names = ["autumn", "spring", "summer", "winter"]
    per = mix.run_effects("season", dataset="train")
    assert per.options["all"]["xAxis"][0]["data"] == names and list(per.value["gb"]["Value"]) == [0.0, 1.0, 2.0, 3.0]
    avg = mix.run_effects_mix_average("season", dataset="train", sample_size=None)
    assert avg.options["xAxis"][0]["data"] == names and list(avg.value["Value"]) == [0.0, 1.0, 2.0, 3.0]
    share = np.mean(X[:, 0] > 0)
    np.testing.assert_allclose(avg.value["Effect"], share * per.value["gb"]["Effect"] + (1 - share) * per.value["gb2"]["Effect"],
                               rtol=1e-9, atol=1e-9)

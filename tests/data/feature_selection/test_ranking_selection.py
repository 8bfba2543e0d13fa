"""Correlation and boosted-shuffle selections, and the association measures they read."""
import numpy as np
import pandas as pd
import pytest
from scipy.stats import pearsonr

from lorimet.data.feature_selection.boosted_shuffle import FeatureSelectBoostedShuffle
from lorimet.data.feature_selection.correlation import FeatureSelectCORR
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.correlation import calculate_corr


def entropy(v):
    _, c = np.unique(v, return_counts=True, axis=0)
    p = c / c.sum()
    return -(p * np.log(p)).sum()


def test_measures_by_column_types():
    rng = np.random.default_rng(0)
    n = 400
    a, b = rng.normal(size=n), rng.normal(size=n)
    g = rng.integers(0, 3, n).astype(float)
    h = (g + rng.integers(0, 2, n)) % 3
    v = g * 2 + rng.normal(size=n)
    data = np.c_[a, b + a, g, h, v]
    names, types = ["a", "b", "g", "h", "v"], ["numerical", "numerical", "categorical", "categorical", "numerical"]
    t = calculate_corr(data=data, features=["a", "b", "g", "h", "v"], feature_names=names, feature_types=types)
    assert t.iloc[0, 1] == pytest.approx(pearsonr(a, b + a)[0], rel=1e-12)
    mi = entropy(g) + entropy(h) - entropy(np.c_[g, h])
    assert t.iloc[2, 3] == pytest.approx(2 * mi / (entropy(g) + entropy(h)), rel=1e-12)
    means = pd.Series(v).groupby(g).transform("mean")
    eta = np.sqrt(((means - v.mean()) ** 2).sum() / ((v - v.mean()) ** 2).sum())
    assert t.iloc[2, 4] == pytest.approx(eta, rel=1e-12) and t.iloc[4, 2] == t.iloc[2, 4]
    assert np.allclose(np.diag(t), 1.0)
    # Missing cells drop out of the pair; no spread gives NaN.
    a2 = a.copy()
    a2[:10] = np.nan
    t2 = calculate_corr(data=np.c_[a2, b, np.ones(n)], features=["a", "b", "c"], feature_names=["a", "b", "c"],
                        feature_types=["numerical"] * 3)
    assert t2.iloc[0, 1] == pytest.approx(pearsonr(a[10:], b[10:])[0], rel=1e-12) and np.isnan(t2.iloc[0, 2])


def make_ds(task="Regression", n=600, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 5))
    y = 3 * X[:, 0] - 2 * X[:, 1] + 0.1 * rng.normal(size=n)
    if task == "Classification":
        y = (y > 0).astype(int)
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(5)])
    frame["t"] = y
    d = TabularDataSet(name="rank")
    d.load_dataframe(frame)
    for c in frame.columns[:5]:
        d.set_feature_type(c, "numerical")
    d.set_feature_type("t", "numerical" if task == "Regression" else "categorical")
    d.set_target("t")
    d.set_task_type(task)
    d.set_random_split()
    return d


@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_correlation_selection_keeps_the_informative_features(task):
    ds = make_ds(task)
    res = FeatureSelectCORR(ds).run()
    assert res.key == "data_fs_corr" and res.value["selected"] == ["x0", "x1"]
    assert list(res.inputs) == ["dataset", "random_state", "threshold"] and res.inputs["threshold"] == 0.2
    t = res.table
    assert list(t.columns) == ["Name", "Importance", "Selected"] and t["Importance"].is_monotonic_decreasing
    assert list(t["Name"][:2]) == ["x0", "x1"] and t["Selected"].sum() == 2
    X, y, _ = ds.get_X_y_data("train")
    if task == "Regression":
        assert t.loc[0, "Importance"] == pytest.approx(abs(pearsonr(X[:, 0], y.ravel())[0]), rel=1e-12)
    assert FeatureSelectCORR(ds).run(random_state=5).value == res.value
    with pytest.raises(TypeError):
        FeatureSelectCORR(ds).run(random_state=True)


@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_boosted_shuffle_keeps_the_informative_features(task):
    ds = make_ds(task, n=300)
    res = FeatureSelectBoostedShuffle(ds).run(n_repeats=3)
    assert res.value["selected"] == ["x0", "x1"]
    assert list(res.inputs) == ["dataset", "n_repeats", "random_state", "threshold"]
    assert res.table["Importance"].sum() == pytest.approx(1.0)
    assert res.options["series"][0]["type"] == "bar"
    assert FeatureSelectBoostedShuffle(ds).run(n_repeats=3, threshold=1).value["selected"] == []

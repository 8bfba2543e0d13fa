"""Data-set steps refuse arguments they cannot use with one clear error naming the argument and the
problem, instead of an error from inside numpy, pandas or scikit-learn."""
import numpy as np
import pandas as pd
import pytest

from lorimet.data.tabular_dataset import TabularDataSet


def dataset(all_missing=True):
    rng = np.random.default_rng(0)
    n = 200
    df = pd.DataFrame({"a": rng.normal(size=n), "c": rng.choice(["x", "yy", "z"], n), "b": rng.normal(size=n) * 3 + 1,
                       "e": np.nan, "y": rng.normal(size=n)})
    if not all_missing:
        df = df.drop(columns="e")
    ds = TabularDataSet(name="t")
    ds.load_dataframe(df)
    ds.set_feature_type("c", "categorical")
    if all_missing:
        ds.set_feature_type("e", "numerical")
    ds.set_random_split(0.3, 0)  # 140 train rows, 60 test rows
    return ds


CASES = [
    (lambda ds: ds.explore_pca(n_components=0), ValueError, r"n_components must be at least 1 .*; got 0"),
    (lambda ds: ds.explore_pca(n_components=-2), ValueError, r"n_components must be at least 1 .*; got -2"),
    (lambda ds: ds.explore_pca(features=["a", "b"], n_components=0), ValueError, r"n_components must be at least 1"),
    (lambda ds: ds.explore_pca(features=[]), ValueError, r"features selects no feature"),
    (lambda ds: ds.explore_umap(features=[]), ValueError, r"features selects no feature"),
    (lambda ds: ds.explore_correlation(features=[]), ValueError, r"features is empty"),
    (lambda ds: ds.data_drift_test(sample_idx1=[10 ** 6]), IndexError,
     r"sample_idx1 holds the row position 1000000, outside the 140 rows of its split \(positions from -140 to 139\)"),
    (lambda ds: ds.data_drift_test(sample_idx2=[0, -61]), IndexError, r"sample_idx2 holds the row position -61, outside the 60 rows"),
    (lambda ds: (ds.impute_missing(features=["e"]), ds.preprocess()), ValueError,
     r"feature 'e' has no value in the 'main' data to impute from: every value is missing, so \"mean\" has nothing"),
    (lambda ds: (ds.impute_missing(features="e", method="median", dataset="train"), ds.preprocess()), ValueError,
     r"feature 'e' has no value in the 'train' data"),
    (lambda ds: (ds.scale_numerical(features=["a", "c"]), ds.preprocess()), ValueError,
     r"feature 'c' holds values that are not numbers \(.*\); only numerical features can be scaled"),
]


@pytest.mark.parametrize("call, exc, pattern", CASES)
def test_refused_with_the_argument_named(call, exc, pattern):
    with pytest.raises(exc, match=pattern):
        call(dataset())


def test_an_all_missing_column_is_filled_by_a_constant():
    ds = dataset()
    ds.impute_missing(features=["e", "a"], method="constant", fill_value=7.0)
    ds.preprocess()
    X, _, _ = ds.get_X_y_data("main")
    assert (X[:, ds.feature_names.index("e")] == 7.0).all()


def test_drift_rows_count_from_the_end_as_numpy_reads_them():
    ds = dataset(all_missing=False)
    a = ds.data_drift_test(sample_idx1=[-1, -2, -3, -4, -5], sample_idx2=[0, 1, 2, 3, 4, 5])
    b = ds.data_drift_test(sample_idx1=[139, 138, 137, 136, 135], sample_idx2=[0, 1, 2, 3, 4, 5])
    pd.testing.assert_frame_equal(a.table, b.table)

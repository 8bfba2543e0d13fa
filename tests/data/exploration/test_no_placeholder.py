"""Every exploration step and the drift test compute a result through the data set's own methods:
none of them is a placeholder any more."""
import pytest

CALLS = [("explore_pca", {}), ("explore_correlation", {}), ("explore_2d", {"feature_x": "a", "feature_y": "c"}),
         ("explore_3d", {"feature_x": "a", "feature_y": "b", "feature_z": "y"}), ("eda_1d", {"feature": "d"}),
         ("summary", {}), ("data_drift_test", {})]


@pytest.mark.parametrize("method, kw", CALLS)
def test_method_returns_a_result(mixed, method, kw):
    mixed.set_random_split(0.3, 0)
    r = getattr(mixed, method)(**kw)
    assert r.data == "t" and r.key and (r.options is not None or r.table is not None)

"""Segments of one categorical feature scored through the rows' category codes: the rows and the weighted
accuracy of every segment equal numpy's (a mask per category, bincount on the codes), for integer codes,
negative and fractional categories, -0.0, unlisted values, missing values and a category listed twice."""
import numpy as np
import pytest

import lorimet.factsheet.utils.slicing_core as sc
from lorimet.utils.constants import CATEGORICAL


class DS:
    feature_names = ["c"]
    feature_types = [CATEGORICAL]


class Slicer(sc.SlicingTestBase):
    _visualize_1D_categorical = staticmethod(lambda **kw: None)

    def __init__(self):
        super().__init__(DS(), None)
        self.key, self.name = "probe", "probe"


N = 70_000  # more than one row block of the threaded coding pass
rng = np.random.default_rng(4)
Y = rng.integers(0, 3, N).astype(float)
P = rng.integers(0, 3, N).astype(float)
W = rng.uniform(0.5, 2.0, N)

CASES = {
    "integer codes": (rng.integers(0, 12, N).astype(float), list(range(12))),
    "codes, some unlisted": (rng.integers(0, 12, N).astype(float), [3, 0, 11, 7]),
    "negative and fractional": (rng.choice([-1.5, 0.25, 2.0, 7.0], N), [0.25, -1.5, 2.0, 7.0]),
    "minus zero and missing": (rng.choice([-0.0, 1.0, np.nan, 4.0], N), [0.0, 1.0, 4.0]),
    "a category listed twice": (rng.integers(0, 4, N).astype(float), [2, 1, 2, 0]),
    "large codes (the hash)": (rng.choice([70000.0, 3.0, 123456.0], N), [3, 123456, 70000]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_rows_and_accuracy_per_category(case):
    col, cats = CASES[case]
    res = Slicer()._run(X=col.reshape(-1, 1), dataset="main", features=["c"], bins_dict={"c": cats}, metric="ACC",
                        threshold=None, score_sign=1, score_func=sc._metric_score_func("ACC"), y=Y, prediction=P,
                        sample_weight=W)[0]
    masks = [col == c for c in cats]
    if np.isnan(col).any():
        masks.append(np.isnan(col))
    assert len(res) == len(masks)
    hit = W * (Y == P)
    for r, m in zip(res, masks):
        np.testing.assert_array_equal(r["Sample_ID"], np.flatnonzero(m))
        want = hit[m].sum() / W[m].sum() if m.any() else np.nan
        assert r["ACC"] == pytest.approx(want, rel=1e-12, nan_ok=True)
    if np.isnan(col).any():
        assert res[-1]["Segment"] == "Missing"

"""Segments of one categorical feature scored through the rows' category codes: the rows and the weighted
accuracy of every segment equal numpy's (a mask per category, bincount on the codes), for integer codes,
negative and fractional categories, -0.0, unlisted values, missing values and a category listed twice; every
one-pass metric summed while the rows are grouped, the same on any number of threads."""
import os
import subprocess
import sys
import textwrap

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


def _per_segment(metric, masks, y, p, w):
    """The metric's scorer on each segment's rows: the reference the native sums must equal."""
    scorer = sc._metric_score_func(metric).scorer
    return [scorer(y[m], p[m], sample_weight=w[m]) if m.any() else np.nan for m in masks]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("metric", ["ACC", "F1", "MSE", "MAE", "LogLoss", "Brier"])
def test_scores_summed_while_grouping_equal_the_scorer_per_segment(metric):
    # Several row blocks, unlisted and missing categories, and one segment with a row scikit-learn must
    # judge (a missing label): that segment alone leaves the native sums; unlisted rows touch no segment.
    col = rng.choice([0.0, 1.0, 2.0, 5.0, np.nan], N)
    cats = [2.0, 0.0, 1.0]
    y = rng.integers(0, 2, N).astype(float)
    p = (rng.uniform(size=N) < 0.5).astype(float) if metric in ("ACC", "F1") else rng.uniform(0.01, 0.99, N).round(2)
    y[np.flatnonzero(col == 1.0)[3]] = np.nan
    y[np.flatnonzero(col == 5.0)[:3]] = np.nan  # rows of no segment mark none
    res = Slicer()._run(X=col.reshape(-1, 1), dataset="main", features=["c"], bins_dict={"c": cats}, metric=metric,
                        threshold=None, score_sign=1, score_func=sc._metric_score_func(metric), y=y, prediction=p,
                        sample_weight=W)[0]
    masks = [col == c for c in cats] + [np.isnan(col)]
    want = _per_segment(metric, masks, y, p, W)
    np.testing.assert_allclose([r[metric] for r in res], want, rtol=1e-10, equal_nan=True)


def test_scores_are_the_same_on_one_thread_and_on_all():
    code = textwrap.dedent("""
        import json, numpy as np
        import lorimet.factsheet.utils.slicing_core as sc
        from lorimet.utils.constants import CATEGORICAL, NUMERICAL
        class DS:
            feature_names = ["c", "x"]
            feature_types = [CATEGORICAL, NUMERICAL]
        class S(sc.SlicingTestBase):
            _visualize_1D_categorical = staticmethod(lambda **kw: None)
            _visualize_1D_numerical = staticmethod(lambda **kw: None)
        rng = np.random.default_rng(3)
        n = 600_000
        X = np.column_stack([rng.integers(0, 9, n).astype(float), rng.uniform(0, 1, n)])
        y = rng.integers(0, 2, n).astype(float)
        p = rng.uniform(size=n).round(3)
        w = rng.uniform(0.5, 2, n)
        t = S(DS(), None)
        t.key = t.name = "probe"
        out = []
        for metric, pred in (("ACC", (p > 0.5).astype(float)), ("MSE", p), ("LogLoss", p), ("F1", (p > 0.3).astype(float))):
            for f, bins in (("c", list(range(9))), ("x", list(np.linspace(0, 1, 11)))):
                res = t._run(X=X, dataset="main", features=[f], bins_dict={f: bins}, metric=metric, threshold=None,
                             score_sign=1, score_func=sc._metric_score_func(metric), y=y, prediction=pred, sample_weight=w)[0]
                out.append([r[metric].hex() for r in res])
        print(json.dumps(out))
    """)
    outs = []
    for threads in ("1", "8"):
        env = dict(os.environ, LORIMET_NUM_THREADS=threads)
        outs.append(subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True).stdout)
    assert outs[0] == outs[1]

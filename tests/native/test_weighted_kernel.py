"""The shared weighted-metric kernel against numpy.average and scikit-learn's scores with sample_weight."""
import sys
from pathlib import Path

import numpy as np
import pytest
from sklearn.metrics import (accuracy_score, brier_score_loss, f1_score, log_loss, mean_absolute_error, mean_squared_error,
                             precision_score, r2_score, recall_score)

sys.path.insert(0, str(Path(__file__).resolve().parent))
import weighted_probe as probe  # noqa: E402

rng = np.random.default_rng(8)
N = 500
WEIGHTS = {"unit": np.ones(N), "fractional": rng.uniform(0.1, 3.0, N), "with zeros": np.where(rng.uniform(size=N) < 0.3, 0.0, 1.5)}
Y01 = rng.integers(0, 2, N).astype(float)
PROBA = np.clip(0.4 * Y01 + rng.uniform(0, 0.6, N), 0, 1)
PROBA[:3] = [0.0, 1.0, 0.5]  # clipped ends of the log loss
LABELS = (PROBA > 0.5).astype(float)
YR = rng.normal(size=N)
QR = YR + rng.normal(size=N)


@pytest.mark.parametrize("w", WEIGHTS.values(), ids=WEIGHTS.keys())
def test_weighted_scores_equal_sklearn(w):
    assert probe.average(YR, w) == pytest.approx(np.average(YR, weights=w), rel=1e-12)
    cases = [
        ("squared", YR, QR, mean_squared_error(YR, QR, sample_weight=w)),
        ("absolute", YR, QR, mean_absolute_error(YR, QR, sample_weight=w)),
        ("squared", Y01, PROBA, brier_score_loss(Y01, PROBA, sample_weight=w)),
        ("hit", Y01, LABELS, accuracy_score(Y01, LABELS, sample_weight=w)),
        ("log", Y01, PROBA, log_loss(Y01, PROBA, sample_weight=w)),
    ]
    for kind, y, q, want in cases:
        assert probe.mean_loss(y, q, w, kind) == pytest.approx(want, rel=1e-12), kind
    assert probe.r2(YR, QR, w) == pytest.approx(r2_score(YR, QR, sample_weight=w), rel=1e-12)
    p, r, f = probe.confusion(Y01, LABELS, w)
    assert p == pytest.approx(precision_score(Y01, LABELS, sample_weight=w), rel=1e-12)
    assert r == pytest.approx(recall_score(Y01, LABELS, sample_weight=w), rel=1e-12)
    assert f == pytest.approx(f1_score(Y01, LABELS, sample_weight=w), rel=1e-12)


@pytest.mark.parametrize("y, q, want", [
    ([1.0, 1.0], [1.0, 1.0], 1.0),  # constant target predicted exactly
    ([1.0, 1.0], [1.0, 2.0], 0.0),  # constant target missed
])
def test_r2_of_a_constant_target_as_sklearn(y, q, want):
    y, q = np.array(y), np.array(q)
    assert probe.r2(y, q, np.ones(2)) == want == r2_score(y, q, force_finite=True)


def test_empty_denominators_are_left_to_the_caller():
    zero = np.zeros(4)
    assert np.isnan(probe.average(np.arange(4.0), zero))  # numpy raises ZeroDivisionError here
    assert all(np.isnan(v) for v in probe.confusion(zero, zero, np.ones(4)))

"""Fair thresholding sweep: cut-offs in any order, repeated, or equal to probabilities the model gives,
against the labels of each cut-off computed on their own (favourable means above the cut-off)."""
import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression

import lorimet.factsheet.utils.fairness_measures as fm
from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding
from tests.factsheet.diagnose.fakes import GROUPS, CLASSIFICATION, FakeData, classification, fitted

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")


@pytest.fixture(scope="module")
def tied():
    """Probabilities that repeat: the model sees only a rounded feature and the group."""
    X, y, prot = classification(900, seed=3)
    X = np.c_[np.round(X[:, 0]), X[:, 2]]
    m = fitted(LogisticRegression(), X, y, "logit")
    p = m.est.predict_proba(X)[:, 1]
    assert len(np.unique(p)) < 30
    return FakeData(X, y, task=CLASSIFICATION, protected=prot), m, p, y, prot


def expected(c, p, y, prot, metric, fav):
    labels = (p > c).astype(int)
    groups = fm.parse_group_config(prot, ["Gender"], GROUPS)
    fair = {n: fm.calculate_metric(metric, y, labels, g["protected"], g["reference"], fav) for n, g in groups.items()}
    return fair, float(np.mean(labels == y))


@pytest.mark.parametrize("metric", ["AIR", "PR", "RR", "SMD"])
@pytest.mark.parametrize("fav", [1, 0])
def test_cutoffs_at_probabilities_in_any_order(tied, metric, fav):
    d, m, p, y, prot = tied
    probs = np.unique(p)
    # Every probability itself (ties: rows at the cut-off are not favourable under label 1), shuffled,
    # with repeats, 0.0 and -0.0 as one cut-off, and values between.
    cuts = list(np.random.default_rng(0).permutation(np.r_[probs, (probs[:-1] + probs[1:]) / 2]))
    cuts = cuts + cuts[:5] + [0.0, -0.0, 1.0, np.nan]
    r = FairThresholding(d, m).run(GROUPS, metric=metric, favorable_label=fav, proba_cutoff=cuts)
    distinct = list(dict.fromkeys(float(c) for c in cuts))
    assert len(r.value) == len(distinct) and np.array_equal(r.table.index, distinct, equal_nan=True)
    for c, key in zip(distinct, r.value):
        fair, acc = expected(c, p, y, prot, metric, fav)
        for name, v in fair.items():
            np.testing.assert_allclose(r.value[key]["Fairness_metrics"][name], v, rtol=1e-10, equal_nan=True)
        assert r.value[key]["Performance_metrics"]["ACC"] == pytest.approx(acc, rel=1e-12)


def test_many_cutoffs_equal_the_one_by_one_labels(tied):
    d, m, p, y, prot = tied
    r = FairThresholding(d, m).run(GROUPS, proba_cutoff=4000)
    cuts = np.linspace(0, 1, 4002)[1:-1]
    assert np.array_equal(np.array(list(r.value)), cuts)
    step = 397
    for c in cuts[::step]:
        fair, acc = expected(c, p, y, prot, "AIR", 1)
        np.testing.assert_allclose([r.value[c]["Fairness_metrics"][n] for n in fair], list(fair.values()), rtol=1e-10)
        assert r.value[c]["Performance_metrics"]["ACC"] == pytest.approx(acc, rel=1e-12)

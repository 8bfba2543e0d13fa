"""Counts that cannot be met (repeats, bins, cut-offs) are refused up front with a ValueError naming the
argument. Each case runs in a child interpreter whose address space is capped, so a count that grew
its arrays instead would end in a MemoryError or a kill there, not here."""
import textwrap

import pytest

from tests.native.hostile_child import check

LIMIT = """
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    from sklearn.linear_model import LinearRegression, LogisticRegression
    from tests.factsheet.diagnose.fakes import FakeData, CLASSIFICATION
    rng = np.random.default_rng(0)
    X = rng.normal(size=(64, 2)); yr = X[:, 0]; yc = (X[:, 0] > 0).astype(int)
    prot = pd.DataFrame({"g": rng.choice(["a", "b"], 64)})
    reg = LinearRegression().fit(X, yr); reg.name = "reg"
    clf = LogisticRegression().fit(X, yc); clf.name = "clf"
    GC = {"g": {"feature": "g", "protected": "a", "reference": "b"}}

    def refused(fn, argument):
        try:
            fn()
        except ValueError as exc:
            return "refused" if argument in str(exc) and "memory" in str(exc) else f"unclear: {exc}"
        except BaseException as exc:
            return f"{type(exc).__name__}: {exc}"
        return "ran"
"""

def limited(code):
    return textwrap.dedent(LIMIT) + textwrap.dedent(code)


CASES = {
    "robustness_repeats": ("""
        from lorimet.factsheet.diagnose.robustness import RobustnessTest
        print(refused(lambda: RobustnessTest(FakeData(X, yr), reg).run(n_repeats=2**40), "n_repeats"))
    """),
    "robustness_repeats_many_rows_short_of_overflow": ("""
        from lorimet.factsheet.diagnose.robustness import RobustnessTest
        print(refused(lambda: RobustnessTest(FakeData(X, yr), reg).run(n_repeats=10**7), "n_repeats"))
    """),
    "robustness_repeat_method": ("""
        from lorimet.factsheet.diagnose.robustness import RobustnessTest
        t = RobustnessTest(FakeData(X, yr), reg)
        print(refused(lambda: t._repeat_perturb_pred(X, reg.predict, 2**40, ["x0"], "normal", 0.1, 0), "n_repeats"))
    """),
    "slicing_stability_one_feature": ("""
        from lorimet.factsheet.diagnose.slicing_stability import SlicingStability
        print(refused(lambda: SlicingStability(FakeData(X, yr), reg).run(features="x0", bins=10**7), "bins"))
    """),
    "slicing_stability_two_features": ("""
        from lorimet.factsheet.diagnose.slicing_stability import SlicingStability
        print(refused(lambda: SlicingStability(FakeData(X, yr), reg).run(features=["x0", "x1"], bins=10**4), "bins"))
    """),
    "slicing_bins_edges": ("""
        from lorimet.factsheet.utils.slicing_utils import get_slicing_bins
        print(refused(lambda: get_slicing_bins(X, method="quantile", bins=10**12), "bins"))
    """),
    "slicing_auto_xgb1_estimators": ("""
        from lorimet.factsheet.diagnose.slicing_accuracy import SlicingAccuracy
        print(refused(lambda: SlicingAccuracy(FakeData(X, yr), reg).run("x0", method="auto-xgb1", n_estimators=10**9), "n_estimators"))
    """),
    "slicing_stability_edges": ("""
        from lorimet.factsheet.diagnose.slicing_stability import SlicingStability
        print(refused(lambda: SlicingStability(FakeData(X, yr), reg).run(features="x0", bins=10**12), "bins"))
    """),
    "fair_thresholding_cutoff_count": ("""
        from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding
        d = FakeData(X, yc, task=CLASSIFICATION, protected=prot)
        print(refused(lambda: FairThresholding(d, clf).run(GC, proba_cutoff=10**12), "proba_cutoff"))
    """),
    "data_drift_psi_bins": ("""
        ds = dataset()
        ds.set_random_split(0.5, 0)
        print(refused(lambda: ds.data_drift_test(psi_bins=10**9), "psi_bins"))
    """),
    "shuffle_importance_repeats": ("""
        from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer
        print(refused(lambda: ShuffleImportanceExplainer(FakeData(X, yr), reg).run(n_repeats=2**40), "n_repeats"))
    """),
    "boosted_shuffle_selection_repeats": ("""
        ds = dataset()
        ds.set_random_split(0.5, 0)
        print(refused(lambda: ds.feature_select_boosted_shuffle(n_repeats=2**40), "n_repeats"))
    """),
    "eda_1d_bins": ("""
        ds = dataset()
        print(refused(lambda: ds.eda_1d("x", bins=10**8), "bins"))
    """),
    "eda_1d_histogram_bins": ("""
        ds = dataset()
        print(refused(lambda: ds.eda_1d("x", plot_type="histogram", bins=10**12), "bins"))
    """),
    "histplot_bins": ("""
        from lorimet.skorvi.plot.plots import histplot
        print(refused(lambda: histplot(np.arange(10.0), bins=10**12), "bins"))
    """),
    "binning_step_bins": ("""
        ds = dataset()
        print(refused(lambda: ds.bin_numerical(features="x", bins=10**12), "bins"))
    """),
}


@pytest.mark.parametrize("code", list(CASES.values()), ids=list(CASES))
def test_counts_beyond_memory_are_refused_up_front(code, tmp_path):
    check(limited(code), "refused", tmp_path, timeout=120)


def test_counts_within_memory_still_run(tmp_path):
    check(limited("""
        from lorimet.factsheet.diagnose.robustness import RobustnessTest
        from lorimet.factsheet.diagnose.slicing_stability import SlicingStability
        r = RobustnessTest(FakeData(X, yr), reg).run(n_repeats=3000)
        s = SlicingStability(FakeData(X, yr), reg).run(features="x0", bins=20000)
        print(r.table.shape[0], len(s.value))
    """), "3000 20000", tmp_path, timeout=300)

"""Hostile inputs to the diagnose, compare and explain tests and their toolkit: each case runs in a child
interpreter and must end in the printed line, never in a crash, a stale read or a raw conversion error."""
import textwrap

import pytest

from tests.native.hostile_child import check


def snippet(*parts):
    return "\n".join(textwrap.dedent(p) for p in parts)


FIXTURE = """
    import gc
    from sklearn.linear_model import LinearRegression, LogisticRegression
    from tests.factsheet.diagnose.fakes import FakeData, CLASSIFICATION
    rng = np.random.default_rng(0)
    X = rng.normal(size=(64, 2)); yr = X[:, 0]; yc = (X[:, 0] > 0).astype(int)
    prot = pd.DataFrame({"g": rng.choice(["a", "b"], 64)})
    reg = LinearRegression().fit(X, yr); reg.name = "reg"
    clf = LogisticRegression().fit(X, yc); clf.name = "clf"
    GC = {"g": {"feature": "g", "protected": "a", "reference": "b"}}
    def regression(): return FakeData(X, yr, protected=prot)
    def classification(): return FakeData(X, yc, task=CLASSIFICATION, protected=prot)
"""

# The group dict handed out by a replaced parse_group_config is emptied by the metric while the test
# walks it: the walk must see the groups it was given.
GROUPS_EMPTIED = """
    import lorimet.factsheet.utils.fairness_measures as fm
    real_parse = fm.parse_group_config
    G = {}
    def parse(**kw):
        G.clear(); G.update(real_parse(**kw)); G.update({f"extra{i}": dict(G["g"]) for i in range(3)}); return G
    def calc(**kw):
        for i in range(3000): G[f"n{i}"] = {"protected": 1, "reference": 2}
        G.clear(); gc.collect()
        return 1.0
    fm.parse_group_config, fm.calculate_metric = parse, calc
"""


# 2. Borrowed references: the caller's containers may change while the native walk calls out.
BORROWED = {
    "slicing_features_list_grown_by_eq": ("", """
        from lorimet.factsheet.diagnose.slicing_uncertainty import SlicingUncertainty
        feats = []
        class Evil:
            def __eq__(self, other):
                feats.extend(object() for _ in range(10000)); del feats[3:]; gc.collect(); return False
            __hash__ = object.__hash__
        feats.extend([Evil(), Evil(), Evil()])
        print(error_of(lambda: SlicingUncertainty(regression(), reg).run(features=feats)))
    """, "ValueError"),
    "binning_features_list_grown_by_hash": ("", """
        from lorimet.factsheet.diagnose.fair_binning import FairBinning
        feats = []
        class F(str):
            def __hash__(self):
                feats.extend(F("x0") for _ in range(5000)); del feats[2:]; gc.collect()
                return str.__hash__(self)
            def __eq__(self, o): return str.__eq__(self, o)
        feats.extend([F("x0"), F("x1")])
        print(list(FairBinning(regression(), reg).run(GC, binning_features=feats).value))
    """, "['x0', 'x1']"),
    "fair_binning_groups_emptied_by_metric": (GROUPS_EMPTIED, """
        from lorimet.factsheet.diagnose.fair_binning import FairBinning
        r = FairBinning(regression(), reg).run(GC, binning_features="x0")
        print(sorted(r.value["x0"]["Fairness_metrics"]))
    """, "['extra0', 'extra1', 'extra2', 'g']"),
    "fair_thresholding_groups_emptied_by_metric": (GROUPS_EMPTIED, """
        from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding
        r = FairThresholding(classification(), clf).run(GC, metric="other", proba_cutoff=3)
        print(sorted(r.options))
    """, "['extra0', 'extra1', 'extra2', 'g']"),
    "slicing_parity_groups_emptied_by_metric": (GROUPS_EMPTIED, """
        from lorimet.factsheet.diagnose.slicing_parity import SlicingParity
        r = SlicingParity(regression(), reg).run(GC, features="x0", bins=3)
        print(sorted(r.value))
    """, "['extra0', 'extra1', 'extra2', 'g']"),
    "segment_record_emptied_by_key_hash": ("", """
        from lorimet.factsheet.utils.slicing_core import SlicingTestBase
        rec = {"Segment": 1, "Size": 2}
        fired = [1]
        class K(str):
            def __hash__(self):
                if not fired:
                    fired.append(1); rec.clear(); gc.collect()
                return str.__hash__(self)
            def __eq__(self, o): return str.__eq__(self, o)
        for i in range(5): rec[K(f"x{i}")] = float(i) + 0.5
        fired.clear()
        t = SlicingTestBase._identify_segment([rec], 1, None, "Segment")
        print(sorted(map(str, t.columns)), t["x4"].iloc[0])
    """, "['Segment', 'Size', 'x0', 'x1', 'x2', 'x3', 'x4'] 4.5"),
}


@pytest.mark.parametrize("prefix,code,expected", BORROWED.values(), ids=BORROWED.keys())
def test_walks_do_not_trust_containers_that_calls_may_change(prefix, code, expected, tmp_path):
    check(snippet(FIXTURE, prefix, code), expected, tmp_path)


# 3. Sizes: a buffer sized from a product of user numbers must not come out short.
SIZES = {
    # 2**58 repeats of 64 rows: reps * rows wraps to 0 in 64 bits
    "shuffle_repeats_times_rows_wraps": ("""
        from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer
        print(error_of(lambda: ShuffleImportanceExplainer(regression(), reg).run(n_repeats=2**58)))
    """, "ValueError"),
    # the model's score reallocates the working copy it is handed
    "shuffle_score_resizes_its_array": ("""
        from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer
        class Resizing:
            name, calls = "m", 0
            def score(self, X, y):
                Resizing.calls += 1
                if Resizing.calls == 2:
                    X.resize((1, 1), refcheck=False); gc.collect()
                    junk = [np.ones(6000) for _ in range(50)]
                return 0.0
        print(error_of(lambda: ShuffleImportanceExplainer(regression(), Resizing()).run(n_repeats=3)))
    """, "RuntimeError"),
}


@pytest.mark.parametrize("code,expected", SIZES.values(), ids=SIZES.keys())
def test_sizes_are_checked(code, expected, tmp_path):
    check(snippet(FIXTURE, code), expected, tmp_path)


# 8. Values native code cannot take end in errors that name the problem, not in raw conversion errors.
RAW = {
    "undecodable_fairness_metric": ("""
        from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding
        r = error_of(lambda: FairThresholding(classification(), clf).run(GC, metric="\\udc80"))
    """, "ValueError"),
    "undecodable_scorer_name": ("""
        from lorimet.factsheet.utils.metric_lookup import get_scorer_funcs
        r = error_of(lambda: get_scorer_funcs(clf, "\\udc80"))
    """, "ValueError"),
    "undecodable_accuracy_metric": ("""
        from lorimet.factsheet.diagnose.accuracy import AccuracyTable
        r = error_of(lambda: AccuracyTable(classification(), clf).run(metric=["\\udc80"]))
    """, "ValueError"),
    "huge_slicing_bins": ("""
        from lorimet.factsheet.utils.slicing_utils import get_slicing_bins
        r = error_of(lambda: get_slicing_bins(X, bins=10**30))
    """, "OverflowError"),
    "huge_xgb_bins": ("""
        from lorimet.factsheet.utils.slicing_utils import fit_xgb1
        r = error_of(lambda: fit_xgb1(X, yr, bins=10**30))
    """, "OverflowError"),
    "huge_proba_cutoff": ("""
        from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding
        r = error_of(lambda: FairThresholding(classification(), clf).run(GC, proba_cutoff=10**30))
    """, "OverflowError"),
    "huge_shuffle_repeats": ("""
        from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer
        r = error_of(lambda: ShuffleImportanceExplainer(regression(), reg).run(n_repeats=10**30))
    """, "OverflowError"),
    "huge_segment_column_index": ("""
        from lorimet.factsheet.diagnose.slicing_uncertainty import SlicingUncertainty
        t = SlicingUncertainty(regression(), reg)
        r = error_of(lambda: t._eval_1D_numerical(X=X, dataset="test", features=["x0"], features_idx=[10**30],
                                                  bins_dict={"x0": [-9.0, 0.0, 9.0]}, metric="Width", threshold=None,
                                                  score_func=t._get_score_func(), metric_value=np.ones(64)))
    """, "IndexError"),
}


@pytest.mark.parametrize("code,expected", RAW.values(), ids=RAW.keys())
def test_clear_errors_instead_of_raw_conversion_errors(code, expected, tmp_path):
    # error_of gives the exception's name; the message must not be pybind11's "Unable to cast".
    check(snippet(FIXTURE, code.replace("r = error_of(lambda: ", "f = (lambda: "), """
        try:
            f(); print("none")
        except Exception as e:
            print(type(e).__name__ if "Unable to cast" not in str(e) else "raw: " + str(e)[:80])
    """), expected, tmp_path)

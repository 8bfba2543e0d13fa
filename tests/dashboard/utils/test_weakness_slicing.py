"""WeaknessSlicing on 3,000 rows of the loan demo data: the four weakness kinds with and without compared
models, the segment table (worst first, segment numbers as labels) against a pandas groupby on the bins,
compared models scored on the very segments of the target, the two segment charts, and refusals."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.metrics import roc_auc_score

from lorimet.dashboard.utils.weakness_slicing import WeaknessSlicing
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.models import LoSKLearnClassifier, LoXGBClassifier
from lorimet.utils.constants import CATEGORICAL as CATEGORICAL_TYPE

KINDS = {"performance": "ACC", "overfit": "ACC Gap", "reliability": "Width", "robustness": "ACC"}
CATEGORICAL = ["Gender", "Race", "LoanTerm", "HomeOwnership"]


def categorical(ds):
    return [f for f, t in zip(ds.feature_names, ds.feature_types) if t == CATEGORICAL_TYPE]


def name_of(ds, feature, segment):
    """What a segment of the data set's coded feature is called: codes number the sorted categories."""
    if segment == "Missing":
        return "Missing"
    return str(sorted(ds._get_frame("main")[feature].dropna().unique())[int(segment)])


@pytest.fixture(scope="module")
def loan():
    ds = TabularDataSet(name="loan3000")
    ds.load_dataframe(load_builtin_data("LoanSynth").head(3000))
    ds.set_random_split(test_ratio=0.3)
    X, y, _ = ds.get_X_y_data("train")
    xgb = LoXGBClassifier(n_estimators=30, max_depth=3)
    xgb.fit(X, y)
    xgb.name = "xgb"
    rf = LoSKLearnClassifier(RandomForestClassifier(n_estimators=30, max_depth=4, random_state=0))
    rf.fit(X, y)
    rf.name = "rf"
    return ds, xgb, rf


def run(ds, model, kind, compared=(), **kw):
    ws = WeaknessSlicing(dataset=ds, model=model)
    args = dict(compared_models=list(compared), dataset="test", method="uniform", features=None, bins=4, metric=kind,
                performance_metric="ACC")
    args.update(kw)
    ws.slicing_diagnose(**args)
    return ws


@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("with_compared", [False, True])
def test_every_kind_lists_every_segment_of_every_feature(loan, kind, with_compared):
    ds, xgb, rf = loan
    ws = run(ds, xgb, kind, [rf] if with_compared else [])
    t = ws.result.table
    key = KINDS[kind]
    assert list(t.columns) == ["Feature", "Segment", "Size", key] + (["rf"] if with_compared else [])
    assert set(t["Feature"]) == set(ds.feature_names)
    # each row's label is its segment's number among its feature's segments
    for pos in range(len(t)):
        f, label = t["Feature"].iloc[pos], t.index[pos]
        rec = ws.result.value[f][label]
        shown = name_of(ds, f, rec["Segment"]) if f in categorical(ds) else rec["Segment"]
        assert shown == t["Segment"].iloc[pos] and rec[key] == t[key].iloc[pos] or np.isnan(rec[key])
    # worst first: lowest accuracy, largest gap or width
    scored = t[key].dropna()
    assert list(scored) == sorted(scored, reverse=kind in ("overfit", "reliability"))
    assert ws.result.key == "weakness_" + kind and ws.result.model == "xgb"


def test_performance_segments_equal_a_pandas_groupby_on_the_bins(loan):
    ds, xgb, _ = loan
    ws = run(ds, xgb, "performance", features=["Age", "CreditScore", "HomeOwnership"], bins=5)
    X, y, _ = ds.get_X_y_data("test")
    y = np.ravel(y)
    pred = xgb.predict(X)
    frame = pd.DataFrame(X, columns=ds.feature_names)
    for f in ["Age", "CreditScore"]:
        x = frame[f].to_numpy(dtype=float)
        edges = np.linspace(np.nanmin(x), np.nanmax(x), 6)
        edges[-1] = np.nextafter(edges[-1], np.inf)
        bins = pd.cut(x, edges, right=False, labels=False)
        expected = pd.DataFrame({"b": bins, "hit": y == pred}).groupby("b")["hit"].agg(["mean", "size"])
        got = pd.DataFrame(ws.result.value[f])
        numbered = got[got["Segment"] != "Missing"].reset_index(drop=True)
        assert list(numbered["ACC"]) == pytest.approx(list(expected["mean"]), rel=1e-12)
        assert list(numbered["Size"]) == list(expected["size"])
        if np.isnan(x).any():
            missing = got[got["Segment"] == "Missing"]
            assert int(missing["Size"].iloc[0]) == int(np.isnan(x).sum())
    codes = frame["HomeOwnership"]
    expected = pd.Series(y == pred).groupby(codes.to_numpy()).mean()
    got = {rec["Segment"]: rec["ACC"] for rec in ws.result.value["HomeOwnership"]}
    assert got == pytest.approx(expected.to_dict(), rel=1e-12)


@pytest.mark.parametrize("kind", ["performance", "overfit", "robustness"])
def test_a_compared_model_is_scored_on_the_segments_of_the_target(loan, kind):
    """Uniform bins do not depend on the model: the compared column equals that model's own diagnosis."""
    ds, xgb, rf = loan
    both = run(ds, xgb, kind, [rf], features=["Age", "LoanTerm"])
    alone = run(ds, rf, kind, features=["Age", "LoanTerm"])
    key = KINDS[kind]
    a = both.result.table.reset_index().set_index(["Feature", "index"])["rf"]
    b = alone.result.table.reset_index().set_index(["Feature", "index"])[key]
    assert a.sort_index().to_numpy() == pytest.approx(b.sort_index().to_numpy(), nan_ok=True)


def test_auc_metric_and_same_named_models_get_distinct_columns(loan):
    ds, xgb, rf = loan
    twin = LoSKLearnClassifier(RandomForestClassifier(n_estimators=5, max_depth=2, random_state=1))
    twin.fit(*ds.get_X_y_data("train")[:2])
    twin.name = "rf"
    ws = run(ds, xgb, "performance", [rf, twin], features="Age", performance_metric="AUC")
    assert list(ws.result.table.columns)[3:] == ["AUC", "rf", "rf (2)"]
    X, y, _ = ds.get_X_y_data("test")
    rec = ws.result.value["Age"][0]
    idx = rec["Sample_ID"]
    assert rec["AUC"] == pytest.approx(roc_auc_score(np.ravel(y)[idx], xgb.predict_proba(X)[idx, 1]))


@pytest.mark.parametrize("with_compared", [False, True])
def test_segment_charts(loan, with_compared):
    ds, xgb, rf = loan
    ws = run(ds, xgb, "performance", [rf] if with_compared else [], features=["Age", "HomeOwnership"])
    for f in ["Age", "HomeOwnership"]:
        plot = ws.plot_compare_marginal if with_compared else ws.plot_marginal
        r = plot(feature=f, segment_id=np.int64(1), canvas_size=(480, 300))
        rec = ws.result.value[f][1]
        shown = name_of(ds, f, rec["Segment"]) if f in CATEGORICAL else rec["Segment"]
        assert r.options["canvas_size"] == {"width": 480, "height": 300}
        assert r.options["title"]["text"] == f"{f}: segment 1 {shown}"
        assert r.value["Segment"] == rec["Segment"] and "Sample_ID" not in r.value
        assert r.inputs["feature"] == f and r.inputs["segment_id"] == 1
        assert list(r.table["Segment"]) == [shown]
        # the chosen segment is shaded: its equal share of the step line's [0, 1] axis, or its category
        n = len(ws.result.value[f])
        band = r.options["series"][0]["markArea"]["data"][0]
        expected = [1 / n, 2 / n] if f == "Age" else [shown] * 2
        assert [end["xAxis"] for end in band] == expected
        names = {s.get("name") for s in r.options["series"] if s.get("type") in ("bar", "line")}
        if with_compared:
            assert {"xgb", "rf"} <= names


def axis_labels(options):
    """Every category label of the chart's x axes, in axis order."""
    return [list(ax["data"]) for ax in options["xAxis"] if ax.get("type") == "category" and ax.get("data")]


@pytest.mark.parametrize("kind", ["performance", "overfit", "reliability"])
@pytest.mark.parametrize("with_compared", [False, True])
def test_categorical_segments_are_shown_by_name_and_kept_as_codes(loan, kind, with_compared):
    ds, xgb, rf = loan
    ws = run(ds, xgb, kind, [rf] if with_compared else [], features=CATEGORICAL)
    t = ws.result.table
    for pos in range(len(t)):
        f, rec = t["Feature"].iloc[pos], ws.result.value[t["Feature"].iloc[pos]][t.index[pos]]
        assert t["Segment"].iloc[pos] == name_of(ds, f, rec["Segment"])
        assert rec["Segment"] == "Missing" or isinstance(rec["Segment"], float)    # the result keeps the codes
    plot = ws.plot_compare_marginal if with_compared else ws.plot_marginal
    for f in CATEGORICAL:
        names = [name_of(ds, f, rec["Segment"]) for rec in ws.result.value[f]]
        r = plot(feature=f, segment_id=0)
        assert r.options["title"]["text"] == f"{f}: segment 0 {names[0]}"
        assert axis_labels(r.options) and all(labels == names for labels in axis_labels(r.options))
        assert [end["xAxis"] for end in r.options["series"][0]["markArea"]["data"][0]] == [names[0]] * 2


@pytest.mark.parametrize("call,error,match", [
    (lambda ws: ws.slicing_diagnose(metric="speed"), ValueError, "speed"),
    (lambda ws: ws.slicing_diagnose(metric="overfit", dataset="train"), ValueError, "train"),
    (lambda ws: ws.slicing_diagnose(features=["Age", "nope"]), ValueError, "nope"),
    (lambda ws: ws.slicing_diagnose(performance_metric="MSE"), ValueError, "MSE"),
    (lambda ws: ws.slicing_diagnose(method="precompute"), ValueError, "precompute"),
    (lambda ws: ws.slicing_diagnose(compared_models=[object()]), TypeError, "compared_models"),
    (lambda ws: ws.slicing_diagnose(compared_models="rf"), TypeError, "compared_models"),
    (lambda ws: ws.plot_marginal(feature="Age", segment_id=0), ValueError, "slicing_diagnose first"),
])
def test_refusals_before_a_diagnosis(loan, call, error, match):
    ds, xgb, _ = loan
    with pytest.raises(error, match=match):
        call(WeaknessSlicing(dataset=ds, model=xgb))


@pytest.mark.parametrize("kwargs,error,match", [
    ({"feature": "Race", "segment_id": 0}, ValueError, "not sliced"),
    ({"feature": "Age", "segment_id": 99}, ValueError, "out of range"),
    ({"feature": "Age", "segment_id": -1}, ValueError, "out of range"),
    ({"feature": "Age", "segment_id": True}, TypeError, "segment_id"),
    ({"feature": "Age", "segment_id": 1.5}, TypeError, "segment_id"),
    ({"feature": "Age", "segment_id": 0, "canvas_size": (1, 2, 3)}, ValueError, "canvas_size"),
])
def test_chart_refusals(loan, kwargs, error, match):
    ds, xgb, _ = loan
    ws = run(ds, xgb, "performance", features="Age")
    with pytest.raises(error, match=match):
        ws.plot_marginal(**kwargs)


@pytest.mark.parametrize("method", ["quantile", "auto-xgb1"])
def test_other_binning_methods_cut_every_row_into_one_segment(loan, method):
    ds, xgb, rf = loan
    ws = run(ds, xgb, "performance", [rf], method=method, features=["Age", "Income", "HomeOwnership"], bins=6)
    n = len(ds.get_X_y_data("test")[1])
    for f, recs in ws.result.value.items():
        assert sum(rec["Size"] for rec in recs) == n, f
        rows = np.sort(np.concatenate([rec["Sample_ID"] for rec in recs]))
        assert np.array_equal(rows, np.arange(n)), f
    numeric = [rec for rec in ws.result.value["Age"] if rec["Segment"] != "Missing"]
    assert 2 <= len(numeric) <= 6 and ws.result.table["rf"].notna().any()

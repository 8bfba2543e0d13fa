"""Effect plots and feature importance of the functional-ANOVA interpreter, reached through the model wrappers
users have (scikit-learn gradient boosting, LightGBM with constant and linear leaves, XGBoost, bagged trees):
main-effect curves against scikit-learn's partial dependence, effects that rebuild the raw output on a grid and
at single rows, and features the model never splits on."""
import subprocess
import sys
import textwrap
from types import SimpleNamespace as NS

import numpy as np
import pytest
from sklearn.inspection import partial_dependence

from lorimet.models import (
    LoBaggedTreesClassifier,
    LoBaggedTreesRegressor,
    LoLGBMClassifier,
    LoLGBMRegressor,
    LoStagewiseTreesClassifier,
    LoStagewiseTreesRegressor,
    LoXGBClassifier,
    LoXGBRegressor,
)


def dataset(X, y, names, types=None, test=None):
    """The members of a data set the interpreter reads; the test split is `test` (rows) or every row."""
    X = np.asarray(X, dtype=float)
    y = np.asarray(y, dtype=float).reshape(-1, 1)
    rows = {"main": np.arange(len(X)), "train": np.arange(len(X)), "test": np.arange(len(X)) if test is None else np.asarray(test)}
    return NS(train_x=X, feature_names=list(names), feature_types=list(types or ["numerical"] * len(names)), name="toy",
              get_X_y_data=lambda dataset="test": (X[rows[dataset]], y[rows[dataset]], None))


def raw_proba(m, X):
    return m.predict_proba(X)[:, 1]


# name: (wrapper factory, classifier?, raw output of the fitted wrapper, relative tolerance)
FAMILIES = {
    "stagewise-reg": (lambda: LoStagewiseTreesRegressor(n_estimators=40, max_depth=2, random_state=0), False, lambda m, X: m.predict(X), 1e-9),
    "stagewise-clf": (lambda: LoStagewiseTreesClassifier(n_estimators=40, max_depth=2, random_state=0), True,
                      lambda m, X: m.estimator.decision_function(X), 1e-9),
    "lgbm-reg": (lambda: LoLGBMRegressor(n_estimators=40, max_depth=2, verbose=-1, n_jobs=1), False,
                 lambda m, X: m.estimator.predict(X, raw_score=True), 1e-9),
    "lgbm-clf": (lambda: LoLGBMClassifier(n_estimators=40, max_depth=2, verbose=-1, n_jobs=1), True,
                 lambda m, X: m.estimator.predict(X, raw_score=True), 1e-9),
    "lgbm-linear-reg": (lambda: LoLGBMRegressor(n_estimators=40, max_depth=2, linear_tree=True, verbose=-1, n_jobs=1), False,
                        lambda m, X: m.estimator.predict(X, raw_score=True), 1e-8),
    "lgbm-linear-clf": (lambda: LoLGBMClassifier(n_estimators=40, max_depth=2, linear_tree=True, verbose=-1, n_jobs=1), True,
                        lambda m, X: m.estimator.predict(X, raw_score=True), 1e-8),
    # XGBoost sums its single-precision leaves in single precision.
    "xgb-reg": (lambda: LoXGBRegressor(n_estimators=40, max_depth=2, n_jobs=1), False,
                lambda m, X: m.estimator.predict(X, output_margin=True), 1e-5),
    "xgb-clf": (lambda: LoXGBClassifier(n_estimators=40, max_depth=2, n_jobs=1), True,
                lambda m, X: m.estimator.predict(X, output_margin=True), 1e-5),
    "bagged-reg": (lambda: LoBaggedTreesRegressor(n_estimators=20, max_depth=2, random_state=0, n_jobs=1), False,
                   lambda m, X: m.predict(X), 1e-9),
    "bagged-clf": (lambda: LoBaggedTreesClassifier(n_estimators=20, max_depth=2, random_state=0, n_jobs=1), True, raw_proba, 1e-9),
}


def target(X, classifier, rs):
    y = 2 * X[:, 0] + X[:, 1] * X[:, 2 % X.shape[1]] + np.sin(X[:, 1]) + rs.normal(size=len(X)) * 0.1
    return (y > np.median(y)).astype(int) if classifier else y


def close(a, b, rtol):
    a, b = np.asarray(a, float), np.asarray(b, float)
    assert np.all(np.abs(a - b) <= rtol * np.maximum(1.0, np.abs(b))), np.max(np.abs(a - b))


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_two_feature_model_is_rebuilt_from_its_effect_plots(family):
    make, classifier, raw, rtol = FAMILIES[family]
    rs = np.random.RandomState(1)
    X = rs.normal(size=(400, 2))
    model = make().fit(X, target(X, classifier, rs))
    itp = model.interpret(dataset(X, X[:, 0], ["u", "v"]))
    mu, mv = itp.run_effects("u", grid_size=9), itp.run_effects(["v"], grid_size=11)
    pair = itp.run_effects(("v", "u"), grid_size=9)  # either order: rows follow the data set's first feature
    g1, g2 = pair.value["Value"]
    np.testing.assert_array_equal(g1, mu.value["Value"])
    assert pair.table.index.name == "u" and pair.table.columns.name == "v" and pair.value["Effect"].shape == (9, 9)
    # With two features the model is intercept + both main effects + their interaction, exactly.
    ev = itp.run_effects("v", grid_size=9).value["Effect"]
    G = np.column_stack([np.repeat(g1, 9), np.tile(g2, 9)])
    rebuilt = model.lorimet_intercept_ + np.repeat(mu.value["Effect"], 9) + np.tile(ev, 9) + pair.value["Effect"].ravel()
    close(rebuilt, raw(model, G), rtol)
    assert len(mv.value["Value"]) == 11 and mv.value["Value"][0] == X[:, 1].min() and mv.value["Value"][-1] == X[:, 1].max()


@pytest.fixture(scope="module", params=sorted(FAMILIES))
def fitted(request):
    make, classifier, raw, rtol = FAMILIES[request.param]
    rs = np.random.RandomState(0)
    X = rs.normal(size=(500, 4))
    X[:, 3] = 2.0  # a feature no tree can split on
    model = make().fit(X[:350], target(X[:350], classifier, rs))
    ds = dataset(X, X[:, 0], ["a", "b", "c", "d"], test=np.arange(350, 500))
    return NS(name=request.param, model=model, itp=model.interpret(ds), X=X, Xt=X[350:], raw=raw, rtol=rtol)


@pytest.mark.parametrize("index", [0, 41, 149])
def test_sample_effects_and_uncentred_feature_scores_add_up_to_the_raw_output(fitted, index):
    expected = fitted.raw(fitted.model, fitted.Xt[[index]])[0]
    ei = fitted.itp.run_sample_ei(sample_index=index)
    fi = fitted.itp.run_local_fi(sample_index=index, centered=False)
    for table in (ei.table, fi.table):
        close(fitted.model.lorimet_intercept_ + table.Scores.sum(), expected, fitted.rtol)
    close(fi.value["Values"], fitted.Xt[index], 0)
    assert list(fi.table.Name) == ["a", "b", "c", "d"] and fi.table.Scores[3] == 0.0
    assert fi.inputs == {"centered": False, "dataset": "test", "sample_index": index} and fi.key == "interpret_local_fi"


def test_centred_feature_scores_add_up_to_the_distance_from_the_average_prediction(fitted):
    raw = fitted.raw(fitted.model, fitted.Xt)
    fi = fitted.itp.run_local_fi(sample_index=7)
    close(fi.table.Scores.sum(), raw[7] - raw.mean(), fitted.rtol)
    assert fi.table.Scores[3] == 0.0 and fi.inputs["centered"] is True
    assert fi.options["title"]["text"].startswith("Predicted: ")


def test_global_importance_shares_each_interaction_between_its_features(fitted):
    fi = fitted.itp.run_fi(dataset="train")
    ei = fitted.itp.run_ei(dataset="train").table.set_index("feature_names").importance
    expected = {f: ei.get(f, 0.0) for f in "abcd"}
    for name, share in ei.items():
        if " & " in name:
            for f in name.split(" & "):
                expected[f] += share / 2
    np.testing.assert_allclose(fi.table.importance, [expected[f] for f in "abcd"], rtol=1e-9, atol=1e-12)
    assert fi.table.importance[3] == 0.0 and fi.table.importance.sum() == pytest.approx(1.0)
    assert list(fi.table.feature_names) == ["a", "b", "c", "d"] and fi.key == "interpret_fi" and fi.inputs == {"dataset": "train"}
    assert fi.options["title"]["text"] == "Feature Importance"


def test_effect_of_a_feature_never_split_on_is_flat_zero(fitted):
    r = fitted.itp.run_effects("d", grid_size=5)
    assert list(r.value["Value"]) == [2.0] * 5 and not np.any(r.value["Effect"])
    assert not np.any(fitted.itp.run_effects(["a", "d"], grid_size=4).value["Effect"])


# A missing cell takes each split's missing-value branch. Where every split on the feature sends it the
# same way the effects follow that way; where they disagree, one row's scores holding one are refused by name.
MISSING_CASES = [
    # (family, fitted on rows with missing cells, rows holding one add up (else refused))
    ("lgbm-reg", False, True),  # no missing branch was learnt: LightGBM reads a missing cell as 0
    ("lgbm-clf", False, True),
    ("xgb-reg", False, True),  # every default way is the upper branch
    ("xgb-clf", False, True),
    ("lgbm-stump", True, True),  # one split: one way
    ("lgbm-reg", True, False),
    ("lgbm-clf", True, False),
    ("xgb-reg", True, False),
    ("xgb-clf", True, False),
    ("bagged-reg", True, False),
    ("bagged-clf", True, False),
    ("bagged-reg", False, False),  # scikit-learn sends it to the larger child, which differs by split
    ("lgbm-linear-reg", False, False),  # a linear leaf meeting it gives its constant alone
]
MISSING_FAMILIES = dict(FAMILIES, **{"lgbm-stump": (lambda: LoLGBMRegressor(n_estimators=1, max_depth=1, verbose=-1, n_jobs=1),
                                                     False, FAMILIES["lgbm-reg"][2], 1e-9)})


@pytest.mark.parametrize("family, fitted_with_holes, adds_up", MISSING_CASES)
def test_rows_with_missing_cells_add_up_or_are_refused_by_name(family, fitted_with_holes, adds_up):
    make, classifier, raw, rtol = MISSING_FAMILIES[family]
    rs = np.random.RandomState(4)
    X = rs.normal(size=(300, 3))
    y = target(X, classifier, rs)
    holes = rs.rand(300) < 0.2
    Xh = X.copy()
    Xh[holes, 0] = np.nan
    model = make().fit(Xh if fitted_with_holes else X, y)
    itp = model.interpret(dataset(Xh, y, ["a", "b", "c"]))
    for i in np.flatnonzero(~holes)[:3]:
        close(model.lorimet_intercept_ + itp.run_sample_ei(sample_index=int(i)).table.Scores.sum(), raw(model, Xh[[i]])[0], rtol)
    for i in np.flatnonzero(holes)[:3]:
        if adds_up:
            close(model.lorimet_intercept_ + itp.run_sample_ei(sample_index=int(i)).table.Scores.sum(), raw(model, Xh[[i]])[0], rtol)
        else:
            with pytest.raises(ValueError, match=r"missing value of feature 'a'.*impute_missing"):
                itp.run_sample_ei(sample_index=int(i))
            with pytest.raises(ValueError, match="missing value of feature 'a'"):
                itp.run_local_fi(sample_index=int(i), centered=False)
    # Constant leaves: results over the whole split, missing cells and all, are still given; so are the
    # centred scores of a complete row, whose centre is taken over that split.
    if "linear" not in family:
        assert itp.run_ei().table.importance.sum() == pytest.approx(1.0)
        assert np.isfinite(itp.run_local_fi(sample_index=int(np.flatnonzero(~holes)[0])).table.Scores).all()


@pytest.fixture(scope="module")
def linear_split_with_holes():
    """A linear-leaf model fitted on complete rows, read on its test split with and without missing cells of
    "a" (none at the split's smallest or largest "a", so both give the same effect grids)."""
    rs = np.random.RandomState(5)
    X = rs.normal(size=(500, 3))
    model = FAMILIES["lgbm-linear-reg"][0]().fit(X[:350], target(X[:350], False, rs))
    test = np.arange(350, 500)
    a = X[test, 0]
    holes = test[(rs.rand(150) < 0.2) & (a > a.min()) & (a < a.max())]
    Xh = X.copy()
    Xh[holes, 0] = np.nan
    whole = model.interpret(dataset(X, X[:, 0], ["a", "b", "c"], test=test))
    holed = model.interpret(dataset(Xh, X[:, 0], ["a", "b", "c"], test=test))
    complete = [int(i) for i in np.flatnonzero(~np.isnan(Xh[test, 0]))[:3]]
    return NS(model=model, whole=whole, holed=holed, n=len(holes), complete=complete, Xt=Xh[test])


# A linear leaf that meets a missing value gives its constant alone, so the effects have no value on such a
# row: what is taken over the split (importances, the centre of one row's scores) is refused naming the
# feature, never all zeros or NaN.
@pytest.mark.parametrize("call, what", [
    (lambda itp, i: itp.run_ei(), "the effect importances.*impute_missing"),
    (lambda itp, i: itp.run_fi(), "the feature importances.*impute_missing"),
    (lambda itp, i: itp.run_local_fi(sample_index=i), r"the centre of the scores.*impute_missing.*\(centered=False\)"),
], ids=["ei", "fi", "centred-local-fi"])
def test_linear_leaves_refuse_results_over_a_split_with_missing_cells(linear_split_with_holes, call, what):
    t = linear_split_with_holes
    message = rf"Feature 'a' is missing in {t.n} of the 150 rows of the chosen data set.*{what}"
    with pytest.raises(ValueError, match=message):
        call(t.holed, t.complete[0])
    assert np.isfinite(np.asarray(call(t.whole, t.complete[0]).table.iloc[:, 1], float)).all()


def test_linear_leaves_answer_complete_rows_and_grids_of_a_split_with_missing_cells(linear_split_with_holes):
    t = linear_split_with_holes
    for i in t.complete:
        raw = t.model.estimator.predict(t.Xt[[i]], raw_score=True)[0]
        for r in (t.holed.run_sample_ei(sample_index=i), t.holed.run_local_fi(sample_index=i, centered=False)):
            close(t.model.lorimet_intercept_ + r.table.Scores.sum(), raw, 1e-8)
    for features in ("a", ["b", "a"]):
        got, ref = t.holed.run_effects(features, grid_size=6), t.whole.run_effects(features, grid_size=6)
        np.testing.assert_array_equal(got.value["Effect"], ref.value["Effect"])
        assert np.isfinite(got.value["Effect"]).all()


@pytest.mark.parametrize("classifier", [False, True], ids=["regressor", "classifier"])
def test_depth_one_main_effects_move_as_scikit_learns_partial_dependence(classifier):
    rs = np.random.RandomState(3)
    X = rs.normal(size=(600, 3))
    y = target(X, classifier, rs)
    cls = LoStagewiseTreesClassifier if classifier else LoStagewiseTreesRegressor
    model = cls(n_estimators=60, max_depth=1, random_state=0).fit(X[:400], y[:400])
    itp = model.interpret(dataset(X, y, ["a", "b", "c"], test=np.arange(400, 600)))
    rows = X[400:]
    for j, name in enumerate(["a", "b", "c"]):
        r = itp.run_effects(name, grid_size=25)
        pd_ = partial_dependence(model.estimator, rows, [j], method="brute", grid_resolution=25, percentiles=(0, 1),
                                 response_method="decision_function" if classifier else "auto")
        np.testing.assert_allclose(r.value["Value"], pd_["grid_values"][0], rtol=0, atol=1e-12)
        np.testing.assert_allclose(np.diff(r.value["Effect"]), np.diff(pd_["average"][0]), rtol=1e-9, atol=1e-9)


def test_categorical_feature_gives_bars_per_category_and_numerical_a_line():
    rs = np.random.RandomState(2)
    X = np.column_stack([rs.randint(0, 4, 300), rs.normal(size=300)]).astype(float)
    y = np.array([0.0, 3.0, -1.0, 1.0])[X[:, 0].astype(int)] + X[:, 1]
    model = LoStagewiseTreesRegressor(n_estimators=300, max_depth=1, learning_rate=0.5, random_state=0).fit(X, y)
    itp = model.interpret(dataset(X, y, ["kind", "x"], types=["categorical", "numerical"]))
    cat = itp.run_effects("kind")
    assert list(cat.value["Value"]) == [0.0, 1.0, 2.0, 3.0]
    np.testing.assert_allclose(np.diff(cat.value["Effect"]), [3.0, -4.0, 2.0], atol=0.2)
    assert [s["type"] for s in cat.options["series"]] == ["bar"] and cat.options["title"]["text"] == "kind"
    line = itp.run_effects("x", grid_size=30)
    assert [s["type"] for s in line.options["series"]] == ["line"] and len(line.table) == 30
    pair = itp.run_effects(["x", "kind"], grid_size=6)
    assert pair.value["Effect"].shape == (4, 6) and pair.options["title"]["text"] == "kind & x"
    assert [s["type"] for s in pair.options["series"]] == ["heatmap"]


@pytest.mark.parametrize("features", ["a", ["a"], ("a", None), [None, "a"]])
def test_one_feature_in_any_form_gives_the_same_curve(fitted, features):
    r = fitted.itp.run_effects(features, grid_size=7)
    ref = fitted.itp.run_effects("a", grid_size=7)
    np.testing.assert_array_equal(r.value["Effect"], ref.value["Effect"])
    assert r.inputs == {"dataset": "test", "features": features, "grid_size": 7}


@pytest.mark.parametrize("kw, exc, match", [
    ({"features": "zz"}, ValueError, "'zz' is not a feature"),
    ({"features": ["a", "b", "c"]}, ValueError, "one or two features"),
    ({"features": [None]}, ValueError, "one or two features"),
    ({"features": ["a", "a"]}, ValueError, "two different features"),
    ({"features": 3}, TypeError, "features must be"),
    ({"features": "a", "grid_size": 0}, ValueError, "grid_size"),
    ({"features": "a", "grid_size": 5.0}, TypeError, "grid_size"),
    ({"features": "a", "dataset": None}, TypeError, "dataset"),
])
def test_effect_plot_refusals(fitted, kw, exc, match):
    with pytest.raises(exc, match=match):
        fitted.itp.run_effects(**kw)


def test_feature_importance_refusals(fitted):
    with pytest.raises(TypeError, match="sample_index"):
        fitted.itp.run_local_fi(sample_index=True)
    with pytest.raises(IndexError):
        fitted.itp.run_local_fi(sample_index=10_000)
    with pytest.raises(TypeError, match="dataset"):
        fitted.itp.run_fi(dataset=1)


def test_wrappers_refuse_trees_they_cannot_decompose():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(200, 3))
    y = X[:, 0] * X[:, 1] * X[:, 2]
    ds = dataset(X, y, ["a", "b", "c"])
    with pytest.raises(ValueError, match=r"Does not support max_depth > 2\."):
        LoStagewiseTreesClassifier(n_estimators=5, max_depth=3).fit(X, y > 0).interpret(ds)
    # LightGBM's default depth is unlimited: passes the depth test, then the leaves say what is wrong.
    with pytest.raises(ValueError, match="max_depth <= 2"):
        LoLGBMRegressor(n_estimators=5, verbose=-1).fit(X, y).interpret(ds)
    with pytest.raises(ValueError, match="max_depth <= 2"):
        LoStagewiseTreesRegressor(n_estimators=5, max_depth=3).fit(X, y).interpret(ds)


def test_wrappers_hand_their_arguments_to_the_estimator():
    from sklearn.base import clone
    from sklearn.ensemble import GradientBoostingRegressor

    m = LoStagewiseTreesRegressor("gb", loss="huber", n_estimators=7)
    assert isinstance(m.estimator, GradientBoostingRegressor) and m.estimator.loss == "huber" and m.name == "gb"
    assert m.__doc__.startswith("Wraps scikit-learn's gradient-boosting regressor") and GradientBoostingRegressor.__doc__ in m.__doc__
    lg = LoLGBMClassifier(name="lg", n_estimators=3, linear_tree=True)
    assert lg.get_params()["linear_tree"] is True and clone(lg).estimator.get_params()["n_estimators"] == 3
    with pytest.raises(TypeError, match=r"Argument 'name' has incorrect type"):
        LoLGBMRegressor(name=1)


def test_lightgbm_is_imported_only_when_a_model_is_made():
    code = textwrap.dedent("""
        import sys
        import lorimet.models.wrappers.lightgbm as w
        assert "lightgbm" not in sys.modules
        w.LoLGBMRegressor(n_estimators=2)
        assert "lightgbm" in sys.modules
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.stdout.strip() == "ok", out.stderr


HOSTILE = r"""
import numpy as np
from types import SimpleNamespace as NS
from lorimet.factsheet.interpret.fanova.base import InterpretFANOVA

X = np.random.RandomState(0).normal(size=(20, 3))
outs = [lambda f, Z: np.ones(len(Z) + 5), lambda f, Z: np.ones(1), lambda f, Z: None, lambda f, Z: np.array(["a"] * len(Z)),
        lambda f, Z: np.ones((len(Z), 3)), lambda f, Z: np.ones(2 * len(Z))[::2]]
fidx = [[0], [7], [-1], [0, 1, 2], "a", [[0]]]
names = [["a", "b", "c"], ["a", "b"], ["a", "b", "c", "d"]]
for out in outs:
    for f in fidx:
        for nm in names:
            model = NS(name="m", lorimet_intercept_=0.0, predict_effect=out,
                       lorimet_effects_={"main_effects": {"a": {"fidx": f}}, "interactions": {}})
            ds = NS(name="d", feature_names=nm, feature_types=["numerical"] * len(nm),
                    get_X_y_data=lambda dataset="test": (X, X[:, :1], None))
            itp = InterpretFANOVA(model=model, dataset=ds)
            for call in (lambda: itp.run_effects("a", grid_size=3), lambda: itp.run_effects(["a", "b"], grid_size=3),
                         lambda: itp.run_fi(), lambda: itp.run_local_fi(sample_index=2), lambda: itp.run_local_fi(sample_index=-1, centered=False)):
                try:
                    call()
                except Exception:
                    pass
print("survived")
"""


def test_hostile_effects_fail_cleanly_in_a_child_interpreter():
    out = subprocess.run([sys.executable, "-c", HOSTILE], capture_output=True, text=True, timeout=300,
                         cwd=str(__import__("pathlib").Path(__file__).resolve().parents[4]))
    assert out.returncode == 0 and out.stdout.strip() == "survived", out.stderr[-2000:]

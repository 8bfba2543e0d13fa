"""The explanation panel's explainer on real suites (LoanSynth with a depth-2 XGBoost classifier, HomeValues with
a bagged-trees regressor): what each operation hands back against the suite method it runs, the clickable
importance chart and what a click keeps and answers, sample positions beyond the split, models without an
interpretation of their own, and the expert choice of a mixture of experts (a fixture class of that name).
The built-in linear models on each built-in data set: their coefficients and one-sample linear importance as
their inherent interpretation, categories named on the charts. Every one-sample chart names the categories
the sample holds, while the results' tables keep the codes."""
import warnings

import numpy as np
import pytest
from sklearn.exceptions import ConvergenceWarning

import lorimet.skorvi.render.utils as render
from lorimet.dashboard.utils.explainability import Explainability
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.exceptions import ModelNotSupported
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.models import (LoBaggedTreesRegressor, LoElasticNet, LoLogisticRegression, LoSKLearnClassifier, LoXGBClassifier,
                            ModelCollection)
from lorimet.skorvi.render.local_server.utils import get_resource


def data_set(name, frame, target=None):
    ds = TabularDataSet(name=name)
    ds.load_dataframe(frame)
    if target:
        ds.set_target(target)
    ds.set_random_split(test_ratio=0.25)
    return ds


def trained(ds, model):
    mz = ModelCollection(ds)
    mz.add_model(model)
    mz.train(model.name)
    return mz.get_model(model.name)


@pytest.fixture(scope="module")
def loans():
    return data_set("loans", load_builtin_data("LoanSynth").head(800), "Approved")


@pytest.fixture(scope="module")
def xgb(loans):
    return trained(loans, LoXGBClassifier(name="xgb", n_estimators=15, max_depth=2))


@pytest.fixture(scope="module")
def homes():
    return data_set("homes", load_builtin_data("HomeValues").head(600), "MedHouseVal")


@pytest.fixture(scope="module")
def forest(homes):
    return trained(homes, LoBaggedTreesRegressor(name="forest", n_estimators=10, max_depth=2))


def explainer(ds, model, name=None):
    return Explainability(ValidationSuite(ds, model=model), model_name=name or type(model).__name__)


def bars(options):
    return [item["value"][1] if isinstance(item, dict) else item[1] for item in options["series"][0]["data"]]


def series_data(options):
    return [s["data"] for s in options["series"]]


@pytest.fixture(params=["loans", "homes"])
def case(request, loans, xgb, homes, forest):
    return (loans, xgb) if request.param == "loans" else (homes, forest)


# ---- global ---------------------------------------------------------------------------------------

def test_importance_chart_is_the_suites_made_clickable(case):
    ds, model = case
    ex = explainer(ds, model)
    r = ex.interpret_global_fi(link_id="L7", dataset="test", model_idx=0, canvas_size=(510, 440))
    want = ValidationSuite(ds, model=model).interpret_fi(dataset="test")
    o = r.options
    assert bars(o) == bars(want.options) and o["series"][0]["x_value"] == bars(o)
    values = [item["value"][0] for item in o["series"][0]["data"]]
    assert values[-1] == max(values)                  # the default feature is the most important
    assert o["canvas_size"] == {"width": 510, "height": 440}
    assert o["event"]["link_id"] == "L7" and o["event"]["type_"] == "click"
    resource = get_resource(o["event"]["event_id"])
    assert resource["link_id"] == "L7" and resource["x_value"] == bars(o) and "selected" not in resource
    assert r.key == "interpret_fi" and r.inputs == {"dataset": "test"}


def test_without_link_id_no_event_is_registered(loans, xgb):
    o = explainer(loans, xgb).interpret_global_fi(dataset="test").options
    assert o.get("event") is None and o["series"][0]["x_value"]


def test_effect_chart_is_the_suites_with_the_link_ids(case):
    ds, model = case
    ex = explainer(ds, model)
    ts = ValidationSuite(ds, model=model)
    feature = ts.get_main_effects()[0]
    o = ex.interpret_global_effect(chart_id="L9", model_idx=0, dataset="train", defalut_feature=feature, canvas_size=(300, 200)).options
    want = ts.interpret_effects(features=feature, dataset="train").options
    assert series_data(o) == series_data(want)
    assert (o["chart_id"], o["link_id"], o["canvas_size"]) == ("L9", "L9", {"width": 300, "height": 200})


def test_feature_without_an_effect_gives_no_chart(loans, xgb):
    ts = ValidationSuite(loans, model=xgb)
    unused = [f for f in loans.feature_names if f not in ts.get_main_effects()]
    if not unused:
        pytest.skip("every feature has a main effect in this fit")
    r = explainer(loans, xgb).interpret_global_effect(chart_id="L", dataset="test", defalut_feature=unused[0])
    assert r.options is None and r.data == "loans" and r.model == "xgb"


def test_click_keeps_the_feature_and_answers_its_effect(loans, xgb, monkeypatch):
    drawn = []
    monkeypatch.setattr(render, "chart_html", lambda options, **kw: drawn.append((options, kw)) or "<div>chart</div>")
    ex = explainer(loans, xgb)
    o = ex.interpret_global_fi(link_id="Lc", dataset="test", canvas_size=(400, 300)).options
    resource = get_resource(o["event"]["event_id"])
    names = o["series"][0]["x_value"]
    with_effect = [f for f in names if f in ex.ts.get_main_effects()]
    # As the chart server does: the page's input is stored first, then the answer runs.
    for pick, kept in [(with_effect[0], with_effect[0]), ("not a bar", with_effect[0]), (with_effect[-1], with_effect[-1])]:
        resource["selected"] = {"name": pick, "dataIndex": 0}
        html = resource["func"]({"name": pick, "dataIndex": 0}, resource)
        assert resource["selected"] == kept
        assert html == ("" if pick == "not a bar" else "<div>chart</div>")
    effect, kw = drawn[-1]
    assert kw == {} and effect["chart_id"] == "Lc" and effect["canvas_size"] == {"width": 400, "height": 300}
    want = ex.ts.interpret_effects(features=with_effect[-1], dataset="test").options
    assert series_data(effect) == series_data(want)


def test_click_on_post_hoc_chart_answers_partial_dependence(loans, xgb, monkeypatch):
    drawn = []
    monkeypatch.setattr(render, "chart_html", lambda options, **kw: drawn.append(options) or "page")
    ex = explainer(loans, xgb)
    o = ex.explain_global_fi(link_id="Lp", dataset="test", canvas_size=(400, 300)).options
    resource = get_resource(o["event"]["event_id"])
    f = o["series"][0]["x_value"][0]
    assert resource["func"]({"name": f}, resource) == "page" and resource["selected"] == f
    want = ex.ts.explain_pdp(features=f, dataset="test").options
    assert series_data(drawn[-1]) == series_data(want) and drawn[-1]["chart_id"] == "Lp"


def test_post_hoc_importance_and_effect_are_the_suites(loans, xgb):
    ex = explainer(loans, xgb)
    o = ex.explain_global_fi(link_id="Lq", dataset="test", canvas_size=(200, 100)).options
    want = ex.ts.explain_shuffle_importance(dataset="test").options
    assert bars(o) == bars(want) == o["series"][0]["x_value"]
    f = o["series"][0]["x_value"][-1]
    e = ex.explain_gloabl_effect(default_feature=f, chart_id="Lq", dataset="test", canvas_size=(200, 100)).options
    assert series_data(e) == series_data(ex.ts.explain_pdp(features=f, dataset="test").options)
    assert e["chart_id"] == e["link_id"] == "Lq"


# ---- local ----------------------------------------------------------------------------------------

LOCAL = [
    ("interpret_local_fi", {"model_idx": 0}, "interpret_local_fi"),
    ("interpret_sample_ei", {"model_idx": 0}, "interpret_sample_ei"),
    ("explain_local_lime", {}, "explain_lime"),
    ("explain_local_shap", {}, "explain_shap"),
]


@pytest.mark.parametrize("op, extra, method", LOCAL)
def test_local_operations_run_their_suite_method_on_the_sample(loans, xgb, op, extra, method):
    ex = explainer(loans, xgb)
    n = len(loans.get_X_y_data(dataset="test")[0])
    r = getattr(ex, op)(dataset="test", sample_idx=n - 1, canvas_size=(250, 150), **extra)
    want = getattr(ex.ts, method)(dataset="test", sample_index=n - 1).options
    assert series_data(r.options) == series_data(want)
    assert r.options["canvas_size"] == {"width": 250, "height": 150}


@pytest.mark.parametrize("op, extra, method", LOCAL)
@pytest.mark.parametrize("position", [200, 201, 10_000, -1])
def test_sample_beyond_the_split_is_refused_naming_its_size(loans, xgb, op, extra, method, position):
    n = len(loans.get_X_y_data(dataset="test")[0])
    assert n == 200
    with pytest.raises(ValueError, match=rf"sample_idx {position} is out of range: the 'test' split has 200 samples; "
                                         r"choose an index from 0 to 199\."):
        getattr(explainer(loans, xgb), op)(dataset="test", sample_idx=position, **extra)


@pytest.mark.parametrize("value", [True, 1.0, "3", None])
def test_sample_index_must_be_an_int(loans, xgb, value):
    with pytest.raises(TypeError, match="sample_idx"):
        explainer(loans, xgb).interpret_local_fi(dataset="test", sample_idx=value)


# ---- models without an interpretation, mixtures of experts, decision trees ------------------------

@pytest.fixture(scope="module")
def plain_forest(loans):
    from sklearn.ensemble import RandomForestClassifier
    return trained(loans, LoSKLearnClassifier(RandomForestClassifier(n_estimators=3, max_depth=2, random_state=0), name="plain"))


@pytest.mark.parametrize("op, kw", [
    ("interpret_global_fi", {}), ("interpret_global_effect", {"defalut_feature": "Income"}),
    ("interpret_local_fi", {}), ("interpret_sample_ei", {}),
])
def test_model_without_interpretation_is_refused_clearly(loans, plain_forest, op, kw):
    with pytest.raises(ModelNotSupported, match=r'^The model plain \(LoSKLearnClassifier\) has no inherent interpretation: '
                                                r'choose "Post-hoc Explainability" to explain it\.$'):
        getattr(explainer(loans, plain_forest), op)(dataset="test", **kw)


def test_model_without_interpretation_is_explained_post_hoc(loans, plain_forest):
    o = explainer(loans, plain_forest).explain_global_fi(dataset="test").options
    assert sorted(o["series"][0]["x_value"]) == sorted(loans.feature_names)


class LoMixClassifier:
    """A mixture of three experts (depth-2 XGBoost models fitted on thirds of the rows), gated by nearest centre."""

    def __init__(self, ds):
        X, y, _ = ds.get_X_y_data(dataset="train")
        X = np.asarray(X, dtype=float)
        self.name = "mix"
        self.estimators_, self.pr_estimators_ = {}, {}
        thirds = np.array_split(np.arange(len(X)), 3)
        for k, rows in enumerate(thirds):
            m = LoXGBClassifier(name=f"e{k}", n_estimators=5 + k, max_depth=2)
            m.fit(X[rows], np.asarray(y)[rows])
            self.estimators_[str(k)] = m
            self.pr_estimators_[str(k)] = m
        self.centroids = np.stack([X[r].mean(axis=0) for r in thirds])

    def get_params(self):
        return {"n_clusters": 3}

    def predict(self, X):
        return self.estimators_["0"].predict(X)

    def predict_proba(self, X):
        return self.estimators_["0"].predict_proba(X)


@pytest.fixture(scope="module")
def mix(loans):
    return LoMixClassifier(loans)


@pytest.mark.parametrize("idx", [0, 1, 2])
def test_mixture_expert_is_chosen_by_model_idx(loans, mix, idx):
    ex = explainer(loans, mix)
    o = ex.interpret_global_fi(link_id="Lm", dataset="test", model_idx=idx).options
    expert = ValidationSuite(loans, model=mix.estimators_[str(idx)]).interpret_fi(dataset="test").options
    assert bars(o) == bars(expert)
    r = ex.interpret_local_fi(dataset="test", model_idx=idx, sample_idx=4)
    assert series_data(r.options) == series_data(ValidationSuite(loans, model=mix.estimators_[str(idx)]).interpret_local_fi(
        dataset="test", sample_index=4).options)


@pytest.mark.parametrize("model_name, idx, message", [
    ("LoMixClassifier", 3, "model_idx 3 is out of range: the model has 3 experts; choose one from 0 to 2."),
    ("LoMixClassifier", -1, "model_idx -1 is out of range: the model has 3 experts; choose one from 0 to 2."),
    ("LoXGBClassifier", 1, "model_idx 1 is out of range: only mixture-of-experts models have several experts"),
])
def test_expert_beyond_the_model_is_refused(loans, mix, xgb, model_name, idx, message):
    model = mix if model_name == "LoMixClassifier" else xgb
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)").replace(".", r"\.")):
        explainer(loans, model, model_name).interpret_global_fi(dataset="test", model_idx=idx)


def test_mixture_effect_of_an_expert_without_it_gives_no_chart(loans, mix):
    ex = explainer(loans, mix)
    for idx in range(3):
        effects = ValidationSuite(loans, model=mix.estimators_[str(idx)]).get_main_effects()
        missing = [f for f in loans.feature_names if f not in effects]
        if missing:
            assert ex.interpret_global_effect(dataset="test", model_idx=idx, defalut_feature=missing[0]).options is None
            return
    pytest.skip("every expert has every main effect")


def test_decision_tree_reads_its_tree_and_has_no_effect_importance(loans, xgb):
    ex = explainer(loans, xgb, "LoDecisionTreeClassifier")
    assert ex.interpret_sample_ei(dataset="test", model_idx=0, sample_idx=0) is None
    with pytest.raises(NotImplementedError, match="interpret_global_tree"):
        ex.interpret_global_fi(dataset="test")
    with pytest.raises(NotImplementedError, match="interpret_local_tree"):
        ex.interpret_local_fi(dataset="test", sample_idx=0)


def test_needs_a_suite():
    with pytest.raises(TypeError, match="ValidationSuite"):
        Explainability(None)


@pytest.mark.parametrize("kw, error, message", [
    ({"canvas_size": (1, 2, 3)}, ValueError, r"canvas_size must be a \(width, height\) pair"),
    ({"canvas_size": 5}, TypeError, ""),
    ({"model_idx": "1"}, TypeError, "model_idx"),
    ({"model_idx": True}, TypeError, "model_idx"),
    ({"model_idx": 2 ** 70}, ValueError, "model_idx .* is out of range"),
    ({"dataset": 1}, TypeError, "dataset"),
    ({"dataset": "validation"}, ValueError, ""),
])
def test_arguments_the_panel_never_sends_are_refused(loans, xgb, kw, error, message):
    with pytest.raises(error, match=message):
        explainer(loans, xgb).interpret_global_fi(**{"dataset": "test", **kw})


# ---- category names on one-sample charts ------------------------------------------------------------

def category_of(frame, feature, code):
    """The category behind a code: the data set codes a feature's categories in their sorted order."""
    return str(sorted(frame[feature].dropna().unique())[int(code)])


def check_sample_values(ds, frame, options, sample):
    """The value axis beside the bars shows the sample's category for a categorical feature and its number
    for any other; gives the categorical features checked."""
    names, values = options["yAxis"][0]["data"], options["yAxis"][1]["data"]
    row = ds.get_X_y_data(dataset="test")[0][sample]
    types = dict(zip(ds.feature_names, ds.feature_types))
    checked = []
    for name, value in zip(names, values):
        if name not in types:
            continue                                  # an interaction: no single value
        code = row[ds.feature_names.index(name)]
        if types[name] == "categorical" and not np.isnan(code):
            assert value == category_of(frame, name, code), (name, value)
            checked.append(name)
        else:
            assert not isinstance(value, str), (name, value)
    return checked


@pytest.mark.parametrize("op, extra, method", LOCAL)
def test_one_sample_charts_name_the_samples_categories(loans, xgb, op, extra, method):
    frame = load_builtin_data("LoanSynth").head(800)
    ex = explainer(loans, xgb)
    r = getattr(ex, op)(dataset="test", sample_idx=7, canvas_size=(250, 150), **extra)
    checked = check_sample_values(loans, frame, r.options, 7)
    if op != "interpret_sample_ei":                   # the effects of features the model splits on only
        assert {"Gender", "Race", "HomeOwnership", "LoanPurpose"} <= set(checked)
    # The result's table keeps the codes the model takes.
    want = getattr(ex.ts, method)(dataset="test", sample_index=7).table
    assert r.table.equals(want)


# ---- the built-in linear models ----------------------------------------------------------------------

GLM = [("CycleRentals", "cnt"), ("HomeValues", "MedHouseVal"), ("LoanSynth", "Approved"), ("CardDefault", "FlagDefault")]


@pytest.fixture(scope="module", params=GLM, ids=[g[0] for g in GLM])
def glm(request):
    """A linear model of the data set's task on complete rows of a built-in data set (it takes no missing cells)."""
    builtin, target = request.param
    frame = load_builtin_data(builtin).dropna().head(600).reset_index(drop=True)
    ds = data_set(builtin, frame, target)
    cls = LoLogisticRegression if ds.task_type == "Classification" else LoElasticNet
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        model = trained(ds, cls(name="glm", feature_names=ds.feature_names, feature_types=ds.feature_types))
    return ds, frame, model


def coefficients(ds, frame, model):
    """The oracle: the estimator's coefficient of each encoded column, by its shown name (a level by its
    category), with the feature it belongs to."""
    out, offset = {}, 0
    for feature, cats in zip(ds.feature_names, model.categories_list_):
        for name in [feature] if cats is None else [f"{feature}_{category_of(frame, feature, c)}" for c in cats]:
            out[name] = (feature, model.coef_[offset])
            offset += 1
    assert offset == len(model.coef_)
    return out


def from_zero(options):
    """The bars stand on zero: the value axis holds it."""
    x = options["xAxis"][0]
    return x.get("min", 0) <= 0 <= x.get("max", 0)


def test_linear_model_global_importance_is_its_coefficients(glm):
    ds, frame, model = glm
    o = explainer(ds, model).interpret_global_fi(link_id="Lg", dataset="test", model_idx=0, canvas_size=(500, 400)).options
    want = coefficients(ds, frame, model)
    names = bars(o)
    shown = {item["value"][1]: item["value"][0] for item in o["series"][0]["data"]}
    assert sorted(names) == sorted(want) and o["yAxis"][0]["data"] == names
    np.testing.assert_allclose([shown[n] for n in want], [c for _, c in want.values()], rtol=1e-12)
    values = [abs(shown[n]) for n in names]
    assert values[-1] == max(values)                  # the default feature's bar is the largest coefficient
    # The bars stand for their features: the click and the default feature are features.
    assert o["series"][0]["x_value"] == [want[n][0] for n in names] and set(o["series"][0]["x_value"]) == set(ds.feature_names)
    assert o["canvas_size"] == {"width": 500, "height": 400} and o["event"]["link_id"] == "Lg" and from_zero(o)


def test_linear_model_effect_of_each_feature_is_its_coefficients(glm):
    ds, frame, model = glm
    ex = explainer(ds, model)
    want = coefficients(ds, frame, model)
    for feature in ds.feature_names:
        o = ex.interpret_global_effect(chart_id="Le", model_idx=0, dataset="test", defalut_feature=feature, canvas_size=(300, 200)).options
        mine = {n: c for n, (f, c) in want.items() if f == feature}
        shown = {item["value"][1]: item["value"][0] for item in o["series"][0]["data"]}
        assert shown.keys() == mine.keys(), feature
        np.testing.assert_allclose([shown[n] for n in mine], list(mine.values()), rtol=1e-12)
        assert o["title"]["text"] == feature and (o["chart_id"], o["link_id"]) == ("Le", "Le")
        assert from_zero(o), (feature, o["xAxis"][0])


def test_click_on_a_linear_models_bar_draws_its_features_coefficients(glm, monkeypatch):
    ds, frame, model = glm
    drawn = []
    monkeypatch.setattr(render, "chart_html", lambda options, **kw: drawn.append(options) or "page")
    ex = explainer(ds, model)
    o = ex.interpret_global_fi(link_id="Lk", dataset="test", canvas_size=(400, 300)).options
    resource = get_resource(o["event"]["event_id"])
    names, features = bars(o), o["series"][0]["x_value"]
    # A category level's bar where the data set has one, else the first bar.
    at = next((i for i, (n, f) in enumerate(zip(names, features)) if n != f), 0)
    assert resource["func"]({"name": names[at]}, resource) == "page" and resource["selected"] == features[at]
    assert drawn[-1]["title"]["text"] == features[at] and drawn[-1]["chart_id"] == "Lk"
    # A name that is no bar of the chart (a categorical feature's own name has level bars only) changes nothing.
    for other in ["not a bar"] + [f for f in features if f not in names][:1]:
        assert resource["func"]({"name": other}, resource) == "" and resource["selected"] == features[at]


def test_linear_model_local_is_its_one_sample_linear_importance(glm):
    ds, frame, model = glm
    ex = explainer(ds, model)
    r = ex.interpret_local_fi(dataset="test", model_idx=0, sample_idx=3, canvas_size=(600, 300))
    want = ex.ts.interpret_sample_linear_fi(dataset="test", sample_index=3)
    assert series_data(r.options) == series_data(want.options) and r.table.equals(want.table)
    assert r.options["title"] == want.options["title"] and r.options["canvas_size"] == {"width": 600, "height": 300}
    categorical = [f for f, t in zip(ds.feature_names, ds.feature_types) if t == "categorical"]
    assert sorted(check_sample_values(ds, frame, r.options, 3)) == sorted(
        f for f in categorical if not np.isnan(ds.get_X_y_data(dataset="test")[0][3][ds.feature_names.index(f)]))
    # Its one chart is the whole local explanation.
    assert ex.interpret_sample_ei(dataset="test", model_idx=0, sample_idx=3) is None


@pytest.mark.parametrize("op, kw", [
    ("interpret_global_fi", {}), ("interpret_global_effect", {"defalut_feature": "MedInc"}),
    ("interpret_local_fi", {}), ("interpret_sample_ei", {}),
])
def test_linear_model_has_one_expert(op, kw):
    frame = load_builtin_data("HomeValues").dropna().head(300).reset_index(drop=True)
    ds = data_set("homes-glm", frame, "MedHouseVal")
    model = trained(ds, LoElasticNet(name="glm", feature_names=ds.feature_names, feature_types=ds.feature_types))
    with pytest.raises(ValueError, match="model_idx 1 is out of range: only mixture-of-experts models have several experts"):
        getattr(explainer(ds, model), op)(dataset="test", model_idx=1, **kw)

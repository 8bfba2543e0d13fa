"""Charts tell the truth, read from the drawn chart in headless Chromium: every chart kind and the charts of
every test on the demo data sets, each drawn through its notebook page. Per class of fault one test:

- legend: each legend entry is drawn in the colour its series draws;
- labels: each drawn label of a category axis stands beside the bar it names;
- reference: reference lines lie inside their axis range;
- text: no drawn text reads "null", "undefined", "NaN" or a name the chart library makes up ("series0");
- axis_name: axis names keep clear of their axis labels and stay on the canvas;
- tooltip: tooltips name what they show (no made-up or stand-in series name) and round their numbers;
- colour_scale: a colour scale does not overlap axis labels, axis names or the title.
"""
import json
import os
import warnings
from pathlib import Path

import numpy as np
import pytest

CHECK = (Path(__file__).with_name("chart_truth.js")).read_text()
CLASSES = ("legend", "labels", "reference", "text", "axis_name", "tooltip", "colour_scale")

# Faults whose mending belongs to another piece of work; each entry names its class of fault.
PENDING = {}

GC = {"Gender": {"feature": "SEX", "protected": 2.0, "reference": 1.0},
      "Age": {"feature": "AGE", "protected": {"lower": 60}, "reference": {"upper": 60}}}

# (data set, method, keywords); a method this installation lacks is left out when the charts are made.
SUITE_CALLS = [
    ("CardDefault", "explain_shuffle_importance", {"n_repeats": 2, "sample_size": 500}),
    ("CardDefault", "explain_hstatistic", {"sample_size": 200, "grid_resolution": 5}),
    ("CardDefault", "explain_pdp", {"features": "PAY_1"}),
    ("CardDefault", "explain_ale", {"features": "LIMIT_BAL"}),
    ("CardDefault", "explain_lime", {}),
    ("CardDefault", "explain_shap", {"baseline_sample_size": 50}),
    ("CardDefault", "diagnose_accuracy_table", {}),
    ("CardDefault", "diagnose_residual_analysis", {"features": "LIMIT_BAL"}),
    ("CardDefault", "diagnose_residual_importance", {}),
    ("CardDefault", "diagnose_slicing_accuracy", {"features": "LIMIT_BAL"}),
    ("CardDefault", "diagnose_slicing_overfit", {"features": "PAY_1"}),
    ("CardDefault", "diagnose_slicing_uncertainty", {"features": "LIMIT_BAL"}),
    ("CardDefault", "diagnose_slicing_stability", {"features": "LIMIT_BAL", "n_repeats": 2}),
    ("CardDefault", "diagnose_slicing_parity", {"group_config": GC, "features": "LIMIT_BAL"}),
    ("CardDefault", "diagnose_robustness", {"n_repeats": 2}),
    ("CardDefault", "diagnose_reliability", {}),
    ("CardDefault", "diagnose_resilience", {}),
    ("CardDefault", "diagnose_fairness", {"group_config": GC}),
    ("CardDefault", "diagnose_fair_thresholding", {"group_config": GC}),
    ("CardDefault", "diagnose_fair_binning", {"group_config": GC, "bins": 4}),
    ("CardDefault", "compare_accuracy_table", {}),
    ("CardDefault", "compare_slicing_accuracy", {"features": "LIMIT_BAL"}),
    ("CardDefault", "compare_slicing_overfit", {"features": "PAY_1"}),
    ("CardDefault", "compare_slicing_uncertainty", {"features": "LIMIT_BAL"}),
    ("CardDefault", "compare_slicing_stability", {"features": "LIMIT_BAL", "n_repeats": 2}),
    ("CardDefault", "compare_slicing_parity", {"group_config": GC, "features": "LIMIT_BAL"}),
    ("CardDefault", "compare_robustness", {"n_repeats": 2}),
    ("CardDefault", "compare_reliability", {}),
    ("CardDefault", "compare_resilience", {}),
    ("CardDefault", "compare_fairness", {"group_config": GC}),
    ("CardDefault", "interpret_effects", {"features": "PAY_1"}),
    ("CardDefault", "interpret_effects", {"features": ("PAY_1", "LIMIT_BAL")}),
    ("CardDefault", "interpret_ei", {}),
    ("CardDefault", "interpret_sample_ei", {}),
    ("CardDefault", "interpret_fi", {}),
    ("CardDefault", "interpret_local_fi", {}),
    ("CardDefault", "interpret_coef", {}),
    ("CardDefault", "interpret_global_tree", {}),
    ("CardDefault", "interpret_local_tree", {}),
    ("HomeValues", "diagnose_accuracy_table", {}),
    ("HomeValues", "diagnose_residual_analysis", {"features": "MedInc"}),
    ("HomeValues", "diagnose_robustness", {"n_repeats": 2}),
    ("HomeValues", "diagnose_reliability", {}),
    ("HomeValues", "diagnose_slicing_uncertainty", {"features": "MedInc"}),
    ("HomeValues", "compare_accuracy_table", {}),
    ("HomeValues", "interpret_llm_summary", {}),
    ("HomeValues", "interpret_llm_pc", {}),
    ("HomeValues", "interpret_region_profile", {"feature": "MedInc"}),
    ("HomeValues", "interpret_llm_violin", {"feature": "MedInc"}),
]


def case_id(data, method, kw):
    two = any(isinstance(v, tuple) for v in kw.values())
    return f"{data}/{method}" + ("_pair" if two else "")


def chart_kinds():
    """Every chart kind as the chart functions draw it: the browser-test table of the chart functions."""
    from tests.skorvi.plot.test_plots_browser import ALL

    return ALL


def _suites():
    """The demo data sets with fitted models: CardDefault (classification, protected SEX and AGE) and
    HomeValues (regression), both sampled to keep the run short; their suites per model family."""
    import pandas as pd
    from sklearn.neural_network import MLPRegressor
    from sklearn.tree import DecisionTreeClassifier

    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.data.utils.loading import load_builtin_data
    from lorimet.factsheet.validation_suite import ValidationSuite
    from lorimet.models import (LoLogisticRegression, LoSKLearnClassifier, LoSKLearnRegressor, LoXGBClassifier,
                                LoXGBRegressor)

    def data(name, n, protected=()):
        df = load_builtin_data(name).sample(n, random_state=0).reset_index(drop=True)
        df = df.fillna(df.median(numeric_only=True))
        ds = TabularDataSet(name=name)
        ds.load_dataframe(pd.DataFrame(df))
        if protected:
            ds.set_protected_features(list(protected))
        ds.set_random_split(test_ratio=0.2, random_state=0)
        X, y, _ = ds.get_X_y_data(dataset="train")
        return ds, X, y.ravel()

    card, X, y = data("CardDefault", 3000, ("SEX", "AGE"))
    xgb = LoXGBClassifier(n_estimators=30, max_depth=2, name="XGB").fit(X, y)
    lr = LoLogisticRegression(name="LR").fit(X, y)
    tree = LoSKLearnClassifier(DecisionTreeClassifier(max_depth=3, random_state=0), name="Tree").fit(X, y)
    homes, Xh, yh = data("HomeValues", 2000)
    xgbh = LoXGBRegressor(n_estimators=30, max_depth=3, name="XGB").fit(Xh, yh)
    net = LoSKLearnRegressor(MLPRegressor(hidden_layer_sizes=(8,), max_iter=300, random_state=0), name="MLP").fit(Xh, yh)
    return {
        "CardDefault": ValidationSuite(dataset=card, model=xgb, models=[xgb, lr]),
        "CardDefault/coef": ValidationSuite(dataset=card, model=lr),
        "CardDefault/tree": ValidationSuite(dataset=card, model=tree),
        "HomeValues": ValidationSuite(dataset=homes, model=xgbh, models=[xgbh, net]),
        "HomeValues/relu": ValidationSuite(dataset=homes, model=net),
    }


def suite_for(suites, data, method):
    if method == "interpret_coef":
        return suites[f"{data}/coef"]
    if method in ("interpret_global_tree", "interpret_local_tree"):
        return suites[f"{data}/tree"]
    if method.startswith("interpret_llm") or method == "interpret_region_profile":
        return suites[f"{data}/relu"]
    return suites[data]


@pytest.fixture(scope="module")
def test_charts():
    """Chart option trees of every test call, by case id ({figure path: option}); None where this
    installation has not the test."""
    from lorimet.exceptions import ModelNotSupported

    suites = _suites()
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for data, method, kw in SUITE_CALLS:
            try:
                result = getattr(suite_for(suites, data, method), method)(**kw)
            except (NotImplementedError, ModelNotSupported):
                out[case_id(data, method, kw)] = None
                continue
            except Exception as e:  # the case fails with it, the others still run
                out[case_id(data, method, kw)] = e
                continue
            out[case_id(data, method, kw)] = {str(path): opt for path, opt in result._flatten_options(result.options) if opt is not None}
    return out


@pytest.fixture(scope="module")
def drawn(new_page):
    """drawn(case, options) -> {figure path: report}: each chart drawn once through its notebook page."""
    from lorimet.skorvi.render.utils import chart_html

    page = new_page(console=True)
    cache = {}

    def draw(case, options):
        if case not in cache:
            reports = {}
            for path, option in options.items():
                page.set_content(chart_html(json.loads(json.dumps(option, allow_nan=False))))
                page.wait_for_selector("div[id^=skorvi_] canvas", timeout=15000)
                reports[path] = page.evaluate(CHECK, page.query_selector("div[id^=skorvi_]"))
            assert page.errors == [], page.errors
            cache[case] = reports
        return cache[case]

    yield draw
    page.close()


def _check(drawn, request, case, options, fault):
    reason = PENDING.get((fault, case))
    if reason:
        request.applymarker(pytest.mark.xfail(strict=False, reason=reason))
    problems = [f"{path}: {p}" for path, report in drawn(case, options).items() for p in report[fault]]
    assert problems == []


ALL_CASES = list(dict.fromkeys(case_id(*c) for c in SUITE_CALLS))
KIND_NAMES = list(chart_kinds())


@pytest.mark.parametrize("fault", CLASSES)
@pytest.mark.parametrize("case", ALL_CASES)
def test_charts_of_every_test(test_charts, drawn, request, case, fault):
    options = test_charts[case]
    if options is None:
        pytest.skip(f"{case}: this installation has not the test")
    if isinstance(options, Exception):
        raise options
    _check(drawn, request, case, options, fault)


@pytest.mark.parametrize("fault", CLASSES)
@pytest.mark.parametrize("kind", KIND_NAMES)
def test_every_chart_kind(drawn, request, kind, fault):
    case = f"kind/{kind}"
    _check(drawn, request, case, {kind: chart_kinds()[kind].render()}, fault)


def test_the_check_sees_each_fault(drawn):
    """The check itself: a chart built with each fault is caught in its class."""
    base = {"canvas_size": {"width": 600, "height": 400}, "toolbox": None, "event": None,
            "tooltip": {"show": True, "trigger": "item"}, "legend": {"show": True},
            "xAxis": [{"type": "category", "data": ["a", "b", "c"], "name": "Segment", "nameLocation": "center", "nameGap": 12,
                       "axisLabel": {"rotate": 60, "interval": 0}},
                      {"type": "category", "data": ["c", "b", "a"], "show": False}],
            "yAxis": [{"type": "value", "min": 0, "max": 4, "name": "Score", "nameGap": 10, "nameLocation": "center"}],
            "series": [{"type": "bar", "name": "m1", "data": [{"value": ["a", 1], "itemStyle": {"color": "#ff7f0e"}},
                                                                {"value": ["b", 2], "itemStyle": {"color": "#ff7f0e"}}],
                        "markLine": {"data": [{"yAxis": 9}]}},
                       {"type": "bar", "xAxisIndex": 0, "data": [["c", 3]], "tooltip": {"formatter": "{a}: {c}"}}]}
    report = drawn("faulty", {"faulty": base})["faulty"]
    assert report["legend"] and "m1" in report["legend"][0]
    assert report["reference"] and "9" in report["reference"][0]
    assert report["axis_name"] and "Score" in report["axis_name"][0]
    assert any("series1" in t for t in report["tooltip"])


def _coloured_charts():
    """Charts with a colour scale, as a notebook and the report page draw them (the report sizes the scale's
    bar to the chart and lets the chart fill its cell)."""
    import lorimet.skorvi as sk
    from lorimet.skorvi.plot.utils import get_itemheight

    rng = np.random.default_rng(0)
    x, y = rng.uniform(0, 1000, 200), rng.uniform(-690, 33610, 200)
    plain = sk.scatter_chart(x, y, colors=y)
    dragged = sk.scatter_chart(x, y, colors=y)
    dragged.set_color_scale(map_min=-690.25, map_max=33610.5, calculable=True, title="Income", precision=2)
    dragged.set_yaxis(axis_name="Balance", nameLocation="center", nameGap="auto")
    dragged.set_title("Balance against limit")
    piecewise = sk.density_map(x, y)
    heat = sk.heatmap(rng.normal(size=(12, 5)), row_names=[f"row {i}" for i in range(12)], col_names=list("abcde"))
    heat.set_title("Cells by row and column")
    charts = {"plain": plain, "dragged": dragged, "piecewise": piecewise, "heatmap": heat}
    out = {}
    for name, fig in charts.items():
        for width in (360, 600):
            option = json.loads(json.dumps(fig.render(), allow_nan=False))
            option["canvas_size"] = {"width": width, "height": 400}
            out[f"{name}/{width}"] = option
        report = json.loads(json.dumps(fig.render(), allow_nan=False))
        report["canvas_size"] = {"height": 400, "width": "99%"}
        report["visualMap"]["itemHeight"] = get_itemheight(top=report["grid"]["top"], bottom="20%", height=400,
                                                           with_title="text" in report)
        report["style"] = {"overflow": "hidden"}
        out[f"{name}/report"] = report
    return out


COLOURED = _coloured_charts()


@pytest.mark.parametrize("name", list(COLOURED))
def test_colour_scales_keep_clear(drawn, request, name):
    """Colour-scaled charts on narrow and wide canvases: the scale covers no axis label, axis name or title."""
    _check(drawn, request, f"coloured/{name}", {name: COLOURED[name]}, "colour_scale")


def test_the_check_sees_a_covered_label(drawn):
    """The colour-scale check itself: a scale placed at the top left corner, over the title, and a grid that holds
    its labels at the canvas edge, under the scale."""
    option = {"canvas_size": {"width": 500, "height": 400}, "toolbox": None, "event": None,
              "title": {"text": "A title long enough to run under the scale at the left", "left": "50%", "textAlign": "center"},
              "grid": {"left": 0, "top": 10, "containLabel": True},
              "xAxis": [{"type": "value"}], "yAxis": [{"type": "value", "min": 0, "max": 123456}],
              "visualMap": {"show": True, "type": "continuous", "min": 0, "max": 1, "calculable": True, "itemHeight": 300,
                            "left": 4, "top": 0},
              "series": [{"type": "scatter", "name": "points", "data": [[1, 2], [3, 4]]}]}
    report = drawn("faulty_scale", {"faulty_scale": option})["faulty_scale"]
    assert any("yAxis" in p for p in report["colour_scale"])
    assert any("title" in p for p in report["colour_scale"])


# The rectangles of the legend boxes and of the y axes' texts (labels, names) as drawn.
LEGEND_AND_AXIS_TEXTS = """(el) => {
  const chart = echarts.getInstanceByDom(el), model = chart.getModel();
  const rect = (e) => { const r = e.getBoundingRect().clone(); r.applyTransform(e.getComputedTransform()); return r; };
  const legends = [], texts = [];
  model.eachComponent('legend', (c) => { const v = chart.getViewOfComponentModel(c); if (v && c.get('show')) legends.push(rect(v.group)); });
  model.eachComponent('yAxis', (c) => {
    const v = chart.getViewOfComponentModel(c);
    if (v) v.group.traverse((e) => { if (e.type === 'text' && !e.ignore && e.style && e.style.text) texts.push([e.style.text, rect(e)]); });
  });
  const hit = (a, b) => a.x < b.x + b.width - 1 && b.x < a.x + a.width - 1 && a.y < b.y + b.height - 1 && b.y < a.y + a.height - 1;
  const out = [];
  legends.forEach((l) => texts.forEach(([t, r]) => { if (hit(l, r)) out.push(`legend box covers y-axis text "${t}"`); }));
  return out;
}"""


def _density_charts():
    import lorimet.skorvi as sk

    rng = np.random.default_rng(0)
    x = np.r_[rng.normal(size=300), rng.normal(2, 1, 300)]
    two = sk.density_chart(x, label=np.repeat(["train", "test"], 300), common_norm=False)
    two.set_title("Density Comparison (KS = 0.0111)")
    many = sk.density_chart(np.tile(x, 2), label=np.repeat([f"segment number {i}" for i in range(6)], 200))
    for fig in (two, many):
        fig.set_legend()                     # above the grid, as the tests place it
        fig.set_yaxis(axis_name="Density")
    return {"two": two, "many": many}


@pytest.mark.parametrize("height", [260, 320, 400, 520])
@pytest.mark.parametrize("name", ["two", "many"])
def test_density_legends_keep_clear_of_the_y_axis(new_page, wait_drawn, tmp_path, name, height):
    """A density chart's legend, placed above the grid, covers no y-axis label or name on a short canvas."""
    from lorimet.skorvi.render.utils import chart_html

    option = json.loads(json.dumps(_density_charts()[name].render(), allow_nan=False))
    option["canvas_size"] = {"width": 500, "height": height}
    page = new_page(width=540, height=height + 40)
    page.set_content(chart_html(option))
    page.wait_for_selector("div[id^=skorvi_] canvas", timeout=15000)
    el = page.query_selector("div[id^=skorvi_]")
    wait_drawn(page, el)
    problems = page.evaluate(LEGEND_AND_AXIS_TEXTS, el)
    shots = os.environ.get("LORIMET_CHART_SHOTS")
    el.screenshot(path=str(Path(shots or tmp_path) / f"density_legend_{name}_{height}.png"))
    assert problems == []
    assert page.errors == []
    page.close()

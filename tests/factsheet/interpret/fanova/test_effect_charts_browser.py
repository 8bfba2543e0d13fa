"""The effect plots of a boosted model drawn in headless Chromium: the main-effect line, the bars of a
categorical feature and the pair heatmap draw with no script error, with their titles and axis names, and
nothing cut at the canvas edge; on a data set that knows its categories, the bars and the heatmap's axis
carry the category names."""
import io
import os

import numpy as np
import pytest

from lorimet.models import LoStagewiseTreesRegressor
from lorimet.skorvi.render.utils import chart_html
from tests.factsheet.interpret.fanova.test_effects_and_feature_importance import dataset

SHOTS = os.environ.get("LORIMET_SCREENSHOTS")  # keep the screenshots there to look at them


@pytest.fixture(scope="module")
def interpreter():
    rs = np.random.RandomState(0)
    X = np.column_stack([rs.uniform(0, 24, 800), rs.randint(0, 4, 800), rs.normal(size=800)])
    y = 50 * np.sin(X[:, 0] / 24 * 2 * np.pi) + np.array([0, 20, -15, 5])[X[:, 1].astype(int)] + 10 * X[:, 2] * (X[:, 0] > 12)
    model = LoStagewiseTreesRegressor("boosting", n_estimators=150, max_depth=2, random_state=0).fit(X, y)
    return model.interpret(dataset(X, y, ["hour", "season", "temp"], types=["numerical", "categorical", "numerical"]))


@pytest.fixture(scope="module")
def named_interpreter():
    """The same model on a data set whose season column holds names."""
    import pandas as pd

    from lorimet.data.tabular_dataset import TabularDataSet

    rs = np.random.RandomState(0)
    season = rs.choice(["winter", "spring", "summer", "autumn"], 800)
    df = pd.DataFrame({"hour": rs.uniform(0, 24, 800), "season": season, "temp": rs.normal(size=800)})
    df["y"] = (50 * np.sin(df.hour / 24 * 2 * np.pi) + df.season.map({"winter": 0, "spring": 20, "summer": -15, "autumn": 5})
               + 10 * df.temp * (df.hour > 12))
    ds = TabularDataSet(name="bikes")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = LoStagewiseTreesRegressor("boosting", n_estimators=150, max_depth=2, random_state=0).fit(X, y.ravel())
    return model.interpret(ds)


def ink(png):
    from PIL import Image

    im = np.asarray(Image.open(io.BytesIO(png)).convert("L"))
    edges = np.concatenate([im[:2].ravel(), im[-2:].ravel(), im[:, :2].ravel(), im[:, -2:].ravel()])
    return float((im < 245).mean()), int((edges < 160).sum())


SEASONS = ["autumn", "spring", "summer", "winter"]


@pytest.mark.parametrize("name, features, axes, labels", [
    ("main_effect_line", "hour", ("hour", "Effect"), None),
    ("main_effect_bars", "season", ("season", "Effect"), None),
    ("pair_heatmap", ["temp", "hour"], ("hour", "temp"), None),
    ("main_effect_bars_named", "season", ("season", "Effect"), ("xAxis", SEASONS)),
    ("pair_heatmap_named", ["season", "hour"], ("hour", "season"), ("yAxis", SEASONS)),
])
def test_effect_charts_draw(new_page, wait_drawn, request, name, features, axes, labels):
    itp = request.getfixturevalue("named_interpreter" if name.endswith("_named") else "interpreter")
    options = itp.run_effects(features, grid_size=40).options
    page = new_page(chart_html(options), console=True)
    try:
        page.wait_for_selector("div[id^=skorvi_] canvas", timeout=10000)
        chart = page.query_selector("div[id^=skorvi_]")
        wait_drawn(page, chart)  # the line is drawn from left to right
        shot = chart.screenshot()
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            with open(os.path.join(SHOTS, f"{name}.png"), "wb") as f:
                f.write(shot)
        drawn, edge = ink(shot)
        assert page.errors == [] and drawn > 0.003 and edge == 0
        opt = page.evaluate("(el) => { const o = echarts.getInstanceByDom(el).getOption(); "
                            "return [o.title[0].text, o.xAxis[0].name, o.yAxis[0].name]; }", chart)
        assert opt == [options["title"]["text"], *axes]
        if labels:
            axis, names = labels
            assert page.evaluate(f"(el) => echarts.getInstanceByDom(el).getOption().{axis}[0].data", chart) == names
    finally:
        page.close()

"""Every chart function lives in its own extension module; the packages `plots` and `combination_plots`,
and the chart root `lorimet.skorvi`, hand out the very function of that module, and the combination
charts draw through their sibling modules."""
import importlib
import importlib.machinery

import numpy as np
import pytest

import lorimet.skorvi as sk

PLOTS, COMBINED = "lorimet.skorvi.plot.plots", "lorimet.skorvi.plot.combination_plots"
# (package, module, function names it offers)
HOMES = [
    (PLOTS, "bar_chart", ["bar_chart"]), (PLOTS, "box_chart", ["box_chart"]), (PLOTS, "line_chart", ["line_chart"]),
    (PLOTS, "heatmap_chart", ["heatmap"]), (PLOTS, "scatter_chart", ["scatter_chart"]), (PLOTS, "density_chart", ["density_chart"]),
    (PLOTS, "histogram_chart", ["histplot"]), (PLOTS, "stem_bars", ["stem_bars"]), (PLOTS, "point_cloud", ["point_cloud"]),
    (PLOTS, "parallel_chart", ["parallel"]), (PLOTS, "word_chart", ["word_chart"]), (PLOTS, "tree_chart", ["tree_chart"]),
    (PLOTS, "radar_chart", ["radar_chart"]), (PLOTS, "network_chart", ["network_chart"]), (PLOTS, "surface_chart", ["surface_chart"]),
    (COMBINED, "density_stack", ["density_stack"]), (COMBINED, "density_map", ["density_map"]),
]
ROOT_ALIASES = {"heatmap_chart": "heatmap", "histogram_chart": "histplot", "parallel_chart": "parallel"}


@pytest.mark.parametrize("package, module, names", HOMES)
def test_function_is_the_one_of_its_module(package, module, names):
    mod = importlib.import_module(f"{package}.{module}")
    assert isinstance(mod.__spec__.loader, importlib.machinery.ExtensionFileLoader)
    pkg = importlib.import_module(package)
    for name in names:
        fn = getattr(mod, name)
        assert callable(fn)
        # Loading the module binds it on the package; the function's name still gives the function.
        assert getattr(pkg, name) is fn
        assert getattr(sk, name) is fn
        assert name in dir(pkg) and name in pkg.__all__
        assert getattr(importlib.import_module(package), name) is fn
    if module not in names:
        assert getattr(pkg, module) is mod


@pytest.mark.parametrize("alias, name", ROOT_ALIASES.items())
def test_root_names_of_the_modules(alias, name):
    assert getattr(sk, alias) is getattr(sk, name)


def test_from_import_gives_functions():
    from lorimet.skorvi.plot.combination_plots import density_map, density_stack
    from lorimet.skorvi.plot.plots import bar_chart, heatmap, histplot, parallel
    for fn in (bar_chart, heatmap, histplot, parallel, density_stack, density_map):
        assert callable(fn) and not isinstance(fn, type(importlib))


def test_a_function_replaced_in_its_module_is_the_one_reached(monkeypatch):
    mod = importlib.import_module(f"{PLOTS}.bar_chart")
    fake = lambda *a, **k: "fake"  # noqa: E731
    monkeypatch.setattr(mod, "bar_chart", fake)
    assert sk.bar_chart is fake and importlib.import_module(PLOTS).bar_chart is fake


def spy_on(monkeypatch, module, name):
    mod = importlib.import_module(module)
    real, calls = getattr(mod, name), []

    def spy(*args, **kwargs):
        calls.append(kwargs)
        return real(*args, **kwargs)

    monkeypatch.setattr(mod, name, spy)
    return calls


def test_density_stack_draws_with_its_sibling_density_chart(monkeypatch):
    calls = spy_on(monkeypatch, f"{PLOTS}.density_chart", "density_chart")
    rng = np.random.default_rng(0)
    layout = sk.density_stack(rng.normal(size=60), np.array(["a", "b", "c"] * 20))
    # One chart of all values, then one per label.
    assert len(calls) == 4 and set(calls[0]) == {"x", "label"}
    assert len(layout.render()["series"]) == 3


def test_density_map_draws_with_its_sibling_heatmap_and_scatter(monkeypatch):
    heat = spy_on(monkeypatch, f"{PLOTS}.heatmap_chart", "heatmap")
    points = spy_on(monkeypatch, f"{PLOTS}.scatter_chart", "scatter_chart")
    rng = np.random.default_rng(1)
    sk.density_map(rng.normal(size=50), rng.normal(size=50))
    assert len(heat) == 1 and heat[0]["color_scale_type"] == "piecewise"
    assert len(points) == 1 and points[0]["color"] == "black"


@pytest.mark.parametrize("chart, method", [("scatter_chart", "rosenblatt"), ("point_cloud", "random")])
def test_scatter_charts_thin_with_the_sampler(monkeypatch, chart, method):
    sampler = importlib.import_module("lorimet.skorvi.calculation.sampler")
    made = []

    class Keep:
        def __init__(self, **kwargs):
            made.append(kwargs)

        def sample(self, data):
            return data[:3]

    monkeypatch.setattr(sampler, "Sampler", Keep)
    x = np.arange(10.0)
    fig = getattr(sk, chart)(*([x] * (3 if chart == "point_cloud" else 2)), sampling=True)
    assert made[0]["sample_method"] == method
    assert len(fig.series[0].data) == 3

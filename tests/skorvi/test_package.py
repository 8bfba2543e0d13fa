"""The chart package root: light to import, every chart function and figure object reachable through it,
the renderer looked up when it is asked for."""
import subprocess
import sys
import types

import pytest

import lorimet.skorvi as sk

CHARTS = ["bar_chart", "box_chart", "line_chart", "heatmap", "scatter_chart", "density_chart", "histplot", "stem_bars", "point_cloud",
          "parallel", "word_chart", "tree_chart", "radar_chart", "network_chart", "surface_chart", "density_stack", "density_map"]


def test_import_is_light():
    code = "import sys, lorimet.skorvi; print(sorted(m for m in ('numpy', 'pandas', 'scipy', 'lorimet.skorvi.plot.result') if m in sys.modules))"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "[]", done.stderr


@pytest.mark.parametrize("name", CHARTS + ["Figure", "Figure3D", "SubPlots"])
def test_names_resolve(name):
    assert callable(getattr(sk, name))
    assert name in dir(sk)


def test_home_module_names_and_chart_modules():
    assert sk.heatmap_chart is sk.heatmap and sk.histogram_chart is sk.histplot and sk.parallel_chart is sk.parallel
    assert isinstance(sk.plot.utils.auto_round_num([1.5]), int)
    assert sk.plot.config.DEFAULT_SQUENCIAL_PALETTE
    import lorimet.skorvi.calculation.sampler  # noqa: F401
    assert sk.plot.series.BarTrace and sk.calculation.sampler.Sampler
    with pytest.raises(AttributeError):
        sk.no_such_chart


def test_renderer_is_looked_up_at_access(monkeypatch):
    # An earlier monkeypatch of sk.skorvi_plot leaves the value it restored in the module's namespace.
    if "skorvi_plot" in vars(sk):
        monkeypatch.delattr(sk, "skorvi_plot")
    fake = types.ModuleType("lorimet.skorvi.render.utils")
    fake.skorvi_plot = lambda options: options
    monkeypatch.setitem(sys.modules, "lorimet.skorvi.render.utils", fake)
    assert sk.skorvi_plot is fake.skorvi_plot
    other = types.ModuleType("lorimet.skorvi.render.utils")
    other.skorvi_plot = lambda options: None
    monkeypatch.setitem(sys.modules, "lorimet.skorvi.render.utils", other)
    assert sk.skorvi_plot is other.skorvi_plot

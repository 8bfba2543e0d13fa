"""Every module the package delivers loads under its dotted path as an extension module: a compiled file
found by the extension loader, not a Python file and not an attribute of another module. The modules are
the package's .cpp files, found by walking it; the ones it must deliver are listed."""
import importlib
import importlib.machinery
import pathlib
import sys

import pytest

import lorimet


def modules_present():
    """Dotted paths of the package's modules: one .cpp file each, at its module path."""
    found = set()
    for root in map(pathlib.Path, lorimet.__path__):
        found.update(".".join(("lorimet",) + p.relative_to(root).with_suffix("").parts) for p in root.rglob("*.cpp"))
    return sorted(found)


# What the package must deliver; a new module needs no entry here, the walk finds it.
REQUIRED = [
    "lorimet.data.column_schema",
    "lorimet.data.tabular_dataset",
    "lorimet.data.utils.checks",
    "lorimet.data.utils.loading",
    "lorimet.skorvi.plot.component.animation",
    "lorimet.skorvi.plot.component.axis.style",
    "lorimet.skorvi.plot.component.brush",
    "lorimet.skorvi.plot.component.canvas_size",
    "lorimet.skorvi.plot.component.color_scale",
    "lorimet.skorvi.plot.component.legend",
    "lorimet.skorvi.plot.component.title",
    "lorimet.skorvi.plot.component.toolbox",
    "lorimet.skorvi.plot.component.tooltip",
    "lorimet.skorvi.plot.component.zoom_control",
    "lorimet.skorvi.plot.func",
    "lorimet.skorvi.plot.text_widgets",
    "lorimet.skorvi.plot.series.bar_trace",
    "lorimet.skorvi.plot.series.extra_traces",
    "lorimet.skorvi.plot.series.heatmap_trace",
    "lorimet.skorvi.plot.series.line3d_trace",
    "lorimet.skorvi.plot.series.line_trace",
    "lorimet.skorvi.plot.series.parallel_trace",
    "lorimet.skorvi.plot.series.property",
    "lorimet.skorvi.plot.series.scatter3d_trace",
    "lorimet.skorvi.plot.series.scatter_trace",
    "lorimet.skorvi.plot.series.surface3d_trace",
    "lorimet.skorvi.plot.series.tree_trace",
    "lorimet.skorvi.plot.series.word_trace",
    "lorimet.skorvi.plot.combination_plots.density_map",
    "lorimet.skorvi.plot.combination_plots.density_stack",
    "lorimet.skorvi.plot.plots.bar_chart",
    "lorimet.skorvi.plot.plots.box_chart",
    "lorimet.skorvi.plot.plots.density_chart",
    "lorimet.skorvi.plot.plots.heatmap_chart",
    "lorimet.skorvi.plot.plots.histogram_chart",
    "lorimet.skorvi.plot.plots.line_chart",
    "lorimet.skorvi.plot.plots.network_chart",
    "lorimet.skorvi.plot.plots.parallel_chart",
    "lorimet.skorvi.plot.plots.point_cloud",
    "lorimet.skorvi.plot.plots.radar_chart",
    "lorimet.skorvi.plot.plots.scatter_chart",
    "lorimet.skorvi.plot.plots.stem_bars",
    "lorimet.skorvi.plot.plots.surface_chart",
    "lorimet.skorvi.plot.plots.tree_chart",
    "lorimet.skorvi.plot.plots.word_chart",
    "lorimet.skorvi.calculation.sampler",
    "lorimet.skorvi.render.frontend.chart_page",
    "lorimet.skorvi.render.frontend.page_script",
    "lorimet.skorvi.render.local_server.local_endpoints.asset_routes",
    "lorimet.skorvi.render.local_server.local_endpoints.callback_routes",
    "lorimet.skorvi.render.local_server.resource_handle",
    "lorimet.skorvi.render.local_server.resource_registry",
    "lorimet.factsheet.validation_suite",
    "lorimet.utils.mlflow",
    "lorimet.utils.results",
    "lorimet.factsheet.utils.distance_measures",
    "lorimet.factsheet.utils.fairness_measures",
    "lorimet.factsheet.utils.metric_lookup",
    "lorimet.factsheet.utils.slicing_core",
    "lorimet.factsheet.compare.accuracy",
    "lorimet.factsheet.compare.fairness",
    "lorimet.factsheet.compare.slicing_parity",
    "lorimet.factsheet.diagnose.fair_binning",
    "lorimet.factsheet.diagnose.fair_thresholding",
    "lorimet.factsheet.diagnose.residual",
    "lorimet.factsheet.diagnose.residual_importance",
    "lorimet.factsheet.diagnose.robustness",
    "lorimet.factsheet.diagnose.slicing_stability",
    "lorimet.factsheet.diagnose.slicing_uncertainty",
    "lorimet.factsheet.explain.shuffle_importance",
    "lorimet.models.model_collection",
    "lorimet.models.tune.flock",
    "lorimet.models.tune.grid_sweep",
    "lorimet.models.tune.random_probe",
    "lorimet.models.wrappers.builtin.bagged_trees",
    "lorimet.models.wrappers.builtin.linear_family",
    "lorimet.models.wrappers.builtin.tree_effects",
    "lorimet.factsheet.interpret.fanova.overall_ei",
    "lorimet.factsheet.interpret.fanova.sample_ei",
    "lorimet.factsheet.interpret.fanova.sample_linear_fi",
    "lorimet.factsheet.interpret.fanova.tree_constant.extractor.stagewise_trees",
    "lorimet.factsheet.interpret.fanova.tree_linear.extractor.gated_tree",
    "lorimet.factsheet.interpret.fanova.tree_linear.extractor.leaf_glm",
    "lorimet.factsheet.interpret.fanova.tree_linear.extractor.lightgbm",
    "lorimet.factsheet.interpret.fanova.unwrap_dispatch",
    "lorimet.factsheet.interpret.mix",
    "lorimet.factsheet.interpret.noumira.region_profile",
    "lorimet.data.feature_selection.boosted_shuffle",
    "lorimet.data.feature_selection.correlation",
    "lorimet.data.feature_selection.independence",
    "lorimet.data.outlier_detection.cluster_factor",
    "lorimet.data.outlier_detection.random_partition",
    "lorimet.data.preprocessing.binning",
    "lorimet.data.preprocessing.gap_filling",
    "lorimet.data.preprocessing.scaling",
    "lorimet.data.exploration.explore2d",
    "lorimet.data.exploration.explore3d",
    "lorimet.data.exploration.explore_correlation",
    "lorimet.data.exploration.explore_pca",
    "lorimet.data.exploration.explore_umap",
    "lorimet.dashboard.custom_widgets.table",
    "lorimet.dashboard.custom_widgets.inputs",
    "lorimet.dashboard.custom_widgets.container",
    "lorimet.dashboard.panels.css",
    "lorimet.dashboard.panels.base",
    "lorimet.dashboard.panels.component",
    "lorimet.dashboard.panels.config",
    "lorimet.dashboard.panels.catalog_panel",
    "lorimet.dashboard.panels.profile_panel",
    "lorimet.dashboard.panels.scatter_panel",
    "lorimet.dashboard.custom_widgets.registry",
    "lorimet.dashboard.custom_widgets.file_input",
    "lorimet.dashboard.custom_widgets.process",
    "lorimet.dashboard.panels.preparation_panel",
    "lorimet.dashboard.panels.projection_panel",
    "lorimet.dashboard.panels.contrast_panel",
    "lorimet.dashboard.panels.check_panel",
    "lorimet.dashboard.panels.equity_panel",
    "lorimet.dashboard.panels.training_panel",
    "lorimet.dashboard.panels.ranking_panel",
    "lorimet.dashboard.panels.tuning_panel",
    "lorimet.dashboard.panels.insight_panel",
    "lorimet.dashboard.utils.explainability",
    "lorimet.dashboard.panels.weakness_panel",
    "lorimet.dashboard.utils.weakness_slicing",
    "lorimet.dashboard.report_layout",
    "lorimet.dashboard.experiment",
    "lorimet.dashboard.utils.report",
]

DELIVERABLES = modules_present()


def test_list_has_no_repeats():
    assert len(set(REQUIRED)) == len(REQUIRED)


def test_every_required_module_is_present():
    assert sorted(set(REQUIRED) - set(DELIVERABLES)) == []


@pytest.mark.parametrize("path", DELIVERABLES)
def test_loads_as_extension_module(path):
    module = importlib.import_module(path)
    assert sys.modules[path] is module and module.__name__ == path
    assert isinstance(module.__spec__.loader, importlib.machinery.ExtensionFileLoader), module.__spec__.loader
    assert module.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), module.__file__

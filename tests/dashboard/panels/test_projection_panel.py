"""The multivariate exploration panel on the demo data (HomeValues, and 400 of its rows with a split): its page
from the experiment's launcher, the settings table, the correlation heatmap fitted to the card, projections
computed again only when their inputs change (counted steps and runs), sample sizes, errors shown in their card
with the kept projection and latest result left whole, registration, and a data-set change."""
import math
import types
import warnings

import IPython
import numpy as np
import pandas as pd
import pytest

import lorimet.data.exploration.explore_pca as pca_module
import lorimet.data.exploration.explore_umap as umap_module
import lorimet.skorvi as sk
from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.projection_panel import ProjectionPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.skorvi.plot.utils import get_itemheight
from lorimet.skorvi.render.utils import chart_html

HOMES = ["MedInc", "HouseAge", "AveRooms", "AveBedrms", "Population", "AveOccup", "Latitude", "Longitude", "MedHouseVal"]


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("projection") / "mlflow"))
    yield
    mp.undo()


@pytest.fixture(scope="module")
def homes(store):
    e = Experiment("projection-homes")
    e.data_load("Demo-HomeValue")
    return e


@pytest.fixture(scope="module")
def small(store):
    """400 rows of the demo data with a train/test split, and a second data set of other columns linked to it."""
    ds = TabularDataSet(name="homes400")
    ds.load_dataframe(load_builtin_data("HomeValues").head(400))
    ds.set_random_split(test_ratio=0.25)
    e = Experiment("projection-small")
    e.data_load(ds, register_name="homes400")
    other = TabularDataSet(name="cards300")
    other.load_dataframe(load_builtin_data("CardDefault")[["LIMIT_BAL", "AGE", "BILL_AMT1", "PAY_AMT1"]].head(300))
    other.register("cards300")
    e.link_dataset("cards300", md=True)
    return e


@pytest.fixture
def drawn(monkeypatch):
    """The option trees the panel hands to the notebook."""
    calls = []
    monkeypatch.setattr(sk, "skorvi_plot", calls.append)
    return calls


def counting(monkeypatch, module, name):
    """Replaces an exploration step by one that counts the steps made, their runs and their scatters."""
    real = getattr(module, name)
    log = {"steps": 0, "runs": [], "scatters": [], "fail": False}

    class Step:
        def __init__(self, ds):
            log["steps"] += 1
            self.inner = real(ds)

        def run(self, **kw):
            log["runs"].append(kw)
            if log.get("watch"):
                log["seen"] = log["watch"]()
            if log["fail"]:
                raise ValueError("the projection failed")
            return self.inner.run(**kw)

        def __getattr__(self, attr):
            f = getattr(self.inner, attr)

            def scatter(*args, **kw):
                log["scatters"].append((args[1:], kw))
                return f(*args, **kw)
            return scatter

    if hasattr(real, "_visualize_pca_loadings"):   # the run finds its chart through the module's class
        Step._visualize_pca_loadings = staticmethod(real._visualize_pca_loadings)
    monkeypatch.setattr(module, name, Step)
    return log


@pytest.fixture
def pca_log(monkeypatch):
    return counting(monkeypatch, pca_module, "ExplorePCA")


@pytest.fixture
def umap_log(monkeypatch):
    return counting(monkeypatch, umap_module, "ExploreUMAP")


def shown(exp):
    p = ProjectionPanel(experiment=exp, data_select_disable=False)
    p.show_panel()
    return p


def choose(p, tab, key, text):
    p.param_dict[tab][key]["output"] = p.render_param(text, p.param_dict[tab][key]["type"])


def split(p, name):
    p.data_select.v_model = name
    p.data_select.fire_event("change", name)


def show_tab(p, position):
    p.selected_item.v_model = position
    p.selected_item.fire_event("change", position)


def latest(p, tab):
    return p.switch_dict[tab]["latest_result"]


def alert_text(p, card):
    a = p.card_alerts[card]
    return None if a is None else a.children[0]


def points(options):
    return sum(len(s["data"]) for s in options["series"])


def test_launcher_page_and_tabs(homes, drawn):
    page = homes.eda_multivariate()
    nav = page.children[0]
    assert nav.children[0].children[0].children == ["EDA Multivariate"]
    tabs = nav.children[2].children
    assert [t.children[-1] for t in tabs] == ["Correlation", "PCA", "UMAP"]
    assert [t.children[0].children[0] for t in tabs] == ["mdi-grid", "mdi-alpha-p-box-outline", "mdi-alpha-u-box-outline"]
    register = nav.children[-1].children[0].children[0].children[0]
    assert register.v_slots[0]["children"].children == ["Register"]
    assert len(drawn) == 1 and drawn[0]["series"][0]["type"] == "heatmap"


def test_settings_table(homes):
    p = ProjectionPanel(experiment=homes)
    coords = {"pca": [f"PC{i}" for i in range(1, 6)], "umap": [f"C{i}" for i in range(1, 6)]}
    assert p.param_dict["corr"] == {}
    for tab, c in coords.items():
        t = p.param_dict[tab]
        expected = [("feature_x", "Coordinate-X", str, c[0], c), ("feature_y", "Coordinate-Y", str, c[1], c),
                    ("feature_z", "Coordinate-Z", str, c[2], c), ("feature_color", "Color", str, "None", ["None"] + HOMES),
                    ("sample_method", "Sampling Method", str, "Random", ["Random", "None"]),
                    ("sample_size", "Sampling Proportion", float, "0.01", {"step": 0.01, "min": 0, "max": 1}),
                    ("n_components", "Num of Components", int, "5", {"step": 1, "min": 1, "max": 20})]
        if tab == "umap":
            expected.append(("n_neighbors", "Num of Neighbors", int, "10", {"step": 1, "min": 1, "max": 50}))
        assert [(k, s["label"], s["type"], s["default"], s["info"]) for k, s in t.items()] == expected
        assert t["sample_method"]["control"] == {"sample_size": ["Random"]}
        assert t["sample_size"]["output"] == 0.01 and t["n_components"]["output"] == 5 and t["feature_color"]["output"] is None
    assert p.param_dict["umap"]["n_neighbors"]["hide"] is True and "hide" not in p.param_dict["pca"]["n_components"]
    assert list(p.switch_dict) == ["corr", "pca", "umap"]
    assert p.pca_params == {"n_components": None} and p.umap_params == {"n_components": None, "n_neighbors": None}
    assert p.umap_sign == 0 and p.pca_obj is None and p.umap_result is None


def test_given_settings_are_kept_and_wrong_types_refused(homes):
    own = {"corr": {}}
    p = ProjectionPanel(experiment=homes, param_dict=own)
    assert p.param_dict is own
    with pytest.raises(TypeError, match="param_dict"):
        ProjectionPanel(experiment=homes, param_dict=[("pca", {})])
    with pytest.raises(TypeError):
        ProjectionPanel(homes, False, None, 1)


def test_experiment_without_data(store, drawn):
    e = Experiment("projection-empty")
    p = ProjectionPanel(experiment=e)
    assert p.param_dict["pca"]["feature_color"]["info"] == ["None", "", ""]
    page = p.show_panel()
    assert "No data is loaded" in page.children[1].children[0].children[0].children[0]
    assert drawn == []


def test_correlation_fitted_to_the_card_and_computed_each_run(small, drawn):
    p = shown(small)
    first = latest(p, "corr")
    opts = first.options
    h = p.flex_height(rows=1)
    assert opts["canvas_size"] == {"width": p.flex_width(), "height": h}
    assert opts["visualMap"]["itemHeight"] == get_itemheight(top=opts["grid"]["top"], bottom="20%", height=h)
    assert drawn[-1] is opts
    p._update_corr()
    assert latest(p, "corr") is not first and len(drawn) == 2
    # The heatmap of the chosen split: its cells are pandas' correlations of that split's rows.
    split(p, "test")
    cells = {(c[0], c[1]): c[2] for s in latest(p, "corr").options["series"] for c in s["data"]}
    test_rows = pd.DataFrame(small.ds.get_data("test"), columns=small.ds.all_feature_names).astype(float)
    expected = test_rows.corr().to_numpy()
    values = np.array([cells[k] for k in sorted(cells)], dtype=float)
    assert np.allclose(np.sort(values.ravel()), np.sort(np.round(expected, 3).ravel()), atol=1e-3)


# Steps of settings (tab, key, text), a split or a data-set reload, with the new steps and runs each makes.
@pytest.mark.parametrize("changes, new_steps", [
    ([], [1]),
    ([("feature_x", "PC4")], [1, 0]),
    ([("feature_color", "MedInc")], [1, 0]),
    ([("sample_method", "None")], [1, 0]),
    ([("sample_size", "0.5")], [1, 0]),
    ([("n_components", "3"), ("n_components", "5")], [1, 1, 1]),
    ([("split", "test"), ("split", "test")], [1, 1, 0]),
    ([("reload", None)], [1, 1]),
])
def test_pca_projection_recomputed_only_when_its_inputs_change(small, drawn, pca_log, changes, new_steps):
    p = shown(small)
    show_tab(p, 1)
    counts = [pca_log["steps"]]
    for key, text in changes:
        if key == "split":
            split(p, text)   # runs every tab
        elif key == "reload":
            p.dataset_select.fire_event("change", "homes400")   # a new data set object, the PCA tab shown
        else:
            choose(p, "pca", key, text)
            p._update_pca()
        counts.append(pca_log["steps"])
    assert [b - a for a, b in zip([0] + counts, counts)] == new_steps
    assert len(pca_log["runs"]) == pca_log["steps"]
    assert pca_log["runs"][0] == {"n_components": 5, "dataset": "main"}
    assert p.pca_params == {"n_components": p.param_dict["pca"]["n_components"]["output"]}
    assert p.pca_result.table.shape[1] == p.pca_params["n_components"]
    assert alert_text(p, "left") is None and alert_text(p, "right") is None


def test_pca_latest_result_and_charts(homes, drawn, pca_log):
    p = shown(homes)
    show_tab(p, 1)
    loading, scatter = drawn[-2], drawn[-1]
    size = {"width": p.flex_width(cols=2), "height": p.flex_height(cols=2, rows=1)}
    # The loadings keep their colour scale: a cell's colour alone tells neither the sign nor the size of a loading.
    assert loading["visualMap"]["show"] is True and loading["canvas_size"] == size and scatter["canvas_size"] == size
    res = latest(p, "pca")
    assert list(res.options) == ["loading", "scatter"] and res.options["scatter"] is scatter
    assert res.options["loading"]["visualMap"]["show"] is True
    assert res.table.shape == (15, 5) and (res.key, res.data, res.inputs) == (p.pca_result.key, p.pca_result.data, p.pca_result.inputs)
    assert p.pca_result.table.shape == (20000, 5)   # the kept projection is whole
    np.testing.assert_array_equal(res.table.to_numpy(), p.pca_result.table.to_numpy()[:15])
    # Every row of the demo data (missing cells too) has scores.
    assert np.isfinite(p.pca_result.table.to_numpy()).all()
    (x, y, z), kw = pca_log["scatters"][-1]
    assert (x, y, z) == (0, 1, 2) and kw == {"feature_color": None, "sample_method": "random", "sample_size": 200}
    assert points(scatter) == 200
    # The same inputs draw the same rows.
    p._update_pca()
    assert drawn[-1]["series"][0]["data"] == scatter["series"][0]["data"]


# Sampling settings on the 400-row data set: (method, proportion, split) -> sample size passed, points drawn.
@pytest.mark.parametrize("method, proportion, split_name, size, drawn_points", [
    ("Random", "0.01", "main", 4, 4),
    ("Random", "0.05", "test", 20, 20),
    ("Random", "1", "test", 400, 100),       # the data set's row count: every row of the smaller split
    ("Random", "0.999", "main", 399, 399),
    ("None", "0.01", "main", None, 400),
    ("None", "0", "train", None, 300),
])
def test_sample_sizes(small, drawn, pca_log, method, proportion, split_name, size, drawn_points):
    p = shown(small)
    split(p, split_name)
    choose(p, "pca", "sample_method", method)
    choose(p, "pca", "sample_size", proportion)
    p._update_pca()
    kw = pca_log["scatters"][-1][1]
    assert kw["sample_method"] == "random" and kw["sample_size"] == size
    if size is not None:
        assert size == math.floor(400 * float(proportion))
    assert points(latest(p, "pca").options["scatter"]) == drawn_points


# A sample of no row, a proportion out of range, a coordinate beyond the components, an unknown colour:
# the right card shows the message, the loadings are drawn, the latest result stays the last good one.
@pytest.mark.parametrize("settings, message", [
    ({"sample_size": "0"}, "draws no row"),
    ({"sample_size": "0.002"}, "of the data set's 400 rows draws no row"),
    ({"sample_size": "1.5"}, "from 0 to 1"),
    ({"n_components": "3", "feature_x": "PC4"}, "Coordinate-X is PC4, but the projection has 3 components"),
    ({"n_components": "2"}, "Coordinate-Z is PC3, but the projection has 2 components: choose one of PC1 to PC2"),
    ({"feature_y": "PCx"}, 'Coordinate-Y "PCx" is not a component'),
    ({"feature_color": "nowhere"}, 'Color "nowhere" is not a column'),
])
def test_scatter_errors_show_in_the_right_card(small, drawn, pca_log, settings, message):
    p = shown(small)
    show_tab(p, 1)
    good = latest(p, "pca")
    n = len(drawn)
    for k, v in settings.items():
        choose(p, "pca", k, v)
    p._update_pca()
    assert message in alert_text(p, "right")
    assert p.card_alerts["right"].type == "error" and alert_text(p, "left") is None
    assert len(drawn) == n + 1 and drawn[-1] is p.pca_result.options   # only the loadings drawn
    assert latest(p, "pca") is good
    choose(p, "pca", "sample_size", "0.01")
    for k in ("feature_x", "feature_y", "feature_z", "feature_color", "n_components"):
        choose(p, "pca", k, p.param_dict["pca"][k]["default"])
    p._update_pca()
    assert alert_text(p, "right") is None and latest(p, "pca") is not good


def test_failed_projection_keeps_the_cache_whole(small, drawn, pca_log):
    p = shown(small)
    show_tab(p, 1)
    kept = (p.pca_obj, p.pca_result, p.pca_params, p.pca_source, latest(p, "pca"))
    pca_log["fail"] = True
    choose(p, "pca", "n_components", "3")
    p._update_pca()
    assert "the projection failed" in alert_text(p, "left") and alert_text(p, "right") is None
    assert (p.pca_obj, p.pca_result, p.pca_params, p.pca_source, latest(p, "pca")) == kept
    pca_log["fail"] = False
    choose(p, "pca", "n_components", "5")
    steps = pca_log["steps"]
    p._update_pca()     # the kept projection still fits its settings: reused
    assert pca_log["steps"] == steps and alert_text(p, "left") is None


def test_setting_widget_change_redraws_the_shown_tab(small, drawn, pca_log):
    p = shown(small)
    show_tab(p, 1)
    n, steps = len(drawn), pca_log["steps"]
    w = p.setting_widgets["pca"]["feature_x"]
    w.v_model = "PC2"
    w.fire_event("change", "PC2")
    assert len(drawn) == n + 2 and pca_log["steps"] == steps
    assert pca_log["scatters"][-1][0] == (1, 1, 2)


def test_umap_open_computes_then_caches(small, drawn, umap_log):
    p = shown(small)
    p._umap_panel()
    assert umap_log["runs"] == [{"n_components": 5, "dataset": "main", "n_neighbors": 10}]
    assert p.umap_sign == 1 and len(p.switch_dict["umap"]["output_area"]) == 1
    area, n = p.switch_dict["umap"]["output_area"], len(drawn)
    p._umap_panel()
    assert umap_log["steps"] == 1 and len(drawn) == n + 1
    assert p.switch_dict["umap"]["output_area"] is area and p.umap_sign == 1
    res = latest(p, "umap")
    assert res.options is drawn[-1] and res.options["canvas_size"] == {"width": p.flex_width(), "height": p.flex_height(rows=1)}
    assert res.table.shape == (15, 5) and p.umap_result.table.shape == (400, 5)
    assert umap_log["scatters"][-1] == ((0, 1, 2), {"feature_color": None, "sample_method": "random", "sample_size": 4})
    for key, text, new in [("feature_color", "MedInc", 0), ("feature_z", "C5", 0), ("n_neighbors", "12", 1), ("n_components", "3", 1)]:
        steps = umap_log["steps"]
        choose(p, "umap", key, text)
        p._update_umap()
        assert umap_log["steps"] - steps == new, key
    assert "Coordinate-Z is C5, but the projection has 3 components" in alert_text(p, "umap")
    assert p.umap_params == {"n_components": 3, "n_neighbors": 12}
    # A split change embeds that split.
    choose(p, "umap", "feature_z", "C3")
    split(p, "train")
    assert umap_log["runs"][-1] == {"n_components": 3, "dataset": "train", "n_neighbors": 12}
    assert latest(p, "umap").table.shape == (15, 3) and p.umap_result.table.shape == (300, 3)


def test_umap_opened_after_correlation_computes_under_a_progress_indicator(small, drawn, umap_log):
    p = shown(small)
    heatmap = list(p.content_area.children)
    umap_log["watch"] = lambda: (list(p.content_area.children), "d-none" not in p.circular_progress.class_)
    show_tab(p, 2)
    shown_then, busy = umap_log["seen"]
    assert len(shown_then) == 1 and shown_then != heatmap and busy
    assert "lorimet-tab-progress" in shown_then[0].class_
    assert "Computing UMAP" in shown_then[0].children[1].children[0]
    # Done: the tab's own card with its scatter, the indicator gone.
    assert p.content_area.children == p.switch_dict["umap"]["output_area"] and "d-none" in p.circular_progress.class_
    assert latest(p, "umap").options is drawn[-1] and drawn[-1]["series"][0]["type"] == "scatter3D"
    # A split change runs every tab, the embedding included, with the indicator shown.
    umap_log["watch"] = lambda: "d-none" not in p.circular_progress.class_
    split(p, "train")
    assert umap_log["seen"] is True and "d-none" in p.circular_progress.class_


def test_register_results_through_the_pop_up(small, drawn):
    p = shown(small)
    show_tab(p, 1)
    p.register_button.register_name_field.v_model = "pca of homes"
    p.register_button.register_button.fire_event("click", None)
    show_tab(p, 0)
    p.register_button.register_name_field.v_model = "correlation of homes"
    p.register_button.register_button.fire_event("click", None)
    names = list(small.list_factsheet()["Name"])
    assert {"pca of homes", "correlation of homes"} <= set(names)
    stored = small.fs.load_registered_test(name="pca of homes")
    assert list(stored["options"]) == ["loading", "scatter"] and stored["options"]["loading"]["visualMap"]["show"] is True
    corr = small.fs.load_registered_test(name="correlation of homes")
    assert corr["options"]["canvas_size"]["width"] == p.flex_width() and "itemHeight" in corr["options"]["visualMap"]


def test_data_set_change_drops_the_projections_and_rebuilds_the_colours(small, drawn, pca_log, umap_log):
    p = shown(small)
    show_tab(p, 1)
    choose(p, "pca", "feature_color", "MedInc")
    p.param_dict["pca"]["feature_color"]["default"] = "MedInc"
    p._update_pca()
    p._umap_panel()
    split(p, "train")
    old_button = p.register_button
    p.dataset_select.fire_event("change", "cards300")
    names = ["LIMIT_BAL", "AGE", "BILL_AMT1", "PAY_AMT1"]
    assert p.ds.name == "cards300" and p.data_select.items == ["main"] and p.data_select.v_model == "main"
    for tab in ("pca", "umap"):
        assert p.param_dict[tab]["feature_color"]["info"] == ["None"] + names
        assert p.param_dict[tab]["feature_color"]["output"] is None
    assert p.setting_widgets["pca"]["feature_color"].items == ["None"] + names
    # The PCA tab was shown: computed anew on the new data set; UMAP and correlation results dropped.
    assert pca_log["runs"][-1] == {"n_components": 5, "dataset": "main"}
    assert p.pca_source[0] is p.ds and p.pca_result.table.shape[0] == 300
    assert p.umap_result is None and p.umap_params == {"n_components": None, "n_neighbors": None} and latest(p, "umap") is None
    assert p.umap_sign == 0 and p.register_button is not old_button
    assert p.register_container.children == [p.register_button]
    # The correlation tab, built before the change, is computed again when shown.
    show_tab(p, 0)
    assert latest(p, "corr").data == "cards300"
    # UMAP: opening it embeds the new data set.
    steps = umap_log["steps"]
    p._umap_panel()
    assert umap_log["steps"] == steps + 1 and p.umap_sign == 1
    assert umap_log["runs"][-1] == {"n_components": 5, "dataset": "main", "n_neighbors": 10} and p.umap_source[0] is p.ds


def test_port_warning_stays_out_of_the_chart_cards(homes, areas, monkeypatch, taken_port):
    # The PCA loadings are the first chart of the page that needs the chart server (its pop-out). With port 5001
    # taken its start warns: that warning was printed inside the loadings' card, where the tab's drawing captures.
    state = taken_port
    state["capturing"] = []
    state["on_start"] = lambda: state["capturing"].append(list(areas.stack))
    monkeypatch.setattr(IPython, "get_ipython", lambda: types.SimpleNamespace(kernel=object()))
    monkeypatch.setattr(sk, "skorvi_plot", lambda options: (chart_html(options), areas.plot(options)))   # the real page
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        p = shown(homes)
        show_tab(p, 1)
    assert state["capturing"] == [[]]                                   # started (and warned) once, while no card captured
    assert len([w for w in seen if "runs on port 5002" in str(w.message)]) == 1
    assert p.card_alerts == {"corr": None, "left": None, "right": None, "umap": None}
    assert len(p.left_out.shown) == 1 and len(p.right_out.shown) == 1   # each card holds its chart only

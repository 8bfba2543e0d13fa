"""The 3-D scatter panel in a real notebook: JupyterLab on loopback loads the LoanSynth demo data, whose first
columns are categorical, and opens explore_3d(); Chromium sees the 3-D chart drawn on its default axes, with no
alert and no script error, and again after a categorical feature is picked for the X axis."""
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import inked, notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]

CELLS = ["""from lorimet.dashboard.experiment import Experiment
exp = Experiment("explore-3d")
exp.data_load("Demo-LoanSynth")
exp.explore_3d()"""]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"scatter": notebook(CELLS)}, pythonpath=ROOT) as lab:
        yield lab.url("scatter")


def test_scatter_panel_draws_its_defaults_in_a_real_notebook(lab, tmp_path, new_page):
    page, dialogs = run_page(new_page, lab, width=1300, height=1000)

    out = page.locator(".jp-OutputArea-output")
    out.get_by_text("Explore 3D Scatter").wait_for(timeout=180000)
    card = out.locator(".v-card--outlined").first
    card.locator("div[id^=skorvi_] canvas").first.wait_for(timeout=120000)
    page.wait_for_timeout(2000)   # the 3-D scatter draws on WebGL frames
    alerts = out.locator(".v-alert.error:visible, .v-alert.warning:visible")
    assert alerts.count() == 0, alerts.all_inner_texts()
    assert inked(card) > 3000, "the scatter card is blank"
    card.screenshot(path=str(tmp_path / "scatter_defaults.png"))

    # A categorical feature on the X axis is drawn by its categories.
    field = out.locator(".v-select", has_text="Coordinate-X")
    field.click()
    page.locator(".v-menu__content .v-list-item", has_text="Gender").first.click()
    page.wait_for_timeout(3000)
    assert alerts.count() == 0, alerts.all_inner_texts()
    assert inked(card) > 3000, "the scatter card is blank after the change"
    card.screenshot(path=str(tmp_path / "scatter_gender.png"))

    assert not dialogs, dialogs
    assert not page.errors, page.errors

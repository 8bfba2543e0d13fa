"""The 3-D scatter panel in a real notebook: JupyterLab on loopback opens explore_3d() on each of the four demo
data sets; Chromium sees the chart drawn on its default axes, then with a categorical feature on the X axis
(where the data set has one) and with a colour feature, and reads each drawn scene (tests/support/three_d.py):
at the panel's size the box, every tick label and axis name, the legend and the colour scale stay on the
canvas, no name stands on a label, nothing covers the box and the labels are drawn whole; no alert, no script
error. The feature-type switch beside the register button says which feature's type it changes, and where.
Set LORIMET_SCREENSHOTS to a folder to keep the screenshots."""
import os
import re
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_page
from tests.support.three_d import MEASURE, box_height, cut_labels, problems

ROOT = Path(__file__).resolve().parents[3]
SHOTS = os.environ.get("LORIMET_SCREENSHOTS")

# (demo data set, a categorical feature for the X axis or None, a colour feature and whether it is numerical)
DEMOS = [
    ("Demo-CycleRent", "season", "temp", True),
    ("Demo-HomeValue", None, "MedInc", True),              # no categorical feature
    ("Demo-LoanSynth", "Gender", "HomeOwnership", False),
    ("Demo-CardDefault", "EDUCATION", "PAY_AMT1", True),
]


def book(demo):
    return notebook([f"""from lorimet.dashboard.experiment import Experiment
exp = Experiment("explore-3d-{demo.lower()}")
exp.data_load("{demo}")
exp.explore_3d()"""])


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {d.lower(): book(d) for d, *_ in DEMOS}, pythonpath=ROOT) as lab:
        yield lab


# True once the card's chart is drawn with `axis` named `name` (and, for "visualMap" / "legend", shows one).
DRAWN = """([card, axis, name]) => {
  const el = card.querySelector('div[id^=skorvi_]'); const c = el && echarts.getInstanceByDom(el);
  if (!c || !el.querySelector('canvas')) return false;
  const o = c.getOption();
  if (axis === 'visualMap' || axis === 'legend') return !!(o[axis] && o[axis].length && o[axis][0].show !== false);
  return !!(o[axis] && o[axis][0].name === name); }"""


def keep(png, path):
    path.write_bytes(png)
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        Path(SHOTS, path.name).write_bytes(png)


def reads(page, card, path, axis, name):
    """The card's chart, once drawn as expected, read and kept as a screenshot at `path`."""
    page.wait_for_function(DRAWN, arg=[card.element_handle(), axis, name], timeout=120000)
    page.wait_for_timeout(1500)                             # the scene draws on WebGL frames
    chart = card.locator("div[id^=skorvi_]").first
    m = chart.evaluate(MEASURE)
    shot = chart.screenshot()
    keep(shot, path)
    assert (m["width"], m["height"]) == (1040, 440)         # the panel's canvas: the page's width, the content area's height
    assert problems(m) == [], path.name
    assert cut_labels(m, shot) == [], path.name
    assert box_height(m) > 150, path.name                   # a box to read, not a thumbnail
    return m


def pick(page, out, label, item):
    out.locator(".v-select", has_text=label).click()
    page.locator(".v-menu__content:visible .v-list-item", has_text=re.compile(f"^\\s*{re.escape(item)}\\s*$")).first.click()


@pytest.mark.parametrize("demo, category, colour, numerical", DEMOS)
def test_scatter_panel_reads_in_a_real_notebook(lab, tmp_path, new_page, demo, category, colour, numerical):
    page, dialogs = run_page(new_page, lab.url(demo.lower()), width=1600, height=1100)   # the panel's own width fits
    out = page.locator(".jp-OutputArea-output", has_text="Explore 3D Scatter")
    out.get_by_text("Explore 3D Scatter").wait_for(timeout=180000)
    card = out.locator(".v-card--outlined").first
    alerts = out.locator(".v-alert.error:visible, .v-alert.warning:visible")
    short = demo.split("-")[1]

    x_name = out.locator(".v-select", has_text="Coordinate-X").locator(".v-select__selection").inner_text().strip()
    reads(page, card, tmp_path / f"{short}_defaults.png", "xAxis3D", x_name)
    assert alerts.count() == 0, alerts.all_inner_texts()
    # The switch edits the X feature while there is no colour, and says that the data set changes.
    assert out.get_by_text(f'Type of "{x_name}" in the data set, for every panel:').is_visible()
    keep(out.screenshot(), tmp_path / f"{short}_panel.png")

    if category:                                            # drawn by its categories
        pick(page, out, "Coordinate-X", category)
        m = reads(page, card, tmp_path / f"{short}_categorical_x.png", "xAxis3D", category)
        assert [a for a in m["axes"] if a["dim"] == "x"][0]["name"] == category
        assert alerts.count() == 0, alerts.all_inner_texts()

    pick(page, out, "Color", colour)
    reads(page, card, tmp_path / f"{short}_colour.png", "visualMap" if numerical else "legend", None)
    assert alerts.count() == 0, alerts.all_inner_texts()
    assert out.get_by_text(f'Type of "{colour}" in the data set, for every panel:').is_visible()

    assert not dialogs, dialogs
    assert not page.errors, page.errors

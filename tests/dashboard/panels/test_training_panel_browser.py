"""The training panel and the registered-model leaderboard in a real notebook: JupyterLab on loopback runs an
experiment on Demo-CardDefault, processed (a 5 % sample, split) by the preparation panel's handlers, shows
model_train(), then registers one model from the training panel's handlers and shows model_leaderboard().
Chromium presses "Train" and sees the trained leaderboard filled, types "my model" and sees the red alert
"There can not be space in model name", picks "Gradient Boosting" (offered under the name "Gradient_Boosting") on data
with missing values and sees one alert refusing it before any fit, naming the features with missing values and the
Imputation step (the whole message folded below it), picks "Random Forest" and trains it under the offered name
"Random_Forest" with no alert left, and sees the ranking panel's row; no script error."""
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_page

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path("/tmp/shots/training")

CELLS = ["""from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.preparation_panel import PreparationPanel
exp = Experiment("training-browser")
exp.data_load("Demo-CardDefault")
prep = PreparationPanel(experiment=exp)
prep.show_panel()
prep._select_features_(list(prep.dp.used_rows))
prep._split_({"sample": {"method": "Random", "ratio": 0.05, "random_state": 0},
              "split": {"ratio": 0.3, "random_state": 0}, "register": {"name": "md"}})
assert prep.dp.status == "success", prep.dp.message
exp.model_train()""",
         """from lorimet.dashboard.panels.training_panel import TrainingPanel
t = TrainingPanel(experiment=exp)
t.show_panel()
t.initial_params[0].v_model = "20"
t.name_wid.v_model = "ranked"
t.train_model(None, None, None)
t.register_model(t.table_out.desserts[0])
assert [r[0] for r in t.leaderboard_out.desserts] == ["ranked"], t.message_area.children
exp.model_leaderboard()"""]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    # XGBoost's thread pool crawls on a machine shared with other work; the kernel trains on one thread.
    mp = pytest.MonkeyPatch()
    mp.setenv("OMP_NUM_THREADS", "1")
    with notebook_lab(tmp_path_factory, {"train": notebook(CELLS)}, pythonpath=ROOT, charts=False) as lab:
        yield lab.url("train")
    mp.undo()


def test_training_and_ranking_panels_in_a_real_notebook(lab, new_page):
    SHOTS.mkdir(parents=True, exist_ok=True)
    page, dialogs = run_page(new_page, lab, width=1500, height=1200)

    cells = page.locator(".jp-CodeCell")
    training, ranking = cells.nth(0).locator(".jp-OutputArea"), cells.nth(1).locator(".jp-OutputArea")
    ranking.locator(".text-subtitle1", has_text="Registered Model Leaderboard").wait_for(timeout=240000)
    assert "Traceback" not in training.inner_text() and "Traceback" not in ranking.inner_text()
    assert training.locator(".text-subtitle1", has_text="Model Parameters").is_visible()
    assert training.locator(".v-select", has_text="Model Type").inner_text().find("XGBoost") >= 0

    # Train: the trained leaderboard shows the model with its scores.
    trained = training.locator(".v-card.px-4", has_text="Trained Model Leaderboard")
    assert not trained.is_visible()
    trees = training.locator(".v-text-field", has_text="N Estimators").locator("input")
    trees.fill("30")
    trees.press("Tab")
    training.locator("button", has_text="Train").click()
    trained.locator("td", has_text="XGBoost").first.wait_for(timeout=180000)
    heads = [h.strip() for h in trained.locator("th").all_text_contents()]
    assert heads[:7] == ["Model", "Start Time", "Duration", "train AUC", "test AUC", "train ACC", "test ACC"], heads
    cells = trained.locator("tbody tr").first.locator("td").all_text_contents()
    assert 0.5 < float(cells[4]) <= 1 and len(cells[4].split(".")[-1]) <= 4
    training.scroll_into_view_if_needed()
    page.screenshot(path=str(SHOTS / "trained.png"), full_page=True)

    # A name with a blank: the red alert, nothing trained.
    field = training.locator(".v-text-field", has_text="Model Name").locator("input")
    field.fill("my model")
    training.locator("button", has_text="Train").click()
    alert = training.locator(".v-alert.error")
    alert.wait_for(timeout=60000)
    assert alert.inner_text().strip() == "There can not be space in model name"
    assert trained.locator("tbody tr").count() == 1
    alert.scroll_into_view_if_needed()
    page.screenshot(path=str(SHOTS / "alert.png"))

    # A model type that cannot take missing values, under its offered name: one sentence saying what failed and
    # what to do, the earlier alert gone, the whole message folded in the details line; nothing is fitted.
    training.locator(".v-select", has_text="Model Type").locator(".v-select__slot").click()
    page.locator(".v-menu__content.menuable__content__active .v-list-item", has_text="Gradient Boosting").first.click()
    page.wait_for_function("(el) => el.value === 'Gradient_Boosting'", arg=field.element_handle(), timeout=60000)
    training.locator("button", has_text="Train").click()
    failed = training.locator(".v-alert.error", has_text="Training failed")
    failed.wait_for(timeout=180000)
    assert training.locator(".v-alert.error").count() == 1
    details = failed.locator("details")
    assert failed.inner_text().strip().splitlines()[0] == (
        "Training failed: Gradient Boosting cannot take missing values, and the features 'EDUCATION' and 'MARRIAGE' have "
        "some: fill them in with the Imputation step of the Data Processing panel first.")
    assert not details.locator("pre").is_visible()
    assert trained.locator("tbody tr").count() == 1
    failed.scroll_into_view_if_needed()
    page.screenshot(path=str(SHOTS / "fit_refused.png"))
    details.locator("summary").click()
    assert details.locator("pre").inner_text().startswith("ValueError: Gradient Boosting cannot take missing values")
    page.screenshot(path=str(SHOTS / "fit_refused_details.png"))
    # A forest takes them, under its offered name; no alert of the refusal is left beside it.
    training.locator(".v-select", has_text="Model Type").locator(".v-select__slot").click()
    page.locator(".v-menu__content.menuable__content__active .v-list-item", has_text="Random Forest").first.click()
    page.wait_for_function("(el) => el.value === 'Random_Forest'", arg=field.element_handle(), timeout=60000)
    training.locator("button", has_text="Train").click()
    trained.locator("td", has_text="Random_Forest").first.wait_for(timeout=180000)
    assert training.locator(".v-alert.error").count() == 0
    page.screenshot(path=str(SHOTS / "after_success.png"))

    # The ranking panel lists the registered model with its parameters button and delete icon.
    row = ranking.locator("tbody tr", has_text="ranked")
    row.wait_for(timeout=60000)
    assert row.locator(".mdi-delete").count() == 1
    ranking.scroll_into_view_if_needed()
    page.screenshot(path=str(SHOTS / "ranking.png"))

    assert not dialogs, dialogs
    assert not page.errors, page.errors

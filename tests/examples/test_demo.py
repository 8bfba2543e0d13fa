"""The README's demo runs to the end, walks every step of the package's main road and stays readable."""
import os
import subprocess
import sys
from pathlib import Path

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def test_demo_runs(tmp_path):
    # The pages the demo keeps (a chart page, the experiment's HTML report) land in the test's folder.
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow"), TMPDIR=str(tmp_path))
    done = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, timeout=600, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr[-3000:]
    for name in ("CycleRentals", "CardDefault", "LoanSynth", "HomeValues"):
        assert f"== {name} ==" in done.stdout
    for section in ("== TabularDataSet: CycleRentals ==", "loaded back", "== Chart: mean rentals per hour ==",
                    "== Charts: CycleRentals ==", "== Test toolkit: CycleRentals ==", "== Functional ANOVA:",
                    "== Chart page:", "== Validation suite: CardDefault ==", "== Tests: CycleRentals ==",
                    "== Models: CycleRentals ==", "== ReLU network:", "== Exploration: CycleRentals ==",
                    "== Data preparation: CycleRentals ==", "== Dashboard experiment: Demo-CardDefault ==",
                    "== Data preparation panel: Demo-CardDefault ==", "== Model test panel: Demo-LoanSynth =="):
        assert section in done.stdout
    assert "== Functional ANOVA: random forest (depth 2) on CycleRentals ==" in done.stdout
    for panel in ("Model training", "Model tuning", "Model leaderboard", "Fairness", "Explanation", "Model comparison",
                  "Weakness"):
        assert f"== {panel} panel: Demo-LoanSynth_md_lorimet-demo-panels ==" in done.stdout
    assert "alembic" not in done.stderr
    report = tmp_path / "lorimet-demo-report.html"
    assert f"written to       {report}" in done.stdout
    page = report.read_text(encoding="utf-8")
    assert page.rstrip().endswith("</html>") and "lorimet-demo" in page and "<section" in page
    # A few lines per step: the demo is read, not scrolled.
    assert len(done.stdout.splitlines()) <= 170

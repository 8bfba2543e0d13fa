"""Odd models and data sets reach the native parts of the model-agnostic explanations: Python errors, never a
crash (run in a child interpreter)."""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]

CODE = r"""
import numpy as np
from tests.factsheet.diagnose.fakes import FakeData, CLASSIFICATION, CATEGORICAL, NUMERICAL
from lorimet.factsheet.explain.pdp import PDPExplainer
from lorimet.factsheet.explain.lime import LIMEExplainer
from lorimet.factsheet.explain.shap import SHAPExplainer

def attempt(f):
    try:
        f()
    except Exception:
        pass

rng = np.random.default_rng(0)
X = rng.normal(size=(40, 3)); y = (X[:, 0] > 0).astype(int)

class Bad:
    name = "bad"
    def __init__(self, out): self.out = out
    def predict(self, X): return self.out(X) if callable(self.out) else self.out
    def predict_proba(self, X): return self.predict(X)
    def decision_function(self, X): return self.predict(X)

def shrink(X):  # frees the rows it was given
    X.resize((1, 1), refcheck=False)
    return np.zeros(1)

outs = [np.full(40, np.nan), np.zeros(3), np.zeros((40, 5)), "text", None, np.zeros((0,)), np.full((40, 2), np.inf),
        shrink, lambda X: np.zeros(len(X) + 1), lambda X: np.zeros((len(X), 2)), lambda X: np.full(len(X), np.nan)]
for out in outs:
    for task in ("regression", "classification"):
        ds = FakeData(X, y if task == "classification" else X[:, 0], task=CLASSIFICATION if task == "classification" else "Regression")
        attempt(lambda: PDPExplainer(ds, Bad(out)).run("x0", grid_resolution=3))
        attempt(lambda: PDPExplainer(ds, Bad(out)).run(("x0", "x1"), grid_resolution=3, response_method="decision_function"))
        attempt(lambda: LIMEExplainer(ds, Bad(out)).run())
        attempt(lambda: SHAPExplainer(ds, Bad(out)).run(baseline_sample_size=5))

good = lambda X: X[:, 0]
odd_data = [np.zeros((0, 3)), np.zeros((40, 2)), np.zeros(40), np.full((40, 3), np.nan), np.array([["a"] * 3] * 40, dtype=object),
            np.full((40, 3), np.inf)]
for Xo in odd_data:
    class Odd(FakeData):
        def get_X_y_data(self, dataset="test"):
            return Xo, np.zeros(len(Xo)), None
    ds = Odd(X, X[:, 0], types=[NUMERICAL, NUMERICAL, CATEGORICAL])
    attempt(lambda: PDPExplainer(ds, Bad(good)).run("x2"))
    attempt(lambda: LIMEExplainer(ds, Bad(good)).run(sample_index=-1))
    attempt(lambda: SHAPExplainer(ds, Bad(good)).run(baseline_sample_index=3))
for index in (2 ** 70, -(2 ** 70), 40, -41):
    attempt(lambda: LIMEExplainer(FakeData(X, X[:, 0]), Bad(good)).run(sample_index=index))
    attempt(lambda: SHAPExplainer(FakeData(X, X[:, 0]), Bad(good)).run(baseline_sample_index=index))
attempt(lambda: SHAPExplainer(FakeData(X, X[:, 0]), Bad(good)).run(baseline_sample_size=2 ** 62))
attempt(lambda: PDPExplainer(FakeData(X, X[:, 0]), Bad(good)).run("x0", grid_resolution=2 ** 40))
attempt(lambda: PDPExplainer(FakeData(X, X[:, 0]), Bad(good)).run("x0", percentiles=(float("nan"), 1)))
print("ok")
"""


def test_odd_models_and_data_do_not_crash():
    out = subprocess.run([sys.executable, "-c", CODE], capture_output=True, text=True, timeout=300, cwd=ROOT)
    assert out.returncode == 0 and out.stdout.strip().endswith("ok"), out.stderr[-3000:]

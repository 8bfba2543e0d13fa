"""Odd inputs to the native parts end in Python errors, never in a crash (run in a child interpreter)."""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]

CODE = r"""
import numpy as np, pandas as pd
from tests.factsheet.diagnose.fakes import FakeData, CLASSIFICATION
from lorimet.factsheet.diagnose.fairness import FairnessTest
from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding
from lorimet.factsheet.diagnose.reliability import ReliabilityTest
from lorimet.factsheet.diagnose.residual_importance import ResidualFeatureImportance
from lorimet.factsheet.diagnose.slicing_uncertainty import SlicingUncertainty
from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer

def attempt(f):
    try:
        f()
    except Exception:
        pass

rng = np.random.default_rng(0)
X = rng.normal(size=(50, 2)); y = (X[:, 0] > 0).astype(int)
prot = pd.DataFrame({"g": rng.choice(["a", "b"], 50)})
gc = {"g": {"feature": "g", "protected": "a", "reference": "b"}}

class Bad:
    name = "bad"
    def __init__(self, out): self.out = out
    def predict(self, X): return self.out
    def predict_proba(self, X): return self.out
    def score(self, X, y): return self.out
    def fit(self, X, y): return self

outs = [np.full((50, 2), np.nan), np.zeros((3, 2)), np.zeros((50, 5)), np.zeros(50), "text", None, np.zeros((50, 0)),
        np.full((50, 2), np.inf)]
for out in outs:
    ds = FakeData(X, y, task=CLASSIFICATION, protected=prot)
    attempt(lambda: FairThresholding(ds, Bad(out)).run(gc, proba_cutoff=(0.2, float("nan"), 0.5)))
    attempt(lambda: FairnessTest(ds, Bad(out)).run(gc))
    attempt(lambda: ReliabilityTest(ds, Bad(out)).run())
    attempt(lambda: ReliabilityTest(FakeData(X, X[:, 0]), Bad(out)).run(train_dataset="train", max_depth=2))
    attempt(lambda: ResidualFeatureImportance(FakeData(X, y), Bad(out)).run(method="precompute", bins={"x0": [np.nan, 0, 1]}))
    attempt(lambda: ShuffleImportanceExplainer(FakeData(X, y), Bad(out)).run(n_repeats=2))
attempt(lambda: FairnessTest._weighted_ks(np.zeros(3), np.ones(2), np.ones(3)))
sf = SlicingUncertainty._get_score_func()
for idx in (np.array([60]), np.array([-70]), np.array([[1, 2]]), np.array([0.5])):
    attempt(lambda: sf(idx, np.zeros(50)))
print("ok")
"""


def test_odd_model_outputs_and_arguments_do_not_crash():
    out = subprocess.run([sys.executable, "-c", CODE], capture_output=True, text=True, timeout=300, cwd=ROOT)
    assert out.returncode == 0 and out.stdout.strip().endswith("ok"), out.stderr[-3000:]

"""Odd models, data and arguments given to the weak-segment analysis and to the slicing accuracy and overfit tests
end in Python errors naming the problem, never in a crash (run in a child interpreter)."""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]

CODE = r"""
import numpy as np
from tests.factsheet.diagnose.fakes import FakeData, CLASSIFICATION, CATEGORICAL, NUMERICAL
from lorimet.dashboard.utils.weakness_slicing import WeaknessSlicing
from lorimet.factsheet.diagnose.slicing_accuracy import SlicingAccuracy
from lorimet.factsheet.diagnose.slicing_overfit import SlicingOverfit

errors = []
def attempt(f):
    try:
        f()
    except Exception as e:
        errors.append(type(e).__name__)

rng = np.random.default_rng(0)
X = rng.normal(size=(60, 3)); X[:, 2] = rng.integers(0, 3, 60); y = (X[:, 0] > 0).astype(int)
types = [NUMERICAL, NUMERICAL, CATEGORICAL]

class Bad:
    name = "bad"
    fitted_ = True
    def __init__(self, out): self.out = out
    def predict(self, X): return self.out
    def predict_proba(self, X): return self.out
    def fit(self, X, y): return self

class Ragged(FakeData):
    # train and test with different column counts, weights of the wrong length
    def get_X_y_data(self, dataset="test"):
        if dataset == "train":
            return self.X[:30, :2], self.y[:30], np.ones(7)
        return self.X, self.y, None

outs = [np.full((60, 2), np.nan), np.zeros((3, 2)), np.zeros((60, 5)), np.zeros(60), "text", None, np.zeros((60, 0)),
        np.full(60, np.inf), np.zeros(61)]
for out in outs:
    ds = FakeData(X, y, types=types, task=CLASSIFICATION)
    for kind in ("performance", "overfit", "reliability", "robustness"):
        attempt(lambda: WeaknessSlicing(dataset=ds, model=Bad(out)).slicing_diagnose(metric=kind, bins=3))
        attempt(lambda: WeaknessSlicing(dataset=ds, model=Bad(np.full((60, 2), 0.5))).slicing_diagnose(
            metric=kind, bins=3, compared_models=[Bad(out)]))
    attempt(lambda: SlicingOverfit(ds, Bad(out)).run("x0", metric="ACC"))
    attempt(lambda: SlicingAccuracy(ds, Bad(out)).run(["x0", "x2"], metric="Brier"))
    attempt(lambda: SlicingOverfit(Ragged(X, y, types=types, task=CLASSIFICATION), Bad(out)).run("x0"))

good = Bad(np.column_stack([np.full(60, 0.4), np.full(60, 0.6)]))
ds = FakeData(X, y, types=types, task=CLASSIFICATION)
for bins in (0, -1, 10**30, 2**62):
    attempt(lambda: WeaknessSlicing(dataset=ds, model=good).slicing_diagnose(bins=bins))

class Shrinking(list):
    def __iter__(self):
        it = super().__iter__()
        self.clear()
        return it
attempt(lambda: WeaknessSlicing(dataset=ds, model=good).slicing_diagnose(features=Shrinking(["x0", "x1"])))
attempt(lambda: WeaknessSlicing(dataset=ds, model=good).slicing_diagnose(compared_models=Shrinking([good, good])))
attempt(lambda: WeaknessSlicing(dataset=ds, model=good).slicing_diagnose(features=(f for f in ["x0"])))

ws = WeaknessSlicing(dataset=ds, model=good)
ws.slicing_diagnose(features=["x0", "x2"], bins=3)
for sid in (10**30, -(10**30), np.uint64(2**63), np.int8(-1), "1", None, 1.0):
    attempt(lambda: ws.plot_marginal(feature="x0", segment_id=sid))
    attempt(lambda: ws.plot_compare_marginal(feature="x2", segment_id=sid))
for canvas in ((x for x in (1, 2)), "ab", 5, (1,), [None, None]):
    attempt(lambda: ws.plot_marginal(feature="x0", segment_id=0, canvas_size=canvas))
ws.result.value["x0"].clear()
attempt(lambda: ws.plot_marginal(feature="x0", segment_id=0))
ws.result = None
attempt(lambda: ws.plot_marginal(feature="x0", segment_id=0))
print("ok", len(errors))
"""


def test_odd_inputs_do_not_crash():
    out = subprocess.run([sys.executable, "-c", CODE], capture_output=True, text=True, timeout=600, cwd=ROOT)
    assert out.returncode == 0 and out.stdout.strip().startswith("ok"), out.stderr[-3000:]

"""Hostile inputs to the native distance, fairness and bin-finding code: errors, never a crash."""
import subprocess
import sys

CODE = r"""
import numpy as np
import lorimet.factsheet.utils.distance_measures as dm
import lorimet.factsheet.utils.fairness_measures as fm
import lorimet.factsheet.utils.slicing_utils as su
inputs = [np.array(3.0), np.array([]), np.zeros((0, 2)), np.ones((2, 0)), np.ones((3, 2, 2)), np.array(['a', 'b'], dtype=object),
          [1, None], np.array([np.inf, -np.inf]), np.array([np.nan] * 3), np.arange(5)[::2], np.ones((4, 3))[:, 1], 'text']
def attempt(f, *a, **k):
    try:
        f(*a, **k)
    except Exception:
        pass
for x in inputs:
    for y in inputs:
        attempt(dm.energy_dist, x, y)
        attempt(dm._calculate_psi, x, y)
        attempt(dm._calculate_psi, x, y, buckets=1, axis=1)
        for metric in ('PSI', 'WD1', 'KS'):
            attempt(dm._calculate_distance_metric, x, y, metric)
        for metric in ('AIR', 'SMD', 'PR', 'RR'):
            attempt(fm.calculate_metric, metric, x, y, x, y)
            attempt(fm.calculate_metric, metric, x, x, y, x, 0)
    attempt(su.get_slicing_bins, x, method='quantile', bins=3)
    attempt(su.get_slicing_bins, x, residuals=x, method='auto-xgb1', bins=4, n_estimators=2)
attempt(dm._calculate_psi, np.ones(3), np.ones(3), buckets=-5)
print('ok')
"""


def test_hostile_inputs_do_not_crash():
    out = subprocess.run([sys.executable, "-c", CODE], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0 and out.stdout.strip().endswith("ok"), out.stderr[-2000:]

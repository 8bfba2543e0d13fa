"""Runs one hostile case in a child interpreter: the parent fails on a signal, a hang or a wrong line."""
import os
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

PRELUDE = textwrap.dedent(
    """
    import io, os, sys
    import numpy as np
    import pandas as pd

    def error_of(fn):
        try:
            fn()
        except Exception as exc:
            return type(exc).__name__
        return "none"

    def dataset(name="d"):
        from lorimet.data.tabular_dataset import TabularDataSet
        ds = TabularDataSet(name=name)
        ds.load_dataframe(pd.DataFrame({"x": np.arange(20.0), "c": list("abcd") * 5, "y": np.arange(20) % 2}))
        return ds

    def figure():
        from lorimet.skorvi.plot.result import Figure
        from lorimet.skorvi.plot.series import LineTrace
        return Figure(series=[LineTrace(data=[[1, 4], [2, 5], [3, 6]])])
    """
)


def run_case(code, tmp_path, timeout=60):
    env = dict(os.environ, PYTHONPATH=str(ROOT), MLFLOW_HOME=str(tmp_path / "mlflow"))
    env.pop("PYTHONFAULTHANDLER", None)
    try:
        proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("the case did not finish (hang)")
    if proc.returncode < 0:
        pytest.fail(f"the interpreter died on {signal.Signals(-proc.returncode).name}:\n{proc.stderr[-2000:]}")
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout.strip().splitlines()[-1] if proc.stdout.strip() else ""


def check(code, expected, tmp_path, timeout=60):
    assert run_case(code, tmp_path, timeout) == expected

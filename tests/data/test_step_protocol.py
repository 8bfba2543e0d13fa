"""Every data-set step, found by walking the package: its constructor, its run and the methods that
forward to it. A step that lands later is covered the day it lands."""
import importlib
import inspect
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import lorimet.data
from lorimet.data.tabular_dataset import TabularDataSet


def _modules():
    """Every module of the package, read from the files (sub-folders are namespace packages)."""
    root = Path(lorimet.data.__path__[0])
    for path in sorted(root.rglob("*.so")):
        rel = path.relative_to(root.parent.parent).with_suffix("")
        yield importlib.import_module(".".join(rel.parts).split(".cpython")[0])


def _steps():
    """Classes built with the data set alone that offer `run`."""
    found = []
    for mod in _modules():
        for name, obj in sorted(vars(mod).items()):
            if not isinstance(obj, type) or obj.__module__ != mod.__name__ or not callable(getattr(obj, "run", None)):
                continue
            params = list(inspect.signature(obj.__init__).parameters)
            if params == ["self", "dataset"]:
                found.append((mod.__name__, name))
    return found


STEPS = _steps()


def _forwarders():
    """(component module, class, method, step module, step class): component methods carrying a step's run."""
    docs = {importlib.import_module(m).__dict__[c].run.__doc__: (m, c) for m, c in STEPS}
    out = []
    for mod in _modules():
        for name, obj in sorted(vars(mod).items()):
            if not isinstance(obj, type) or obj.__module__ != mod.__name__ or hasattr(obj, "run"):
                continue
            if list(inspect.signature(obj.__init__).parameters) != ["self", "dataset"]:
                continue
            for meth, fn in sorted(vars(obj).items()):
                if not meth.startswith("_") and callable(fn) and getattr(fn, "__doc__", None) in docs:
                    out.append((mod.__name__, name, meth) + docs[fn.__doc__])
    return out


FORWARDERS = _forwarders()


@pytest.fixture
def ds():
    d = TabularDataSet(name="s")
    d.load_dataframe(pd.DataFrame({"x": np.arange(40.0), "g": ["a", "b"] * 20, "y": np.arange(40.0) % 3}))
    d.set_random_split()  # steps that select features read the train split by default
    return d


def test_the_walk_finds_the_steps():
    names = {c for _, c in STEPS}
    assert {"SubsampleRandom", "DataSummary", "CategoricalEncoding", "Explore2D", "DataDriftTest"} <= names
    # Preprocessing steps are recorded, not run, by their component; the drift test is run directly.
    forwarded = {(m, c) for *_, m, c in FORWARDERS}
    expected = {(m, c) for m, c in STEPS if ".preprocessing." not in m and c != "DataDriftTest"}
    assert forwarded == expected


@pytest.mark.parametrize("mod, cls", STEPS)
def test_step_runs_or_says_it_is_not_there(ds, mod, cls):
    step = getattr(importlib.import_module(mod), cls)(dataset=ds)
    assert step.dataset is ds and isinstance(step.key, str) and step.key
    required = [p for p in list(inspect.signature(type(step).run).parameters.values())[1:]
                if p.default is inspect.Parameter.empty]
    args = ["x"] * len(required)
    try:
        result = step.run(*args)
    except NotImplementedError as e:
        assert str(e) == f"{cls} is not available in this version of lorimet."
    else:
        assert result.key == step.key and result.data == ds.name


@pytest.mark.parametrize("mod, cls", STEPS)
def test_the_data_set_carries_each_steps_documentation(mod, cls):
    doc = getattr(importlib.import_module(mod), cls).run.__doc__
    assert "Returns\n-------\nValidationResult" in doc
    carriers = [n for n, f in vars(TabularDataSet).items() if getattr(f, "__doc__", None) == doc]
    assert carriers, f"no data-set method documented by {cls}.run"


@pytest.mark.parametrize("cmod, comp, meth, smod, step", FORWARDERS)
def test_forwarder_has_the_steps_signature_and_runs_it(monkeypatch, ds, cmod, comp, meth, smod, step):
    component_cls = getattr(importlib.import_module(cmod), comp)
    step_cls = getattr(importlib.import_module(smod), step)
    fn = getattr(component_cls, meth)
    assert inspect.signature(fn) == inspect.signature(step_cls.run)
    calls = []

    class Spy:
        def __init__(self, dataset):
            calls.append(("new", dataset))

        def run(self, **kw):
            calls.append(("run", kw))
            return "RESULT"

    monkeypatch.setattr(importlib.import_module(smod), step, Spy)
    component = component_cls(ds)
    assert getattr(component, meth)(a=1) == "RESULT"
    assert calls == [("new", ds), ("run", {"a": 1})]

"""Every SeriesBase subclass of the package, found by walking it: its constructor hands the common
options to the base in the base's order and keeps its own, and its entry carries them. A series kind
that lands later is covered the day it lands."""
import importlib
import inspect
from pathlib import Path

import pytest

import lorimet
from lorimet.skorvi.plot.series import Line3DTrace, ParallelTrace, PictorialBarTrace, Property, WordTrace
from lorimet.skorvi.plot.series.base import SeriesBase


def _kinds():
    root = Path(lorimet.__path__[0])
    found = []
    for path in sorted((root / "skorvi").rglob("*.so")):
        name = ".".join(path.relative_to(root.parent).with_suffix("").parts).split(".cpython")[0]
        # A module that does not import is a fault of its own: the walk reports it instead of skipping it.
        mod = importlib.import_module(name)
        for attr, obj in sorted(vars(mod).items()):
            if isinstance(obj, type) and obj is not SeriesBase and issubclass(obj, SeriesBase) and obj.__module__ == name:
                found.append(pytest.param(obj, id=attr))
    return found


KINDS = _kinds()
BASE_ORDER = list(inspect.signature(SeriesBase.__init__).parameters)[1:]


def test_the_walk_finds_the_kinds():
    names = {p.id for p in KINDS}
    assert {"LineTrace", "BarTrace", "ScatterTrace", "WordTrace", "ParallelTrace", "Line3DTrace"} <= names


@pytest.mark.parametrize("cls", KINDS)
def test_common_options_go_to_the_base_in_its_order(cls, base_calls):
    params = list(inspect.signature(cls.__init__).parameters)[1:]
    values = {p: f"<{p}>" for p in params}
    s = cls(**values)
    (args, kwargs), = base_calls
    assert args == ()
    names = [k for k, _ in kwargs]
    assert names == [n for n in BASE_ORDER if n in names], "keywords out of the base's order"
    assert set(names) <= set(params) and all(v == values[k] for k, v in kwargs)
    # Every other argument is kept on the instance, unless the class says it ignores it.
    for p in params:
        if p in names:
            continue
        if p in (cls.__doc__ or "") and "ignored" in (cls.__doc__ or ""):
            if not hasattr(s, p):
                continue
        assert getattr(s, p) == values[p], p


@pytest.mark.parametrize("cls", KINDS)
def test_entry_carries_type_and_given_options(cls):
    default_type = inspect.signature(cls.__init__).parameters["type_"].default
    s = cls(name_="series name", silent=True)
    entry = s.get_params()
    assert entry["type"] == default_type and entry["name"] == "series name" and entry["silent"] is True
    assert not any(k.endswith("_") for k in entry)
    assert s.name == "series name"


# Kinds whose argument errors are worded as compiled functions word them.
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: PictorialBarTrace(*range(52)), "__init__() takes at most 52 positional arguments (53 given)"),
        (lambda: PictorialBarTrace(color="red"), "__init__() got an unexpected keyword argument 'color'"),
        (lambda: PictorialBarTrace("bar", type_="bar"), "__init__() got multiple values for keyword argument 'type_'"),
        (lambda: Line3DTrace(*range(13)), "__init__() takes at most 13 positional arguments (14 given)"),
        (lambda: Line3DTrace(data=[[1, 2, 3]]).get_axis(1), "get_axis() takes exactly 1 positional argument (2 given)"),
        (lambda: Line3DTrace(color="red"), "__init__() got an unexpected keyword argument 'color'"),
        (lambda: Line3DTrace("line3D", type_="x"), "__init__() got multiple values for keyword argument 'type_'"),
        (lambda: ParallelTrace(*range(28)), "__init__() takes at most 28 positional arguments (29 given)"),
        (lambda: ParallelTrace(xAxisIndex=0), "__init__() got an unexpected keyword argument 'xAxisIndex'"),
        (lambda: ParallelTrace("parallel", type_="x"), "__init__() got multiple values for keyword argument 'type_'"),
        (lambda: ParallelTrace().get_axis(None), "get_axis() takes exactly 1 positional argument (2 given)"),
        (lambda: Property(*range(16)), "__init__() takes at most 16 positional arguments (17 given)"),
        (lambda: Property(colour=1), "__init__() got an unexpected keyword argument 'colour'"),
        (lambda: Property(1, title=2), "__init__() got multiple values for keyword argument 'title'"),
        (lambda: WordTrace(*range(63)), "__init__() takes at most 63 positional arguments (64 given)"),
        (lambda: WordTrace(color="red"), "__init__() got an unexpected keyword argument 'color'"),
        (lambda: WordTrace("a", colorBy="b"), "__init__() got multiple values for keyword argument 'colorBy'"),
        (lambda: WordTrace().get_axis(1), "get_axis() takes exactly 1 positional argument (2 given)"),
    ],
)
def test_compiled_binding_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message

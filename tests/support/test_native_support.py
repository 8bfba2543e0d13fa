"""The shared native mechanisms: argument binder, function object, class builder, helpers."""
import copy
import inspect
import pickle
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "native"))
import support_probe as probe  # noqa: E402

GOOD = dict(s="a", i=1, l=[], t=(), d={}, f=1.0)


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("s", np.str_("a"), "str"),
        ("s", None, "str"),
        ("i", True, "int"),
        ("i", np.int64(3), "int"),
        ("i", 1.0, "int"),
        ("l", (1,), "list"),
        ("t", [1], "tuple"),
        ("d", {1: 2}.items(), "dict"),
        ("f", "1.5", "float"),
        ("opt", 3, "str"),
        ("num", None, "int"),
    ],
)
def test_exact_type_tests_refuse(name, value, expected):
    kwargs = dict(GOOD, **{name: value})
    got = type(value)
    got_name = got.__name__ if got.__module__ == "builtins" else f"{got.__module__}.{got.__name__}"
    with pytest.raises(TypeError) as err:
        probe.typed(**kwargs)
    assert str(err.value) == f"Argument '{name}' has incorrect type (expected {expected}, got {got_name})"


def test_binding_fills_defaults_and_converts_floats():
    out = probe.typed("a", 1, [1], (2,), {"k": 3}, np.float32(2.5))
    assert out == dict(s="a", i=1, l=[1], t=(2,), d={"k": 3}, f=2.5, opt=None, num=5, flag=False)
    assert type(out["f"]) is float
    assert type(probe.typed(**dict(GOOD, f=3))["f"]) is float


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: probe.typed("a", 1, [], (), {}), "typed() missing 1 required positional argument: 'f'"),
        (lambda: probe.typed("a", 1, []), "typed() missing 3 required positional arguments: 't', 'd', and 'f'"),
        (lambda: probe.typed("a", 1, [], (), {}, 1.0, None, 1, 2), "typed() takes from 6 to 8 positional arguments but 9 were given"),
        (lambda: probe.typed(**GOOD, bogus=1), "typed() got an unexpected keyword argument 'bogus'"),
        (lambda: probe.typed("a", **GOOD), "typed() got multiple values for argument 's'"),
        (lambda: probe.expect_int(1.5), "Expected int, got float"),
        (lambda: probe.expect_name(3), "Expected unicode, got int"),
        (lambda: probe.Probe(True), "Argument 'value' has incorrect type (expected int, got bool)"),
        (lambda: probe.Probe(), "Probe.__init__() missing 1 required positional argument: 'value'"),
    ],
)
def test_messages(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_varargs_kwonly_and_varkw():
    assert probe.spread(1, 2, 3, k=4, z=5) == (1, (2, 3), 4, {"z": 5})
    assert probe.spread(a=1) == (1, (), 1, {})


def test_function_object_is_introspectable_and_documentable():
    assert str(inspect.signature(probe.typed)) == "(s, i, l, t, d, f, opt=None, num=5, *, flag=False)"
    probe.spread.__doc__ = "new text"
    assert probe.spread.__doc__ == "new text"
    assert probe.typed.__name__ == "typed" and probe.typed.__module__ == "support_probe"


def test_class_builder_members():
    p = probe.Probe(4, "lab")
    assert type(p).__module__ == "support_probe" and type(p).__qualname__ == "Probe"
    assert list(vars(p)) == ["value", "_Probe__label", "extra"]
    assert p.double() == 8 and p.label == "lab"
    with pytest.raises(AttributeError):
        p.label = "other"
    assert probe.Probe.twice(3) == 6 and p.twice(3) == 6
    assert type(probe.Probe.make(2)) is probe.Probe
    assert str(inspect.signature(probe.Probe)) == "(value, label='x')"
    assert str(inspect.signature(p.double)) == "()"
    assert probe.Probe.double.__doc__ == "Twice the value."
    assert probe.Probe.__doc__.startswith("A probe class.")


def test_instances_copy_and_pickle():
    p = probe.Probe(4, "lab")
    p.extra.append([1])
    for q in (copy.deepcopy(p), pickle.loads(pickle.dumps(p))):
        assert type(q) is probe.Probe and q.value == 4 and q.label == "lab" and q.extra == [[1]]
        assert q.extra is not p.extra


def test_class_on_python_bases():
    from sklearn.base import BaseEstimator, clone

    Est = probe.make_class("Est", (BaseEstimator,))
    e = Est(3, label="y")
    assert clone(e).value == 3
    traitlets = pytest.importorskip("traitlets")
    Traited = probe.make_class("Traited", (traitlets.HasTraits,))
    assert isinstance(Traited(1), traitlets.HasTraits)


class Ctx:
    def __init__(self, suppress):
        self.suppress, self.log = suppress, []

    def __enter__(self):
        self.log.append("enter")

    def __exit__(self, *exc):
        self.log.append(exc[0])
        return self.suppress


def _fail():
    raise ValueError("x")


def test_with_block_and_ordinary_errors():
    ctx = Ctx(suppress=True)
    assert probe.within(ctx, _fail) == "done" and ctx.log == ["enter", ValueError]
    ctx = Ctx(suppress=False)
    with pytest.raises(ValueError):
        probe.within(ctx, _fail)
    ok = Ctx(False)
    probe.within(ok, lambda: None)
    assert ok.log == ["enter", None]
    assert probe.guarded(_fail) == "ValueError"
    with pytest.raises(KeyboardInterrupt):
        probe.guarded(lambda: (_ for _ in ()).throw(KeyboardInterrupt))


class BadBool:
    def __bool__(self):
        raise RuntimeError("no truth value")


def test_bool_that_raises_propagates():
    # An exit result or a flag whose truth cannot be told is an error, not a quiet False.
    with pytest.raises(RuntimeError, match="no truth value"):
        probe.within(Ctx(suppress=BadBool()), _fail)
    import lorimet.skorvi as sk

    with pytest.raises(RuntimeError, match="no truth value"):
        sk.line_chart([0, 1], [1, 2], fill_area=BadBool())


def test_buffer_view():
    assert probe.total(np.arange(5, dtype=float)) == 10.0
    assert probe.total(np.arange(10, dtype=float)[::2]) == 20.0


IMPORT_FILES = {
    "imp_pkg/__init__.py": "",
    "imp_pkg/fine.py": "VALUE = 1\n",
    "imp_pkg/third_party.py": "import no_such_third_party_lib\n",
    "imp_pkg/sibling.py": "import lorimet.no_such_sibling\n",
    "imp_pkg/broken.py": "raise ValueError('broken inside')\n",
    "bad_init/__init__.py": "import no_such_third_party_lib\n",
    "bad_init/mod.py": "",
}


@pytest.mark.parametrize(
    "module, passes",
    [
        ("lorimet.no_such_module", None),  # a part of the package this installation lacks
        ("lorimet.no_such_package.module", None),  # its parent package is the one missing
        ("imp_pkg.third_party", (ModuleNotFoundError, "no_such_third_party_lib")),
        ("imp_pkg.sibling", (ModuleNotFoundError, "lorimet.no_such_sibling")),
        ("bad_init.mod", (ModuleNotFoundError, "no_such_third_party_lib")),
        ("imp_pkg.broken", (ValueError, "broken inside")),
    ],
)
@pytest.mark.parametrize("message", [None, "Not in this version."])
def test_import_of_a_missing_part(module, passes, message, tmp_path, monkeypatch):
    for rel, text in IMPORT_FILES.items():
        (tmp_path / rel).parent.mkdir(exist_ok=True)
        (tmp_path / rel).write_text(text)
    monkeypatch.syspath_prepend(str(tmp_path))
    for name in [m for m in sys.modules if m.split(".")[0] in ("imp_pkg", "bad_init")]:
        monkeypatch.delitem(sys.modules, name)
    if passes is not None:
        with pytest.raises(passes[0], match=passes[1]) as err:
            probe.import_or(module, message)
        if passes[0] is ModuleNotFoundError:
            assert err.value.name == passes[1]
    elif message is None:
        assert probe.import_or(module) == "absent"
    else:
        with pytest.raises(NotImplementedError, match="^Not in this version\\.$"):
            probe.import_or(module, message)
    assert probe.import_or("imp_pkg.fine", message).VALUE == 1

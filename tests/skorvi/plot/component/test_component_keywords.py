"""Every keyword of every option component that defaults to None, found by walking the component
package: given a value, the component emits it under its key. One table holds the keys that are not
the keyword itself (a trailing underscore of a reserved word is always dropped)."""
import importlib
import inspect
from pathlib import Path

import pytest

import lorimet.skorvi.plot.component as component_pkg

# keyword -> emitted key, where the two differ by more than a trailing underscore
KEYS = {"labelFormatterstring": "labelFormatter"}


def _cases():
    root = Path(component_pkg.__path__[0])
    cases = []
    for path in sorted(root.rglob("*.so")):
        name = ".".join(path.relative_to(root.parents[3]).with_suffix("").parts).split(".cpython")[0]
        mod = importlib.import_module(name)
        for cls_name, cls in sorted(vars(mod).items()):
            if not (isinstance(cls, type) and cls.__module__ == name and callable(getattr(cls, "get_params", None))):
                continue
            params = list(inspect.signature(cls.__init__).parameters.values())[1:]
            if any(p.default is inspect.Parameter.empty for p in params):
                continue
            cases += [pytest.param(cls, p.name, id=f"{cls_name}.{p.name}") for p in params if p.default is None]
    return cases


CASES = _cases()


class Marker:
    """A value without get_params, emitted as it is."""


def test_the_walk_finds_the_keywords():
    assert len(CASES) >= 100


@pytest.mark.parametrize("cls, keyword", CASES)
def test_a_keyword_given_is_emitted_under_its_key(cls, keyword):
    value = Marker()
    plain = cls().get_params()
    got = cls(**{keyword: value}).get_params()
    key = KEYS.get(keyword, keyword[:-1] if keyword.endswith("_") else keyword)
    assert got[key] is value
    assert {k: v for k, v in got.items() if k != key} == {k: v for k, v in plain.items() if k != key}

"""One home per contract: every suite method against the run of the test it forwards to.

The suite's method table (lorimet.factsheet.method_table) holds each method's parameters; a test
whose run takes the same parameters reads them from there. Where the two differ on purpose, each
keeps its own list and the difference is listed here with its reason; any other difference fails.
"""
import importlib
import inspect
import pathlib

import pytest

from lorimet.factsheet.method_table import METHODS, REQUIRED
from lorimet.factsheet.validation_suite import ValidationSuite

# Suite method -> why its parameters differ from its test's run.
INTENDED = {
    "diagnose_residual_analysis": "the suite method reads the training split by default, the test's run the testing split",
    "diagnose_robustness": "the suite method takes threshold second, the test's run takes it after noise_levels",
    "diagnose_slicing_stability": "the suite method takes method and bins before metric, the test's run after it",
    "diagnose_fair_thresholding": "the suite method's proba_cutoff defaults to None, the test's run to 20 cut-offs",
    "interpret_region_profile": "the suite method's feature is optional and it never passes nllms",
}


def shape(params):
    return [(p.name, p.kind, p.default) for p in params]


def run_of(entry):
    """The test's method that the engine runs, or None while this version has only its stand-in."""
    try:
        module = importlib.import_module("lorimet.factsheet." + entry.test_module)
    except ImportError:
        return None
    method = getattr(getattr(module, entry.test_class), entry.test_method)
    params = list(inspect.signature(method).parameters.values())
    if any(p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD) for p in params):
        return None  # a documentation-only stand-in
    return method


def suite_shape(entry):
    return shape(list(inspect.signature(getattr(ValidationSuite, entry.name)).parameters.values())[1:])


@pytest.mark.parametrize("entry", METHODS, ids=[e.name for e in METHODS])
def test_suite_method_matches_its_tests_run(entry):
    run = run_of(entry)
    if run is None:
        pytest.skip(f"{entry.test_class}.{entry.test_method} is a stand-in in this version")
    ran = shape(list(inspect.signature(run).parameters.values())[1:])
    if entry.name in INTENDED:
        assert ran != suite_shape(entry), f"{entry.name} no longer differs from its test: drop it from INTENDED"
    else:
        assert ran == suite_shape(entry)


def test_intended_differences_name_real_methods():
    assert set(INTENDED) <= {e.name for e in METHODS}


@pytest.mark.parametrize("entry", METHODS, ids=[e.name for e in METHODS])
def test_suite_and_engine_methods_are_the_tables(entry):
    P = inspect.Parameter
    table = [(p.name, P.POSITIONAL_OR_KEYWORD, P.empty if p.default is REQUIRED else p.default) for p in entry.params]
    assert suite_shape(entry) == table
    engine = importlib.import_module(f"lorimet.factsheet.{entry.engine}.base")
    cls = {"explain": "Explainer", "diagnose": "Diagnoser", "compare": "Comparer", "interpret": "Interpreter"}[entry.engine]
    assert shape(list(inspect.signature(getattr(getattr(engine, cls), entry.name)).parameters.values())[1:]) == table


ENGINES = {"explain": "Explainer", "diagnose": "Diagnoser", "compare": "Comparer", "interpret": "Interpreter"}
ROLES = {None, "feature", "feature_or_target", "features", "split", "metric", "noise_levels"}


def test_every_test_module_has_its_row():
    """A test module of an engine's package that no row runs is a forgotten row: the suite cannot reach it."""
    root = pathlib.Path(importlib.import_module("lorimet.factsheet.method_table").__file__).parent
    present = {f"{p.parent.name}.{p.stem}" for engine in ("explain", "diagnose", "compare")
               for p in (root / engine).glob("*.cpp") if p.stem != "base"}
    assert present and sorted(present - {e.test_module for e in METHODS}) == []


def test_suite_engines_and_table_list_the_same_methods():
    table = {e.name for e in METHODS}
    assert len(table) == len(METHODS)
    suite = {n for n in vars(ValidationSuite) if n.startswith(("explain_", "diagnose_", "compare_", "interpret_"))}
    assert suite | {"get_main_effects", "get_interactions"} == table
    for engine, cls in ENGINES.items():
        offered = {n for n in vars(getattr(importlib.import_module(f"lorimet.factsheet.{engine}.base"), cls)) if not n.startswith("_")}
        assert offered == {e.name for e in METHODS if e.engine == engine}, cls


def test_parameter_roles_are_known():
    assert {p.role for e in METHODS for p in e.params} <= ROLES

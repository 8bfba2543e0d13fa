"""Built-in data sets: names, folder and reading by name."""
from pathlib import Path

import pandas as pd
import pytest

import lorimet.data.utils.loading as loading

DATASET_DIR = Path(loading.__file__).resolve().parent.parent / "dataset"


def test_names_in_order():
    assert loading.BUILTIN_DATASETS == ["CycleRentals", "CardDefault", "LoanSynth", "HomeValues"]


@pytest.mark.parametrize("name", ["CycleRentals", "CardDefault", "LoanSynth", "HomeValues"])
def test_load_reads_file_with_default_rules(name):
    path = DATASET_DIR / f"{name}.csv"
    assert path.exists(), f"{path.name} is missing from the package"
    df = loading.load_builtin_data(name)
    pd.testing.assert_frame_equal(df, pd.read_csv(path))
    assert isinstance(df.index, pd.RangeIndex) and df.index[0] == 0


def test_each_call_returns_a_new_frame():
    first = loading.load_builtin_data("HomeValues")
    first.iloc[:, 0] = -1
    second = loading.load_builtin_data(name="HomeValues")
    assert first is not second and not (second.iloc[:, 0] == -1).all()


@pytest.mark.parametrize("name", ["homevalues", "HomeValues.csv", "", "../dataset/HomeValues"])
def test_unknown_names(name):
    with pytest.raises(RuntimeError, match="^The specified data does not exist. ") as err:
        loading.load_builtin_data(name)
    assert f"name={name!r}" in str(err.value) and all(repr(n) in str(err.value) for n in loading.BUILTIN_DATASETS)


@pytest.mark.parametrize("value", [None, Path("HomeValues"), type("S", (str,), {})("HomeValues")])
def test_name_must_be_exactly_str(value):
    with pytest.raises(TypeError, match=r"^Argument 'name' has incorrect type \(expected str, got "):
        loading.load_builtin_data(value)


def test_current_list_is_consulted(monkeypatch):
    monkeypatch.setattr(loading, "BUILTIN_DATASETS", ["HomeValues"])
    with pytest.raises(RuntimeError):
        loading.load_builtin_data("LoanSynth")
    monkeypatch.setattr(loading, "BUILTIN_DATASETS", ["HomeValues", "Missing"])
    with pytest.raises(FileNotFoundError):
        loading.load_builtin_data("Missing")


def test_folder_is_found_from_the_module_file(tmp_path):
    import importlib.util
    import shutil

    # A copy of the module in <root>/data/utils reads <root>/data/dataset.
    root = tmp_path / "pkg"
    (root / "data" / "utils").mkdir(parents=True)
    (root / "data" / "dataset").mkdir()
    so = root / "data" / "utils" / Path(loading.__file__).name
    shutil.copy(loading.__file__, so)
    (root / "data" / "dataset" / "LoanSynth.csv").write_text("a,b\n1,x\n")
    found = importlib.util.spec_from_file_location("loading", so)
    copy = importlib.util.module_from_spec(found)
    found.loader.exec_module(copy)
    pd.testing.assert_frame_equal(copy.load_builtin_data("LoanSynth"), pd.DataFrame({"a": [1], "b": ["x"]}))
    with pytest.raises(FileNotFoundError):
        copy.load_builtin_data("HomeValues")

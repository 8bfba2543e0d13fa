"""The fairness panel's group editor and its group rows read back as group_config, on a small data set whose
protected columns hold every value type (text, integers, floats, truth values, a text with ": ", wide numbers):
value types, names, deleted rows, touching, apart and overlapping ranges, and the rows each side selects
(a range holds both its ends; a point where two ranges touch belongs to the lower one only)."""
import numpy as np
import pandas as pd
import pytest

from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.equity_panel import EquityPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.factsheet.utils.fairness_measures import create_grouping_variable

N = 200
RNG = np.random.default_rng(0)
FRAME = pd.DataFrame({
    "Gender": ["Male", "Female"] * (N // 2),
    "Grade": np.arange(N) % 5 + 1,                       # 5 integer categories
    "Score": (np.arange(N) % 4) + 0.5,                   # 4 float categories: 0.5, 1.5, 2.5, 3.5
    "Flag": [True, False, False, True] * (N // 4),
    "Kind": ["A: B", "C"] * (N // 2),
    "Single": ["only"] * N,
    "Age": 18 + np.arange(N) % 53,                       # 53 integer values: numerical
    "Income": RNG.normal(50.0, 10.0, N),
    "y": RNG.integers(0, 2, N),
})
MED = float(FRAME.Age.median())
PROTECTED = ["Gender", "Grade", "Score", "Flag", "Kind", "Single", "Age"]


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("equity-groups") / "mlflow"))
    yield
    mp.undo()


@pytest.fixture(scope="module")
def exp(store):
    ds = TabularDataSet(name="eq-small")
    ds.load_dataframe(FRAME)
    ds.set_protected_features(PROTECTED)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    e = Experiment("equity-groups")
    e.data_load(ds, register_name="eq-small")
    return e


@pytest.fixture
def panel(exp):
    p = EquityPanel(experiment=exp)
    p.show_panel()
    # The panel opens with the group its editor shows; these tests start from an empty group area.
    p._editor["area"].children = []
    return p


def choose(p, feature):
    ed = p._editor
    ed["select_feature"].v_model = feature
    ed["select_feature"].fire_event("change", feature)


def add(p, feature, protected=None, reference=None):
    """Chooses the feature, sets the sides given (else the editor's defaults) and presses ADD."""
    ed = p._editor
    choose(p, feature)
    if p.tmp_type == "categorical":
        sides = ed["protected_category"], ed["reference_category"]
    else:
        sides = ed["protected_range"], ed["reference_range"]
    for w, value in zip(sides, (protected, reference)):
        if value is not None:
            w.v_model = value
    ed["add_but"].fire_event("click", None)


def rows(p):
    return [c for c in p._editor["area"].children if type(c).__name__ == "Row"]


def delete(p, i):
    rows(p)[i].children[3].children[0].fire_event("click", None)


def cells(row):
    return [c.children[0].children[0] for c in row.children[:3]]


def test_editor_fits_the_first_feature_and_follows_the_choice(panel):
    ed = panel._editor
    assert ed["select_feature"].items == PROTECTED and ed["select_feature"].v_model == "Gender"
    assert ed["protected_col"].children == [ed["protected_category"]]
    assert (ed["protected_category"].items, ed["protected_category"].v_model, ed["reference_category"].v_model) == (
        ["Male", "Female"], "Male", "Female")
    choose(panel, "Age")
    lo, hi, med = int(FRAME.Age.min()), int(FRAME.Age.max()), float(FRAME.Age.median())
    pro, ref = ed["protected_range"], ed["reference_range"]
    assert ed["protected_col"].children == [pro] and ed["reference_col"].children == [ref]
    assert (pro.min, pro.max, pro.v_model, ref.v_model, pro.step) == (lo, hi, [lo, med], [med, hi], 0.1)
    choose(panel, "Grade")                    # 5 integer values: categories, in order of first appearance
    assert ed["protected_category"].items == [1, 2, 3, 4, 5] and ed["reference_category"].v_model == 2
    choose(panel, "Single")                   # one category: offered on both sides
    assert ed["protected_category"].v_model == ed["reference_category"].v_model == "only"


@pytest.mark.parametrize("feature, protected, reference, texts, expected", [
    ("Gender", "Male", "Female", ["Gender", "Protected: Male", "Reference: Female"], ("Male", "Female")),
    ("Grade", 3, 5, ["Grade", "Protected: 3", "Reference: 5"], (3, 5)),
    ("Score", 2.5, 0.5, ["Score", "Protected: 2.5", "Reference: 0.5"], (2.5, 0.5)),
    ("Flag", True, False, ["Flag", "Protected: True", "Reference: False"], (True, False)),
    ("Kind", "A: B", "C", ["Kind", "Protected: A: B", "Reference: C"], ("A: B", "C")),
    ("Single", None, None, ["Single", "Protected: only", "Reference: only"], ("only", "only")),
])
def test_category_rows_read_back_as_values_of_the_columns_type(panel, feature, protected, reference, texts, expected):
    add(panel, feature, protected, reference)
    assert cells(rows(panel)[0]) == texts
    config = panel.get_group_config()
    assert list(config) == [feature]
    group = config[feature]
    assert list(group) == ["feature", "protected", "reference"] and group["feature"] == feature
    got = (group["protected"], group["reference"])
    assert got == expected and [type(v) for v in got] == [type(v) for v in expected]
    # The side selects exactly the rows holding that category.
    for side, value in zip(("protected", "reference"), expected):
        _, w = create_grouping_variable(FRAME[[feature]], group[side], feature)
        assert np.array_equal(np.asarray(w, bool), (FRAME[feature] == value).to_numpy())


def side(lower, upper, lower_inclusive, upper_inclusive=True):
    return {"lower": lower, "upper": upper, "lower_inclusive": lower_inclusive, "upper_inclusive": upper_inclusive}


@pytest.mark.parametrize("protected, reference, expected_protected, expected_reference", [
    (None, None, side(18, MED, True), side(MED, 70, False)),                 # the editor's default: touching at the median
    ([MED, 70], [18, MED], side(MED, 70, False), side(18, MED, True)),       # reference below, touching
    ([18, 30], [40, 70], side(18, 30, True), side(40, 70, True)),            # apart
    ([18, 45], [40, 70], side(18, 45, True), side(40, 70, True)),            # overlapping
    ([18, 35.5], [35.5, 70], side(18, 35.5, True), side(35.5, 70, False)),   # bounds keep their kind
], ids=["default", "below", "apart", "overlap", "kinds"])
def test_range_rows(panel, protected, reference, expected_protected, expected_reference):
    add(panel, "Age", protected, reference)
    group = panel.get_group_config()["Age"]
    assert group == {"feature": "Age", "protected": expected_protected, "reference": expected_reference}
    for key in ("lower", "upper"):
        for got, want in ((group["protected"], expected_protected), (group["reference"], expected_reference)):
            assert type(got[key]) is type(want[key])
    # Every row inside a range is on that side; a row at the touching point is on the lower range's side only.
    age = FRAME.Age.to_numpy()
    masks = {}
    for name, rng in (("protected", group["protected"]), ("reference", group["reference"])):
        _, w = create_grouping_variable(FRAME[["Age"]], dict(rng), "Age")
        masks[name] = np.asarray(w, bool)
    lo_p, hi_p = expected_protected["lower"], expected_protected["upper"]
    lo_r, hi_r = expected_reference["lower"], expected_reference["upper"]
    in_p, in_r = (age >= lo_p) & (age <= hi_p), (age >= lo_r) & (age <= hi_r)
    if hi_p == lo_r:
        in_r &= age != lo_r
    elif hi_r == lo_p:
        in_p &= age != lo_p
    assert np.array_equal(masks["protected"], in_p) and np.array_equal(masks["reference"], in_r)


def test_default_ranges_put_every_row_on_exactly_one_side(panel):
    add(panel, "Age")
    group = panel.get_group_config()["Age"]
    w = [np.asarray(create_grouping_variable(FRAME[["Age"]], dict(group[s]), "Age")[1], bool) for s in ("protected", "reference")]
    assert np.all(w[0] ^ w[1]), "rows at the minimum, the maximum or the median are on no side or on both"


def test_range_row_text(panel):
    add(panel, "Age", [18, 35.5], [35.5, 70])
    assert cells(rows(panel)[0]) == ["Age", "Protected: [18, 35.5]", "Reference: [35.5, 70]"]


@pytest.mark.parametrize("steps, expected", [
    ([("add", "Gender", "Male", "Female")], ["Gender"]),
    ([("add", "Gender", "Male", "Female"), ("add", "Gender", "Female", "Male")],
     ["Gender(Ref:Female Pro:Male)", "Gender(Ref:Male Pro:Female)"]),
    ([("add", "Gender", "Male", "Female"), ("add", "Gender", "Male", "Female")], ["Gender(Ref:Female Pro:Male)"]),
    ([("add", "Gender", "Male", "Female"), ("add", "Gender", "Female", "Male"), ("delete", 0)], ["Gender"]),
    ([("add", "Gender", "Male", "Female"), ("add", "Grade", 1, 2), ("delete", 0), ("delete", 1)], []),
    ([("add", "Gender", "Male", "Female"), ("add", "Age", [18, 30], [40, 70]), ("add", "Gender", "Female", "Male"), ("delete", 2)],
     ["Gender", "Age"]),
], ids=["one", "two-of-a-feature", "identical", "deleted-not-counted", "all-deleted", "order"])
def test_group_names_and_deleted_rows(panel, steps, expected):
    for step in steps:
        if step[0] == "add":
            add(panel, *step[1:])
        else:
            delete(panel, step[1])
    config = panel.get_group_config()
    assert list(config) == expected


def test_deleted_row_stays_empty_with_its_divider_hidden(panel):
    shown = []
    panel._editor["area"].observe(lambda change: shown.append(len(change["new"])), "children")
    add(panel, "Gender")
    assert shown == [2], "the page is not told of the new row"
    add(panel, "Grade")
    delete(panel, 0)
    area = panel._editor["area"].children
    assert area[0].children == [] and "d-none" in area[1].class_ and len(area) == 4
    add(panel, "Flag")
    assert [cells(r)[0] for r in rows(panel) if r.children] == ["Grade", "Flag"]


def test_add_resets_the_result_tabs_but_not_diagnose(panel):
    for key in ("metrics", "diagnose", "two_sample_test", "thresholding", "binning"):
        panel.switch_dict[key]["output_area"] = ["built"]
    add(panel, "Gender")
    assert {k: panel.switch_dict[k]["output_area"] for k in ("metrics", "diagnose", "two_sample_test", "thresholding", "binning")} == {
        "metrics": [], "diagnose": ["built"], "two_sample_test": [], "thresholding": [], "binning": []}
    delete(panel, 0)
    assert panel.switch_dict["diagnose"]["output_area"] == ["built"]


def test_a_row_that_cannot_be_read_names_what_is_wrong(panel):
    add(panel, "Age")
    row = rows(panel)[0]
    row.children[1].children[0].children = ["Protected: 18 to 40"]
    with pytest.raises(ValueError, match=r"18 to 40.*\[lower, upper\]"):
        panel.get_group_config()

"""Segments of a categorical feature are shown by category name wherever a slicing test shows them (its
table, its chart's ticks, the cells of a two-feature slicing, the parity comparison's chart), while the
records keep the data set's codes; on 3,000 rows of the loan demo data, whose categories are text and
whole numbers."""
import numpy as np
import pytest

from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.loading import load_builtin_data
from lorimet.factsheet.compare.slicing_parity import CompareSlicingParity
from lorimet.factsheet.diagnose.slicing_accuracy import SlicingAccuracy
from lorimet.factsheet.diagnose.slicing_overfit import SlicingOverfit
from lorimet.models import LoXGBClassifier

CATEGORICAL = ["Gender", "Race", "LoanTerm", "HomeOwnership"]


@pytest.fixture(scope="module")
def loan():
    ds = TabularDataSet(name="loan3000")
    ds.load_dataframe(load_builtin_data("LoanSynth").head(3000))
    ds.set_random_split(test_ratio=0.3)
    X, y, _ = ds.get_X_y_data("train")
    model = LoXGBClassifier(n_estimators=20, max_depth=3)
    model.fit(X, y)
    model.name = "xgb"
    return ds, model


def name_of(ds, feature, code):
    """A code numbers the sorted categories of the data set's column."""
    if isinstance(code, str):
        return code
    return str(sorted(ds._get_frame("main")[feature].dropna().unique())[int(code)])


def category_labels(options):
    return [list(ax["data"]) for ax in options["xAxis"] + options.get("yAxis", []) if ax.get("type") == "category" and ax.get("data")]


def accuracy(ds, model, feature):
    return SlicingAccuracy(ds, model).run(features=feature, dataset="test", metric="ACC", method="uniform", bins=4)


def overfit(ds, model, feature):
    return SlicingOverfit(ds, model).run(features=feature, train_dataset="train", test_dataset="test", metric="ACC",
                                         method="uniform", bins=4)


@pytest.mark.parametrize("test", [accuracy, overfit])
@pytest.mark.parametrize("feature", CATEGORICAL)
def test_one_feature_table_and_chart_name_the_categories(loan, test, feature):
    ds, model = loan
    r = test(ds, model, feature)
    assert all(rec["Segment"] == "Missing" or isinstance(rec["Segment"], float) for rec in r.value)
    names = [name_of(ds, feature, rec["Segment"]) for rec in r.value]
    assert [names[i] for i in r.table.index] == list(r.table["Segment"])
    labels = category_labels(r.options)
    assert labels and all(got == names for got in labels)


@pytest.mark.parametrize("pair", [("Gender", "Age"), ("Race", "HomeOwnership"), ("CreditScore", "LoanTerm")])
def test_two_feature_cells_and_chart_name_the_categories(loan, pair):
    ds, model = loan
    r = accuracy(ds, model, pair)
    for rec in r.value:
        for k, f in ((1, pair[0]), (2, pair[1])):
            if f in CATEGORICAL:
                info = rec["Segment_Info"][f]
                code = info["value"] if np.isfinite(info["value"]) else "Missing"
                assert rec[f"Segment{k}"] == name_of(ds, f, float(code) if code != "Missing" else code)
    shown = {str(x) for labels in category_labels(r.options) for x in labels}
    for f in pair:
        if f in CATEGORICAL:
            assert {name_of(ds, f, c) for c in range(ds._get_frame("main")[f].nunique())} <= shown | {"Missing"}


def test_parity_comparison_names_the_categories():
    ds = TabularDataSet(name="loan-protected")
    ds.load_dataframe(load_builtin_data("LoanSynth").head(3000))
    ds.set_protected_features(["Gender"])
    ds.set_random_split(test_ratio=0.3)
    other = LoXGBClassifier(n_estimators=5, max_depth=2)
    other.fit(*ds.get_X_y_data("train")[:2])
    other.name = "small"
    model = LoXGBClassifier(n_estimators=10, max_depth=2)
    model.fit(*ds.get_X_y_data("train")[:2])
    model.name = "xgb"
    r = CompareSlicingParity(ds, [model, other]).run(
        {"F-M": {"feature": "Gender", "protected": "Female", "reference": "Male"}}, "HomeOwnership", dataset="test")
    names = [name_of(ds, "HomeOwnership", rec["Segment"]) for rec in r.value["xgb"]["F-M"]]
    labels = category_labels(r.options["F-M"])
    assert labels and all(got == names for got in labels)
    assert set(names) <= {"Own", "Rent", "Mortgage", "Other", "Missing"}

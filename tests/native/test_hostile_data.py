"""Data-set caches checked against the data read: edits made through `ds.data` are seen at once.

Each case runs in a child interpreter: it edits the working frame of a data set that has already built
its model inputs, builds them again and compares them with a new data set loaded from the edited frame
(the oracle), printing "same" when every array agrees.
"""
from tests.native.hostile_child import check

COMPARE = """
def agree(ds, types=None):
    from lorimet.data.tabular_dataset import TabularDataSet
    fresh = TabularDataSet(name="fresh")
    fresh.load_dataframe(ds.data.copy())
    for f, t in (types or {}).items():
        fresh.set_feature_type(f, t)
    for got, want in zip(ds.get_X_y_data(), fresh.get_X_y_data()):
        if want is None:
            assert got is None
        elif not np.array_equal(np.asarray(got, dtype=float), np.asarray(want, dtype=float), equal_nan=True):
            return "stale"
    return "same"
"""

# (edit of ds.data after a first get_X_y_data, feature types set before it)
EDITS = {
    "loc_new_category": ('ds.data.loc[3, "c"] = "zz"', {}),
    "iloc_other_category": ('ds.data.iloc[3, 1] = "a"', {}),
    "at_missing": ('ds.data.at[5, "c"] = None', {}),
    "values_array_in_place": ('ds.data["c"].values[0] = "d"', {}),
    "numeric_categorical_in_place": ('ds.data.iloc[2, 0] = 7.5', {"x": "categorical"}),
    "numeric_categorical_one_code_swapped": ('ds.data.iloc[[0, 1], 0] = [1.0, 0.0]', {"x": "categorical"}),
    "row_appended": ('ds.data.loc[20] = [20.0, "zz", 1]', {}),
    "dtype_changed": ('ds.data["c"] = ds.data["c"].astype("category")', {}),
    "column_replaced": ('ds.data["c"] = list("dcba") * 5', {}),
    "column_replaced_same_length_new_values": ('ds.data["c"] = ["q"] * 20', {}),
}


def test_model_inputs_follow_edits_of_the_working_frame(tmp_path):
    # one child for the whole table (a data set per edit); it prints the edits whose inputs went stale
    code = COMPARE + f"""
stale = []
for name, (edit, types) in {EDITS!r}.items():
    ds = dataset()
    for f, t in types.items():
        ds.set_feature_type(f, t)
    ds.get_X_y_data()
    exec(edit)
    if agree(ds, types) != "same":
        stale.append(name)
print(stale)
"""
    check(code, "[]", tmp_path)


def test_a_tampered_code_cache_is_not_trusted(tmp_path):
    code = COMPARE + """
ds = dataset(); ds.get_X_y_data()
cache = getattr(ds, [n for n in dir(ds) if n.endswith("__codes_cache")][0])
for bad in [(["a"], np.zeros(20), "not an array"), ("cats", np.zeros(20), ds.data["c"].to_numpy()), (1, 2), ()]:
    cache["c"] = bad
    if agree(ds) != "same":
        print("stale"); break
else:
    print("same")
"""
    check(code, "same", tmp_path)

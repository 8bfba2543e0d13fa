"""Hostile inputs to the data-set steps (preprocessing, exploration) never crash: each case runs in a
child interpreter and prints one line."""
import textwrap

import pytest

from tests.native.hostile_child import check

# A native walk that calls back into Python holds its own copy of what it walks.
BORROWED = {
    # isinstance() reads a key's __class__, which here empties the dict being saved
    "saved_dict_emptied_by_its_key": ("""
        import gc, json
        from lorimet.data.preprocessing.base import Preprocessing
        bins = {}
        class Key:
            @property
            def __class__(self):
                bins.clear(); gc.collect()
                junk = [[i] * 3 for i in range(50000)]
                return np.float64
            def item(self):
                return 1.5
        bins[Key()] = [float(i) for i in range(7)]
        bins["other"] = [1.0, 2.0]
        p = Preprocessing(dataset())
        p.bin_numerical(bins=bins, method="precompute")
        buf = io.StringIO(); p.save(buf)
        kw = dict(json.loads(buf.getvalue())["steps"][0][1]["__dict__"])
        print(kw["bins"]["__dict__"])  # both pairs, as they were when the save began
    """, "[[1.5, [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0]], ['other', [1.0, 2.0]]]"),
}


@pytest.mark.parametrize("code,expected", BORROWED.values(), ids=BORROWED.keys())
def test_walks_hold_their_own_copy(code, expected, tmp_path):
    check(code, expected, tmp_path)


# Native writes are sized by the data actually read, not by what another object says about it.
SAMPLE = textwrap.dedent("""
    from lorimet.data.exploration.explore_pca import _encode
    class Sample:  # says it has {rows} rows; each column it hands out has {values}
        shape = ({rows}, 2)
        def __getitem__(self, key):
            return {column}
""")
SIZES = {
    "numerical_column_longer_than_the_sample": (
        SAMPLE.format(rows=2, values="2,000,000", column="np.arange(2_000_000.0)")
        + "print(error_of(lambda: _encode(Sample(), [], [0, 1], ['a', 'b'])))", "ValueError"),
    "categorical_column_shorter_than_the_sample": (
        SAMPLE.format(rows=2_000_000, values="2", column="np.array(['a', 'b'], dtype=object)")
        + "print(error_of(lambda: _encode(Sample(), [0], [], ['a', 'b'])))", "ValueError"),
}


@pytest.mark.parametrize("code,expected", SIZES.values(), ids=SIZES.keys())
def test_sizes_come_from_the_data_read(code, expected, tmp_path):
    check(code, expected, tmp_path)

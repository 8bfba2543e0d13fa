"""Hostile inputs to the chart series and the figure option functions: each case runs in a child interpreter.

A case is a snippet whose last action prints one line; the test fails on a signal, on a timeout and on
any printed line other than the expected one.
"""
import pytest

from tests.native.hostile_child import check


# Walks that call back into Python (str() of a key, a __setitem__) while the walked container changes.
BORROWED = {
    "graph_link_key_clears_its_record": ("""
        import gc
        from lorimet.skorvi.plot.series import GraphSeries
        class Key:
            def __init__(self, rec): self.rec = rec
            def __hash__(self): return 1
            def __str__(self):
                self.rec.clear(); gc.collect(); return "k"
        rec = {}
        rec[Key(rec)] = [object() for _ in range(3)]
        rec["source"] = 1.5; rec["target"] = 2
        link = GraphSeries(links=[rec]).get_params()["links"][0]
        print(len(link), link["source"], link["target"])
    """, "3 1.5 2"),
    "series_attribute_key_clears_the_instance_dict": ("""
        import gc
        from lorimet.skorvi.plot.series import LineTrace
        s = LineTrace()
        junk = []
        class Key:
            def __hash__(self): return 2
            def __str__(self):
                s.__dict__.clear(); gc.collect()
                junk.extend((1.5 + i,) for i in range(10000))
                return "zz"
        s.__dict__[Key()] = [[i] for i in range(100)]
        s.after = "x"
        params = s.get_params()
        print("zz" in params, "after" in params, len(params["zz"]))
    """, "True True 100"),
    "label_order_cleared_by_a_group_comparison": ("""
        import gc
        from lorimet.skorvi.plot import plots
        order = []
        class Group:
            def __init__(self, name): self.name = name
            def __eq__(self, other):
                order.clear(); gc.collect()
                return other == self.name
            __hash__ = None
            def __str__(self): return self.name
        order.extend([Group("a"), Group("b")])
        x, y, z = np.random.default_rng(0).random((3, 40))
        label = np.array(["a", "b"] * 20, dtype=object)
        print(len(plots.point_cloud(x, y, z, label=label, label_order=order).series))
    """, "2"),
    "grid_margin_read_clears_the_grid_list": ("""
        import gc
        from lorimet.skorvi.plot import utils
        class Ax: pass
        ax = Ax()
        class Grid:
            @property
            def left(self):
                ax.grid.clear(); gc.collect(); return "7%"
        ax.grid = [Grid()] + [{"left": f"{i}%"} for i in range(20, 60)]
        print(utils.calculate_gridrelated_margin(ax, "left"))
    """, "7%"),
    "grid_margin_write_grows_the_grid_list": ("""
        from lorimet.skorvi.plot import func
        f = figure()
        class Grid(dict):
            def __setitem__(self, k, v):
                f.grid.append(Grid(left="1%", right="1%", top="1%", bottom="1%"))
                super().__setitem__(k, v)
        f.grid = [Grid(left="5%", right="5%", top="5%", bottom="5%")]
        func.grid(ax=f, left="2%")
        print(f.grid[0]["left"], f.grid[1]["left"])
    """, "2% 1%"),
}


@pytest.mark.parametrize("code,expected", BORROWED.values(), ids=BORROWED.keys())
def test_walks_hold_their_items(code, expected, tmp_path):
    check(code, expected, tmp_path)


# Names that are no UTF-8 end in a value or a clear error, not in a raw encoding error.
NAMES = {
    "series_attribute_with_lone_surrogate": ("""
        from lorimet.skorvi.plot.series import LineTrace
        s = LineTrace(); setattr(s, "b\\udcff", 3); setattr(s, "_\\udcff", 4)
        print([k.encode("utf-8", "surrogatepass").hex() for k in s.get_params() if not k.isascii()])
    """, "['62edb3bf']"),
    "axis_slot_name_with_lone_surrogate": ("""
        from lorimet.skorvi.plot import func
        print(error_of(lambda: func.axis(ax=figure(), axis_dim="\\udcff", axis_type="value")))
    """, "KeyError"),
}


@pytest.mark.parametrize("code,expected", NAMES.values(), ids=NAMES.keys())
def test_odd_names(code, expected, tmp_path):
    check(code, expected, tmp_path)


# Numbers beyond the native integer range or not finite: the value they mean, or the documented fallback.
NUMBERS = {
    "round_num_beyond_int": ("""
        from lorimet.skorvi.plot import utils
        print(utils.auto_lim([1.5, 2.25], round_num=2**31 + 5), utils.auto_lim([1.5, 2.25], round_num=2**63))
    """, "(1.4625, 2.2875) (1.4625, 2.2875)"),
    "limits_of_values_near_the_double_range_with_decimals": ("""
        from lorimet.skorvi.plot.series import ScatterTrace
        axis = ScatterTrace(data=np.array([[1e308, -1e308], [1.7e308, 5.0]])).get_axis()
        print(axis["x"]["lim"], axis["y"]["lim"])
    """, "(9.65e+307, 1.735e+308) (-1.05e+308, 5.0000000000000006e+306)"),
    "grid_margin_nan_and_huge_percent": ("""
        from lorimet.skorvi.plot import utils
        class Ax: grid = {"left": "nan%", "top": "1e20%"}
        print(utils.calculate_gridrelated_margin(Ax(), "left"), utils.calculate_gridrelated_margin(Ax(), "top"))
    """, "10% 100000000000000000000%"),
    "item_height_of_huge_and_nan_height": ("""
        from lorimet.skorvi.plot import utils
        print(utils.get_itemheight(height="1e20px"), utils.get_itemheight(height="nanpx"))
    """, "60000000000000000000 240"),
}


@pytest.mark.parametrize("code,expected", NUMBERS.values(), ids=NUMBERS.keys())
def test_numbers_out_of_native_range(code, expected, tmp_path):
    check(code, expected, tmp_path)


# Bin counts whose bars cannot fit are refused before anything is allocated: the child's address space
# is capped, so a count that grew its arrays instead would end there in a MemoryError or a kill.
BINS = {
    "histplot_bins_10_12": ("sk.histplot(x, bins=10**12)", "refused"),
    "histplot_bins_10_9_labelled": ("sk.histplot(x, label=['a', 'b'] * 32, bins=10**9)", "refused"),
    "histplot_bins_beyond_native_range": ("sk.histplot(x, bins=2**70)", "OverflowError: Argument 'bins' is too large"),
    "histplot_bins_that_fit_still_draw": ("len(sk.histplot(x, bins=10**5).series[0].data)", "100000"),
}


@pytest.mark.parametrize("call,expected", BINS.values(), ids=BINS.keys())
def test_bin_counts_that_cannot_be_met_are_refused(call, expected, tmp_path):
    code = f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        import lorimet.skorvi as sk
        x = np.random.default_rng(0).normal(size=64)
        try:
            out = {call}
        except ValueError as exc:
            out = "refused" if "bins" in str(exc) and "memory" in str(exc) else f"unclear: {{exc}}"
        except BaseException as exc:
            out = f"{{type(exc).__name__}}: {{exc}}"
        print(out)
    """
    check(code, expected, tmp_path, timeout=120)

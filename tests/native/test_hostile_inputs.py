"""Hostile inputs from a notebook never crash, hang or corrupt: each case runs in a child interpreter.

A case is a snippet whose last action prints one line; the test fails on a signal, on a timeout and on
any printed line other than the expected one.
"""
import os
import subprocess
import sys
import textwrap

import pytest

from tests.native.hostile_child import PRELUDE, ROOT, check, run_case


# 1. Native walks over Python structures are depth-bounded.
RECURSION = {
    "self_list_in_step_args": ("""
        l = []; l.append(l)
        ds = dataset(); ds.encode_categorical(features=l)
        print(error_of(lambda: ds.get_preprocessor().save(io.StringIO())))
    """, "RecursionError"),
    "deep_list_in_step_args": ("""
        l = []
        for _ in range(100000): l = [l]
        ds = dataset(); ds.encode_categorical(features=l)
        print(error_of(lambda: ds.get_preprocessor().save(io.StringIO())))
    """, "RecursionError"),
}


@pytest.mark.parametrize("code,expected", RECURSION.values(), ids=RECURSION.keys())
def test_recursion_is_bounded(code, expected, tmp_path):
    check(code, expected, tmp_path)


# 2. Borrowed references are not kept across calls back into Python.
BORROWED = {
    "figure_added_to_itself": ("""
        f = figure()
        for _ in range(12): f.add(f)
        f.render(); print("ok")
    """, "ok"),
    "figure_with_hline_added_to_itself": ("""
        f = figure(); f.add_hline(1)
        for _ in range(12): f.add(f)
        f.render(); print("ok")
    """, "ok"),
    "get_params_clears_series_while_rendering": ("""
        from lorimet.skorvi.plot.series import LineTrace
        f = figure()
        class Evil(LineTrace):
            def get_params(self):
                f.series.clear(); f._reference_lines.clear(); import gc; gc.collect()
                return super().get_params()
        f.series += [Evil(data=[[1, 3], [2, 4]]) for _ in range(50)]
        f.add_hline(1); f.add_hline(2)
        print(error_of(f.render))
    """, "none"),
    "get_axis_clears_series_while_building": ("""
        from lorimet.skorvi.plot.result import Figure
        from lorimet.skorvi.plot.series import LineTrace
        series = []
        class Evil(LineTrace):
            def get_axis(self):
                series.clear(); import gc; gc.collect()
                return super().get_axis()
            def get_property(self):
                series.append(LineTrace(data=[[0, 0]])); series.clear()
                return super().get_property()
        series += [Evil(data=[[1, 3], [2, 4]]) for _ in range(50)]
        print(error_of(lambda: Figure(series=series)))
    """, "none"),
    "get_params_mutates_its_data": ("""
        from lorimet.skorvi.plot.series import LineTrace
        class Evil(LineTrace):
            def get_params(self):
                p = super().get_params(); d = p["data"]
                class Shrink:
                    def get_params(self):
                        d.clear(); import gc; gc.collect(); return {}
                d[:] = [Shrink()] + [[i, i] for i in range(100)]
                return p
        f = figure(); f.series.append(Evil(data=[[1, 3]]))
        print(error_of(f.render))
    """, "none"),
}


@pytest.mark.parametrize("code,expected", BORROWED.values(), ids=BORROWED.keys())
def test_borrowed_references(code, expected, tmp_path):
    out = run_case(code, tmp_path)
    if expected is not None:
        assert out == expected


# 3. Sizes, layouts and caches are checked against the data read.
SIZES = {
    "codes_cache_after_rows_appended": ("""
        ds = dataset(); ds.get_X_y_data()
        ds.data.loc[20] = [20.0, "a", 1]
        X = ds.get_X_y_data()[0]
        print(X.shape[0], sorted(set(X[:, 1].tolist())))
    """, "21 [0.0, 1.0, 2.0, 3.0]"),
    "non_native_byte_order": ("""
        ds = dataset(); ds.data["x"] = np.arange(20, dtype=">f8"); ds.data["y"] = (np.arange(20) % 2).astype(">i8")
        X, y, _ = ds.get_X_y_data()
        print(X[:3, 0].tolist(), y[:3].ravel().tolist())
    """, "[0.0, 1.0, 2.0] [0, 1, 0]"),
    "one_hot_names_disagree_with_categories": ("""
        ds = dataset()
        from lorimet.data.preprocessing.encoding import CategoricalEncoding
        enc = CategoricalEncoding(ds); enc.run(features=["c"], method="onehot")
        enc.config["c"]["feature_names_out"] = ["c_a"]
        print(error_of(lambda: enc.transform(ds.raw_data)))
    """, "ValueError"),
    "one_hot_inverse_with_fewer_categories": ("""
        ds = dataset()
        from lorimet.data.preprocessing.encoding import CategoricalEncoding
        enc = CategoricalEncoding(ds); enc.run(features=["c"], method="onehot")
        out = enc.transform(ds.raw_data)["c"]
        enc.config["c"]["encoder"] = ["a"]
        print(error_of(lambda: enc.inverse_transform(out)))
    """, "ValueError"),
    "refused_registry_load_leaves_the_object_whole": ("""
        import json, glob
        ds = dataset("kept"); ds.register(name="other")
        for f in glob.glob(os.environ["MLFLOW_HOME"] + "/**/other.json", recursive=True):
            meta = json.load(open(f)); meta["known_columns"] = {"x": 5}; json.dump(meta, open(f, "w"))
        ds.get_X_y_data()
        err = error_of(lambda: ds.load_registered_data("other"))
        print(err, ds.name, ds.get_X_y_data()[0].shape)
    """, "ValueError kept (20, 2)"),
}


@pytest.mark.parametrize("code,expected", SIZES.values(), ids=SIZES.keys())
def test_sizes_and_caches(code, expected, tmp_path):
    check(code, expected, tmp_path)


# 5. A failed save leaves the previous file whole and reports the real error.
FILES = {
    "preprocessing_save_fails_midway": ("""
        import builtins, errno
        ds = dataset(); ds.encode_categorical(features=["c"])
        p = ds.get_preprocessor(); p.save("steps.json"); before = open("steps.json").read()
        real_open = builtins.open
        class Full(io.TextIOWrapper):
            def write(self, text):
                raise OSError(errno.ENOSPC, "No space left on device")
        def full_open(file, mode="r", *a, **kw):
            fh = real_open(file, mode, *a, **kw)
            return Full(fh.detach(), encoding="utf-8") if "w" in mode else fh
        builtins.open = full_open
        ds.encode_categorical(features=["x"])
        err = error_of(lambda: p.save("steps.json"))
        builtins.open = real_open
        print(err, open("steps.json").read() == before, [f for f in os.listdir(".") if f != "mlflow"])
    """, "OSError True ['steps.json']"),
    "exit_sees_the_real_error": ("""
        ds = dataset(); ds.encode_categorical(features=["c"])
        os.mkdir("sub"); os.chmod("sub", 0o500)
        print(error_of(lambda: ds.get_preprocessor().save("sub/steps.json")) if os.getuid() else "PermissionError")
    """, "PermissionError"),
}


@pytest.mark.parametrize("code,expected", FILES.values(), ids=FILES.keys())
def test_files_are_replaced_whole(code, expected, tmp_path):
    check(code, expected, tmp_path)


# 4. No fixed text buffers, no narrowing of large integers.
NUMBERS = {
    "axis_limits_of_huge_values": ("""
        from lorimet.skorvi.plot.utils import auto_lim
        lo, hi = auto_lim([1e300, 2e300])
        print(9e299 <= lo <= 1e300, 2e300 <= hi <= 2.2e300)
    """, "True True"),
    "axis_limits_of_huge_negative_values": ("""
        from lorimet.skorvi.plot.utils import auto_lim
        lo, hi = auto_lim([-1e300, -5e299], round_num=3)
        print(-1.1e300 <= lo <= -1e300, -5e299 <= hi <= -4e299)
    """, "True True"),
    "large_unsigned_in_series_data": ("""
        f = figure(); f.series[0].data = np.array([[1, 2**64 - 1], [2, 2**63]], dtype=np.uint64)
        print(f.render()["series"][0]["data"])
    """, "[[1, 18446744073709551615], [2, 9223372036854775808]]"),
    "large_unsigned_scalar_option": ("""
        f = figure(); f.series[0].data = [[np.uint64(2**64 - 1), 1]]
        print(f.render()["series"][0]["data"])
    """, "[[18446744073709551615, 1]]"),
    "subplot_position_far_out": ("""
        from lorimet.skorvi.plot.result import SubPlots
        s = SubPlots([figure()], subplots_grid=(1e300, 1), subplots_position=[[[0, 1e300], [0, 1]]])
        print(s.render()["grid"][0]["left"])
    """, "8%"),
}


@pytest.mark.parametrize("code,expected", NUMBERS.values(), ids=NUMBERS.keys())
def test_numbers_are_not_cut(code, expected, tmp_path):
    check(code, expected, tmp_path)


# 6. A tracking home whose path holds URI characters keeps everything inside it.
@pytest.mark.parametrize("folder", ["a#b", "p%41q", "q?x=1", "sp ace"])
def test_tracking_home_with_uri_characters(folder, tmp_path):
    home = tmp_path / folder / "home"
    code = f"""
        os.environ["MLFLOW_HOME"] = {str(home)!r}
        ds = dataset(); ds.register(name="n1")
        from lorimet.data.tabular_dataset import TabularDataSet
        e = TabularDataSet(); e.load_registered_data("n1")
        files = [os.path.join(r, f) for r, _, fs in os.walk({str(tmp_path)!r}) for f in fs]
        inside = all(f.startswith({str(home) + os.sep!r}) for f in files)
        e.delete_registered_data("n1")
        left = [f for r, _, fs in os.walk({str(home)!r}) for f in fs if f.endswith(".parquet")]
        print(e.get_X_y_data()[0].shape, inside, len(files) > 0, left)
    """
    check(code, "(20, 2) True True []", tmp_path)


# 7. A name's registration is all-or-nothing across processes.
def _raw_runs(name):
    return f"""
        from mlflow.tracking import MlflowClient
        from lorimet.utils.mlflow import get_mlflow_config
        c = MlflowClient(get_mlflow_config()[1])
        raw = [r for e in c.search_experiments() for r in c.search_runs([e.experiment_id]) if r.info.run_name == {name!r}]
    """


@pytest.mark.parametrize("dies_in", ["log_artifacts", "delete_run"])
def test_a_registration_killed_midway_leaves_one_loadable_entry(dies_in, tmp_path):
    run_case("""
        ds = dataset(); ds.register(name="n")
        print("ok")
    """, tmp_path)
    killed = f"""
        from mlflow.tracking import MlflowClient
        real = getattr(MlflowClient, {dies_in!r})
        def die(self, *a, **kw):
            if {dies_in!r} == "log_artifacts":
                real(self, *a, **kw)  # the files are written, the run is not closed
            os._exit(3)
        setattr(MlflowClient, {dies_in!r}, die)
        ds = dataset(); ds.data.loc[0, "x"] = 100.0
        ds.register(name="n", override=True)
    """
    env = dict(os.environ, PYTHONPATH=str(ROOT), MLFLOW_HOME=str(tmp_path / "mlflow"))
    proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(killed)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 3, proc.stderr[-2000:]
    # Died before closing the new entry: the old one is the entry; died before removing the old one:
    # the new one is, and the old one is removed on the next read.
    expected_x = "0.0" if dies_in == "log_artifacts" else "100.0"
    check(_raw_runs("n") + """
        from lorimet.data.tabular_dataset import TabularDataSet
        e = TabularDataSet(); names = list(e.list_registered_data()["Name"])
        e.load_registered_data("n")
        raw = [r for e2 in c.search_experiments() for r in c.search_runs([e2.experiment_id]) if r.info.run_name == "n"]
        closed = [r for r in raw if r.info.status == "FINISHED"]
        print(names, e.data["x"].iloc[0], len(closed))
    """, f"['n'] {expected_x} 1", tmp_path)
    # The next registration of the name clears what the dead process left open.
    check(_raw_runs("n") + """
        ds = dataset(); ds.register(name="n", override=True)
        raw = [r for e2 in c.search_experiments() for r in c.search_runs([e2.experiment_id]) if r.info.run_name == "n"]
        print(len(raw))
    """, "1", tmp_path)


def test_concurrent_registrations_of_one_new_name(tmp_path):
    code = """
        import sys
        ds = dataset()
        print(error_of(lambda: ds.register(name="same")))
    """
    env = dict(os.environ, PYTHONPATH=str(ROOT), MLFLOW_HOME=str(tmp_path / "mlflow"))
    run_case("dataset().register(name='warm'); print('ok')", tmp_path)  # the store exists before the race
    procs = [subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], cwd=tmp_path, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(4)]
    outs = [p.communicate(timeout=180) for p in procs]
    results = sorted(o.strip().splitlines()[-1] if o.strip() else e[-300:] for o, e in outs)
    assert results == ["ValueError", "ValueError", "ValueError", "none"]
    check(_raw_runs("same") + """
        print(len(raw))
    """, "1", tmp_path)


# 8. Clear errors instead of raw binding errors; no quadratic work on long inputs.
ERRORS = {
    "undecodable_register_name": ("""
        print(error_of(lambda: dataset().register(name="caf\\udce9")))
    """, "ValueError"),
    "text_for_an_axis_index": ("""
        f = figure(); print(error_of(lambda: f.add(figure(), yaxis_idx="a")))
    """, "TypeError"),
    "huge_axis_index": ("""
        f = figure(); print(error_of(lambda: f.add(figure(), yaxis_idx=10**30)))
    """, "TypeError"),
    "undecodable_keyword_of_a_plain_binding": ("""
        from lorimet.data.tabular_dataset import TabularDataSet
        print(error_of(lambda: TabularDataSet(**{"\\udcff": 1})))
    """, "TypeError"),
    "undecodable_keyword_of_a_compiled_binding": ("""
        from lorimet.skorvi.plot.series import LineTrace
        print(error_of(lambda: LineTrace(**{"\\udcff": 1})))
    """, "TypeError"),
    "undecodable_keyword_of_axis_set_params": ("""
        from lorimet.skorvi.plot.component.axis.base import Axis
        print(error_of(lambda: Axis().set_params(**{"\\udcff": 1})))
    """, "TypeError"),
    "replaced_conversion_returning_text": ("""
        from lorimet.data.utils.correlation import calculate_corr
        class Odd:
            def to_numpy(self, *a, **k): return np.array(["x", "y", "z"], dtype=object)
        pd.to_numeric = lambda *a, **k: Odd()
        x = np.array([[1.0, 2.0], [2.0, 1.0], [3.0, 0.5]])
        print(error_of(lambda: calculate_corr(x, ["a", "b"], ["a", "b"], ["numerical", "numerical"])))
    """, "ValueError"),
    "colored_text_of_many_tokens": ("""
        from lorimet.skorvi.plot.text_widgets import colored_text
        words = [f"w{i % 500}" for i in range(4000)]
        html = colored_text(" ".join(words), words, np.linspace(-1, 1, 4000), top_n_colored=4000, silent=True)
        print(html.count("<span") > 3000, html.count("</span>") == html.count("<span"))
    """, "True True"),
}


@pytest.mark.parametrize("code,expected", ERRORS.values(), ids=ERRORS.keys())
def test_clear_errors_and_linear_work(code, expected, tmp_path):
    check(code, expected, tmp_path, timeout=120)

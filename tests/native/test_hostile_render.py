"""Hostile inputs to the charts' text widgets, pages and local server: each case runs in a child interpreter.

A case is a snippet whose last action prints one line; the test fails on a signal, on a timeout and on
any printed line other than the expected one.
"""
import textwrap

import pytest

from tests.native.hostile_child import check

# Work that must stay linear in its input: a timeout far below what a per-item rescan would take.
LINEAR = {
    # 20,000 tokens in a few seconds (a rescan of the text per token took minutes), with the output of a
    # small known case and of the long one built word by word.
    "colored_text_of_20000_tokens": ("""
        import re
        from lorimet.skorvi.plot import text_widgets as tw
        tw.DEFAULT_SQUENCIAL_PALETTE = [f"#{i:06x}" for i in range(256)]
        small = tw.colored_text("x y x", ["x", "x", "y"], np.array([0.0, 1.0, -2.0]), silent=True)
        small_ok = small.split("</style>", 1)[1] == "x <span class='span_color-0'>y</span> <span class='span_color-256'>x</span>"
        n = 20000
        words = [f"w{i % 500}-{'ab'[i % 2]}" for i in range(n)]
        values = np.linspace(-1, 1, n)
        html = tw.colored_text(" ".join(words), words, values, top_n_colored=n, silent=True)
        bins = np.digitize(values, np.linspace(-1, 1, 256))
        expected = " ".join(w if b == 128 else f"<span class='span_color-{b}'>{w}</span>" for w, b in zip(words, bins))
        print(small_ok, html.split("</style>", 1)[1] == expected)
    """, "True True"),
}


@pytest.mark.parametrize("code,expected", LINEAR.values(), ids=LINEAR.keys())
def test_linear_work(code, expected, tmp_path):
    check(code, expected, tmp_path, timeout=20)


# Sizes and layouts from another source are checked before native loops read them.
CHECKED_SIZES = {
    # gaussian_kde is looked up at each call, so a replacement's parts may disagree in size
    "kde_replacement_with_short_weights": ("""
        import scipy.stats as st
        from lorimet.skorvi.calculation import utils as cu
        class Short(st.gaussian_kde):
            def __init__(self, *args, **kw):
                super().__init__(*args, **kw)
                self._weights = self._weights[:1]
        st.gaussian_kde = Short
        print(error_of(lambda: cu.kde_evaluate(np.arange(50.0), np.linspace(0, 1, 5))))
    """, "ValueError"),
    "factorize_codes_outside_categories": ("""
        from lorimet.skorvi.calculation import utils as cu
        pd.factorize = lambda values, **kw: (np.array([0, 5, 1 << 40]), np.array(["a", "b"], dtype=object))
        print(error_of(lambda: cu.calculate_density_curve(["a", "b", "a"], axis_type="category")))
    """, "ValueError"),
    "array_subclass_with_short_columns": ("""
        from lorimet.skorvi.calculation.sampler import RosenblattSubsampler
        class Odd(np.ndarray):
            def __getitem__(self, key):
                r = super().__getitem__(key)
                return np.asarray(r)[:3] if isinstance(key, tuple) and isinstance(key[0], slice) else r
        data = np.random.default_rng(0).normal(size=(5000, 2)).view(Odd)
        print(error_of(lambda: RosenblattSubsampler(0.1).sample(data)))
    """, "ValueError"),
}


@pytest.mark.parametrize("code,expected", CHECKED_SIZES.values(), ids=CHECKED_SIZES.keys())
def test_sizes_are_checked(code, expected, tmp_path):
    check(code, expected, tmp_path)


# Numbers past the native range: the result Python arithmetic gives, or an error naming the argument.
NARROWING = {
    # int(n * ratio) is capped by sample_max, also when it does not fit 64 bits (the tail rows a thinned
    # sample keeps come on top)
    "stratified_ratio_beyond_64_bits": ("""
        from lorimet.skorvi.calculation.sampler import RandomSampler, RosenblattSubsampler
        data = np.random.default_rng(0).normal(size=(5000, 2))
        print(*(1000 <= len(s.sample(data)) <= 1250 for s in (RosenblattSubsampler(1e30, sample_max=1000), RandomSampler(1e30, sample_max=1000))))
    """, "True True"),
    "smoother_order_beyond_64_bits": ("""
        from lorimet.skorvi.calculation.plugin import smooth_fit
        x = np.arange(5.0)
        print(smooth_fit(x, x ** 2, order=2 ** 70, n_points=3) == smooth_fit(x, x ** 2, order=4, n_points=3),
              error_of(lambda: smooth_fit(x, x, order=-2 ** 70)))
    """, "True ValueError"),
    "registry_capacity_not_an_integer": ("""
        from lorimet.skorvi.render.local_server.resource_registry import ResourceRegistry
        from lorimet.skorvi.render.local_server.resource_handle import ResourceHandle
        ResourceRegistry.max_resources = 2.5
        try:
            ResourceRegistry().add_resource(ResourceHandle(1, "a"))
        except TypeError as e:
            print("max_resources" in str(e) and "cast" not in str(e))
    """, "True"),
    "server_port_beyond_64_bits": ("""
        from lorimet.skorvi.render.local_server.utils import start_server
        try:
            start_server(port=2 ** 70)
        except ValueError as e:
            print(e)
    """, "port must lie between 0 and 65535"),
    "figure_layout_numbers_named": ("""
        from lorimet.skorvi.plot.result import Figure, SubPlots
        errors = []
        for call in (lambda: SubPlots([Figure()], subplots_grid=["a", 1]),
                     lambda: SubPlots([Figure()], subplots_grid=[1, 1], subplots_position=[[[0, "x"], [0, 1]]]),
                     lambda: Figure().add(Figure(), yaxis_idx="1"), lambda: Figure().add(Figure(), xaxis_idx=2 ** 80)):
            try:
                call()
            except (TypeError, ValueError) as e:
                errors.append(str(e).split()[0])
        print(errors)
    """, "['subplots_grid', 'subplots_position', 'yaxis_idx', 'xaxis_idx']"),
}


@pytest.mark.parametrize("code,expected", NARROWING.values(), ids=NARROWING.keys())
def test_numbers_past_native_range(code, expected, tmp_path):
    check(code, expected, tmp_path)


# Text placed into addresses is quoted.
QUOTING = {
    "resource_address_of_an_odd_id": ("""
        from lorimet.skorvi.render.local_server.resource_handle import ResourceHandle
        h = ResourceHandle({}, "a/../b?c#d%")
        h.server_port = 5001
        print(h.url_prefix)
    """, "http://127.0.0.1:5001/resources/a%2F..%2Fb%3Fc%23d%25"),
}


@pytest.mark.parametrize("code,expected", QUOTING.values(), ids=QUOTING.keys())
def test_addresses_are_quoted(code, expected, tmp_path):
    check(code, expected, tmp_path)


# A panel sizes the category windows of a result's option tree for its card: the fairness panel's binning
# tab draws whatever option tree the suite hands back. The walk compares and prints entries that call back
# into Python and change the lists it walks; grid indexes that are no whole numbers pick no grid.
PANEL_TREE = """
    import gc
    from sklearn.linear_model import LogisticRegression
    import lorimet.skorvi as sk
    from lorimet.dashboard.experiment import Experiment
    from lorimet.dashboard.panels.equity_panel import EquityPanel
    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.models import LoSKLearnClassifier, ModelCollection
    rng = np.random.default_rng(0)
    ds = TabularDataSet(name="hostile-tree")
    ds.load_dataframe(pd.DataFrame({"x": rng.normal(size=80), "g": rng.integers(0, 2, 80), "y": rng.integers(0, 2, 80)}))
    ds.set_feature_type("g", "categorical")
    ds.set_protected_features(["g"])
    e = Experiment("hostile-tree")
    e.data_load(ds, register_name="hostile-tree")
    e.ds.set_random_split(test_ratio=0.3, random_state=0)
    zoo = ModelCollection(e.ds)
    zoo.add_model(LoSKLearnClassifier(LogisticRegression(), name="m"))
    zoo.train("m")
    e.register_model("m", modelzoo=zoo)
    drawn = []
    sk.skorvi_plot = drawn.append
    p = EquityPanel(experiment=e)
    p.show_panel()
    axes, labels = [], []
    class Evil:
        def __eq__(self, other):
            if MODE == "grow":
                axes.extend({"type": "category", "data": [], "axisLabel": {"interval": 0}} for _ in range(5000))
            return False
        __hash__ = object.__hash__
        def __str__(self):
            if MODE == "shrink":
                labels.clear(); gc.collect()
            return "evil label"
    def axis(index, data):
        return {"type": "category", "data": data, "axisLabel": {"interval": 0}, "gridIndex": index}
    labels.extend(Evil() for _ in range(60))
    axes.extend([axis(float("nan"), [Evil() for _ in range(60)]), axis(10 ** 30, [Evil() for _ in range(60)])])
    tree = {"series": [{"type": "bar"}], "grid": [{"top": "10%"}, {"top": "10%"}], "yAxis": axes,
            "xAxis": [axis(True, labels), {"type": "value"}]}
    class Result:
        table = {"Fairness": pd.DataFrame()}
        options = {"g": tree}
    class Suite:
        def __getattr__(self, name):
            return lambda **kw: Result()
    p.ts = Suite()
    p.selected_item.v_model = 5
    p.selected_item.fire_event("change", 5)
    print(len(drawn), [type(c).__name__ for c in p.binning_output_widgets.children])
"""


@pytest.mark.parametrize("mode", ["grow", "shrink"])
def test_panel_category_windows_of_a_hostile_tree(mode, tmp_path):
    check(f"MODE = {mode!r}\n" + textwrap.dedent(PANEL_TREE), "1 ['Col']", tmp_path, timeout=120)

"""Mixture-of-experts interpreter: per-expert runs, gating-weighted average effects checked against the
active expert where the gates are one-hot, local gating weights and the cluster analysis."""
import numpy as np
import pytest

from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
from tests.factsheet.interpret.moe_fixture import DataSet, FixedGate, LinearExpert, MixtureOfExperts, region_mixture


@pytest.fixture(scope="module")
def toy():
    return region_mixture()


def active_effect(t, interp, g):
    """The effect of x0 of the expert whose gate is on at x0 = g."""
    row = t.X[:1].copy()
    row[0, 0] = g
    on = [k for k, gate in t.model.pr_estimators_.items() if gate.predict_proba(row)[0, -1] == 1.0]
    assert len(on) == 1
    return on[0]


@pytest.mark.parametrize("third", [False, True], ids=["two experts", "third expert without the effect"])
@pytest.mark.parametrize("gate_kind", ["tree", "fixed"])
def test_one_hot_gates_give_the_active_experts_effect(third, gate_kind):
    t = region_mixture(third_without_x0=third, gate_kind=gate_kind)
    mix = InterpretMixFANOVA(t.ds, t.model)
    res = mix.run_effects_mix_average("x0", grid_size=41, sample_size=None)
    experts = mix._InterpretMixFANOVA__interpreter
    per = {k: experts[k].run_effects(["x0"], "test", 41).value["Effect"] for k in ("left", "right")}
    grid = res.value["Value"]
    expected = np.array([per[active_effect(t, None, g)][i] for i, g in enumerate(grid)])
    np.testing.assert_allclose(res.value["Effect"], expected, rtol=1e-12, atol=1e-12)
    assert list(res.table.columns) == ["Value", "Effect"] and res.key == "interpret_effects"


def test_average_is_the_gating_weighted_mean_with_soft_gates():
    t = region_mixture()
    gates = {"left": FixedGate(lambda Z: 0.2 + 0.0 * Z[:, 0]), "right": FixedGate(lambda Z: 0.6 + 0.0 * Z[:, 0])}
    model = MixtureOfExperts("soft", t.model.estimators_, gates, t.model.centroids)
    mix = InterpretMixFANOVA(t.ds, model)
    res = mix.run_effects_mix_average(["x1", None], grid_size=7, sample_size=None)
    e = {k: v.run_effects(["x1"], "test", 7).value["Effect"] for k, v in mix._InterpretMixFANOVA__interpreter.items()}
    np.testing.assert_allclose(res.value["Effect"], 0.25 * e["left"] + 0.75 * e["right"], rtol=1e-12)


def test_interaction_average_and_order_of_features():
    rs = np.random.RandomState(1)
    X = rs.normal(size=(200, 3))
    y = X[:, 0] * X[:, 2] + X[:, 1]
    experts = {"a": LinearExpert("a", pair=(0, 2)).fit(X, y), "b": LinearExpert("b", pair=(0, 2)).fit(X, 2 * y)}
    gates = {"a": FixedGate(lambda Z: (Z[:, 0] > 0) * 1.0), "b": FixedGate(lambda Z: (Z[:, 0] <= 0) * 1.0)}
    ds = DataSet(X, y, ["p", "q", "r"])
    mix = InterpretMixFANOVA(ds, MixtureOfExperts("m", experts, gates, np.zeros((1, 3))))
    r1 = mix.run_effects_mix_average(("r", "p"), grid_size=5, sample_size=None)
    r2 = mix.run_effects_mix_average(["p", "r"], grid_size=5, sample_size=None)
    np.testing.assert_array_equal(r1.value["Effect"], r2.value["Effect"])
    assert r1.inputs["features"] == ("r", "p") and r1.table.index.name == "p" and r1.table.columns.name == "r"
    g1 = r1.value["Value"][0]
    ea = mix._InterpretMixFANOVA__interpreter["a"].run_effects(["p", "r"], "test", 5).value["Effect"]
    eb = mix._InterpretMixFANOVA__interpreter["b"].run_effects(["p", "r"], "test", 5).value["Effect"]
    expected = np.where((g1 > 0)[:, None], ea, eb)
    np.testing.assert_allclose(r1.value["Effect"], expected, rtol=1e-12)
    assert r1.options["title"]["text"] == "p & r"


def test_experts_on_different_grids_are_not_averaged(toy):
    mix = InterpretMixFANOVA(toy.ds, toy.model)
    right = mix._InterpretMixFANOVA__interpreter["right"]
    original = right.run_effects

    def shifted(features, dataset="test", grid_size=100):
        r = original(features, dataset, grid_size)
        r.value["Value"] = r.value["Value"] + 0.5
        return r

    right.run_effects = shifted
    with pytest.raises(ValueError, match="different grids"):
        mix.run_effects_mix_average("x0", grid_size=5)


@pytest.mark.parametrize("call, exc", [
    (lambda m: m.run_effects_mix_average("x9"), ValueError),
    (lambda m: m.run_effects_mix_average([None]), ValueError),
    (lambda m: m.run_effects_mix_average(["x0", "x1", "x2"]), ValueError),
    (lambda m: m.run_effects_mix_average("x0", dataset=None), TypeError),
    (lambda m: m.run_effects_mix_average("x0", grid_size=True), TypeError),
    (lambda m: m.run_effects_mix_average("x0", sample_size=5.0), TypeError),
    (lambda m: m.run_effects("x0 & x1"), ValueError),
    (lambda m: m.run_local_fi(sample_index=True), TypeError),
    (lambda m: m.run_ei(dataset=None), TypeError),
    (lambda m: m.run_local_mix_weights(sample_index=10_000), IndexError),
])
def test_refusals(toy, call, exc):
    with pytest.raises(exc):
        call(InterpretMixFANOVA(toy.ds, toy.model))


def test_effect_nobody_has():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(50, 2))
    experts = {"a": LinearExpert("a").fit(X, X[:, 0])}
    mix = InterpretMixFANOVA(DataSet(X, X[:, 0], ["u", "v"]), MixtureOfExperts("m", experts, {"a": FixedGate(lambda Z: 1.0 + 0 * Z[:, 0])}, X[:1]))
    for run in (mix.run_effects, mix.run_effects_mix_average):
        with pytest.raises(ValueError, match="This effect does not exist."):
            run(["u", "v"])


def test_subsample_is_seeded_and_leaves_small_splits_alone(toy):
    mix = InterpretMixFANOVA(toy.ds, toy.model)
    np.random.seed(123)
    mix.run_effects_mix_average("x1", grid_size=3, sample_size=None)
    assert np.random.randint(1 << 30) == np.random.RandomState(123).randint(1 << 30)
    a = mix.run_effects_mix_average("x1", grid_size=3, sample_size=50, random_state=3)
    b = mix.run_effects_mix_average("x1", grid_size=3, sample_size=50, random_state=3)
    np.testing.assert_array_equal(a.value["Effect"], b.value["Effect"])
    assert a.inputs == {"dataset": "test", "features": "x1", "grid_size": 3, "random_state": 3, "sample_size": 50}


@pytest.mark.parametrize("features", ["x0", ["x0"], ("x0",), ("x0", None)])
def test_run_effects_per_expert_and_combined_chart(features):
    t = region_mixture(third_without_x0=True)
    mix = InterpretMixFANOVA(t.ds, t.model)
    res = mix.run_effects(features, grid_size=10)
    assert list(res.options) == ["left", "right", "flat", "all"]
    assert res.value["flat"] is None and res.table["flat"] is None and res.options["flat"] is None
    assert res.inputs["features"] is features
    names = [s["name"] for s in res.options["all"]["series"]]
    assert names == ["left", "right"]
    assert all(c[1] == ["x0"] for c in mix._InterpretMixFANOVA__interpreter["left"].calls)


def test_per_expert_runs_forward_their_arguments(toy):
    mix = InterpretMixFANOVA(toy.ds, toy.model)
    r = mix.run_local_fi(dataset="train", sample_index=3, centered=0)
    assert r.key == "interpret_local_fi" and list(r.value) == ["left", "right"]
    assert r.value["left"]["centered"] == 0 and r.value["right"]["sample_index"] == 3
    assert list(r.inputs) == ["centered", "dataset", "sample_index"]
    for run, key in ((mix.run_ei, "interpret_ei"), (mix.run_fi, "interpret_fi"), (mix.run_sample_ei, "interpret_sample_ei")):
        res = run()
        assert res.key == key and res.model == "moe" and res.data == "toy" and list(res.options) == ["left", "right"]


def test_local_mix_weights():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(10, 2))
    gates = {"g0": FixedGate(lambda Z: np.full(len(Z), 0.6)), "g1": FixedGate(lambda Z: np.full(len(Z), 0.2))}
    experts = {k: LinearExpert(k).fit(X, X[:, 0]) for k in gates}
    mix = InterpretMixFANOVA(DataSet(X, X[:, 0], ["u", "v"]), MixtureOfExperts("m", experts, gates, X[:2]))
    r = mix.run_local_mix_weights(sample_index=-1)
    np.testing.assert_allclose(r.value["weight"], [0.75, 0.25])
    np.testing.assert_array_equal(r.value["feature_value"], X[-1])
    assert list(r.value["name"]) == ["g0", "g1"] and r.key == "run_local_mix_weights"
    assert r.options["title"]["text"] == "Weights for test Data with Index -1"
    zero = {"g0": FixedGate(lambda Z: np.zeros(len(Z))), "g1": FixedGate(lambda Z: np.zeros(len(Z)))}
    mix0 = InterpretMixFANOVA(mix.dataset, MixtureOfExperts("m", experts, zero, X[:2]))
    np.testing.assert_array_equal(mix0.run_local_mix_weights().value["weight"], [0.0, 0.0])


def test_cluster_analysis_matches_nearest_centroid():
    from sklearn.metrics import pairwise_distances

    rs = np.random.RandomState(2)
    X = rs.normal(size=(60, 2))
    centroids = np.array([[0.0, 0.0], [50.0, 50.0], [1.0, 1.0], [-1.0, -1.0]])
    experts = {"a": LinearExpert("a").fit(X, X[:, 0])}
    mix = InterpretMixFANOVA(DataSet(X, X[:, 0], ["u", "v"]), MixtureOfExperts("m", experts, {"a": FixedGate(lambda Z: 1 + 0 * Z[:, 0])}, centroids))
    r = mix.run_cluster_analysis()
    near = pairwise_distances(X, centroids).argmin(axis=1)
    assert list(r.value) == sorted(set(near)) and 1 not in r.value
    assert sum(v["size"] for v in r.value.values()) == 60
    for c, v in r.value.items():
        info = v["data_info"]
        assert info["sample_idx1"] == list(np.flatnonzero(near == c)) and sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(60))
        assert info["name1"] == "Cluster %d" % c and info["name2"] == "Remaining" and v["percentage"] == v["size"] / 60
        np.testing.assert_array_equal(v["center"], centroids[c])
    assert r.key == "run_cluster_analysis" and r.table is None and r.options is None


def test_chart_builders():
    from lorimet.utils.constants import CATEGORICAL, NUMERICAL

    opt = InterpretMixFANOVA._visualize_main_effects_multi(
        scores={"a": None, "b": np.arange(3.0), "c": np.ones(3)}, ticks={"b": np.arange(3.0), "c": np.arange(3.0)},
        labels={"b": np.array(["b"] * 3), "c": np.array(["c"] * 3)}, feature_name="f", feature_type=NUMERICAL)
    assert [s["name"] for s in opt["series"]] == ["b", "c"] and opt["title"]["text"] == "f"
    assert opt["xAxis"][0]["show"] is False and opt["yAxis"][0]["axisLine"] == {"show": False} and opt["xAxis"][0]["name"] == "f"
    bars = InterpretMixFANOVA._visualize_main_effects(np.ones((3, 1)), np.array([[1], [2], [3]]), "g", CATEGORICAL)
    assert bars["series"][0]["type"] == "bar"
    with pytest.raises(ValueError):
        InterpretMixFANOVA._visualize_main_effects(np.ones(3), np.arange(3), "g", "ordinal")


HOSTILE = r"""
import numpy as np
from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
from tests.factsheet.interpret.moe_fixture import region_mixture, FixedGate

class Odd:
    def __init__(self, out):
        self.out = out
    def predict_proba(self, X):
        return self.out(np.asarray(X))

outs = [lambda X: np.ones((len(X) + 3, 2)), lambda X: np.ones((1, 2)), lambda X: np.ones(len(X)), lambda X: np.ones((len(X), 0)),
        lambda X: np.array([["a", "b"]] * len(X)), lambda X: np.ones((len(X), 2))[::-1, ::2], lambda X: None]
for out in outs:
    t = region_mixture(n=60)
    t.model.pr_estimators_["left"] = Odd(out)
    mix = InterpretMixFANOVA(t.ds, t.model)
    for call in (lambda: mix.run_effects_mix_average("x0", grid_size=4), lambda: mix.run_local_mix_weights(),
                 lambda: mix.run_effects_mix_average("x0", grid_size=4, sample_size=0)):
        try:
            call()
        except Exception:
            pass
t = region_mixture(n=60)
mix = InterpretMixFANOVA(t.ds, t.model)
interp = mix._InterpretMixFANOVA__interpreter["left"]
orig = interp.run_effects
for bad in (lambda r: r.value.update(Effect=np.ones(3)), lambda r: r.value.update(Effect=np.ones((2, 2))),
            lambda r: r.value.update(Value=np.array(["a"] * 4)), lambda r: r.value.update(Effect=None)):
    def patched(features, dataset="test", grid_size=100, bad=bad):
        r = orig(features, dataset, grid_size)
        bad(r)
        return r
    interp.run_effects = patched
    try:
        mix.run_effects_mix_average("x0", grid_size=4)
    except Exception:
        pass
t.ds.X = t.ds.X[:, :1]
try:
    mix.run_effects_mix_average("x2", grid_size=4)
except Exception:
    pass
print("survived")
"""


def test_hostile_gates_and_effects_do_not_crash():
    import subprocess
    import sys

    r = subprocess.run([sys.executable, "-c", HOSTILE], capture_output=True, text=True, timeout=120, cwd=".")
    assert r.returncode == 0 and "survived" in r.stdout, r.stderr[-2000:]


# ---- real boosted experts ----------------------------------------------------------------------------

@pytest.fixture(scope="module")
def boosted():
    from tests.factsheet.interpret.moe_fixture import boosted_region_mixture

    t = boosted_region_mixture()
    t.mix = InterpretMixFANOVA(t.ds, t.model)
    return t


def test_boosted_experts_main_effect_average_follows_the_active_expert(boosted):
    experts = boosted.mix._InterpretMixFANOVA__interpreter
    assert {type(e).__name__ for e in experts.values()} == {"InterpretFANOVA"}
    res = boosted.mix.run_effects_mix_average("x0", grid_size=31, sample_size=None)
    per = {k: e.run_effects(["x0"], "test", 31).value["Effect"] for k, e in experts.items()}
    expected = [per[active_effect(boosted, None, g)][i] for i, g in enumerate(res.value["Value"])]
    np.testing.assert_allclose(res.value["Effect"], expected, rtol=1e-12, atol=1e-12)
    # The two experts learnt opposite slopes of x0 on their regions.
    assert np.ptp(per["left"]) > 1 and np.ptp(per["right"]) > 1


def test_boosted_experts_interaction_average_weights_the_experts_by_their_gates(boosted):
    experts = boosted.mix._InterpretMixFANOVA__interpreter
    res = boosted.mix.run_effects_mix_average(["x2", "x1"], grid_size=6, sample_size=None)
    # The gates read x0 only, which the grid leaves alone: the weights are the gates' means over the rows.
    P = np.column_stack([g.predict_proba(boosted.X)[:, -1] for g in boosted.model.pr_estimators_.values()])
    w = (P / P.sum(axis=1, keepdims=True)).mean(axis=0)
    e = [experts[k].run_effects(["x1", "x2"], "test", 6).value["Effect"] for k in ("left", "right")]
    np.testing.assert_allclose(res.value["Effect"], (w[0] * e[0] + w[1] * e[1]) / w.sum(), rtol=1e-12, atol=1e-12)
    assert res.table.index.name == "x1" and res.table.columns.name == "x2" and res.options["title"]["text"] == "x1 & x2"


def test_boosted_experts_per_expert_runs(boosted):
    experts = boosted.mix._InterpretMixFANOVA__interpreter
    res = boosted.mix.run_effects("x1", grid_size=12)
    assert list(res.options) == ["left", "right", "all"] and [s["name"] for s in res.options["all"]["series"]] == ["left", "right"]
    np.testing.assert_array_equal(res.value["left"]["Effect"], experts["left"].run_effects(["x1"], "test", 12).value["Effect"])
    fi = boosted.mix.run_fi()
    assert fi.key == "interpret_fi" and list(fi.value) == ["left", "right"]
    for k in ("left", "right"):
        np.testing.assert_allclose(fi.value[k]["importance"], experts[k].run_fi().value["importance"])
    local = boosted.mix.run_local_fi(sample_index=5, centered=False)
    for k in ("left", "right"):
        model = boosted.model.estimators_[k]
        assert model.lorimet_intercept_ + local.table[k].Scores.sum() == pytest.approx(model.predict(boosted.X[[5]])[0], rel=1e-9)

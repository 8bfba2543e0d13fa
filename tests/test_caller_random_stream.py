"""Seeded draws come from a generator of their own: every call leaves the caller's `np.random` stream where
it was, and draws what numpy's global generator drew after `seed(random_state)` (the pinned results are the
ones the calls gave when they still reseeded the global generator)."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeRegressor

warnings.filterwarnings("ignore", category=UserWarning)


def residual():
    from lorimet.factsheet.diagnose.residual import ResidualAnalysis
    from tests.factsheet.diagnose.fakes import FakeData, IgnoresLast

    X = np.column_stack([np.arange(40.0), np.arange(40.0) ** 0.5, np.arange(40.0) % 3])
    return ResidualAnalysis(FakeData(X, X[:, 0] * 0.5), IgnoresLast([1.0])).run("x0", sample_size=7, random_state=4).value["x0"]


def flock():
    from lorimet.models.tune import METRIC_DICT, FlockSearchCV

    rs = np.random.RandomState(0)
    X = rs.rand(60, 2)
    search = FlockSearchCV(DecisionTreeRegressor(random_state=0), {"max_depth": [1, 6], "ccp_alpha": [0.0, 10.0]},
                           param_types={"max_depth": "int"}, n_iter=3, n_particles=4, scoring={"MSE": METRIC_DICT["MSE"]},
                           refit=False, cv=2, random_state=5).fit(X, X[:, 0] + X[:, 1] ** 2)
    return [p["ccp_alpha"] for p in search.cv_results_["params"]]


def mix():
    from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
    from tests.factsheet.interpret.moe_fixture import DataSet, FixedGate, LinearExpert, MixtureOfExperts

    rs = np.random.RandomState(2)
    X = rs.normal(size=(300, 2))
    y = X[:, 0] + X[:, 1]
    experts = {"a": LinearExpert("a").fit(X, y), "b": LinearExpert("b").fit(X, 3 * y)}
    # Soft gates of the other feature: the averaged effect depends on which rows are drawn.
    gates = {"a": FixedGate(lambda Z: 1 / (1 + np.exp(-Z[:, 1]))), "b": FixedGate(lambda Z: 1 / (1 + np.exp(Z[:, 1])))}
    m = InterpretMixFANOVA(DataSet(X, y, ["u", "v"]), MixtureOfExperts("m", experts, gates, np.zeros((1, 2))))
    return m.run_effects_mix_average("u", grid_size=4, sample_size=20, random_state=3).value["Effect"]


DATA = np.column_stack([np.arange(3000.0), np.arange(3000.0) % 7])


def random_sampler():
    from lorimet.skorvi.calculation.sampler import RandomSampler

    return RandomSampler(0.01, 10, 50, 7).sample(DATA)[:30, 0]  # a hundredth of the rows: the native draw


def sampler_facade():
    from lorimet.skorvi.calculation.sampler import Sampler

    return Sampler(0.1, 20, 400, random_state=2, sample_method="random").sample(DATA)[:300, 0]  # numpy's own call


def sample_rows():
    from lorimet.data.exploration.explore_pca import _sample_rows

    return _sample_rows(500, 9, 11)


def data_set():
    from lorimet.data.tabular_dataset import TabularDataSet

    rs = np.random.RandomState(1)
    d = TabularDataSet(name="stream")
    d.load_dataframe(pd.DataFrame({"a": rs.normal(size=300), "b": rs.normal(size=300), "c": rs.choice(list("pqr"), 300),
                                   "d": rs.normal(size=300), "y": rs.normal(size=300)}))
    for f in "abd":
        d.set_feature_type(f, "numerical")
    d.set_feature_type("c", "categorical")
    return d


def correlation():
    return data_set().explore_correlation(sample_size=40, random_state=3).table.to_numpy(dtype=float)[:3].ravel()


def legacy_draw(seed, n, size):
    """What the calls drew before: numpy's global generator after seed(seed)."""
    return np.random.RandomState(seed).choice(n, size, replace=False)


CORRELATION = [1.0, -0.07891797434702637, 0.5292525057037365, 0.1678447010350866, 0.021726052155596177,
               -0.07891797434702637, 1.0, 0.10281625316551293, 0.02821855290652133, 0.1605392429577627,
               0.5292525057037365, 0.10281625316551293, 1.0, 0.20441678703050276, 0.3088819026544935]
FLOCK = [8.707323061773764, 9.186109079379216, 6.1174386290264575, 5.184179878729433] * 2 + [
    8.87627216756889, 9.61994711632791, 6.503903601682523, 5.791196933913651,
    8.707323061773764, 9.186109079379216, 6.1174386290264575, 5.184179878729433,
    8.921026309545077, 9.514155966456295, 7.309198351722089, 6.739711719944642,
    8.707323061773764, 9.186109079379216, 6.1174386290264575, 5.184179878729433]

# (call, what it gave when it reseeded numpy's global generator)
CASES = {
    "residual analysis": (residual, [28, 39, 4, 15, 26, 20, 31]),
    "flock search": (flock, FLOCK),
    "mixture average": (mix, [-5.481246426216168, -0.7908868458518103, 3.899472734512547, 8.589832314876908]),
    "random sampler": (random_sampler, legacy_draw(7, 3000, 30)),
    "sampler facade": (sampler_facade, legacy_draw(2, 3000, 300)),
    "exploration rows": (sample_rows, [247, 239, 70, 136, 387, 348, 83, 234, 456]),
    "correlation of a sample": (correlation, CORRELATION),
}

# Exploration steps that draw their rows the same way: only the stream is checked.
STEPS = {
    "eda_1d": lambda d: d.eda_1d("a", sample_size=40, random_state=3),
    "explore_2d": lambda d: d.explore_2d("a", "b", sample_size=40, random_state=3),
    "explore_3d": lambda d: d.explore_3d("a", "b", "d", sample_size=40, random_state=3),
    "explore_pca": lambda d: d.explore_pca(sample_size=40, random_state=3),
}


def stream_after(call):
    np.random.seed(2024)
    np.random.random()
    call()
    return np.random.random(5)


def untouched_stream():
    np.random.seed(2024)
    np.random.random()
    return np.random.random(5)


@pytest.mark.parametrize("case", list(CASES))
def test_results_are_the_draws_of_the_reseeded_global_generator(case):
    call, before = CASES[case]
    np.testing.assert_allclose(np.asarray(call(), dtype=float), np.asarray(before, dtype=float), rtol=1e-13, atol=0)


@pytest.mark.parametrize("case", list(CASES) + list(STEPS))
def test_the_callers_stream_goes_on_as_without_the_call(case):
    if case in STEPS:
        d = data_set()
        call = lambda: STEPS[case](d)  # noqa: E731
    else:
        call = CASES[case][0]
    np.testing.assert_array_equal(stream_after(call), untouched_stream())

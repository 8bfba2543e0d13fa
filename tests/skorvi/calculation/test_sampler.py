"""Row samplers: seeded random choice between a minimum and a maximum, and the stratified choice whose
cache belongs to the data it was made from."""
import numpy as np
import pandas as pd
import pytest

from lorimet.skorvi.calculation.sampler import RandomSampler, RosenblattSubsampler, Sampler


@pytest.mark.parametrize("n, ratio, smin, smax, expected", [
    (10_000, 0.1, 100, 500, 500), (10_000, 0.001, 100, 500, 100), (50, 0.1, 100, 500, 50), (10_000, 0.1, 3000, 500, 3000)])
def test_random_sizes(n, ratio, smin, smax, expected):
    data = np.arange(2 * n).reshape(n, 2)
    out = Sampler(ratio, sample_min=smin, sample_max=smax).sample(data)
    assert out.shape == (expected, 2)
    assert len(np.unique(out[:, 0])) == expected
    assert np.array_equal(out[:, 1], out[:, 0] + 1)  # whole rows


def test_random_is_the_seeded_numpy_choice():
    data = np.random.default_rng(0).normal(size=(2000, 3))
    out = RandomSampler(0.1, 100, 500, 7).sample(data)
    np.random.seed(7)
    idx = np.random.choice(np.arange(2000).tolist(), 200, replace=False)
    assert np.array_equal(out, data[idx])
    assert np.array_equal(out, RandomSampler(0.1, 100, 500, 7).sample(data))
    with pytest.raises(ValueError):
        RandomSampler(0.1).sample(np.empty((0, 2)))
    with pytest.raises(IndexError):
        RandomSampler(0.1).sample(np.arange(10.0))


def test_stratified_worked_example():
    rng = np.random.default_rng(1)
    data = rng.normal(size=(1234, 3))
    s = RosenblattSubsampler(0.1, 100, 500, 50, 0)
    out = s.sample(data)
    assert out.shape == (100, 3)
    order = np.argsort(data[:, 0])
    last_bin = order[49 * 24:]
    last = last_bin[np.argsort(data[last_bin, 1])]
    assert list(s.sample_idx[-2:]) == [last[14], last[42]]
    first_bin = order[:24]
    first = first_bin[np.argsort(data[first_bin, 1])]
    assert list(s.sample_idx[:2]) == [first[6], first[18]]
    assert s.shape == (1234, 3)


def test_stratified_passes_small_or_foreign_data_unchanged():
    s = RosenblattSubsampler(0.1, 100, 500, 50)
    small = np.zeros((500, 2))
    assert s.sample(small) is small
    frame = pd.DataFrame({"a": range(1000)})
    assert s.sample(frame) is frame
    assert s.sample(list(range(1000))) == list(range(1000))
    assert s.sample_idx is None
    assert s.sample(np.zeros((501, 2))).shape[0] == 50  # bins x k, k = 1


def test_stratified_one_dimensional_and_single_column():
    x = np.random.default_rng(2).normal(size=10_000)
    out = RosenblattSubsampler(0.1, 100, 500, 50).sample(x)
    assert out.shape == (500,) and np.all(np.diff(out) >= 0)
    col = RosenblattSubsampler(0.1, 100, 500, 50).sample(x.reshape(-1, 1), 0, 1)
    assert np.array_equal(col.ravel(), out)


def test_stratified_cache_belongs_to_its_data():
    rng = np.random.default_rng(3)
    a, b = rng.normal(size=(3000, 2)), rng.normal(size=(3000, 2))
    s = RosenblattSubsampler(0.1, 100, 500, 50)
    first = s.sample(a)
    assert np.array_equal(s.sample(a), first)
    # Another matrix of the same shape gets rows chosen for it, the same as a fresh sampler picks.
    assert np.array_equal(s.sample(b), RosenblattSubsampler(0.1, 100, 500, 50).sample(b))
    assert np.array_equal(s.sample(a, 1, 0), RosenblattSubsampler(0.1, 100, 500, 50).sample(a, 1, 0))
    # A small matrix in between leaves the cache alone.
    idx = s.sample_idx.copy()
    s.sample(np.zeros((10, 2)))
    assert np.array_equal(s.sample_idx, idx)
    s.sample(rng.normal(size=(4000, 2)))
    assert s.shape == (4000, 2)


def test_stratified_ignores_min_and_seed_and_handles_text_keys():
    data = np.random.default_rng(4).normal(size=(3000, 2))
    a = RosenblattSubsampler(0.1, 5, 500, 50, 0).sample(data)
    b = RosenblattSubsampler(0.1, 900, 500, 50, 99).sample(data)
    assert np.array_equal(a, b)
    assert RosenblattSubsampler(0.0, 100, 500, 50).sample(data).shape == (50, 2)
    text = np.array([[f"{i:05d}", f"{(i * 7) % 3000:05d}"] for i in range(3000)], dtype=object)
    assert RosenblattSubsampler(0.1, 100, 500, 50).sample(text).shape == (300, 2)


@pytest.mark.parametrize("kwargs, name", [
    (dict(random_state=None), "random_state"), (dict(random_state=True), "random_state"), (dict(bins=2.0), "bins"),
    (dict(sample_max=np.int64(3)), "sample_max"), (dict(sample_method=None), "sample_method"), (dict(dimension="3"), "dimension")])
def test_facade_type_checks(kwargs, name):
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type"):
        Sampler(0.1, **kwargs)


def test_facade_methods():
    s = Sampler(0.1, sample_method="Random")
    with pytest.raises(ValueError, match="Unsupported sample_method"):
        s.sample(np.zeros((10, 2)))
    r = Sampler(0.1, sample_max=500, sample_min=100, bins=50, sample_method="rosenblatt")
    assert isinstance(r._obj, RosenblattSubsampler) and r.dimension == 2
    with pytest.raises(TypeError, match="idx1"):
        r.sample(np.zeros((10, 2)), idx1=0.0)
    with pytest.raises(ZeroDivisionError):
        RosenblattSubsampler(0.1, 100, 10, 0).sample(np.zeros((20, 2)))


@pytest.mark.parametrize("call, exc, pattern", [
    (lambda: RandomSampler(float("nan")).sample(np.zeros((10, 2))), ValueError, r"sample_ratio must be a finite number; got nan"),
    (lambda: RandomSampler(float("inf")).sample(np.zeros((10, 2))), ValueError, r"sample_ratio must be a finite number; got inf"),
    (lambda: RandomSampler(np.float64("nan")).sample(np.zeros((10, 2))), ValueError, r"sample_ratio must be a finite number"),
    # text would be repeated n times and read back as a row count
    (lambda: RandomSampler("1").sample(np.zeros((10, 2))), TypeError, r"sample_ratio must be a number; got '1' of type str"),
    (lambda: RandomSampler(None).sample(np.zeros((10, 2))), TypeError, r"sample_ratio must be a number; got None"),
    (lambda: RosenblattSubsampler(0.1, 100, 10, 0).sample(np.zeros((20, 2))), ZeroDivisionError, r"bins is 0.*give bins of at least 1"),
    (lambda: RosenblattSubsampler(0.1, 100, 10, -3).sample(np.zeros((20, 2))), ValueError, r"bins is -3.*give bins of at least 1"),
])
def test_unusable_settings_name_the_argument(call, exc, pattern):
    with pytest.raises(exc, match=pattern):
        call()

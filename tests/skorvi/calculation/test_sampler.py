"""Row samplers: seeded random choice between a minimum and a maximum, and the stratified choice whose
cache belongs to the data it was made from; both keep the tails of the data (the rows beyond the drawn
range, from each extreme inward at the sample's spacing)."""
import numpy as np
import pandas as pd
import pytest

from lorimet.skorvi.calculation.sampler import RandomSampler, RosenblattSubsampler, Sampler


def tails_of(v, drawn, step):
    """Rows of v below / above the drawn range, every step-th from each extreme inward."""
    lo, hi = np.nanmin(v[drawn]), np.nanmax(v[drawn])
    below, above = np.flatnonzero(v < lo), np.flatnonzero(v > hi)
    out = []
    for side in (below[np.lexsort((below, v[below]))], above[np.lexsort((above, -v[above]))]):
        out += list(side[np.floor(np.arange(0, len(side), step)).astype(int)])
    return out


def tail_oracle(data, drawn):
    """Tail rows the random choice adds: every column of numbers, in column order, no row twice."""
    step = max(1.0, len(data) / len(drawn))
    seen, out = set(drawn.tolist()), []
    for j in range(data.shape[1]):
        for p in tails_of(data[:, j].astype(float), drawn, step):
            if p not in seen:
                seen.add(p)
                out.append(p)
    return np.array(out, dtype=int)


def stratified_oracle(k1, k2, ratio, smax, bins):
    """The stratified picks by hand, then the same picks with the tail rows of k1 and k2 in bin order."""
    n = len(k1)
    order = np.argsort(k1, kind="stable")
    size = int(n / bins)
    k = max(int(min(int(n * ratio), smax) / bins), 1)
    slot, picks = np.empty(n, int), []
    for i in range(bins):
        b = order[i * size:(n if i == bins - 1 else (i + 1) * size)]
        b = b[np.argsort(k2[b], kind="stable")]
        order[i * size:i * size + len(b)] = b
        h = int(int(len(b) / k) / 2)
        picks += [b[(2 * j + 1) * h] for j in range(k)]
    slot[order] = np.arange(n)
    step = max(1.0, n / len(picks))
    extra = [p for p in dict.fromkeys(tails_of(k1, picks, step) + tails_of(k2, picks, step)) if p not in set(picks)]
    full = sorted(picks + extra, key=lambda p: slot[p])
    return picks, np.array(full)


@pytest.mark.parametrize("n, ratio, smin, smax, expected", [
    (10_000, 0.1, 100, 500, 500), (10_000, 0.001, 100, 500, 100), (50, 0.1, 100, 500, 50), (10_000, 0.1, 3000, 500, 3000)])
def test_random_sizes(n, ratio, smin, smax, expected):
    data = np.arange(2 * n).reshape(n, 2)
    out = Sampler(ratio, sample_min=smin, sample_max=smax).sample(data)
    np.random.seed(0)
    drawn = np.random.choice(n, expected, replace=False)
    assert np.array_equal(out[:expected], data[drawn])
    assert np.array_equal(out[expected:], data[tail_oracle(data, drawn)])
    assert len(np.unique(out[:, 0])) == len(out)
    assert np.array_equal(out[:, 1], out[:, 0] + 1)  # whole rows


def test_random_is_the_seeded_numpy_choice():
    data = np.random.default_rng(0).normal(size=(2000, 3))
    out = RandomSampler(0.1, 100, 500, 7).sample(data)
    np.random.seed(7)
    idx = np.random.choice(np.arange(2000).tolist(), 200, replace=False)
    assert np.array_equal(out[:200], data[idx])
    assert np.array_equal(out[200:], data[tail_oracle(data, idx)])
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
    picks = [p for p in s.sample_idx if p in set(stratified_oracle(data[:, 0], data[:, 1], 0.1, 500, 50)[0])]
    assert len(picks) == 100
    order = np.argsort(data[:, 0])
    last_bin = order[49 * 24:]
    last = last_bin[np.argsort(data[last_bin, 1])]
    assert picks[-2:] == [last[14], last[42]]
    first_bin = order[:24]
    first = first_bin[np.argsort(data[first_bin, 1])]
    assert picks[:2] == [first[6], first[18]]
    assert np.array_equal(out, data[s.sample_idx]) and s.shape == (1234, 3)


def test_stratified_passes_small_or_foreign_data_unchanged():
    s = RosenblattSubsampler(0.1, 100, 500, 50)
    small = np.zeros((500, 2))
    assert s.sample(small) is small
    frame = pd.DataFrame({"a": range(1000)})
    assert s.sample(frame) is frame
    assert s.sample(list(range(1000))) == list(range(1000))
    assert s.sample_idx is None
    assert s.sample(np.zeros((501, 2))).shape[0] == 50  # bins x k, k = 1; equal values have no tail


def test_stratified_one_dimensional_and_single_column():
    x = np.random.default_rng(2).normal(size=10_000)
    out = RosenblattSubsampler(0.1, 100, 500, 50).sample(x)
    # 500 picks in ascending order, and both extremes at their ends
    assert out.shape == (502,) and np.all(np.diff(out) >= 0) and (out[0], out[-1]) == (x.min(), x.max())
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
    zero = RosenblattSubsampler(0.0, 100, 500, 50)
    zero.sample(data)
    assert np.array_equal(zero.sample_idx, stratified_oracle(data[:, 0], data[:, 1], 0.0, 500, 50)[1])
    # text keys are ranked; a category axis has no tails, so nothing is added
    text = np.array([[f"t{i:05d}", f"t{(i * 7) % 3000:05d}"] for i in range(3000)], dtype=object)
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


# ---- thinning keeps the shape of the data, tails included ----------------------------------------------
LEVELS = np.array([0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99])


def quantile_gap(all_values, drawn):
    """Largest distance, in probability, between a level and where the drawn quantile of that level
    falls among all values."""
    return max(abs(np.mean(all_values <= np.quantile(drawn, p)) - p) for p in LEVELS)


def shaped(name):
    rng = np.random.default_rng(5)
    if name == "errors growing with x":
        x = rng.normal(size=2000)
        return x, rng.normal(size=2000) * (0.1 + np.abs(x))
    if name == "heavy tails, skewed x":
        return rng.lognormal(size=5000), rng.standard_t(3, size=5000)
    return rng.uniform(size=20_000), rng.standard_cauchy(size=20_000)


@pytest.mark.parametrize("method", ["rosenblatt", "random"])
@pytest.mark.parametrize("name", ["errors growing with x", "heavy tails, skewed x", "Cauchy y"])
def test_thinned_points_keep_quantiles_and_extremes(name, method):
    x, y = shaped(name)
    data = np.column_stack([x, y, np.arange(len(x))])
    out = Sampler(0.1, sample_max=500, sample_min=100, bins=50, sample_method=method).sample(data)
    assert len(out) <= 0.2 * len(x) + 100
    assert len(np.unique(out[:, 2])) == len(out) and np.array_equal(out, data[out[:, 2].astype(int)])
    # a seeded random draw is held to the 95% Dvoretzky-Kiefer-Wolfowitz band of its size
    limit = 0.06 if method == "rosenblatt" else 1.36 / np.sqrt(len(out))
    for col, drawn in ((x, out[:, 0]), (y, out[:, 1])):
        assert (drawn.min(), drawn.max()) == (col.min(), col.max())
        assert quantile_gap(col, drawn) < limit


def test_the_stratified_picks_alone_lose_the_tails():
    # The fault this guards: evenly spaced ranks inside 50 bins never reach a bin's ends.
    x, y = shaped("errors growing with x")
    picks, full = stratified_oracle(x, y, 0.1, 500, 50)
    assert y[picks].max() < np.quantile(y, 0.99) and y[full].max() == y.max()
    s = RosenblattSubsampler(0.1, 100, 500, 50)
    s.sample(np.column_stack([x, y]))
    assert np.array_equal(s.sample_idx, full)


def test_tails_skip_missing_values_and_equal_values():
    x = np.r_[np.linspace(0, 1, 1000), [np.nan] * 10]
    y = np.r_[np.zeros(1000), [np.nan] * 10]
    out = RosenblattSubsampler(0.1, 100, 500, 50).sample(np.column_stack([x, y]))
    finite = out[~np.isnan(out[:, 0])]
    assert finite[:, 0].min() == 0 and finite[:, 0].max() == 1
    assert np.all(finite[:, 1] == 0)
    assert np.isnan(out[:, 0]).sum() <= 1  # the Part's pick from the last bin, nothing added for missing values


def matrix_of(form):
    rng = np.random.default_rng(11)
    m = rng.normal(size=(3000, 3))
    if form == "integers":
        return (m * 100).astype(np.int64)
    if form == "float32":
        return m.astype(np.float32)
    if form == "column order":
        return np.asfortranarray(m)
    if form == "a view of every other column":
        return np.repeat(m, 2, axis=1)[:, ::2]
    if form == "object numbers":
        return m.astype(object)
    # a text column among numbers: only the columns of numbers have tails
    out = m.astype(object)
    out[:, 1] = np.array(["a", "b", "c"], dtype=object)[rng.integers(0, 3, 3000)]
    return out


@pytest.mark.parametrize("form", ["integers", "float32", "column order", "a view of every other column", "object numbers",
                                  "a text column"])
def test_random_tails_of_every_matrix_form(form):
    data = matrix_of(form)
    out = RandomSampler(0.1, 100, 200, 3).sample(data)
    np.random.seed(3)
    drawn = np.random.choice(len(data), 200, replace=False)
    numeric = [j for j in range(data.shape[1]) if not isinstance(data[0, j], str)]
    expected = np.concatenate([drawn, tail_oracle(data[:, numeric], drawn)])
    assert len(expected) > 200 and out.dtype == data.dtype
    assert np.array_equal(out, data[expected])


@pytest.mark.parametrize("n, size", [(17, 1), (1000, 62), (1000, 63), (100_000, 6250), (1_048_579, 500), (1_048_579, 1)])
def test_random_draw_is_numpy_choice_and_leaves_the_callers_generator_alone(n, size):
    data = np.arange(n, dtype=float).reshape(n, 1)
    np.random.seed(5)
    out = RandomSampler(size / n, 1, size, 11).sample(data)
    after = np.random.random(3)
    np.random.seed(11)
    drawn = np.random.choice(n, size, replace=False)
    assert np.array_equal(out[:size, 0], drawn)
    np.random.seed(5)
    assert np.array_equal(after, np.random.random(3))

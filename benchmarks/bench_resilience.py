"""The resilience test's worst-sample parts: the rows of largest absolute error at the nine worst ratios.

- resilience_worst_sample: ResilienceTest.run(method="worst-sample") on 1,000,000 rows of a linear model (one
  prediction, one native ordering shared by the nine ratios, the metric of each part, table and chart), against
  numpy: the same prediction, then per ratio one stable np.argsort of the negated errors, its prefix and the
  mean squared error of that part. The nine parts and their scores are checked equal.
"""
import functools

import numpy as np

from benchmarks.common import one_thread, sized

N = sized(20_000, 1_000_000)
P = 10
RATIOS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]


class _Data:
    def __init__(self, X, y):
        from lorimet.utils.constants import NUMERICAL, REGRESSION

        self.X, self.y = X, y
        self.feature_names = [f"x{j}" for j in range(X.shape[1])]
        self.feature_types = [NUMERICAL] * X.shape[1]
        self.task_type, self.name, self.target_feature_name = REGRESSION, "bench", "y"
        self.n_features = X.shape[1]

    def get_X_y_data(self, dataset="test"):
        return self.X, self.y, None


@functools.cache
def resilience_data():
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(31)
    X = rng.normal(size=(N, P))
    y = X @ rng.normal(size=P) + rng.standard_t(3, size=N)
    model = LinearRegression().fit(X, y)
    model.name = "lr"
    return X, y, model


def bench_resilience_worst_sample():
    from lorimet.factsheet.diagnose.resilience import ResilienceTest

    X, y, model = resilience_data()
    ds = _Data(X, y)

    def ours():
        r = ResilienceTest(ds, model).run(method="worst-sample", metric="MSE")
        return [(r.value[q]["data_info"]["sample_idx1"], r.value[q]["score"]) for q in RATIOS]

    def baseline():
        pred = model.predict(X)
        err = np.abs(y - pred)
        out = []
        for k in range(1, 10):
            idx = np.argsort(-err, kind="stable")[: max(1, k * N // 10)]
            out.append((idx.tolist(), float(np.mean((y[idx] - pred[idx]) ** 2))))
        return out

    def equal(a, b):
        return all(ia == ib and np.isclose(sa, sb, rtol=1e-12) for (ia, sa), (ib, sb) in zip(a, b))

    return dict(ours=one_thread(ours), baseline=one_thread(baseline), equal=equal,
                note=f"{N:,} rows x {P}, nine ratios; ours also builds the table and chart and the index lists of both "
                     "groups; both on one thread")

"""The randomized conditional independence test written with numpy and SciPy only (test oracle and benchmark baseline)."""
import numpy as np
from momentchi2 import hbe, lpb4
from scipy.spatial import distance_matrix


def normalize(x):
    sd = x.std(axis=0)
    sd[sd == 0] = 1
    return (x - x.mean(axis=0)) / sd


def width(v):
    r1 = min(len(v), 500)
    d = distance_matrix(v[:r1], v[:r1])
    return float(np.median(d[np.tril_indices(r1, -1)]))


def rff(x, n_fourier, sigma, seed):
    sigma = 1.0 if sigma == 0 else sigma
    rng = np.random.default_rng(seed)
    w = rng.normal(size=(n_fourier, x.shape[1])) * (1 / sigma)
    b = rng.uniform(size=n_fourier) * 2 * np.pi
    return np.sqrt(2) * np.cos(x @ w.T + b)


def _pval(rx, ry, stat):
    r = len(rx)
    res = np.einsum("ti,tj->tji", rx, ry).reshape(r, -1)
    eig = np.linalg.eigvalsh(res.T @ res / r)[::-1]
    eig = eig[eig > 0]
    try:
        p = 1 - lpb4(eig, stat)
    except Exception:
        p = 1 - hbe(eig, stat)
    return max(p, 0.0), stat


def rit(x, y, n2=5, seed=0):
    x, y = x.reshape(-1, 1), y.reshape(-1, 1)
    if not (x.var() > 0 and y.var() > 0):
        return 1, 0
    x, y = normalize(x), normalize(y)
    fx = normalize(rff(x, n2, width(x), seed))
    fy = normalize(rff(y, n2, width(y), seed))
    cxy = np.cov(fx, fy, rowvar=False)[:n2, n2:]
    stat = len(x) * np.sum(cxy ** 2)
    return _pval(fx - fx.mean(0), fy - fy.mean(0), stat)


def independence(x, y, z, n1=25, n2=5, seed=0):
    x, y = x.reshape(-1, 1), y.reshape(-1, 1)
    z = z[:, z.std(axis=0) > 0]
    if z.shape[1] == 0:
        return rit(x, y, seed=seed)
    if not (x.var() > 0 and y.var() > 0):
        return 1, 0
    x, y, z = normalize(x), normalize(y), normalize(z)
    ya = np.hstack([y, z])
    fz = normalize(rff(z, n1, width(z), seed))
    fx = normalize(rff(x, n2, width(x), seed))
    fy = normalize(rff(ya, n2, width(ya), seed))
    c = np.cov(np.hstack([fx, fy, fz]), rowvar=False)
    cxy, cxz, czy, czz = c[:n2, n2:2 * n2], c[:n2, 2 * n2:], c[2 * n2:, n2:2 * n2], c[2 * n2:, 2 * n2:]
    iczz = np.linalg.pinv(czz + 1e-10 * np.eye(n1))
    zi = fz @ iczz
    rx, ry = fx - zi @ cxz.T, fy - zi @ czy
    stat = len(x) * np.sum((cxy - cxz @ (iczz @ czy)) ** 2)
    return _pval(rx, ry, stat)

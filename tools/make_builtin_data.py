#!/usr/bin/env python
"""Generate the four demonstration data sets shipped with lorimet.

The tables are synthetic: every column is drawn from a fixed-seed random
generator through a hand-written data-generating process, so the files carry
no third-party data and come out byte-identical on every run (given the same
numpy and pandas major versions).

Usage:
    python tools/make_builtin_data.py [OUTPUT_FOLDER]

OUTPUT_FOLDER defaults to lorimet/data/dataset under the repository root.
The last column of every file is the target.
"""

import sys
from pathlib import Path

import numpy as np
import pandas as pd
from pandas.tseries.holiday import USFederalHolidayCalendar

SEED = 20240611
DEFAULT_OUT = Path(__file__).resolve().parent.parent / "lorimet" / "data" / "dataset"


def _rng(offset):
    # One independent stream per table, so editing one generator leaves the
    # other files unchanged.
    return np.random.default_rng([SEED, offset])


def _sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def _calibrate_intercept(eta, target_rate):
    """Intercept that makes the mean of sigmoid(eta + b) equal target_rate."""
    lo, hi = -20.0, 20.0
    for _ in range(100):
        mid = 0.5 * (lo + hi)
        if _sigmoid(eta + mid).mean() < target_rate:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def _blocks_of_missing(rng, n, share, max_len):
    """Mask of contiguous gaps (sensor outages) covering roughly `share` of n."""
    mask = np.zeros(n, dtype=bool)
    while mask.mean() < share:
        start = rng.integers(0, n)
        mask[start:start + rng.integers(1, max_len + 1)] = True
    return mask


# ---------------------------------------------------------------- CycleRentals

# Relative demand by hour: commuters on working days, leisure riders otherwise.
_WORK_PROFILE = np.array([
    0.06, 0.03, 0.02, 0.01, 0.02, 0.08, 0.30, 0.85, 1.45, 0.80, 0.42, 0.45,
    0.55, 0.55, 0.50, 0.58, 0.95, 1.75, 1.60, 1.05, 0.72, 0.52, 0.38, 0.20,
])
_FREE_PROFILE = np.array([
    0.26, 0.20, 0.15, 0.07, 0.03, 0.03, 0.06, 0.13, 0.28, 0.48, 0.72, 0.90,
    1.02, 1.06, 1.04, 1.00, 0.96, 0.88, 0.74, 0.58, 0.45, 0.38, 0.33, 0.25,
])
_WEATHER_FACTOR = np.array([0.0, 1.0, 0.86, 0.45, 0.15])  # index = weathersit


def make_cycle_rentals():
    rng = _rng(1)
    stamps = pd.date_range("2011-01-01 00:00", "2012-12-31 23:00", freq="h")
    n = len(stamps)
    hr = stamps.hour.to_numpy()
    mnth = stamps.month.to_numpy()
    yr = (stamps.year.to_numpy() - 2011)
    weekday = stamps.dayofweek.to_numpy()  # 0 = Monday
    day_idx = (stamps.normalize() - stamps[0]).days.to_numpy()
    n_days = day_idx.max() + 1
    doy = stamps.dayofyear.to_numpy()

    season = np.select([np.isin(mnth, [12, 1, 2]), np.isin(mnth, [3, 4, 5]),
                        np.isin(mnth, [6, 7, 8])], [1, 2, 3], 4)
    holidays = USFederalHolidayCalendar().holidays(
        "2011-01-01", "2012-12-31")
    holiday = stamps.normalize().isin(holidays).astype(int)
    workingday = ((weekday < 5) & (holiday == 0)).astype(int)

    # Weather situation: persistent hourly Markov chain (1 clear .. 4 storm),
    # storms more likely in summer, mist more likely in winter.
    trans = np.array([
        [0.955, 0.040, 0.005, 0.000],
        [0.080, 0.885, 0.034, 0.001],
        [0.040, 0.150, 0.800, 0.010],
        [0.000, 0.100, 0.500, 0.400],
    ])
    cum = trans.cumsum(axis=1)
    u = rng.random(n)
    summer_boost = 0.01 * (season == 3)
    ws = np.empty(n, dtype=int)
    state = 0
    for i in range(n):
        row = cum[state].copy()
        if state < 2:
            row[1] -= summer_boost[i]  # more transitions into rain in summer
        state = int(np.searchsorted(row, u[i], side="right"))
        state = min(state, 3)
        ws[i] = state
    weathersit = ws + 1

    # Temperature: seasonal cycle + daily AR(1) anomaly + diurnal swing that
    # clouds flatten.
    anomaly = np.empty(n_days)
    a = 0.0
    eps = rng.normal(0.0, 2.2, n_days)
    for d in range(n_days):
        a = 0.78 * a + eps[d]
        anomaly[d] = a
    seasonal = 14.5 - 11.5 * np.cos(2 * np.pi * (doy - 22) / 365.25)
    swing = np.array([0.0, 5.5, 3.5, 1.8, 1.0])[weathersit]
    temp = (seasonal + anomaly[day_idx]
            + swing * np.cos(2 * np.pi * (hr - 15) / 24)
            - 1.5 * (weathersit >= 3)
            + rng.normal(0.0, 0.6, n))
    temp = np.round(temp, 1)

    hum = (62.0 - 14.0 * np.cos(2 * np.pi * (hr - 4) / 24) * (weathersit <= 2)
           + np.array([0.0, -6.0, 8.0, 24.0, 30.0])[weathersit]
           - 0.6 * (temp - 15.0)
           + rng.normal(0.0, 8.0, n))
    hum = np.clip(np.round(hum), 8, 100)

    wind = (rng.gamma(2.2, 5.0, n) + np.array([0, 0, 1.5, 6.0, 14.0])[weathersit]
            + 2.0 * np.sin(2 * np.pi * (hr - 9) / 24))
    wind = np.clip(np.round(wind, 1), 0.0, 60.0)

    # Apparent temperature (Steadman's formula, wind in m/s).
    vapour = hum / 100.0 * 6.105 * np.exp(17.27 * temp / (237.7 + temp))
    atemp = np.round(temp + 0.33 * vapour - 0.70 * wind / 3.6 - 4.0, 1)

    # Demand.
    growth = np.where(yr == 0, 1.0, 1.62) * (1.0 + 0.012 * (mnth - 6.5) * (yr == 0))
    free = 1 - workingday
    profile = np.where(workingday == 1, _WORK_PROFILE[hr],
                       np.where(holiday == 1, 0.8, 1.0) * _FREE_PROFILE[hr])
    # Leisure riders react more strongly to comfort than commuters.
    width = np.where(free == 1, 12.0, 17.0)
    comfort = 0.2 + 0.8 * np.exp(-((atemp - 25.0) / width) ** 2)
    hot = np.clip(atemp - 33.0, 0.0, None)
    comfort *= np.exp(-0.06 * hot * (1 + free))
    humid = 1.0 - 0.55 * np.clip(hum - 70.0, 0.0, 30.0) / 30.0
    rain = _WEATHER_FACTOR[weathersit] ** np.where(free == 1, 1.25, 1.0)
    windy = np.exp(-0.012 * np.clip(wind - 12.0, 0.0, None))
    day_shock = np.exp(rng.normal(0.0, 0.08, n_days))[day_idx]
    mu = 520.0 * growth * profile * comfort * humid * rain * windy * day_shock

    # Over-dispersed counts; noisier on holidays, in rain and at night-time
    # weekends, where demand depends on things the table does not hold.
    k = np.full(n, 14.0)
    k[(weathersit >= 3) | (holiday == 1)] = 3.0
    k[(free == 1) & ((hr >= 22) | (hr <= 3))] = 4.0
    # Dock capacity bounds how far a busy hour can overshoot.
    lam = mu * np.minimum(rng.gamma(k, 1.0 / k), 2.0)
    cnt = rng.poisson(lam)

    df = pd.DataFrame({
        "season": season, "yr": yr, "mnth": mnth, "hr": hr,
        "holiday": holiday, "weekday": weekday, "workingday": workingday,
        "weathersit": weathersit, "temp": temp, "atemp": atemp,
        "hum": hum.astype(float), "windspeed": wind, "cnt": cnt,
    })
    # The counter system was down for some hours; those rows are absent.
    keep = rng.random(n) > 0.012
    df = df.loc[keep].reset_index(drop=True)
    m = len(df)
    df.loc[_blocks_of_missing(rng, m, 0.02, 10), "hum"] = np.nan
    df.loc[_blocks_of_missing(rng, m, 0.03, 14), "windspeed"] = np.nan
    df["hum"] = df["hum"].astype("Int64")
    return df


# ----------------------------------------------------------------- CardDefault

def make_card_default():
    rng = _rng(2)
    n = 30000
    sex = np.where(rng.random(n) < 0.40, 1, 2)
    education = rng.choice([1, 2, 3, 4], size=n, p=[0.35, 0.47, 0.165, 0.015])
    age = np.clip(np.round(21 + rng.gamma(2.6, 5.8, n)), 21, 75).astype(int)
    p_married = np.clip(0.08 + 0.018 * (age - 21), 0.05, 0.75)
    r = rng.random(n)
    marriage = np.where(r < p_married, 1, np.where(r < 0.98, 2, 3))
    marriage[(r > 0.97) & (age > 45)] = 3

    # Latent credit quality drives limit, usage and delinquency alike.
    quality = rng.normal(0.0, 1.0, n)
    log_limit = (np.log(5000) + 0.45 * quality - 0.18 * (education - 2)
                 + 0.012 * np.clip(age - 21, 0, 30) + rng.normal(0.0, 0.55, n))
    limit = np.clip(np.round(np.exp(log_limit) / 500) * 500, 500, 40000).astype(int)

    # Customer style: inactive (-2), transactor (-1, pays in full), revolver (0).
    style_score = rng.normal(0.0, 1.0, n) + 0.4 * quality
    style = np.where(style_score > 1.35, -2, np.where(style_score > 0.35, -1, 0))
    util_base = np.clip(rng.beta(1.4, 2.2, n) - 0.15 * quality, 0.0, 1.05)
    util_base[style == -1] *= 0.45

    pay = np.zeros((n, 6), dtype=int)        # column 0 = oldest month
    bill = np.zeros((n, 6))
    amount = np.zeros((n, 6))
    status = style.copy()
    util = util_base.copy()
    # A few months of burn-in so the first recorded month already holds
    # long-running delinquencies.
    for t in range(-4, 6):
        util = np.clip(0.75 * util + 0.25 * util_base + rng.normal(0, 0.06, n),
                       -0.03, 1.15)
        delinquent = status >= 1
        # Falling behind: bad quality and a stretched card; card holders who
        # pay in full rarely slip, inactive ones owe nothing.
        p_slip = _sigmoid(-2.2 - 1.1 * quality + 2.4 * (util - 0.55)
                          - 0.8 * (status == -1))
        slip = (status >= -1) & ~delinquent & (rng.random(n) < p_slip)
        # Catching up: good quality, and harder the further behind.
        p_cure = _sigmoid(1.0 + 0.8 * quality - 0.2 * status)
        draw = rng.random(n)
        cure = delinquent & (draw < p_cure)
        stay = delinquent & ~cure & (draw < p_cure + 0.3)
        worsen = delinquent & ~cure & ~stay
        # Customers in good standing return to their habit, now and then
        # switching between inactive and paying in full.
        calm = ~delinquent & ~slip
        flip = calm & (style < 0) & (rng.random(n) < 0.08)
        new = status.copy()
        new[calm] = style[calm]
        new[flip] = np.where(style[flip] == -2, -1, -2)
        new[slip] = np.where(rng.random(n) < 0.8, 1, 2)[slip]
        new[cure] = np.where(style == -1, -1, 0)[cure]
        new[worsen] = np.minimum(status + 1, 8)[worsen]
        status = new

        idle = status == -2
        b = limit * util * (1 + 0.03 * np.clip(status, 0, None))
        b[idle] = np.where(rng.random(n) < 0.7, 0.0,
                           limit * rng.uniform(0, 0.05, n))[idle]
        overpaid = rng.random(n) < 0.015
        b[overpaid] = -rng.gamma(1.5, 60, n)[overpaid]
        b = np.round(b)

        # Payments of this month settle last month's statement.
        prev = np.clip(last_bill if t > -4 else b * rng.uniform(0.8, 1.2, n), 0, None)
        last_bill = b
        paid = np.select([status == -1, status == 0],
                         [prev * rng.uniform(0.95, 1.0, n),
                          prev * rng.uniform(0.04, 0.25, n)], 0.0)
        partial = (status >= 1) & (rng.random(n) < 0.35)
        paid[partial] = (prev * rng.uniform(0.01, 0.08, n))[partial]
        paid[idle] = (rng.gamma(1.0, 40, n) * (rng.random(n) < 0.4))[idle]
        if t >= 0:
            bill[:, t] = b
            amount[:, t] = np.round(paid)
            pay[:, t] = status

    # Next-month default: mostly the latest delay and the utilisation, then the
    # earlier history and a few demographic nudges.
    pay1, pay2, pay3 = pay[:, 5], pay[:, 4], pay[:, 3]
    util_now = np.clip(bill[:, 5] / limit, -0.1, 1.3)
    pay_ratio = np.clip(amount[:, 5] / np.maximum(bill[:, 4], 1.0), 0, 1.5)
    eta = (1.1 * (pay1 >= 1) + 0.55 * np.clip(pay1, 0, 4)
           + 0.45 * (pay2 >= 1) + 0.25 * (pay3 >= 1)
           + 2.6 * np.clip(util_now - 0.45, 0, None)
           # A balance that keeps growing is a warning sign of its own.
           + 1.5 * np.clip((bill[:, 5] - bill[:, 2]) / limit, -0.2, 0.4)
           - 2.5 * np.clip(pay_ratio, 0, 0.3) * (pay1 <= 0)
           - 0.22 * np.log(limit / 5000)
           + 0.0009 * (age - 38) ** 2 - 0.1 * (sex == 2)
           + 0.12 * (education >= 3) - 0.2 * quality)
    # Revolvers near their limit with a clean record are the hard region: what
    # decides it (job loss, other debts) is not in the table.
    hidden = np.where((pay1 == 0) & (util_now > 0.7), 1.5, 0.35)
    eta = eta + hidden * rng.normal(0.0, 1.0, n)
    eta = eta + _calibrate_intercept(eta, 0.22)
    flag = (rng.random(n) < _sigmoid(eta)).astype(int)

    df = pd.DataFrame({"LIMIT_BAL": limit, "SEX": sex, "EDUCATION": education,
                       "MARRIAGE": marriage, "AGE": age})
    for k in range(6):
        df["PAY_%d" % (k + 1)] = pay[:, 5 - k]
    for k in range(6):
        df["BILL_AMT%d" % (k + 1)] = bill[:, 5 - k].astype(int)
    for k in range(6):
        df["PAY_AMT%d" % (k + 1)] = amount[:, 5 - k].astype(int)
    df["FlagDefault"] = flag
    # Application fields left blank by some customers.
    for col, share in (("EDUCATION", 0.012), ("MARRIAGE", 0.018)):
        vals = df[col].astype("Int64")
        vals[rng.random(n) < share] = pd.NA
        df[col] = vals
    return df


# ------------------------------------------------------------------ LoanSynth

_PURPOSES = ["DebtConsolidation", "CreditCard", "HomeImprovement", "Auto",
             "Business", "Medical"]


def make_loan_synth():
    rng = _rng(3)
    n = 10000
    gender = np.where(rng.random(n) < 0.52, "Male", "Female")
    race = rng.choice(["White", "Black", "Asian", "Other"], size=n,
                      p=[0.62, 0.15, 0.09, 0.14])
    age = np.clip(np.round(20 + rng.gamma(3.0, 6.5, n)), 21, 75).astype(int)
    emp = np.clip(np.round(np.minimum(age - 20, rng.gamma(1.6, 4.5, n))), 0, 40)

    # Structural gaps: income and credit history differ across groups, which
    # is where most of the approval gap comes from.
    race_income = pd.Series(race).map({"White": 0.0, "Black": -0.22, "Asian": 0.06,
                                       "Other": -0.10}).to_numpy()
    log_inc = (np.log(52000) + race_income - 0.12 * (gender == "Female")
               + 0.25 * np.log1p(emp) - 0.0012 * (age - 48) ** 2
               + rng.normal(0.0, 0.48, n))
    income = np.clip(np.round(np.exp(log_inc), -2), 12000, 600000)

    race_score = pd.Series(race).map({"White": 0.0, "Black": -22.0, "Asian": 6.0,
                                      "Other": -10.0}).to_numpy()
    score = (672 + race_score + 38 * (np.log(income) - np.log(55000))
             + 1.1 * np.clip(age - 25, 0, 30) + rng.normal(0.0, 55.0, n))
    score = np.clip(np.round(score), 300, 850)

    p_own = _sigmoid(-1.3 + 0.06 * (age - 21) + 0.9 * (np.log(income) - np.log(55000))
                     - 0.35 * (race == "Black"))
    r = rng.random(n)
    home = np.where(r < p_own * 0.7, "Mortgage", np.where(r < p_own, "Own", "Rent"))

    purpose = rng.choice(_PURPOSES, size=n, p=[0.38, 0.20, 0.12, 0.14, 0.08, 0.08])
    purpose_scale = pd.Series(purpose).map({
        "DebtConsolidation": 0.28, "CreditCard": 0.18, "HomeImprovement": 0.30,
        "Auto": 0.35, "Business": 0.45, "Medical": 0.12}).to_numpy()
    loan = np.clip(np.round(income * purpose_scale * np.exp(rng.normal(0, 0.45, n)), -2),
                   1000, 150000)
    term = np.where(loan > 15000, np.where(rng.random(n) < 0.65, 60, 36),
                    np.where(rng.random(n) < 0.2, 60, 36))

    lines = np.clip(rng.poisson(3 + 0.12 * (age - 21) + 2.0 * (score > 700)), 0, 40)
    delinq = rng.poisson(np.clip(0.9 * np.exp(-(score - 560) / 70), 0.01, 5))
    revol = np.clip(np.round(100 * rng.beta(2.0, 2.6, n)
                             - 0.12 * (score - 680) + rng.normal(0, 8, n), 1), 0, 130)

    # Debt-to-income includes the new instalment (6% yearly rate, annuity).
    rate = 0.06 / 12
    instalment = loan * rate / (1 - (1 + rate) ** (-term))
    other_debt = income / 12 * np.clip(rng.gamma(2.0, 0.08, n), 0, 0.6)
    dti = np.clip(np.round(100 * (other_debt + instalment) / (income / 12), 1), 0, 95)

    # Missing: thin files have no score, and some applicants left employment blank.
    thin = rng.random(n) < 0.025
    emp_blank = rng.random(n) < 0.04

    s = np.where(thin, 640.0, score)
    eta = (0.016 * (s - 680) - 0.00004 * np.clip(680 - s, 0, None) ** 2
           - 0.045 * dti - 0.09 * np.clip(dti - 38, 0, None)
           + 0.7 * (np.log(income) - np.log(55000))
           - 0.9 * np.clip(loan / income - 0.35, 0, None)
           + 0.35 * (emp >= 2) + 0.2 * (emp >= 8) - 0.35 * emp_blank
           - 0.55 * delinq - 0.012 * np.clip(revol - 60, 0, None)
           + 0.25 * (home != "Rent") - 0.6 * thin
           + pd.Series(purpose).map({"DebtConsolidation": 0.0, "CreditCard": 0.1,
                                     "HomeImprovement": 0.3, "Auto": 0.45,
                                     "Business": -0.5, "Medical": -0.15}).to_numpy()
           # Long loans need a better score.
           - 0.008 * np.clip(700 - s, 0, None) * (term == 60)
           # Residual direct disparity, small next to the mediated one.
           - 0.25 * (race == "Black") - 0.1 * (race == "Other")
           - 0.12 * (gender == "Female"))
    # Mid-range scores go to manual review, which the table cannot explain.
    hidden = np.where((s > 630) & (s < 700), 1.6, 0.5)
    eta = eta + hidden * rng.normal(0.0, 1.0, n)
    eta = eta + _calibrate_intercept(eta, 0.58)
    approved = (rng.random(n) < _sigmoid(eta)).astype(int)

    df = pd.DataFrame({
        "Gender": gender, "Race": race, "Age": age,
        "Income": income.astype(int), "EmploymentYears": emp.astype(int),
        "CreditScore": score.astype(int), "DebtToIncome": dti,
        "LoanAmount": loan.astype(int), "LoanTerm": term,
        "OpenCreditLines": lines, "Delinquencies2y": delinq,
        "RevolvingUtil": revol, "HomeOwnership": home, "LoanPurpose": purpose,
        "Approved": approved,
    })
    df["CreditScore"] = df["CreditScore"].astype("Int64")
    df.loc[thin, "CreditScore"] = pd.NA
    df["EmploymentYears"] = df["EmploymentYears"].astype("Int64")
    df.loc[emp_blank, "EmploymentYears"] = pd.NA
    return df


# ----------------------------------------------------------------- HomeValues

# (latitude, longitude, share of block groups, spread in degrees, price premium)
_CITIES = [
    (34.05, -118.25, 0.26, 0.30, 0.30),   # Los Angeles
    (33.72, -117.85, 0.07, 0.18, 0.45),   # Orange County
    (33.95, -117.35, 0.08, 0.30, -0.05),  # Riverside
    (32.78, -117.10, 0.08, 0.18, 0.25),   # San Diego
    (37.76, -122.43, 0.06, 0.08, 0.75),   # San Francisco
    (37.80, -122.20, 0.07, 0.15, 0.45),   # East Bay
    (37.35, -121.92, 0.07, 0.15, 0.55),   # San Jose
    (38.58, -121.45, 0.07, 0.25, -0.05),  # Sacramento
    (36.75, -119.78, 0.04, 0.20, -0.30),  # Fresno
    (35.37, -119.02, 0.03, 0.15, -0.35),  # Bakersfield
]
_RURAL_SHARE = 0.17

# Coast longitude at given latitudes; the state's land lies east of it.
_COAST_LAT = np.array([32.5, 33.4, 33.75, 34.0, 34.4, 35.5, 36.6, 37.2, 37.8,
                       38.3, 39.5, 40.4, 41.0, 42.0])
_COAST_LON = np.array([-117.12, -117.62, -118.15, -118.52, -119.75, -121.0,
                       -121.90, -122.40, -122.52, -123.05, -123.75, -124.40,
                       -124.15, -124.25])


def _coast_lon(lat):
    return np.interp(lat, _COAST_LAT, _COAST_LON)


def _east_border(lat):
    # Straight border north of 39N, then the diagonal towards the Colorado river.
    return np.where(lat >= 39.0, -120.0, -120.0 + (39.0 - lat) / 4.0 * 5.4)


def _inside(lat, lon):
    return ((lat >= 32.55) & (lat <= 41.95) & (lon > _coast_lon(lat) + 0.02)
            & (lon < np.minimum(_east_border(lat), -114.2)))


def make_home_values():
    rng = _rng(4)
    n = 20000
    shares = np.array([c[2] for c in _CITIES] + [_RURAL_SHARE])
    shares /= shares.sum()
    cluster = rng.choice(len(shares), size=n, p=shares)
    lat = np.empty(n)
    lon = np.empty(n)
    todo = np.arange(n)
    while len(todo):
        c = cluster[todo]
        urban = c < len(_CITIES)
        la = np.where(urban, 0.0, rng.uniform(32.6, 41.9, len(todo)))
        lo = np.where(urban, 0.0, rng.uniform(-124.3, -114.3, len(todo)))
        for j, (clat, clon, _, spread, _) in enumerate(_CITIES):
            sel = c == j
            la[sel] = clat + rng.normal(0, spread, sel.sum())
            lo[sel] = clon + rng.normal(0, spread * 1.2, sel.sum())
        ok = _inside(la, lo)
        lat[todo[ok]] = la[ok]
        lon[todo[ok]] = lo[ok]
        todo = todo[~ok]
    lat = np.round(lat, 2)
    lon = np.round(lon, 2)

    coast_km = np.clip((lon - _coast_lon(lat)) * 111.0 * np.cos(np.radians(lat)), 0, None)
    metro = np.zeros(n)
    urbanness = np.zeros(n)
    for clat, clon, _, spread, prem in _CITIES:
        w = np.exp(-((lat - clat) ** 2 + (lon - clon) ** 2) / (2 * (spread * 1.5) ** 2))
        metro += prem * w
        urbanness += w
    urbanness = np.clip(urbanness, 0, 1)
    rural = 1 - urbanness

    inc = np.exp(np.log(3.4) + 0.35 * metro + 0.15 * np.exp(-coast_km / 20)
                 - 0.2 * rural + rng.normal(0, 0.42, n))
    inc = np.round(np.clip(inc, 0.4999, 15.0001), 4)

    age = np.round(np.clip(12 + 20 * urbanness + 8 * (metro > 0.3)
                           + rng.normal(0, 11, n), 1, 52))
    age = np.where((urbanness > 0.6) & (rng.random(n) < 0.12), 52, age)

    rooms = np.exp(np.log(5.0) + 0.06 * (inc - 3.5) + 0.12 * rural
                   - 0.1 * urbanness + rng.normal(0, 0.16, n))
    resort = rng.random(n) < 0.004  # holiday homes: few residents, many rooms
    rooms[resort] *= rng.uniform(3, 12, resort.sum())
    beds = rooms * np.clip(0.21 - 0.006 * (inc - 3.5) + rng.normal(0, 0.018, n), 0.14, 0.4)
    beds = np.maximum(beds, 0.5)
    occup = np.exp(np.log(2.85) + 0.12 * urbanness - 0.05 * (inc - 3.5)
                   + rng.normal(0, 0.2, n))
    dorm = rng.random(n) < 0.002
    occup[dorm] *= rng.uniform(5, 40, dorm.sum())
    occup[resort] *= 0.5
    pop = np.round(np.clip(np.exp(np.log(1150) + 0.3 * urbanness + rng.normal(0, 0.55, n)),
                           3, 35000))

    # Price: income, ocean, metro premium; old houses are prized only in the
    # old city cores; crowded blocks are cheaper.
    log_val = (np.log(1.4) + 0.72 * np.log(inc / 3.5)
               + 0.45 * np.exp(-coast_km / 18) + 0.9 * metro
               + 0.006 * (age - 25) * np.clip(metro, 0, None) * 2
               + 0.05 * np.clip(np.log(rooms / 5.0), -1, 1.5)
               - 0.35 * np.clip(np.log(occup / 3.0), -0.5, 1.5)
               - 0.25 * rural)
    # Sparse rural and poor blocks have few sales, and new tracts sell at
    # developer prices; their medians are noisy.
    sd = 0.15 + 0.22 * rural + 0.12 * (inc < 2.0) + 0.25 * (age <= 10)
    log_val += sd * rng.normal(0, 1, n)
    val = np.clip(np.exp(log_val), 0.14999, 5.00001)
    val = np.where(val >= 5.0, 5.00001, np.round(val, 3))

    df = pd.DataFrame({
        "MedInc": inc, "HouseAge": age.astype(int), "AveRooms": np.round(rooms, 3),
        "AveBedrms": np.round(beds, 3), "Population": pop.astype(int),
        "AveOccup": np.round(occup, 3), "Latitude": lat, "Longitude": lon,
        "MedHouseVal": val,
    })
    df["HouseAge"] = df["HouseAge"].astype("Int64")
    df.loc[rng.random(n) < 0.025, "HouseAge"] = pd.NA
    df.loc[rng.random(n) < 0.015, "AveBedrms"] = np.nan
    return df


# ------------------------------------------------------------------------ main

MAKERS = [
    ("CycleRentals", make_cycle_rentals),
    ("CardDefault", make_card_default),
    ("LoanSynth", make_loan_synth),
    ("HomeValues", make_home_values),
]


def main(argv):
    out = Path(argv[1]) if len(argv) > 1 else DEFAULT_OUT
    out.mkdir(parents=True, exist_ok=True)
    for name, make in MAKERS:
        df = make()
        path = out / (name + ".csv")
        # Fixed line ending so the bytes do not depend on the platform.
        df.to_csv(path, index=False, lineterminator="\n")
        target = df.columns[-1]
        missing = int(df.iloc[:, :-1].isna().sum().sum())
        print("%-13s rows=%d cols=%d target=%s mean=%.4g missing_cells=%d size=%dB"
              % (name, len(df), df.shape[1], target, df[target].mean(), missing,
                 path.stat().st_size))


if __name__ == "__main__":
    main(sys.argv)

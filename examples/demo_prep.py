"""Demo step of data preparation: impute, scale and bin features of CycleRentals, then select
features by correlation and by conditional independence."""
from __future__ import annotations


def prep_road() -> None:
    """A fresh CycleRentals data set, prepared step by step and reduced to the features that matter."""
    import warnings

    from lorimet.data.tabular_dataset import TabularDataSet

    print("\n== Data preparation: CycleRentals ==")
    ds = TabularDataSet(name="CycleRentals-prep")
    ds.load("CycleRentals")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    missing = ds.raw_data[["hum", "windspeed"]].isna().sum()
    ds.impute_missing(features=["hum", "windspeed"], method="median")
    ds.scale_numerical(features=["temp", "atemp"], method="standardize")
    ds.bin_numerical(features="hr", method="uniform", bins=6)
    ds.preprocess()
    print(f"  {'imputed':<16} hum {missing['hum']} and windspeed {missing['windspeed']} missing values by the median; "
          f"{int(ds.data[['hum', 'windspeed']].isna().sum().sum())} left")
    print(f"  {'scaled':<16} temp mean {ds.data['temp'].mean():+.3f}, sd {ds.data['temp'].std(ddof=0):.3f}; "
          f"back to raw: {ds.inverse_transform(ds.data)['temp'].iloc[:3].round(2).tolist()}")
    print(f"  {'binned':<16} hr into bins {sorted(ds.data['hr'].unique().tolist())}")
    corr = ds.feature_select_corr(threshold=0.2)
    print(f"  {'by correlation':<16} " + ", ".join(f"{n} {v:.2f}" for n, v in
                                                  zip(corr.table["Name"][:4], corr.table["Importance"][:4]))
          + f" -> {len(corr.value['selected'])} selected")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ind = ds.feature_select_independence(dataset="test", threshold=1e-6)
    print(f"  {'by independence':<16} Markov blanket of {ds.target_feature_name} (test split): "
          f"{', '.join(ind.value['selected'])} ({len(ind.value['step_logs'])} steps)")

"""lorimet demo: the built-in data sets, their column schemas and the data checks; a data set typed,
split and registered in the local tracking store; a chart built from series into its option tree.

Run from the repository after set-up:  .venv/bin/python examples/demo.py

Each step is one function; main() calls them in order and hands each step what the earlier ones made.
To extend the demo, add a step function and call it from main().
"""
from __future__ import annotations

import sys
from pathlib import Path

# Run from a checkout: the in-place build beside the sources comes first.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import pandas as pd  # noqa: E402


def heading(text: str) -> None:
    print(f"\n== {text} ==")


def line(label: str, value) -> None:
    print(f"  {label:<16} {value}")


# ---- steps --------------------------------------------------------------------------------------

def load_datasets() -> dict[str, pd.DataFrame]:
    """Every built-in data set, by name, in the package's order."""
    from lorimet.data.utils.loading import BUILTIN_DATASETS, load_builtin_data

    return {name: load_builtin_data(name) for name in BUILTIN_DATASETS}


def build_schemas(frames: dict[str, pd.DataFrame]) -> dict:
    """A column schema per data set from its column names and inferred types; the last column is the target."""
    from lorimet.data.column_schema import DataColumnSchema
    from lorimet.data.utils.checks import check_type

    return {
        name: DataColumnSchema(name=name, feature_names=[str(c) for c in df.columns], feature_types=check_type(df))
        for name, df in frames.items()
    }


def run_checks(frames: dict[str, pd.DataFrame]) -> dict[str, dict]:
    """Missing values per column, infinite values and duplicated rows of each data set."""
    from lorimet.data.utils.checks import check_duplicate, check_inf, check_nan

    findings = {}
    for name, df in frames.items():
        missing = check_nan(df).sum(axis=0)
        findings[name] = {
            "missing": {str(c): int(k) for c, k in zip(df.columns, missing) if k},
            "infinite": int(check_inf(df).sum()),
            "duplicates": len(check_duplicate(df)),
        }
    return findings


def print_summaries(frames: dict[str, pd.DataFrame], schemas: dict, findings: dict[str, dict]) -> None:
    """A few readable lines per data set."""
    from lorimet.utils.constants import CATEGORICAL, NUMERICAL

    for name, df in frames.items():
        schema, found = schemas[name], findings[name]
        heading(name)
        line("shape", f"{df.shape[0]:,} rows x {df.shape[1]} columns")
        line("target", f"{schema.target_feature_name} ({schema.task_type})")
        types = list(schema.feature_types)
        line("features", f"{types.count(NUMERICAL)} numerical, {types.count(CATEGORICAL)} categorical")
        if found["missing"]:
            rows = len(df)
            text = ", ".join(f"{c} {k} ({k / rows:.1%})" for c, k in found["missing"].items())
            line("missing values", text)
        else:
            line("missing values", "none")
        line("infinite values", found["infinite"])
        line("duplicate rows", f"{found['duplicates']} (all copies counted)")


def dataset_road():
    """A data set as a notebook user holds it: load, type, split, model inputs, summary, registry."""
    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.utils.mlflow import get_mlflow_home

    heading("TabularDataSet: CycleRentals")
    ds = TabularDataSet(name="CycleRentals")
    ds.load("CycleRentals")
    ds.set_feature_type("season", "categorical")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    line("target", f"{ds.target_feature_name} ({ds.task_type})")
    line("features", ", ".join(ds.feature_names))
    for split in ("train", "test"):
        X, y, w = ds.get_X_y_data(dataset=split)
        line(f"{split} split", f"X {X.shape}, y {y.shape}, weights {'none' if w is None else w.shape}")
    overview = ds.summary().table["summary"]
    line("summary", ", ".join(f"{c} {overview[c].iloc[0]}" for c in overview.columns))

    heading(f"Registry (tracking store in {get_mlflow_home()})")
    ds.register(name="demo-CycleRentals", tags={"source": "lorimet demo"}, override=True)
    listing = ds.list_registered_data(name="demo-CycleRentals")
    line("registered", f"{listing['Name'].iloc[0]} at {listing['Updated Time'].iloc[0]}")
    again = TabularDataSet(name="reloaded")
    again.load_registered_data("demo-CycleRentals")
    line("loaded back", f"{again.shape[0]:,} rows, target {again.target_feature_name}, "
                        f"test rows {again.get_X_y_data(dataset='test')[0].shape[0]:,}")
    ds.delete_registered_data("demo-CycleRentals")
    line("deleted", "demo-CycleRentals")
    return ds


def chart_road(ds) -> None:
    """Mean rentals per hour as a bar series in a figure, rendered into its chart option tree."""
    import json

    from lorimet.skorvi.plot.result import Figure
    from lorimet.skorvi.plot.series import BarTrace, LineTrace

    heading("Chart: mean rentals per hour")
    frame = ds.to_df()
    means = frame.groupby("hr")["cnt"].mean().round(1)
    hours = [str(h) for h in means.index]
    bars = BarTrace(name_="mean rentals", data=[[h, v] for h, v in zip(hours, means.tolist())], x_value=hours)
    trend = LineTrace(name_="working days", data=[[h, v] for h, v in zip(
        hours, frame[frame["workingday"] == 1].groupby("hr")["cnt"].mean().round(1).tolist())])
    fig = Figure(series=[bars, trend])
    fig.set_title("Mean rentals per hour")
    fig.set_legend()
    fig.set_tooltip()
    option = fig.render()
    text = json.dumps(option)
    line("option keys", ", ".join(option))
    line("series", ", ".join(f"{s['type']} '{s.get('name')}' ({len(s['data'])} points)" for s in option["series"]))
    line("x axis", f"{option['xAxis'][0]['type']} with {len(option['xAxis'][0].get('data', []))} labels")
    line("serialised", f"{len(text):,} characters of plain JSON")


def main() -> int:
    print("lorimet demo: built-in data sets, data checks, a data set's road and a chart")
    frames = load_datasets()
    schemas = build_schemas(frames)
    findings = run_checks(frames)
    print_summaries(frames, schemas, findings)
    ds = dataset_road()
    chart_road(ds)
    from demo_charts import charts_road
    charts_road()
    from demo_toolkit import toolkit_road
    toolkit_road(ds)
    from demo_fanova import fanova_road
    fanova_road(ds)
    from demo_render import render_road
    render_road()
    from demo_suite import suite_road
    suite_road()
    from demo_tests import tests_road
    tests_road(ds)
    from demo_interpret import interpret_road
    interpret_road()
    from demo_models import models_road
    models_road(ds)
    from demo_explore import explore_road
    explore_road(ds)
    from demo_prep import prep_road
    prep_road()
    from demo_dashboard import dashboard_road
    dashboard_road()
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""lorimet demo: the built-in data sets, their column schemas and the data checks.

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


def main() -> int:
    print("lorimet demo: built-in data sets and data checks")
    frames = load_datasets()
    schemas = build_schemas(frames)
    findings = run_checks(frames)
    print_summaries(frames, schemas, findings)
    return 0


if __name__ == "__main__":
    sys.exit(main())

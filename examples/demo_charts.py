"""Demo step: a few real charts from the built-in CycleRentals data, each made with one chart function and
saved as its chart option JSON in a temporary folder."""
from __future__ import annotations

import json
import os
import tempfile


def charts_road(folder: str | None = None) -> dict[str, str]:
    """Box, histogram, scatter with smoother, correlation heatmap and stacked densities of the rentals."""
    import numpy as np

    import lorimet.skorvi as sk
    from lorimet.data.utils.loading import load_builtin_data

    df = load_builtin_data("CycleRentals")
    season = df["season"].map({1: "winter", 2: "spring", 3: "summer", 4: "autumn"}).to_numpy()
    cols = ["temp", "hum", "windspeed", "cnt"]
    figures = {
        "rentals_by_hour_box": sk.box_chart(x=df["hr"].to_numpy(), y=df["cnt"].to_numpy(), orient="vertical"),
        "temperature_histogram": sk.histplot(df["temp"].to_numpy(), label=np.where(df["workingday"] == 1, "working day", "day off")),
        "temperature_vs_rentals": sk.scatter_chart(df["temp"].to_numpy(), df["cnt"].to_numpy(), label=season, sampling=True,
                                                   smoother_order=2),
        "correlation_heatmap": sk.heatmap(np.corrcoef(df[cols].to_numpy().T), row_names=cols, col_names=cols, map_min=-1, map_max=1),
        "rentals_per_season": sk.density_stack(df["cnt"].to_numpy(), season),
    }
    folder = folder or tempfile.mkdtemp(prefix="lorimet_charts_")
    saved = {}
    for name, fig in figures.items():
        option = fig.render()
        path = os.path.join(folder, f"{name}.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(option, f)
        os.replace(path + ".tmp", path)
        saved[name] = path
    box = figures["rentals_by_hour_box"].series[0].data
    drawn = sum(len(s.data) for s in figures["temperature_vs_rentals"].series if s.get_params()["type"] == "scatter")
    print("\n== Charts: CycleRentals ==")
    print(f"  {len(saved)} charts as option JSON in {folder}: box (median rentals at 17h {box[17][2]:g}, at 4h {box[4][2]:g}), "
          f"scatter ({drawn} of {len(df):,} points after thinning)")
    return saved


if __name__ == "__main__":
    charts_road()

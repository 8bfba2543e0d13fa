"""Demo step of the chart renderer: one chart of a built-in data set written as a page that draws it,
to open in any browser; in a notebook, `result.plot()` or `figure.show()` draws the same page inline."""
from __future__ import annotations


def render_road() -> None:
    import os
    import tempfile

    import lorimet.skorvi as sk
    from lorimet.data.utils.loading import load_builtin_data
    from lorimet.skorvi.render.utils import chart_html

    print("\n== Chart page: mean rentals per hour ==")
    frame = load_builtin_data("CycleRentals")
    means = frame.groupby("hr")["cnt"].mean().round(1)
    fig = sk.bar_chart([str(h) for h in means.index], means.to_numpy())
    fig.set_title("Mean rentals per hour")
    fig.set_xaxis(axis_name="Hour")
    fig.set_yaxis(axis_name="Rentals")
    page = chart_html(fig.render())
    path = os.path.join(tempfile.gettempdir(), "lorimet-demo-chart.html")
    # Written whole under a temporary name, then moved into place.
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), suffix=".html")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(tmp, path)
    print(f"  {'page':<16} {len(page) / 1e6:.1f} MB, draws offline (chart library inlined)")
    print(f"  {'written to':<16} {path}  (open it in a browser)")


if __name__ == "__main__":
    import sys
    from pathlib import Path

    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    render_road()

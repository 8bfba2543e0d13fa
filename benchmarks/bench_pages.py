"""Chart pages: from a chart's option tree to the text of the page that draws it, against serialising
the same tree with the standard library's JSON writer, and against pyecharts building and serialising
the same scatter chart. All single-threaded."""
import functools
import json
import os

import numpy as np

QUICK = bool(os.environ.get("LORIMET_BENCH_QUICK"))
BIG = 10_000 if QUICK else 1_000_000
SCATTER = 10_000 if QUICK else 100_000


@functools.cache
def points(n):
    rng = np.random.default_rng(0)
    return rng.normal(size=n), rng.normal(size=n)


@functools.cache
def scatter_tree(n):
    import lorimet.skorvi as sk

    x, y = points(n)
    return sk.scatter_chart(x, y).render()


def option_of(page):
    """The option object written into a page's chart script, as data."""
    marker = "var option;\noption = "
    start = page.index(marker) + len(marker)
    return json.JSONDecoder().raw_decode(page, start)[0]


def same_data(page_option, other_series_data):
    ours = page_option["series"][0]["data"]
    return len(ours) == len(other_series_data) and all(
        abs(a[0] - b[0]) < 1e-12 and abs(a[1] - b[1]) < 1e-12 for a, b in zip(ours, other_series_data))


def bench_page_million_points_vs_json_dumps():
    from lorimet.skorvi.render.utils import chart_html

    tree = scatter_tree(BIG)
    return dict(
        ours=lambda: chart_html(tree),
        baseline=lambda: json.dumps(tree),
        equal=lambda page, text: same_data(option_of(page), json.loads(text)["series"][0]["data"]),
        note=f"{BIG:,} points; ours is the whole page (libraries inlined), baseline only the option text",
    )


def bench_option_text_million_points_vs_json_dumps():
    from lorimet.skorvi.render.utils import option_text

    tree = scatter_tree(BIG)
    return dict(
        ours=lambda: option_text(tree),
        baseline=lambda: json.dumps(tree),
        equal=lambda a, b: json.loads(a) == json.loads(b),
        note=f"{BIG:,} points, option text only",
    )


def bench_scatter_page_vs_pyecharts():
    from pyecharts import options as opts
    from pyecharts.charts import Scatter
    from pyecharts.commons.utils import JsCode  # noqa: F401  (pyecharts' own serialiser default below)
    from pyecharts.render.engine import RenderEngine  # noqa: F401

    from lorimet.skorvi.render.utils import chart_html

    x, y = points(SCATTER)
    tree = scatter_tree(SCATTER)
    chart = (Scatter(init_opts=opts.InitOpts(width="600px", height="600px"))
             .add_xaxis(x.tolist()).add_yaxis("points", y.tolist(), symbol_size=4)
             .set_global_opts(title_opts=opts.TitleOpts(title="Scatter")))

    def pyecharts_text():
        return json.dumps(chart.get_options(), ensure_ascii=False, default=str)

    return dict(
        ours=lambda: chart_html(tree),
        baseline=pyecharts_text,
        equal=lambda page, text: same_data(option_of(page), json.loads(text)["series"][0]["data"]),
        note=f"{SCATTER:,} points; pyecharts get_options() + json.dumps of the same chart built from lists",
    )

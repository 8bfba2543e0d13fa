"""Chart pages in headless Chromium: every chart kind draws with no script error and nothing cut at the
canvas edge; a click on a linked chart reaches a host function through the running server and its
answer is drawn; a brush selection is stored with its resource; the pop-out draws its own page without
the server; the loader inflates the carried libraries exactly."""
import io
import os

import numpy as np
import pytest

import lorimet.skorvi as sk
from lorimet.skorvi.render.local_server import utils as server
from lorimet.skorvi.render.local_server.resource_handle import ResourceHandle
from lorimet.skorvi.render.local_server.resource_registry import ResourceRegistry
from lorimet.skorvi.render.utils import chart_html

SHOTS = os.environ.get("LORIMET_SCREENSHOTS")  # keep the screenshots there to look at them

rng = np.random.default_rng(0)
X = rng.normal(size=200)
Y = 2 * X + rng.normal(size=200)


def quiet(chart, *args, **kwargs):
    """The chart, its warnings (values left out) not shown."""
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return chart(*args, **kwargs)


def titled(fig, title, x=None, y=None, legend=False):
    fig.set_title(title)
    if x:
        fig.set_xaxis(axis_name=x)
    if y:
        fig.set_yaxis(axis_name=y)
    if legend:
        fig.set_legend()
    return fig


def kinds():
    import networkx as nx
    grid = np.array([[i, j, np.sin(i / 2) * j] for i in range(8) for j in range(8)], float)
    # Odd data: missing values among the boxes' and the histogram's values, a matrix wider than tall.
    gappy = np.where(np.arange(90) % 7 == 0, np.nan, rng.normal(size=90))
    wide = np.vstack([np.sin(np.arange(12) / 2 + k) * (k + 1) for k in range(5)])
    return {
        "bar": lambda: titled(sk.bar_chart(["alpha", "beta", "gamma"], [3.0, 1.5, 2.2]), "Mean score by group", "Group", "Score"),
        "line": lambda: titled(sk.line_chart(np.arange(10), np.arange(10) ** 1.5), "Growth", "Step", "Value"),
        "scatter": lambda: titled(sk.scatter_chart(X, Y * 1e6), "Residuals vs feature", "Feature", "Residual"),
        "box": lambda: titled(sk.box_chart(np.repeat(["a", "b", "c"], 30), rng.normal(size=90)), "Scores per level"),
        "heatmap": lambda: titled(sk.heatmap(rng.normal(size=(4, 5)), row_names=list("abcd"), col_names=list("vwxyz")), "Loadings"),
        "histogram": lambda: titled(sk.histplot(X, bins=12), "Distribution", "x", "Count"),
        "box_missing": lambda: titled(sk.box_chart(np.repeat(["a", "b", "c"], 30), gappy, orient="vertical"), "Scores with gaps"),
        "clustermap_wide": lambda: titled(sk.heatmap(wide, clustermap=True, row_names=list("abcde"),
                                                     col_names=[f"c{j}" for j in range(12)]), "Clustered 5 x 12"),
        "histogram_missing": lambda: titled(quiet(sk.histplot, np.r_[X, [np.nan] * 9], bins=12), "Distribution with gaps", "x", "Count"),
        "density": lambda: titled(sk.density_chart(X), "Density", "x", "Density"),
        "word": lambda: titled(sk.word_chart([{"name": n, "value": v} for n, v in (("alpha", 3), ("beta", 9), ("gamma", 5))]), "Words"),
        "tree": lambda: titled(sk.tree_chart({"name": "root", "children": [{"name": "left"}, {"name": "right"}]}), "Tree"),
        "radar": lambda: titled(sk.radar_chart(["acc", "auc", "f1"] * 2, [0.8, 0.9, 0.7, 0.6, 0.8, 0.75], ["m1"] * 3 + ["m2"] * 3),
                                "Model profiles", legend=True),
        "network": lambda: titled(sk.network_chart(nx.path_graph(4)), "Network"),
        "surface": lambda: titled(sk.surface_chart(grid), "Surface"),
        "point_cloud": lambda: titled(sk.point_cloud(X, Y, X * Y), "Point cloud"),
        "parallel": lambda: titled(sk.parallel(rng.normal(size=(20, 3)), [{"name": n} for n in "abc"]), "Parallel"),
        "stem": lambda: titled(sk.stem_bars(["a", "b", "c"], [1.0, -2.0, 0.5]), "Effects"),
        "density_stack": lambda: titled(sk.density_stack(X, np.where(X > 0, "pos", "neg")), "Stacked densities"),
        "density_map": lambda: titled(sk.density_map(X, Y), "Density map"),
    }


# Every text the chart draws: [text, x, y] of its box on the canvas.
DRAWN_TEXTS = """(el) => {
  const zr = echarts.getInstanceByDom(el).getZr(); const out = [];
  const visit = (t) => {
    if (t.type === 'text' && !t.ignore && !t.invisible && t.style && t.style.text) {
      const r = t.getBoundingRect().clone(); const m = t.getComputedTransform(); if (m) r.applyTransform(m);
      out.push([String(t.style.text), Math.round(r.x), Math.round(r.y)]);
    }
  };
  zr.storage.getRoots().forEach((root) => { visit(root); if (root.traverse) root.traverse(visit); });
  return out; }"""


def tuning_parallel(width, height):
    """A search's parallel chart as the tuning panel draws it (row index, an integer parameter whose ends the panel
    clears, a decimal parameter and two metrics, on the chart function's padded ranges), at the panel's size."""
    from lorimet.models.tune.utils import visualize_parallel_chart
    trees, rates = [9500, 9600, 9700, 9800, 9900], [0.05, 0.12, 0.3, 0.61, 0.85]
    result = {"params": [{"n_estimators": t, "learning_rate": r} for t, r in zip(trees, rates)], "param_n_estimators": trees,
              "param_learning_rate": rates, "mean_test_ACC": [0.7812, 0.8047, 0.7968, 0.8101, 0.7905],
              "mean_test_AUC": [0.7701, 0.7755, 0.7689, 0.7803, 0.7722]}
    options = visualize_parallel_chart(search_result=result, index=True, metric_list=["ACC", "AUC"], canvas_size=(width, height))
    for axis in options["parallelAxis"]:
        if axis["name"] == "n_estimators":
            axis["min"] = axis["max"] = None
    return options


def test_parallel_axes_of_a_search_read_at_the_tuning_panel_size(new_page, wait_drawn):
    options = tuning_parallel(1040, 220)
    page, errors = open_page(new_page, chart_html(options))
    try:
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas", timeout=10000)
        wait_drawn(page, chart)
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            chart.screenshot(path=os.path.join(SHOTS, "tuning_parallel.png"))
        names = {a["name"] for a in options["parallelAxis"]} | {options["title"]["text"]}
        by_axis = {}
        for text, x, y in page.evaluate(DRAWN_TEXTS, chart):
            if text not in names:
                by_axis.setdefault(x, []).append((y, text))
        labels = [[t for _, t in sorted(ticks, reverse=True)] for _, ticks in sorted(by_axis.items())]
        assert len(labels) == 5 and errors == []
        # The row index in whole rows, the first row to the last; the integer parameter in whole numbers.
        assert labels[0] == ["0", "1", "2", "3", "4"]
        assert all(t.replace(",", "").isdigit() for t in labels[1])
        for ticks in by_axis.values():
            ys = sorted(y for y, _ in ticks)
            assert len(ys) <= 5                                  # a 100-pixel axis: at most five labels
            assert min(b - a for a, b in zip(ys, ys[1:])) >= 14  # no label drawn over the one beside it
    finally:
        page.close()


@pytest.fixture(scope="module")
def running_server():
    server.stop_server()
    port = server.start_server(port=0)
    yield port
    server.stop_server()


def open_page(new_page, html):
    page = new_page(html, console=True)
    return page, page.errors


# Texts drawn by the chart whose box leaves the canvas.
CUT_TEXTS = """(el) => {
  const c = echarts.getInstanceByDom(el); const zr = c.getZr(); const W = zr.getWidth(), H = zr.getHeight(); const out = [];
  const visit = (t) => {
    if (t.type === 'text' && !t.ignore && !t.invisible && t.style && t.style.text) {
      const r = t.getBoundingRect().clone(); const m = t.getComputedTransform(); if (m) r.applyTransform(m);
      if (r.x < -1 || r.y < -1 || r.x + r.width > W + 1 || r.y + r.height > H + 1) out.push([t.style.text, r.x, r.y, r.width, r.height]);
    }
  };
  zr.storage.getRoots().forEach((root) => { visit(root); if (root.traverse) root.traverse(visit); });
  return out; }"""


def edge_ink(png, band=2):
    """Dark pixels on the outermost rows and columns: something drawn there is cut by the edge."""
    from PIL import Image
    im = np.asarray(Image.open(io.BytesIO(png)).convert("L"))
    edges = np.concatenate([im[:band].ravel(), im[-band:].ravel(), im[:, :band].ravel(), im[:, -band:].ravel()])
    return int((edges < 160).sum())


def drawn_share(png):
    from PIL import Image
    im = np.asarray(Image.open(io.BytesIO(png)).convert("L"))
    return float((im < 245).mean())


@pytest.mark.parametrize("kind", list(kinds()))
def test_every_chart_kind_draws(new_page, wait_drawn, kind):
    options = kinds()[kind]().render()
    page, errors = open_page(new_page, chart_html(options))
    try:
        el = page.wait_for_selector("div[id^=skorvi_] canvas", timeout=10000)
        chart = page.query_selector("div[id^=skorvi_]")
        wait_drawn(page, chart)
        shot = chart.screenshot()
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            with open(os.path.join(SHOTS, f"{kind}.png"), "wb") as f:
                f.write(shot)
        assert errors == []
        assert el is not None and drawn_share(shot) > 0.003
        assert page.evaluate(CUT_TEXTS, chart) == [] and edge_ink(shot) == 0
        title = page.evaluate("(el) => echarts.getInstanceByDom(el).getOption().title[0].text", chart)
        assert title == options["title"]["text"]
    finally:
        page.close()


def test_hostile_titles_are_drawn_as_text(new_page):
    hostile = '</script><b id="injected">x</b><!-- `${1}` \\ "'
    fig = sk.bar_chart([hostile, "b"], [1.0, 2.0])
    fig.set_title(hostile)
    page, errors = open_page(new_page, chart_html(fig.render()))
    try:
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        assert errors == [] and page.query_selector("#injected") is None
        assert page.evaluate("(el) => echarts.getInstanceByDom(el).getOption().title[0].text", chart) == hostile
        # The tooltip is HTML: the category text is shown as text, not markup.
        fig = sk.bar_chart(['<img id="evil" src="x">', "b"], [1.0, 2.0])
        fig.set_tooltip()
        page.set_content(chart_html(fig.render()))
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        page.evaluate("(el) => echarts.getInstanceByDom(el).dispatchAction({type: 'showTip', seriesIndex: 0, dataIndex: 0})", chart)
        page.wait_for_timeout(300)
        assert page.query_selector("#evil") is None
        assert '<img id="evil"' in page.evaluate("() => Array.from(document.querySelectorAll('div')).map(d => d.textContent).join(' ')")
    finally:
        page.close()


def test_click_on_linked_chart_draws_the_host_answer(new_page, wait_drawn, running_server, monkeypatch):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    clicks = []

    def answer(js_input, resource):
        clicks.append(js_input)
        detail = sk.line_chart(np.arange(5), np.arange(5) * (js_input["dataIndex"] + 1))
        detail.set_title(f"Detail of {js_input['name']}")
        return chart_html(detail.render(), html_id=resource["link_id"])

    ResourceRegistry().add_resource(ResourceHandle({"link_id": "detail", "func": answer}, "ev-bars"))
    fig = sk.bar_chart(["a", "b", "c"], [1.0, 3.0, 2.0])
    fig.set_title("Click a bar")
    fig.set_event(type_="click", event_id="ev-bars", link_id="detail")
    html = chart_html(fig.render()) + '<div id="detail" style="width: 500px; height: 350px"></div>'
    page, errors = open_page(new_page, html)
    try:
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        wait_drawn(page, chart)
        x, y = page.evaluate("(el) => echarts.getInstanceByDom(el).convertToPixel({seriesIndex: 0}, ['b', 1.5])", chart)
        box = chart.bounding_box()
        page.mouse.click(box["x"] + x, box["y"] + y)
        page.wait_for_selector("#detail canvas", timeout=10000)
        wait_drawn(page, "#detail")
        title = page.evaluate("() => echarts.getInstanceByDom(document.getElementById('detail')).getOption().title[0].text")
        assert title == "Detail of b" and clicks[0]["dataIndex"] == 1 and clicks[0]["name"] == "b"
        assert errors == []
        if SHOTS:
            page.screenshot(path=os.path.join(SHOTS, "linked.png"), full_page=True)
    finally:
        page.close()


def test_click_answer_replaces_the_chart_drawn_for_the_link_id(new_page, wait_drawn, running_server, monkeypatch):
    """No element bears the link id: the answer takes the place of the last chart drawn for it (its chart id),
    and a placeholder of that id (no series) gives way to that chart."""
    monkeypatch.setattr(ResourceRegistry, "resources", {})

    def effect(name):
        o = sk.line_chart(np.arange(5), np.arange(5) * (2 + len(name))).render()
        o["chart_id"] = "L"
        o["title"] = {"text": f"Effect of {name}"}
        return o

    ResourceRegistry().add_resource(ResourceHandle({"link_id": "L", "func": lambda js, res: chart_html(effect(js["name"]))}, "ev-link"))
    fig = sk.bar_chart(["a", "b", "c"], [1.0, 3.0, 2.0])
    fig.set_event(type_="click", event_id="ev-link", link_id="L")
    placeholder = sk.Figure(chart_id="L", canvas_size=(400, 300)).render()
    html = chart_html(fig.render()) + chart_html(placeholder) + chart_html(effect("first"))
    page, errors = open_page(new_page, html)
    shown = """() => Array.from(document.querySelectorAll('[data-lorimet-link]')).filter(e => e.offsetParent !== null
        && e.getAttribute('data-lorimet-link').split(' ').includes('L') && echarts.getInstanceByDom(e))
        .map(e => echarts.getInstanceByDom(e).getOption().title[0].text)"""
    try:
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        wait_drawn(page, chart)
        assert page.evaluate(shown) == ["Effect of first"]     # the placeholder is hidden
        box = chart.bounding_box()
        for name in ["b", "c"]:
            x, y = page.evaluate("([el, n]) => echarts.getInstanceByDom(el).convertToPixel({seriesIndex: 0}, [n, 0.5])", [chart, name])
            page.mouse.click(box["x"] + x, box["y"] + y)
            page.wait_for_function(f"() => ({shown})().includes('Effect of {name}')", timeout=10000)
            assert page.evaluate(shown) == [f"Effect of {name}"]
        assert errors == []
    finally:
        page.close()


def test_brush_selection_is_stored_with_the_resource(new_page, running_server, monkeypatch):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    resource = {"link_id": None, "func": None}
    ResourceRegistry().add_resource(ResourceHandle(resource, "ev-brush"))
    options = sk.scatter_chart(np.arange(10.0), np.arange(10.0)).render()
    options["event"] = {"type_": "brushselected", "event_id": "ev-brush"}
    options["brush"] = {"toolbox": ["rect"], "xAxisIndex": 0}
    page, errors = open_page(new_page, chart_html(options))
    try:
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        page.evaluate("""(el) => echarts.getInstanceByDom(el).dispatchAction({type: 'brush',
            areas: [{brushType: 'lineX', coordRange: [2.5, 5.5], xAxisIndex: 0}]})""", chart)
        for _ in range(50):
            if "selected" in resource:
                break
            page.wait_for_timeout(100)
        assert resource["selected"][0]["dataIndex"] == [3, 4, 5] and errors == []
    finally:
        page.close()


def closed_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("kind", ["bar", "surface", "word"])
def test_pop_out_draws_without_the_server(new_page, kind):
    # After a kernel restart the chart server is gone: the pop-out takes the libraries from its page
    # and asks nothing of the loopback address.
    server.stop_server()
    fig = kinds()[kind]()
    fig.set_toolbox()
    options = fig.render()
    page = new_page(console=True)
    asked = []
    page.on("request", lambda r: asked.append(r.url) if "127.0.0.1" in r.url else None)
    page.set_content(chart_html(options, port=closed_port()))
    try:
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        page.evaluate("(el) => echarts.getInstanceByDom(el).getOption().toolbox[0].feature.myPopup.onclick()", chart)
        frame = page.wait_for_selector("iframe").content_frame()
        frame.wait_for_selector("canvas", timeout=10000)
        title = frame.evaluate("() => echarts.getInstanceByDom(document.querySelector('div')).getOption().title[0].text")
        assert title == options["title"]["text"]
        assert page.errors == [] and asked == []
        page.keyboard.press("Escape")
        assert page.query_selector("iframe") is None
    finally:
        page.close()


def pop_out(page, chart):
    """Opens the chart's pop-out; its frame once drawn."""
    page.evaluate("(el) => echarts.getInstanceByDom(el).getOption().toolbox[0].feature.myPopup.onclick()", chart)
    frame = page.wait_for_selector("iframe").content_frame()
    frame.wait_for_selector("canvas", timeout=10000)
    return frame


POP_OUT_OPTION = "() => { const o = echarts.getInstanceByDom(document.querySelector('div')).getOption(); return [o.title[0].text, o.series[0].data]; }"


def test_pop_out_draws_the_option_its_page_keeps(new_page):
    # One copy of the option per output: the pop-out draws from the text its page drew from, hostile
    # text included, and nothing of it becomes markup in either document.
    hostile = '</script><b id="injected">x</b><!-- `${1}` $ \\ " \u2028'
    fig = sk.scatter_chart(X, Y)
    fig.set_title(hostile)
    fig.set_toolbox()
    html = chart_html(fig.render())
    assert html.count(repr(float(X[-1]))) == 1
    page, errors = open_page(new_page, html)
    try:
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        drawn = page.evaluate("(el) => { const o = echarts.getInstanceByDom(el).getOption(); return [o.title[0].text, o.series[0].data]; }",
                              chart)
        frame = pop_out(page, chart)
        assert frame.evaluate(POP_OUT_OPTION) == drawn and drawn[0] == hostile and len(drawn[1]) == len(X)
        assert page.query_selector("#injected") is None and frame.query_selector("#injected") is None
        assert errors == []
    finally:
        page.close()


def test_pop_out_beside_an_older_loader(new_page):
    # A notebook saved before may hold outputs whose loader has no lorimet_option; a later output brings it.
    first = chart_html(sk.bar_chart(["a"], [1.0]).render())
    fig = sk.line_chart([0, 1], [1.0, 2.0])
    fig.set_title("Later chart")
    fig.set_toolbox()
    page, errors = open_page(new_page, first + "<script>delete window.lorimet_option;</script>" + chart_html(fig.render()))
    try:
        page.wait_for_selector("div[id^=skorvi_] canvas")
        charts = page.query_selector_all("div[id^=skorvi_]")
        assert len(charts) == 2
        assert pop_out(page, charts[1]).evaluate(POP_OUT_OPTION)[0] == "Later chart" and errors == []
    finally:
        page.close()


def test_loader_inflates_every_library_exactly(new_page):
    from pathlib import Path

    from lorimet.skorvi.render.frontend import chart_page as cp
    paths, _ = cp.get_trusted_html_for_vulcanized_js()
    head = cp.get_html_prefix("d", None, 100, 100)
    page, errors = open_page(new_page, head + "option = {};" + cp.get_html_suffix())
    try:
        for path in paths + [str(Path(paths[0]).with_name("lorimet-helpers.js"))]:
            name = path.rsplit("/", 1)[1]
            assert page.evaluate("(f) => window.__lorimetSrc[f]", name) == Path(path).read_text(encoding="utf-8"), name
        assert page.evaluate("() => [typeof echarts.init, typeof dat.GUI, Object.keys(window.__lorimetLibs).length]") == \
            ["function", "function", 5]
        assert errors == []
        # Damaged data is refused with an error, never read past its end or looped on.
        bad = page.evaluate("""() => [btoa('not deflate data'), '', btoa('\\x01\\x05\\x00\\xfa\\xffab')].map((d) => {
            try { lorimet_library('damaged.js', 5, d); return 'loaded'; } catch (e) { return String(e); } })""")
        assert all("damaged chart library data" in b for b in bad), bad
    finally:
        page.close()


HELPERS = ["support_scientific_notation", "support_brush_event", "support_click_event", "custom_tooltip", "custom_scatter_size",
           "show_scatter_label", "custom_axis_label", "hide_min_max_axis_label", "support_popup", "getScreenSize",
           "auto_axis_namegap"]


def test_helpers_defined_and_applied(new_page):
    fig = sk.scatter_chart(X, Y * 1e6)
    fig.set_yaxis(axis_name="Residual")
    options = fig.render()
    assert options["yAxis"][0]["nameGap"] == "auto"
    page, errors = open_page(new_page, chart_html(options))
    try:
        chart = page.wait_for_selector("div[id^=skorvi_]")
        page.wait_for_selector("div[id^=skorvi_] canvas")
        assert page.evaluate("(names) => names.filter((n) => typeof window[n] !== 'function')", HELPERS) == []
        got = page.evaluate("""(el) => { const o = echarts.getInstanceByDom(el).getOption();
            return [o.yAxis[0].nameGap, o.yAxis[0].axisLabel.formatter(3000000), o.yAxis[0].axisLabel.formatter(0.1 + 0.2),
                    o.series[0].symbolSize]; }""", chart)
        gap, big, small, size = got
        assert isinstance(gap, (int, float)) and 20 < gap < 120
        assert big == "3.00e6" and small == "0.3" and size == options["series"][0].get("symbolSize", 6)
        assert errors == []
    finally:
        page.close()


def test_draws_beside_an_amd_loader_and_twice_in_one_document(new_page):
    # The classic notebook has require.js: the libraries must still become globals. A second chart in the
    # same document finds them loaded and does not run them again.
    amd = "<script>window.define = function () { window.amdCalls = (window.amdCalls || 0) + 1; }; window.define.amd = {};</script>"
    first, second = sk.bar_chart(["a"], [1.0]), sk.line_chart([0, 1], [1.0, 2.0])
    page, errors = open_page(new_page, amd + chart_html(first.render()) + chart_html(second.render()))
    try:
        page.wait_for_selector("div[id^=skorvi_] canvas")
        assert page.evaluate("() => document.querySelectorAll('div[id^=skorvi_] canvas').length") == 2
        assert page.evaluate("() => [window.amdCalls || 0, typeof window.define, Object.keys(window.__lorimetLibs)]") == \
            [0, "function", ["echarts.min.js", "lorimet-helpers.js"]]
        assert errors == []
    finally:
        page.close()

"""The HTML report page: every text escaped, chart options embedded so that no text ends their script,
non-finite numbers as null, refusals naming the record; and in headless Chromium, opened offline, every
chart draws on a canvas, nothing runs that the data carried and no error is raised."""
import json
import math
from html.parser import HTMLParser

import pytest

import lorimet.skorvi as sk
from lorimet.dashboard.utils.report import create_html_reprt

HOSTILE = "</script><img src=x onerror=alert(1)>"


class Page(HTMLParser):
    """Elements, text and script bodies as a browser's tokenizer sees them."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tags, self.text, self.scripts, self._in = [], [], [], None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "script":
            self._in = []

    def handle_endtag(self, tag):
        if tag == "script" and self._in is not None:
            self.scripts.append("".join(self._in))
            self._in = None

    def handle_data(self, data):
        (self._in if self._in is not None else self.text).append(data)


def record(name="t", data="d", model="m", inputs=None, table=None, plots=()):
    return {"name": name, "data": json.dumps(data), "model": json.dumps(model), "inputs": json.dumps(inputs or {}),
            "table": json.dumps(table) if table is not None else "{}", "plots": json.dumps(list(plots))}


def bars(title="Scores"):
    fig = sk.bar_chart(["a", "b"], [1.0, 2.0])
    fig.set_title(title)
    return fig.render()


def heat():
    import numpy as np

    return sk.heatmap(np.arange(9.0).reshape(3, 3)).render()


def hostile_records():
    table = {"index": ["r1", HOSTILE], "columns": ["score", ["a", "<b>"]], "data": [[0.5, HOSTILE], [None, math.inf]]}
    plot = bars(HOSTILE)
    plot["series"][0]["name"] = "line\u2028break"
    plot["series"][0]["data"][0] = math.nan
    return [record(name=HOSTILE, data=HOSTILE, model=[HOSTILE, "m2"], inputs={"x": HOSTILE}, table=table, plots=[plot]),
            record(name="heat", plots=[heat(), bars()])]


def test_texts_are_escaped_and_scripts_stay_closed():
    page = create_html_reprt(HOSTILE, hostile_records())
    parsed = Page(page)
    assert "img" not in parsed.tags and "b" not in parsed.tags
    text = "".join(parsed.text)
    assert text.count(HOSTILE) >= 5  # title, heading, data, model, inputs, cells
    assert "a / <b>" in text
    # Library scripts, then one per chart: no text ended a script early.
    charts = [s for s in parsed.scripts if "echarts.init" in s and "var option = " in s]
    assert len(charts) == 3 and parsed.tags.count("script") == len(parsed.scripts)
    first = charts[0].split("var option = ", 1)[1].split(";\n", 1)[0]
    assert "<" not in first and "\u2028" not in first and "NaN" not in first
    option = json.loads(first)
    assert option["title"][0]["text"] == HOSTILE if isinstance(option["title"], list) else option["title"]["text"] == HOSTILE
    assert option["series"][0]["data"][0] is None and option["event"] is None


@pytest.mark.parametrize(
    "records, error, message",
    [
        ("x", TypeError, "Argument 'records' has incorrect type"),
        ([1], TypeError, "Report record 1 must be a dict"),
        ([{"name": "a"}], ValueError, "Report record 1 lacks \"data\""),
        ([dict(record(), table="{bad")], ValueError, "Report record 1: \"table\" is not valid JSON"),
        ([dict(record(), plots="{}")], ValueError, "\"plots\" must be a JSON array"),
        ([dict(record(), plots="[1]")], ValueError, "chart 1 is not an option object"),
        ([dict(record(), table='{"index": [1], "columns": [], "data": []}')], ValueError, "1 row labels for 0 rows"),
        ([dict(record(), data=5)], TypeError, "\"data\" must be a JSON text"),
    ],
)
def test_refusals(records, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace("[", r"\[")):
        create_html_reprt("e", records)


def test_page_without_charts_carries_no_library():
    page = create_html_reprt("e", [record()])
    assert "echarts" not in page and "<section" in page
    assert "No registered test results" in create_html_reprt("e", [])


@pytest.fixture(scope="module")
def report_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("report") / "r.html"
    path.write_text(create_html_reprt(HOSTILE, hostile_records()), encoding="utf-8")
    return path


# Per chart element: [canvas width, height, non-blank pixels] once its canvas has drawn.
PIXELS = """() => Array.from(document.querySelectorAll('div.chart')).map((d) => {
  const c = d.querySelector('canvas'); if (!c) return null;
  const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;
  for (let i = 3; i < px.length; i += 4) if (px[i]) n++;
  return [c.width, c.height, n]; })"""


def test_report_opens_offline_and_draws(browser, report_file, wait_drawn):
    context = browser.new_context(offline=True, viewport={"width": 1000, "height": 900})
    page = context.new_page()
    errors = []
    page.on("pageerror", lambda e: errors.append(str(e)))
    page.on("dialog", lambda d: (errors.append("dialog: " + d.message), d.dismiss()))
    page.on("request", lambda r: errors.append("request: " + r.url) if not r.url.startswith("file:") else None)
    page.goto(report_file.as_uri())
    for el in page.query_selector_all("div.chart"):
        wait_drawn(page, el)
    drawn = page.evaluate(PIXELS)
    assert len(drawn) == 3 and all(d and d[2] > 1000 for d in drawn), drawn
    assert errors == []
    assert page.evaluate("() => document.querySelectorAll('img').length") == 0
    assert HOSTILE in page.evaluate("() => document.querySelector('h1').textContent")
    assert HOSTILE in page.evaluate("() => document.querySelector('tbody th:nth-of-type(1)').parentNode.nextElementSibling.textContent")
    context.close()

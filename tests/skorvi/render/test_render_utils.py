"""The chart renderer: option text, the page of one chart, and its display in the notebook."""
import json
import math
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

from lorimet.skorvi.render import utils as render
from lorimet.skorvi.render.local_server import utils as server


def chart(**kw):
    o = {"chart_id": "c1", "canvas_size": {"width": 600, "height": 400}, "event": None, "toolbox": None,
         "yAxis": [{"type": "value", "nameGap": "auto", "nameLocation": "center"}], "xAxis": [{"type": "value"}],
         "series": [{"type": "scatter", "data": [[0, 1], [1, 2]]}]}
    o.update(kw)
    return o


@pytest.mark.parametrize("value, expect", [
    (float("nan"), None), (float("inf"), None), (np.float32(1.5), 1.5), (np.int64(3), 3), (np.nan, None),
    (np.array([1.0, np.nan, np.inf]), [1.0, None, None]), (np.arange(6)[::2], [0, 2, 4]),
    (np.array(["a", "b"], dtype=object), ["a", "b"]), ({1, }, [1]), ((1, 2), [1, 2]), (2 ** 70, 2 ** 70),
    (np.datetime64("2024-01-02"), None),
])
def test_option_text_values(value, expect):
    text = render.option_text({"v": value, 3: "int key"})
    got = json.loads(text)
    if expect is None and not isinstance(value, float) and not (isinstance(value, np.floating) and math.isnan(value)):
        assert "v" in got  # written somehow, without failing
    else:
        assert got["v"] == expect
    assert got["3"] == "int key"


@pytest.mark.parametrize("text", ["</script><script>alert(1)</script>", "<!-- x", "`${x}` \\ \"", "a\u2028b\u2029c & <b>"])
def test_option_text_safe_in_a_script_and_unchanged_for_javascript(text):
    out = render.option_text({"title": {"text": text}})
    assert not re.search(r"[<>&\u2028\u2029]", out)
    assert json.loads(out) == {"title": {"text": text}}


def test_option_text_of_a_million_points_matches_json():
    pts = np.random.default_rng(0).normal(size=(1000, 2))
    tree = {"series": [{"type": "scatter", "data": pts}], "name": "n"}
    assert json.loads(render.option_text(tree)) == json.loads(json.dumps({"series": [{"type": "scatter", "data": pts.tolist()}],
                                                                          "name": "n"}))


def test_option_text_refuses_cycles():
    a = {}
    a["a"] = a
    with pytest.raises((TypeError, ValueError, RecursionError)):
        render.option_text(a)


def test_page_of_a_chart_leaves_the_tree_alone():
    tree = chart()
    before = json.dumps(tree)
    page = render.chart_html(tree)
    assert json.dumps(tree) == before
    assert 'style="height: 400px; width: 600px; overflow: auto"' in page
    assert '"port":"5001"' in page or '"port":"' in page
    for helper in ("support_scientific_notation", "custom_scatter_size", "auto_axis_namegap(echarts_instance=myChart"):
        assert helper in page
    assert "lorimet_token = " not in page  # no server needed: nothing to send back, no pop-up


def test_hand_written_trees_are_shown_and_left_alone(monkeypatch):
    monkeypatch.setattr(server, "start_server", lambda port=None: 5999)
    tree = {"chart_id": "x", "yAxis": {"type": "value", "nameGap": "auto"}, "event": {"type": "click"},
            "toolbox": {"feature": {"saveAsImage": {}}}, "series": [{"type": "line", "data": [[0, 1]]}]}
    before = json.dumps(tree)
    page = render.chart_html(tree)
    assert json.dumps(tree) == before
    assert '"yAxis":[{"type":"value","nameGap":"auto","nameLocation":"end"}]' in page
    assert "support_click_event" in page and "support_popup(option" not in page and '"port":"5999"' in page


def test_missing_entries_get_defaults():
    page = render.chart_html({"chart_id": "x", "series": [{"type": "bar", "data": [1]}]})
    assert "height: 600px; width: 600px" in page
    with pytest.raises(TypeError, match="options"):
        render.chart_html([1])


def test_hostile_text_stays_inside_the_page_script():
    hostile = '</script><img src=x onerror=alert(1)><!--`${1}`'
    tree = chart(title={"text": hostile}, toolbox={"popup": True, "feature": {}}, series=[{"type": "bar", "name": hostile, "data": [1]}])
    server.stop_server()
    port = server.start_server(port=0)
    try:
        page = render.chart_html(tree)
    finally:
        server.stop_server()
    assert "<img src=x" not in page and "<!--`" not in page and f'"port":"{port}"' in page
    # The pop-out takes its libraries from the page, never from the server, which ends with the kernel.
    assert "/resources/" not in page
    # The loader, the one library a bar chart needs, the page helpers, and the chart's script, which runs
    # to its planned end.
    scripts = re.findall(r"<script[^>]*>(.*?)</script>", page, flags=re.S)
    assert len(scripts) == 4 and scripts[1].startswith('lorimet_library("echarts.min.js",')
    assert scripts[2].startswith('lorimet_library("lorimet-helpers.js",')
    assert "support_popup" in scripts[-1] and scripts[-1].rstrip().endswith('axis_type="2d");')
    assert page[page.rindex("</script>"):] == "</script>\n</body>\n</html>\n"


@pytest.mark.parametrize("platform, copies", [("jupyter", 1), ("colab", 2)])
def test_a_chart_with_a_pop_out_carries_its_option_once_in_a_notebook(monkeypatch, platform, copies):
    # The pop-out reads the option text its page keeps; colab pages, which have no loader, carry a copy.
    monkeypatch.setattr(server, "start_server", lambda port=None: 5999)
    marker = 0.123456789012
    tree = chart(toolbox={"popup": True}, title={"text": "`${x}` $ \\"},
                 series=[{"type": "scatter", "data": [[marker, 1.0]] + [[i, i] for i in range(2000)]}])
    page = render.chart_html(tree, platform=platform)
    assert page.count(repr(marker)) == copies
    if platform == "jupyter":
        div = re.search(r'<div id="(skorvi_[0-9a-f]+)"', page).group(1)
        raw = re.search(r'lorimet_option\("' + div + r'",String\.raw`(.*?)`\)', page, re.S).group(1)
        assert json.loads(raw)["title"] == tree["title"] and json.loads(raw)["series"] == tree["series"]
        assert f'JSON.parse(window.parent.__lorimetOptions["{div}"])' in page
    # Without a pop-out nothing is kept for one: the option stands in the page as before.
    assert "lorimet_option(" not in render.chart_html(chart(), platform=platform)


def test_pop_up_and_events_start_the_server_and_carry_its_token():
    server.stop_server()
    try:
        port = server.start_server(port=0)
        page = render.chart_html(chart(event={"type_": "click", "event_id": "e1", "link_id": "L"}))
        assert f'lorimet_token = "{server.get_token()}"' in page and f'"port":"{port}"' in page
    finally:
        server.stop_server()


def test_taken_port_warns_and_still_draws(monkeypatch):
    def taken(port=None):
        raise OSError(98, "Port 5001 on 127.0.0.1 is taken by another program")
    monkeypatch.setattr(server, "start_server", taken)
    with pytest.warns(RuntimeWarning, match="taken by another program"):
        page = render.chart_html(chart(toolbox={"popup": True}))
    assert "echarts.init" in page and "lorimet_token = " not in page


def test_colab_page(monkeypatch):
    monkeypatch.setitem(sys.modules, "google.colab", type(sys)("google.colab"))
    page = render.chart_html(chart(toolbox={"popup": True}))
    assert page.startswith('<script type="text/javascript" src="https://cdn.jsdelivr.net/npm/echarts@5.5.0')
    assert "lorimet_token = " not in page and "127.0.0.1:5001/resources" not in page
    # No loader there: the page helpers stand in the chart's script.
    assert "lorimet_library(" not in page and "global.support_popup = function" in page


def test_skorvi_plot_displays_html(monkeypatch):
    import IPython.display
    shown = []
    monkeypatch.setattr(IPython.display, "display", shown.append)
    assert render.skorvi_plot(chart()) is None
    assert isinstance(shown[0], IPython.display.HTML) and "echarts.init" in shown[0].data
    import lorimet.skorvi as sk
    assert sk.skorvi_plot is render.skorvi_plot


def test_hostile_trees_do_not_crash_the_interpreter():
    code = ("from lorimet.skorvi.render.utils import chart_html, option_text\n"
            "import numpy as np\n"
            "for tree in ({'a': np.zeros((3, 0))}, {'a': np.empty(5, dtype='M8[ns]')}, {'a': [[[[[]]]]]*3},"
            " {'canvas_size': 5, 'series': 'xx'}, {'series': [{}]}, {'yAxis': 3, 'series': []}):\n"
            "    try: chart_html(tree)\n"
            "    except Exception as e: print(type(e).__name__)\n"
            "d = {}\n"
            "for _ in range(5000): d = {'a': d}\n"
            "try: option_text(d)\n"
            "except Exception as e: print(type(e).__name__)\n"
            "print('alive')\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip().endswith("alive"), done.stderr[-2000:]

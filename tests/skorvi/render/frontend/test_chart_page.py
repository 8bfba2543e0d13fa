"""Chart page texts: the full page and the escaped pop-up page."""
import base64
import re
import zlib
from pathlib import Path

import pytest

from lorimet.skorvi.render.frontend import chart_page as cp

LIBS = ("echarts.min.js", "echarts-gl.min.js", "dat.gui.min.js", "echarts-wordcloud.min.js")
HELPERS = "lorimet-helpers.js"  # the page helpers travel with the libraries


def full(**kw):
    # Pages without the inlined libraries unless a test asks for them: they are what is examined.
    args = dict(new_div_id="d1", html_id=None, height=600, width=800, overflow="auto", option="{}", page_scripts="",
                end_functions=None, platform="other")
    args.update(kw)
    return cp.html_template(**args)


def test_library_texts_in_order_without_line_feeds():
    paths, texts = cp.get_trusted_html_for_vulcanized_js()
    assert [p.rsplit("/", 1)[1] for p in paths] == list(LIBS)
    assert all(t and "\n" not in t for t in texts)


def carried(page):
    """The libraries a page carries, in order: {file: inflated bytes}."""
    got = {}
    for file, size, data in re.findall(r'lorimet_library\("([^"]+)",(\d+),"([A-Za-z0-9+/=]*)"\)', page):
        raw = zlib.decompress(base64.b64decode(data), -15)
        assert len(raw) == int(size)
        got[file] = raw
    return got


def test_every_jupyter_page_carries_its_libraries_compressed_and_exact():
    # Each page can draw on its own (after outputs are cleared, the notebook reopened or the kernel
    # restarted), so each carries what it needs; the loader runs a library once per document.
    paths, _ = cp.get_trusted_html_for_vulcanized_js()
    files = {p.rsplit("/", 1)[1]: Path(p).read_bytes() for p in paths + [str(Path(paths[0]).with_name(HELPERS))]}
    first, second = full(platform="jupyter"), full(platform="jupyter")
    assert cp.loaded is True
    for page in (first, second):
        assert page.startswith("<!DOCTYPE html>") and page.count("global.lorimet_library = function") == 1
        assert carried(page) == {"echarts.min.js": files["echarts.min.js"], HELPERS: files[HELPERS]}
        # Carried compressed: well under the size of what it carries (the libraries and the page helpers).
        assert len(page) < 0.45 * (len(files["echarts.min.js"]) + len(files[HELPERS]))
    # A page head made on its own does not know its chart: it carries all four.
    head = cp.get_html_prefix("d", None, 100, 100)
    assert list(carried(head)) == [*LIBS, HELPERS] and carried(head) == files


@pytest.mark.parametrize("option, needs", [
    ('{"series":[{"type":"bar","data":[1]}]}', {"echarts.min.js"}),
    ('{"grid3D":{},"xAxis3D":{},"series":[{"type":"scatter3D"}]}', {"echarts.min.js", "echarts-gl.min.js"}),
    ('{"series":[{"type":"surface"}]}', {"echarts.min.js", "echarts-gl.min.js"}),
    ("{series: [{type: 'scatterGL'}]}", {"echarts.min.js", "echarts-gl.min.js"}),   # written by hand
    ('{"series":[{"type":"wordCloud"}]}', {"echarts.min.js", "echarts-wordcloud.min.js"}),
    # Names in the data that only resemble a kind's name do not bring its library.
    ('{"title":{"text":"GLM surfaces"},"series":[{"type":"bar","name":"wordClouds"}]}', {"echarts.min.js"}),
])
def test_a_page_carries_the_libraries_its_chart_needs(option, needs):
    assert set(carried(full(option=option, platform="jupyter"))) == needs | {HELPERS}
    # The pop-out of a notebook chart reads the option from its page, and still runs what it needs.
    for inner in (cp.escaped_html_template("p", option, ""), cp._pop_out_reading_page("p", "k", option, "")):
        listed = re.search(r"\[([^\]]*)\]\.forEach", inner).group(1)
        assert {f.strip("'") for f in listed.split(",")} == needs | {HELPERS}


def test_colab_page_starts_with_cdn_scripts_and_keeps_loaded():
    before = cp.loaded
    page = full(platform="colab")
    lines = page.splitlines()
    assert all(line.startswith('<script type="text/javascript" src="https://') for line in lines[:4])
    assert "echarts@5.5.0" in lines[0] and "echarts-wordcloud@2.1.0" in lines[3]
    assert "<!DOCTYPE" not in page and "<head>" not in page and cp.loaded is before


def test_other_platform_has_head_but_no_scripts():
    page = full()
    assert page.startswith("<!DOCTYPE html>") and "__lorimetLibs" not in page and "src=" not in page


@pytest.mark.parametrize("html_id, div, lookup", [
    (None, '<div id="d1" style="height: 600px; width: 800px; overflow: auto"></div>', "getElementById('d1')"),
    ("old", None, "getElementById('old')"),
])
def test_element_created_or_reused(html_id, div, lookup):
    page = full(html_id=html_id)
    assert (div in page) if div else ("<div id=" not in page)
    assert lookup in page
    assert "dom.innerHTML = \"\"\ndom.setAttribute('_echarts_instance_', '')\n" in page


@pytest.mark.parametrize("height, width, expect", [(600, 800, "height: 600px; width: 800px"),
                                                   ("90%", "600px", "height: 90%; width: 600px")])
def test_sizes(height, width, expect):
    assert expect in full(height=height, width=width)


def test_tail_end_functions_and_css():
    page = full(option="{a: 1}", page_scripts="S;", end_functions=None)
    assert "option = {a: 1};S;if (option && typeof option === 'object') {\nmyChart.setOption(option);\n}\n</script>" in page
    assert page.endswith("</html>\n")
    page = full(end_functions="E();", css="p{color:red}")
    assert "}\nE();\n</script>" in page and page.endswith("</html>\n<style>p{color:red}</style>")


def test_escaped_page():
    page = cp.escaped_html_template("p1", "{}", "S;", css="a{}", port=5123)
    assert page.startswith('<html lang="en" style="height: 100%; text-align: -webkit-center; align-content: center">')
    assert "<!DOCTYPE" not in page and '<div id="p1" style="height: 90%; width: 90%"></div>' in page
    # The pop-out runs the libraries the page that holds it already has: no server address.
    assert "127.0.0.1" not in page and "window.parent.__lorimetSrc" in page
    # Every script its own lines open is closed by "<\/script>", never the plain tag.
    assert "</script>" not in page and "</style>" not in page
    assert page.count("<script") == page.count("<\\/script>")
    assert "window.addEventListener('resize', myChart.resize);" in page and "dom.innerHTML" not in page
    assert page.endswith("</html>\n<style>a{}<\\/style>")
    assert cp.get_escaped_html_suffix() == cp.get_escaped_html_suffix()
    colab = cp.escaped_html_template("p1", "{}", "", platform="colab")
    assert "https://cdn.jsdelivr.net/npm/echarts@5.5.0" in colab and "127.0.0.1" not in colab
    with pytest.raises(ValueError, match="platform"):
        cp.escaped_html_template("p1", "{}", "", platform="web")


HOSTILE = ['</script><script>alert(1)</script>', "<!--<script>", "</SCRIPT >", "</style>"]


@pytest.mark.parametrize("text", HOSTILE)
def test_text_in_scripts_cannot_end_them(text):
    option = '{"title": "%s"}' % text
    for page in (full(option=option, page_scripts=f"var t = '{text}';", end_functions=f"// {text}"),
                 cp.escaped_html_template("p", option, f"var t = '{text}';")):
        scripts = re.findall(r"<script[^>]*>(.*?)</script>", page, flags=re.S | re.I)
        assert all("<!--" not in s and not re.search(r"</(script|style)", s, re.I) for s in scripts)
    assert "</style><" not in full(css="a{} </style><script>x</script>")


@pytest.mark.parametrize("bad", ['x"><img src=x onerror=alert(1)>', "x'); alert(1); ('"])
def test_ids_cannot_inject_markup(bad):
    page = full(new_div_id=bad)
    assert "<img" not in page and "alert(1); ('" not in page
    page = full(html_id=bad)
    assert "<img" not in page and "alert(1); ('" not in page


def raw_template_text(expression):
    """The characters a String.raw template literal holds, as JavaScript reads them (no escapes apply)."""
    m = re.fullmatch(r'lorimet_option\("([^"]*)",String\.raw`(.*)`\)', expression, flags=re.S)
    assert m is not None and "`" not in m.group(2) and "${" not in m.group(2)
    return m.group(1), m.group(2)


@pytest.mark.parametrize("text", ["plain", "`${1}` and $x", "back\\slash `\\` \"quoted\"", "\u00e9\u2028\U0001F600",
                                  "</script><!--", "$", "``"])
def test_shared_option_is_the_same_json_text(text):
    import json

    tree = {"title": {"text": text}, "series": [{"type": "bar", "data": [1.5, None]}]}
    from lorimet.skorvi.render.utils import option_text
    key, raw = raw_template_text(cp._shared_option("skorvi_ab12", option_text(tree)))
    assert key == "skorvi_ab12" and json.loads(raw) == tree


def test_pop_out_reading_the_page_holds_no_option_text():
    option = '{"title":{"text":"Only-in-the-page"},"series":[{"type":"surface"}]}'
    page = cp._pop_out_reading_page("p_popup", "p", option, "S;", port=5123)
    assert "Only-in-the-page" not in page and "127.0.0.1" not in page
    assert 'option = JSON.parse(window.parent.__lorimetOptions["p"]);S;' in page
    assert "</script>" not in page and page.count("<script") == page.count("<\\/script>")
    assert page.startswith('<html lang="en"') and '<div id="p_popup" style="height: 90%; width: 90%"></div>' in page
    # A key cannot leave its string.
    assert '\\"); alert(1)' in cp._pop_out_reading_page("p", '"); alert(1)', "{}", "")

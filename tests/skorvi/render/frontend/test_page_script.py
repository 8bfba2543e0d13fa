"""Page scripts: the statements chosen from a chart's option tree, and the pop-up statement."""
import re
import subprocess

import pytest

from lorimet.skorvi.render.frontend import page_script as ps

SCI = "option = support_scientific_notation(option=option);"
AXIS = "option = custom_axis_label(option=option);"
SIZE = "getScreenSize(option=option);"


def opts(**kw):
    o = {"yAxis": None, "event": None, "series": [], "toolbox": None, "canvas_size": {"height": 600, "width": 800}}
    o.update(kw)
    return {"options": o}


@pytest.mark.parametrize("options, expect", [
    (opts(), [SIZE]),
    (opts(yAxis=[{}], event={"type_": "brushselected"}, series=[{"type": "scatter"}]),
     [SCI, "option = support_brush_event(option=option);", "option = custom_tooltip(option=option, dimension=2);",
      "option = custom_scatter_size(option=option);", "option = show_scatter_label(option=option);", AXIS, SIZE]),
    (opts(yAxis3D=[{}], series=[{"type": "scatter3D"}]),
     ["option = custom_tooltip(option=option, dimension=3);", "option = hide_min_max_axis_label(option=option);", SIZE]),
    (opts(yAxis3D=None, series=[{"type": "surface"}]),
     ["option = custom_tooltip(option=option, dimension=3);", "option = hide_min_max_axis_label(option=option);", SIZE]),
    (opts(yAxis=[{}], series=[{"type": "bar"}], event={"type_": "click"}),
     [SCI, "option = support_click_event(option=option);", "option = custom_tooltip(option=option, dimension=2);", AXIS, SIZE]),
])
def test_general_statements_in_slot_order(options, expect):
    assert ps.get_general_functions(options) == "".join(expect)


@pytest.mark.parametrize("missing", ["yAxis", "event", "series", "options"])
def test_missing_entries_are_key_errors(missing):
    data = opts(series=[{"type": "bar"}])
    if missing == "options":
        data = {}
    else:
        del data["options"][missing]
    with pytest.raises(KeyError):
        ps.get_general_functions(data)


@pytest.mark.parametrize("axes, key, expect", [
    ([{"nameGap": 30}, {"nameGap": "auto", "nameLocation": "center"}], "yAxis",
     'auto_axis_namegap(echarts_instance=myChart, auto_axis_list=[1], axis_type="2d");'),
    ([{"nameGap": "auto", "nameLocation": "center"}, {"nameGap": "auto", "nameLocation": "center"}], "yAxis3D",
     'auto_axis_namegap(echarts_instance=myChart, auto_axis_list=[0, 1], axis_type="3d");'),
    ([{"nameGap": "auto", "nameLocation": "end"}], "yAxis", ""),
    (None, "yAxis", ""),
])
def test_end_functions(axes, key, expect):
    assert ps.get_end_functions({"options": {key: axes}}) == expect


@pytest.mark.parametrize("size, expect", [({"height": 600, "width": 800}, ('600px', '800px')),
                                          ({"height": "50%", "width": 300}, ('600px', '800px')),
                                          ({"height": "500px", "width": 700}, ('500px', '700px'))])
def test_page_scripts_popup_sizes_and_port(size, expect):
    data = opts(toolbox={"popup": True}, canvas_size=size)
    out = ps.get_page_scripts(data, "PLUGIN;", "<p>inner</p>")
    assert out.startswith(f'PLUGIN;option = support_popup(option=option, height="{expect[0]}", width="{expect[1]}", inner_html=`')
    assert out.endswith(SIZE) and data["options"]["port"] == "5001"
    data = opts(toolbox={"popup": False})
    assert ps.get_page_scripts(data, "P;", "x", 5002) == "P;" + SIZE and data["options"]["port"] == "5002"
    data = opts()
    assert ps.get_inner_page_scripts(data, "P;", port=6000) == "P;" + SIZE and data["options"]["port"] == "6000"


def node_eval(expr_source):
    return subprocess.run(["node", "-e", expr_source], capture_output=True, text=True, timeout=30)


def literal_of(statement):
    return re.search(r"inner_html=(`.*`)\);$", statement, re.S).group(1)


@pytest.mark.parametrize("inner", [
    'a `backtick` and ${window.x} and \\\\ and "q" <\\/script> </b> <!-- c --> <\\/style>',
    '<script>option = {"t": "say \\"hi\\" \\\\ `x` ${y}"};<\\/script>',
])
def test_popup_literal_is_the_page_and_cannot_leave_the_script(inner):
    stmt = ps.popup(600, 800, inner)
    lit = literal_of(stmt)
    assert "</" not in lit and "<!--" not in lit
    expected = inner.replace("<\\/script>", "</script>").replace("<\\/style>", "</style>")
    import shutil
    if not shutil.which("node"):
        pytest.skip("needs node to evaluate the literal")
    done = node_eval(f"process.stdout.write({lit})")
    assert done.returncode == 0, done.stderr
    assert done.stdout == expected

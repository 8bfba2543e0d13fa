"""Hostile inputs to the charts' text widgets, pages and local server: each case runs in a child interpreter.

A case is a snippet whose last action prints one line; the test fails on a signal, on a timeout and on
any printed line other than the expected one.
"""
import pytest

from tests.native.hostile_child import check

# Work that must stay linear in its input: a timeout far below what a per-item rescan would take.
LINEAR = {
    # 20,000 tokens in a few seconds (a rescan of the text per token took minutes), with the output of a
    # small known case and of the long one built word by word.
    "colored_text_of_20000_tokens": ("""
        import re
        from lorimet.skorvi.plot import text_widgets as tw
        tw.DEFAULT_SQUENCIAL_PALETTE = [f"#{i:06x}" for i in range(256)]
        small = tw.colored_text("x y x", ["x", "x", "y"], np.array([0.0, 1.0, -2.0]), silent=True)
        small_ok = small.split("</style>", 1)[1] == "x <span class='span_color-0'>y</span> <span class='span_color-256'>x</span>"
        n = 20000
        words = [f"w{i % 500}-{'ab'[i % 2]}" for i in range(n)]
        values = np.linspace(-1, 1, n)
        html = tw.colored_text(" ".join(words), words, values, top_n_colored=n, silent=True)
        bins = np.digitize(values, np.linspace(-1, 1, 256))
        expected = " ".join(w if b == 128 else f"<span class='span_color-{b}'>{w}</span>" for w, b in zip(words, bins))
        print(small_ok, html.split("</style>", 1)[1] == expected)
    """, "True True"),
}


@pytest.mark.parametrize("code,expected", LINEAR.values(), ids=LINEAR.keys())
def test_linear_work(code, expected, tmp_path):
    check(code, expected, tmp_path, timeout=20)

"""Token text coloured by value."""
import html
import re

import numpy as np
import pytest

from lorimet.skorvi.plot import text_widgets as tw

SPAN = "<span class='span_color-{}'>{}</span>"


@pytest.fixture
def shown(monkeypatch):
    calls = []
    monkeypatch.setattr(tw, "display", calls.append)
    monkeypatch.setattr(tw, "HTML", lambda text: ("HTML", text))
    return calls


def palette(monkeypatch, n):
    colors = [f"#{i:06x}" for i in range(n)]
    monkeypatch.setattr(tw, "DEFAULT_SQUENCIAL_PALETTE", colors)
    return colors


def body(html):
    return html.split("</style>", 1)[1]


def test_three_colours_example(monkeypatch, shown):
    palette(monkeypatch, 3)
    out = tw.colored_text("good bad movie", ["good", "bad", "movie"], np.array([1.0, -0.5, 0.5]), base_color_position=2)
    style = "".join(
        f"\n        .span_color-{k + 1} {{\n          background-color: #{k:06x} ! important;\n        }}\n        "
        for k in range(3))
    assert out == "<style>" + style + "</style>" + SPAN.format(3, "good") + " " + SPAN.format(1, "bad") + " movie"
    assert shown == [("HTML", out)]


def test_silent_and_empty_tokens(monkeypatch, shown):
    palette(monkeypatch, 3)
    out = tw.colored_text("just text", [], np.array([]), silent=True)
    assert body(out) == "just text" and shown == []
    assert tw.colored_text("just text", iter([]), np.array([])) == out
    assert shown == [("HTML", out)]


@pytest.mark.parametrize(
    "doc, tokens, values, expected",
    [
        # bin 128 (value 0) is the base position: uncoloured, but the occurrence is used up
        ("x y x", ["x", "x", "y"], [0.0, 1.0, -2.0], "x " + SPAN.format(0, "y") + " " + SPAN.format(256, "x")),
        ("a a", ["a", "a"], [1.0, -2.0], SPAN.format(256, "a") + " " + SPAN.format(0, "a")),
        # matching ignores case, counting does not
        ("The cat and the dog", ["The", "cat", "and", "the", "dog"], [1.0] * 5,
         SPAN.format(256, SPAN.format(256, "The")) + " " + SPAN.format(256, "cat") + " " + SPAN.format(256, "and")
         + " the " + SPAN.format(256, "dog")),
        # a 2x3 array is read row by row
        ("a b c d e f", list("abcdef"), [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]],
         "a b c " + SPAN.format(256, "d") + " e f"),
    ],
)
def test_marking(monkeypatch, doc, tokens, values, expected):
    palette(monkeypatch, 256)
    assert body(tw.colored_text(doc, tokens, np.array(values), silent=True)) == expected


def test_falling_range(monkeypatch):
    palette(monkeypatch, 3)
    out = tw.colored_text("a b c", list("abc"), np.array([2.0, 0.5, -1.5]), color_bar_range=[1, -1],
                          base_color_position=9, silent=True)
    assert body(out) == SPAN.format(0, "a") + " " + SPAN.format(1, "b") + " " + SPAN.format(3, "c")


def classes(html):
    return [int(c) for c in re.findall(r"span_color-(\d+)'>", html)]


@pytest.mark.parametrize("values", [
    np.array([np.nan, np.inf, -np.inf, -1.0, -0.5, 0.0, 0.5, 1.0, -2.0, 3.0, 0.49999, 0.25]),
    np.array([-3, -1, 0, 1, 2, 7], dtype=np.int32),
    np.array([-1.0, -0.5, 0.1, 0.5, 0.75, np.nan], dtype=np.float32),
    np.array([True, False, True]),
])
@pytest.mark.parametrize("rng", [[-1, 1], [1, -1]])
def test_colour_bins_as_numpy_digitize(monkeypatch, values, rng):
    # One class per value: numpy's digitize over one point per palette colour (a missing value above every one).
    palette(monkeypatch, 5)
    words = [f"w{i}" for i in range(len(values))]
    out = tw.colored_text(" ".join(words), words, values, color_bar_range=rng, base_color_position=-9, top_n_colored=99,
                          silent=True)
    assert classes(out) == list(np.digitize(values, np.linspace(rng[0], rng[1], 5)))


def test_complex_colour_values_refused(monkeypatch):
    palette(monkeypatch, 5)
    with pytest.raises(TypeError, match="color_value"):
        tw.colored_text("a", ["a"], np.array([1j]), silent=True)


@pytest.mark.parametrize("base", [128, 128.0])
def test_weak_colours_dropped_beyond_top_n(monkeypatch, base):
    palette(monkeypatch, 256)
    bins = list(range(200, 230)) + [57, 56, 199]  # value b - 1 falls in bin b on the range 0..255
    words = [f"w{i}" for i in range(len(bins))]
    out = tw.colored_text(" ".join(words), words, np.array(bins, dtype=float) - 1, color_bar_range=[0, 255],
                          base_color_position=base, silent=True)
    assert classes(out) == list(range(200, 230)) + [56]


@pytest.mark.parametrize(
    "bins, top_n, kept",
    [
        ([10, 20, 150, 250], 0, [10, 20, 150, 250]),  # threshold from the smallest bin: window empty
        ([10, 20, 30, 250], 2, [10, 20, 30, 250]),  # 2nd largest below the base: nothing dropped
        ([10, 100, 120, 140, 250], 2, [10, 100, 140, 250]),  # 2nd largest 140: window (116, 140) drops 120
    ],
)
def test_top_n_edges(monkeypatch, bins, top_n, kept):
    palette(monkeypatch, 256)
    words = [f"w{i}" for i in range(len(bins))]
    out = tw.colored_text(" ".join(words), words, np.array(bins, dtype=float) - 1, color_bar_range=[0, 255],
                          top_n_colored=top_n, silent=True)
    assert classes(out) == kept


@pytest.mark.parametrize(
    "doc, tokens, expected",
    [
        # the text is escaped, so it cannot inject markup
        ("<b>bold</b> & co", ["b", "co"], "&lt;" + SPAN.format(256, "b") + "&gt;bold&lt;/b&gt; &amp; " + SPAN.format(256, "co")),
        # tokens are literal text, not patterns
        ("axb a.b", ["a.b"], "axb " + SPAN.format(256, "a.b")),
        ("f(x) = 1", ["(", "x"], "f" + SPAN.format(256, "(") + SPAN.format(256, "x") + ") = 1"),
        # inserted markup is never matched: the words span, class and the class numbers stay untouched
        ("span class 256", ["span", "class", "256"],
         SPAN.format(256, "span") + " " + SPAN.format(256, "class") + " " + SPAN.format(256, "256")),
        # entities of the escaped text are markup too: a token never cuts into one, but may hold one
        ("a & amp", ["amp"], "a &amp; " + SPAN.format(256, "amp")),
        ("it's x27", ["x27"], "it&#x27;s " + SPAN.format(256, "x27")),
        ("x&y amp;y", ["amp;y"], "x&amp;y " + SPAN.format(256, "amp;y")),
        ("a&b", ["a&b"], SPAN.format(256, "a&amp;b")),
        # a token met more often than the text holds it is skipped
        ("one", ["one", "one"], SPAN.format(256, "one")),
        ("a  b", ["", "b"], "a  " + SPAN.format(256, "b")),
    ],
)
def test_unsafe_or_awkward_tokens(monkeypatch, doc, tokens, expected):
    palette(monkeypatch, 256)
    out = tw.colored_text(doc, tokens, np.ones(len(tokens)), silent=True)
    assert body(out) == expected


def test_token_starting_with_non_word_character(monkeypatch):
    # "it" keeps the base colour; "'s" is then wrapped where it stands rather than failing
    palette(monkeypatch, 256)
    out = tw.colored_text("it's fine", ["it", "'s"], np.array([0.0, 1.0]), silent=True)
    assert body(out) == "it" + SPAN.format(256, "&#x27;s") + " fine"


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(color_value=[1.0, 1.0]), AttributeError),
        (dict(color_value=np.array([1.0])), IndexError),
        (dict(color_value=np.ones(2), color_bar_range=[1]), IndexError),
    ],
)
def test_errors_before_display(monkeypatch, shown, kwargs, error):
    palette(monkeypatch, 3)
    with pytest.raises(error):
        tw.colored_text("a b", ["a", "b"], **kwargs)
    assert shown == []


def test_default_palette_is_configured():
    from lorimet.skorvi.plot import config

    assert tw.DEFAULT_SQUENCIAL_PALETTE is config.DEFAULT_SQUENCIAL_PALETTE
    out = tw.colored_text("a", ["a"], np.array([1.0]), silent=True)
    assert out.count("background-color") == len(config.DEFAULT_SQUENCIAL_PALETTE)


TAG = re.compile(r"<[^>]*>|&#?\w+;")


def rescanned(doc, tokens, bins, base=128):
    """The plain reading: for each token, rescan the whole text for its n-th match outside markup."""
    text, counts = html.escape(doc), {}
    for tok, b in zip(tokens, bins):
        counts[tok] = n = counts.get(tok, 0) + 1
        t = html.escape(str(tok))
        if not t:
            continue
        tags = [m.span() for m in TAG.finditer(text)]
        found = [m.span() for m in re.finditer(r"\b" + re.escape(t) + r"\b", text, re.I)
                 if not any(a < m.end() and z > m.start() and not (m.start() <= a and m.end() >= z) for a, z in tags)]
        if len(found) >= n and b != base:
            s, e = found[n - 1]
            text = text[:s] + SPAN.format(b, text[s:e]) + text[e:]
    return text


@pytest.mark.parametrize(
    "doc, tokens",
    [
        ("a-b a-b-a", ["a-b", "b-a", "a-b", "a"]),  # a wrap ends matches that cross it or lean on it
        ("a-b-a", ["b", "a-b", "b-a"]),
        ("x-y x-y", ["-y", "x", "x-y", "x-y"]),  # a match starting with a non-word character
        ("The the THE", ["the", "The", "THE", "tHe"]),  # one place wrapped by several spellings
        ("ıi İ I", ["I", "i", "ı", "İ", "I"]),  # characters that match across case rules
        ("Straße STRASSE", ["straße", "STRASSE", "strasse"]),
        ("ι\u0345ι a", ["ι", "\u0345", "a", "ι"]),  # U+0345 matches a word character while being none
        ("&amp; amp a&b", ["amp", "a&b", "&", "amp;"]),
    ],
)
def test_same_as_rescanning_the_text(monkeypatch, doc, tokens):
    palette(monkeypatch, 256)
    values = np.linspace(-1, 1, len(tokens))
    bins = np.digitize(values, np.linspace(-1, 1, 256))
    out = tw.colored_text(doc, tokens, values, top_n_colored=10**6, silent=True)
    assert body(out) == rescanned(doc, tokens, bins)


def test_same_as_rescanning_on_random_text(monkeypatch):
    palette(monkeypatch, 256)
    rng = np.random.default_rng(5)
    fragments = ["a", "A", "b", "ab", " ", "-", "'", "&", "<", "ı", "İ", "ß", "_", "1", "x27", "amp", ";", "\u0345", "ι"]
    for _ in range(300):
        doc = "".join(rng.choice(fragments, rng.integers(0, 20)))
        tokens = []
        for _ in range(rng.integers(0, 10)):
            s = int(rng.integers(0, len(doc) + 1))
            tokens.append(doc[s:s + int(rng.integers(1, 6))] or "a")
        values = rng.choice([0.0, 1.0, -1.0, 0.5], len(tokens))
        bins = np.digitize(values, np.linspace(-1, 1, 256))
        out = tw.colored_text(doc, tokens, values, top_n_colored=10**6, silent=True)
        assert body(out) == rescanned(doc, tokens, bins), (doc, tokens)

"""The dashboard style sheet: its rules in order, the card's text colour, and how it is shown."""
import re

import pytest
from IPython.display import HTML

import lorimet.dashboard.panels.css as css

# Selector -> declarations, in the sheet's order. The card's text is dark: white on its white background
# could not be read.
RULES = [
    (".title", ["height: 10px", "padding: 0px"]),
    (".hidden", ["overflow: hidden"]),
    (".height-space", ["height:10px"]),
    (".width-space", ["width:20px"]),
    (".v-snack__wrapper", ["min-width: 20% !important"]),
    (".input-card", ["margin-bottom: 10px", "overflow: hidden"]),
    (".textinput", ["width: 180px", "text-align: center"]),
    (".btn", ["margin: 10px"]),
    (".setting-btn", ["width: 50px", "height: 50px", "padding: 10px"]),
    (".select", ["width: 200px"]),
    (".progress", ["overflow: hidden"]),
    (".vuetify-styles", ["overflow: hidden !important"]),
    (".card", ["position: relative", "margin: 0.5rem 0.1rem 1rem 0.2rem", "background-color: #fff",
               "-webkit-transition: -webkit-box-shadow .25s", "transition: -webkit-box-shadow .25s",
               "transition: box-shadow .25s", "transition: box-shadow .25s, -webkit-box-shadow .25s",
               "border-radius: 2px",
               "box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%)",
               "padding: 24px", "color: rgba(0, 0, 0, 0.87)", "overflow: hidden"]),
    (".v-input--radio-group__input", ["flex-direction: row !important"]),
]


def parse(sheet):
    """[(selector, [declaration, ...])] of a <style> fragment."""
    m = re.fullmatch(r"\s*<style>(.*)</style>\s*", sheet, re.S)
    assert m, "one style element"
    rules = re.findall(r"([^{}]+)\{([^{}]*)\}", m.group(1))
    assert re.sub(r"[^{}]+\{[^{}]*\}", "", m.group(1)).strip() == ""
    return [(sel.strip(), [d.strip() for d in body.split(";") if d.strip()]) for sel, body in rules]


def test_rules_in_order():
    assert parse(css.load_css().data) == RULES


def test_load_css_gives_a_new_object_each_call():
    a, b = css.load_css(), css.load_css()
    assert isinstance(a, HTML) and a is not b and a.data == b.data


def test_apply_css_shows_the_sheet(monkeypatch):
    shown = []
    monkeypatch.setattr(css, "display", shown.append)
    assert css.apply_css() is None
    assert len(shown) == 1 and isinstance(shown[0], HTML) and parse(shown[0].data) == RULES

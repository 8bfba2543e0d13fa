"""The catalog's upload dialog in a real notebook: JupyterLab on loopback shows CatalogPanel() in a kernel that
may take 1.5 GB more memory than it holds; Chromium uploads a file with a ragged row, one with a NUL byte, one
too wide for that memory, one of 60,000 unnamed columns, one saved as Latin-1 and one under a taken name: each
is refused with its message in sight and the dialog stays open. A good file then registers: the dialog closes,
"Data Registered" shows on the tab and the new data set is listed. With more data sets than a page of the
table, its pager stays inside the card and leads to the later rows."""
import os
from pathlib import Path

import pytest

try:
    import jupyterlab  # noqa: F401
except ImportError:
    pytest.skip("browser test needs JupyterLab", allow_module_level=True)

from tests.support.jupyter_lab import notebook, notebook_lab, run_all

ROOT = Path(__file__).resolve().parents[3]
SHOTS = Path(os.environ.get("LORIMET_SHOTS", "/tmp/shots")) / "catalog_panel"

CELLS = ["""import re, resource
from lorimet.dashboard.panels.catalog_panel import CatalogPanel
hub = CatalogPanel()
held = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) * 1024
resource.setrlimit(resource.RLIMIT_AS, (held + (3 << 29), resource.RLIM_INFINITY))
hub.show_panel()"""]

WIDE = (",".join(f"c{i}" for i in range(300000)) + "\n" + ",".join(["1"] * 300000) + "\n").encode()


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with notebook_lab(tmp_path_factory, {"catalog": notebook(CELLS)}, pythonpath=ROOT, charts=False) as lab:
        yield lab


@pytest.fixture(scope="module")
def hub(lab, new_page):
    """The notebook, run once; its page and the catalog's card."""
    SHOTS.mkdir(parents=True, exist_ok=True)
    page = new_page(width=1400, height=1000)
    run_all(page, lab.url("catalog"))
    card = page.locator(".jp-OutputArea-output .v-card", has_text="Registry Hub").first
    card.wait_for(timeout=120000)
    yield page, card
    page.close()


def choose_file(page, name, content):
    page.locator(".v-dialog--active input[type=file]").set_input_files({"name": name, "mimeType": "text/csv", "buffer": content})
    # The proposed name shows once the choice has reached the kernel.
    field = page.locator(".v-dialog--active .v-text-field", has=page.locator("label", has_text="Data Name")).locator("input")
    page.wait_for_function("([el, name]) => el.value === name", arg=[field.element_handle(), name[:-4]], timeout=30000)


def in_sight(page, locator):
    """The element is drawn inside the window, not covered by another one at its centre."""
    box = locator.bounding_box()
    assert box and box["width"] > 0 and box["height"] > 0
    view = page.viewport_size
    assert 0 <= box["y"] and box["y"] + box["height"] <= view["height"] and 0 <= box["x"] and box["x"] + box["width"] <= view["width"]
    return locator.evaluate("(e) => { const r = e.getBoundingClientRect();"
                            " const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                            " return e.contains(top) || top.contains(e); }")


@pytest.mark.parametrize("name, content, message", [
    ("ragged.csv", b"a,b\n1,2\n3,4,5\n", "Line 3 of the file 'ragged.csv' has 3 fields where its header has 2"),
    ("nul.csv", b"a,b\n1,\x002\n3,4\n", "The file 'nul.csv' holds a NUL byte on line 2"),
    ("wide.csv", WIDE, "The file 'wide.csv' (300,000 columns x 1 row) needs at least"),
    ("unnamed.csv", b"," * 59999 + b"\n" + b",".join([b"1"] * 60000) + b"\n",
     "The file 'unnamed.csv' has 60,000 columns in its header, 60,000 without a name"),
    ("latin1.csv", b"name,y\ncaf\xe9,1\n", "The file 'latin1.csv' is not UTF-8 text: byte 0xe9 on line 2"),
    # A taken name: the dialog points to its Override box.
    ("Demo-LoanSynth.csv", b"a,b\n1,2\n", 'This name is registered before. Please check "Override" to register.'),
])
def test_refused_uploads_answer_in_the_open_dialog(hub, name, content, message):
    page, hub = hub
    dialog = page.locator(".v-dialog--active")
    if not dialog.is_visible():
        hub.locator("button", has_text="Upload Data").click()
        dialog.wait_for(timeout=30000)
    choose_file(page, name, content)
    page.locator(".v-dialog--active button:not([disabled])", has_text="Register").click()
    error = page.locator(".v-snack:visible .v-snack__content", has_text=message)
    error.wait_for(timeout=60000)
    page.wait_for_timeout(4000)             # still shown after a snack bar's usual timeout
    assert error.is_visible() and in_sight(page, error)
    assert "error" in error.evaluate("(e) => e.closest('.v-snack__wrapper').className")
    assert dialog.is_visible()
    page.screenshot(path=str(SHOTS / f"refused-{name[:-4]}.png"))
    assert not page.errors, page.errors


def test_registered_upload_closes_the_dialog_and_says_so(hub):
    page, hub = hub
    for name in ("good.csv", "again.csv"):     # the second answer shows as the first did
        if not page.locator(".v-dialog--active").is_visible():
            hub.locator("button", has_text="Upload Data").click()
            page.locator(".v-dialog--active").wait_for(timeout=30000)
        choose_file(page, name, b"a,b\n1,2\n3,4\n")
        page.locator(".v-dialog--active button:not([disabled])", has_text="Register").click()
        done = page.locator(".v-snack:visible .v-snack__content", has_text="Data Registered")
        done.wait_for(timeout=60000)
        page.locator(".v-dialog--active").wait_for(state="detached", timeout=30000)
        assert in_sight(page, done)
        hub.locator("tbody tr td:first-child", has_text=name[:-4]).wait_for(timeout=30000)
        page.screenshot(path=str(SHOTS / f"registered-{name[:-4]}.png"))
        page.locator(".v-snack:visible").wait_for(state="hidden", timeout=30000)
    assert not page.errors, page.errors


def register(page, hub, name):
    if not page.locator(".v-dialog--active").is_visible():
        hub.locator("button", has_text="Upload Data").click()
        page.locator(".v-dialog--active").wait_for(timeout=30000)
    choose_file(page, name, b"a,b\n1,2\n3,4\n")
    page.locator(".v-dialog--active button:not([disabled])", has_text="Register").click()
    page.locator(".v-dialog--active").wait_for(state="detached", timeout=60000)


def test_table_pages_stay_reachable_in_the_card(hub):
    """With more data sets than a page of the table, its footer is drawn inside the card, not cut off
    below the card's fixed height, and its "next page" button shows the later rows."""
    page, hub = hub
    hub.locator(".v-data-table tbody tr").first.wait_for(timeout=30000)
    footer = hub.locator(".v-data-footer")
    total = lambda: int(footer.locator(".v-data-footer__pagination").inner_text().rsplit("of", 1)[1])
    n = 0
    while total() < 11:                      # a second page of ten rows
        n += 1
        register(page, hub, f"page{n:02d}.csv")
        hub.locator("tbody tr td:first-child", has_text=f"page{n:02d}").wait_for(timeout=30000)
    page.locator(".v-snack:visible").wait_for(state="hidden", timeout=30000)
    page.screenshot(path=str(SHOTS / "paged-first.png"))
    card_box, footer_box = hub.bounding_box(), footer.bounding_box()
    assert footer_box["y"] >= card_box["y"] and footer_box["y"] + footer_box["height"] <= card_box["y"] + card_box["height"], (card_box, footer_box)
    # Inside every box that holds it: no ancestor that clips its overflow hides the footer.
    hidden = footer.evaluate("""(e) => { const r = e.getBoundingClientRect(); const out = [];
        for (let p = e.parentElement; p && !p.classList.contains('jp-OutputArea-output'); p = p.parentElement) {
          const s = getComputedStyle(p); if (s.overflowY === 'visible') continue;
          const b = p.getBoundingClientRect();
          if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) out.push(p.className + ' ' + b.top + '-' + b.bottom);
        } return out; }""")
    assert not hidden, (footer.bounding_box(), hidden)
    nxt = footer.locator("button[aria-label='Next page']")
    nxt.scroll_into_view_if_needed()
    assert in_sight(page, nxt)
    first = hub.locator(".v-data-table__wrapper tbody tr td:first-child").all_inner_texts()
    nxt.click()
    footer.locator(".v-data-footer__pagination", has_text="11-").wait_for(timeout=10000)
    later = hub.locator(".v-data-table__wrapper tbody tr td:first-child").all_inner_texts()
    assert later and not set(later) & set(first), (first, later)
    page.screenshot(path=str(SHOTS / "paged-second.png"))
    assert not page.errors, page.errors

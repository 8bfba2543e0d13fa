"""The catalog panel on a tracking store of its own: each page's headers, rows, breadcrumbs and hooks, uploads
(with the errors shown in the snack bar) and deletions with the resets they cause, experiments made outside
the dashboard, test-result rows with missing tags, and the models page with its parameter tables."""
import io
import uuid

import mlflow
import pandas as pd
import pytest

from lorimet.dashboard.experiment import Experiment
from lorimet.dashboard.panels.catalog_panel import CatalogPanel
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.utils.results import ValidationResult

DEMOS = {"Demo-CycleRent", "Demo-HomeValue", "Demo-LoanSynth", "Demo-CardDefault"}
NAME_IN_USE = 'This name is registered before. Please check "Override" to register.'


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("catalog") / "mlflow"))
    yield
    mp.undo()


@pytest.fixture(scope="module")
def panel(store):
    p = CatalogPanel()
    p.show_panel()
    p.switch_tab_general(0)
    return p


def uid(prefix):
    return prefix + uuid.uuid4().hex[:8]


class Chosen:
    """Stands in for the browser's file chooser: get_files() gives one file whose read() gives `content`."""

    def __init__(self, content):
        self.content = content

    def get_files(self):
        return [{"name": "f.csv", "file_obj": io.BytesIO(self.content)}]


def upload(p, content, name, kind="Main", parent=None, override=False, hidden=True):
    """One click on Register; with `hidden`, both snack bars are hidden first, as after their timeout."""
    w = p.upload_widgets
    w["popup_widget"].v_model = True                    # the user opened the dialog
    w["file_input_wid"] = Chosen(content)
    w["data_type_select"].v_model = kind
    w["parent_dataset_wid"].v_model = parent
    w["register_name_wid"].v_model = name
    w["override"].v_model = override
    if hidden:
        w["snackbar"].v_model = w["error_snackbar"].v_model = False
    p.upload_widgets["register_btn"].fire_event("click", None)
    return w


CSV = b"a,b,y\n1,2,0\n3,4,1\n5,6,0\n"


def registered(name):
    return name in TabularDataSet().list_registered_data()["Name"].tolist()


def test_new_store_lists_the_demonstration_data(panel):
    w = panel.ds_registry_widget
    assert [h["value"] for h in w.headers] == ["Name", "Updated Time", "view_detail", "delete"]
    assert w.headers[0] == {"text": "Name", "align": "start", "sortable": False, "value": "Name"}
    demos = [r for r in w.items if r["Name"] in DEMOS]
    assert len(demos) == 4 and all(r["disable_delete"] is True and r["disable_detail"] is False for r in demos)
    assert w.handle_view_detail_item == panel._view_dataset_ and w.handle_delete_item == panel._delete_dataset_


def test_detail_preview_and_way_back(panel):
    row = next(r for r in panel.all_dataset_list if r["Name"] == "Demo-LoanSynth")
    panel._view_dataset_(row)
    w = panel.ds_registry_widget
    assert (w.title, [c["disabled"] for c in w.breadcrumbs]) == ("Data Details", [False, True])
    assert [(r["Name"], r["disable_delete"]) for r in w.items] == [("main", True)]
    panel._view_perview_(w.items[0])
    assert (w.title, len(w.items), [c["disabled"] for c in w.breadcrumbs]) == ("Preview", 10, [False, False, True])
    expected = TabularDataSet()
    expected.load_registered_data("Demo-LoanSynth")
    assert [h["value"] for h in w.headers] == list(expected.raw_data.columns)
    w.handle_go_back("Demo-LoanSynth")
    assert w.title == "Data Details"
    w.handle_go_back("All")
    assert [h["value"] for h in w.headers][-1] == "delete"


@pytest.mark.parametrize("name, expected", [("train.csv", "train"), ("data.txt", "data"), ("loans.csv", "loans")])
def test_choosing_a_file_proposes_its_name(panel, name, expected):
    w = panel.upload_widgets
    from lorimet.dashboard.panels import catalog_panel as cp
    cp.observe_upload(panel, None, "change", [{"name": name}])
    assert w["register_name_wid"].v_model == expected and w["register_btn"].disabled is False
    cp.observe_upload(panel, None, "change", [])
    assert w["register_btn"].disabled is True


def test_data_type_switches_the_form(panel):
    from lorimet.dashboard.panels import catalog_panel as cp
    w = panel.upload_widgets
    cp.observe_data_load(panel, None, "change", "Extra")
    assert w["row_widgets"].children[2] is w["parent_dataset_wid"] and w["register_name_wid"].label == "Extra Data Name"
    cp.observe_data_load(panel, None, "change", "Other")
    assert w["register_name_wid"].label == "Extra Data Name"
    cp.observe_data_load(panel, None, "change", "Main")
    assert len(w["row_widgets"].children) == 5 and w["register_name_wid"].label == "Data Name"


ROW = b",".join([b"1"] * 60000) + b"\n"
REFUSED = [
    # Text that is not UTF-8 names the file, the byte and its line (counted as the shape's lines are).
    (b"a,b\n\xff\xfe,1\n", "bad-utf8", "The file 'f.csv' is not UTF-8 text: byte 0xff on line 2"),
    (b'a,b\n"caf\r\ne",1\nna\xefve,2\n', "latin1", "The file 'f.csv' is not UTF-8 text: byte 0xef on line 4 is no UTF-8 "
     "character (text saved as Latin-1 or Windows-1252 has such bytes). Save the file as UTF-8 and upload it again."),
    (b"", "empty", "No columns to parse"),
    (CSV, "../x", "Invalid register name"),
    # Rows of another field count than the header's: the reader refuses a longer row after the first, takes
    # a first row's extra field as the index (every value one column off) and fills a short row's end.
    (b"a,b\n1,2\n3,4,5\n", "ragged-long", "Line 3 of the file 'f.csv' has 3 fields where its header has 2"),
    (b"a,b\n1,2,3\n4,5,6\n", "ragged-index", "Line 2 of the file 'f.csv' has 3 fields where its header has 2"),
    (b"a,b,c\r\n1,2\r\n3,4,5\r\n", "ragged-short", "Line 2 of the file 'f.csv' has 2 fields where its header has 3"),
    (b'a,b\n"1,\n2",3\n\n4\n', "ragged-after-quoted", "Line 5 of the file 'f.csv' has 1 field where its header has 2"),
    # A NUL byte: the reader drops the rest of its field ("\x002" is read as missing, "x\x00z" as "x").
    (b"a,b\n1,\x002\n3,4\n", "nul", "The file 'f.csv' holds a NUL byte on line 2"),
    (b'a,b\n"x\x00z",1\n', "nul-quoted", "The file 'f.csv' holds a NUL byte on line 2"),
    ("a,b\n1,2\n".encode("utf-16-le"), "utf16", "holds a NUL byte on line 1"),
    # Names the reader makes up take it time that grows with the square of the column count (60,000
    # unnamed columns: 44 s), and so does a header without rows: refused from the header alone.
    (b"," * 59999 + b"\n" + ROW, "unnamed", "The file 'f.csv' has 60,000 columns in its header, 60,000 without a name: "),
    (b",".join([b'""'] * 30000 + [b'"x"'] + [b"x"] * 29999) + b"\n" + ROW, "unnamed-repeated",
     "has 60,000 columns in its header, 30,000 without a name and 29,999 repeating an earlier column's name: "),
    (",".join(f"c{i}" for i in range(60000)).encode(), "header-only", "The file 'f.csv' has a header of 60,000 columns and no rows"),
]


@pytest.mark.parametrize("content, name, message", REFUSED, ids=[case[1] for case in REFUSED])
def test_upload_failures_show_in_the_error_snack_bar(panel, content, name, message):
    w = upload(panel, content, name)
    assert w["error_snackbar"].v_model is True and w["snackbar"].v_model is False
    assert message in w["error_snackbar"].children[0]
    assert w["popup_widget"].v_model is True            # left open to choose another file
    assert not registered(name)


@pytest.mark.parametrize("content, shown", [
    # Quoted fields hold commas and line ends; blank lines and a header with a BOM are no rows of their own.
    (b'a,b\n"x, y",1\n\n"two\nlines",2\n  \n', [["x, y", 1], ["two\nlines", 2]]),
    ('\ufeffa,b\r1,"say ""hi"""\r'.encode(), [[1, 'say "hi"']]),
    # The reader skips the byte-order mark spreadsheet programs write, before a quoted name or a blank line.
    ('\ufeff"Income, net",y\n1,2\n'.encode(), [[1, 2]]),
    ('\ufeff\r\na,b\r\n1,2\r\n'.encode(), [[1, 2]]),
    # A few unnamed and repeated names are named as the reader names them.
    (b',a,a,""\n1,2,3,4\n', [[1, 2, 3, 4]]),
], ids=["quoted", "bom-plain", "bom-quoted", "bom-blank-line", "made-up-names"])
def test_well_formed_files_pass_the_checks(panel, content, shown):
    name = uid("ok-")
    w = upload(panel, content, name)
    assert w["snackbar"].v_model is True, w["error_snackbar"].children
    ds = TabularDataSet()
    ds.load_registered_data(name)
    assert ds.raw_data.values.tolist() == shown
    assert list(ds.raw_data.columns) == list(pd.read_csv(io.StringIO(content.decode("utf-8"))).columns)


@pytest.mark.parametrize("error, shown", [
    (MemoryError(), "MemoryError"),
    (RuntimeError("  "), "RuntimeError"),
    (OSError("disk full"), "disk full"),
])
def test_an_error_without_text_shows_its_type(panel, monkeypatch, error, shown):
    def fail(*args, **kwargs):
        raise error
    monkeypatch.setattr(pd, "read_csv", fail)
    w = upload(panel, CSV, uid("fails-"))
    assert (w["error_snackbar"].v_model, w["error_snackbar"].children) == (True, [shown])


@pytest.mark.parametrize("make, headroom, shape", [
    # 300,000 columns ask for more than 1 GB (the whole upload was measured at about 10 kB a column).
    ('(",".join(f"c{i}" for i in range(300000)) + "\\n" + ",".join(["1"] * 300000) + "\\n").encode()', 1 << 30,
     "300,000 columns x 1 row"),
    # 20 million rows of two cells: 80 MB of text, whose cells ask for more than the 256 MB allowed.
    ('b"a,b\\n" + b"1,2\\n" * 20000000', 1 << 28, "2 columns x 20,000,000 rows"),
], ids=["wide", "tall"])
def test_too_many_cells_refused_before_the_file_is_read(tmp_path, make, headroom, shape):
    # In a child whose address space allows `headroom` bytes more than it holds: the table is refused from the
    # file's shape alone; the reader never runs and nothing is registered.
    from tests.native.hostile_child import check
    check(f"""
        import re, resource, time
        import pandas as pd
        from lorimet.dashboard.panels.catalog_panel import CatalogPanel
        from tests.dashboard.panels.test_catalog_panel import upload, registered
        p = CatalogPanel()
        p.switch_tab_general(0)
        reads = []
        real = pd.read_csv
        pd.read_csv = lambda *a, **k: reads.append(1) or real(*a, **k)
        content = {make}
        vm = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + {headroom}, resource.RLIM_INFINITY))
        t = time.monotonic()
        w = upload(p, content, "big")
        took = time.monotonic() - t
        text = w["error_snackbar"].children[0]
        ok = "The file 'f.csv' ({shape}) needs at least" in text and "of memory" in text
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(ok, w["error_snackbar"].v_model, w["popup_widget"].v_model, reads, took < 5, registered("big"), *([] if ok else [repr(text)]))
    """, "True True True [] True False", tmp_path, timeout=240)


def test_hostile_files_are_answered_in_a_child(tmp_path):
    # Files cut inside a byte-order mark, a quote or a UTF-8 character, and huge headers, in a child whose address
    # space allows 512 MB more than it holds: each is answered in the snack bar, quickly, and nothing is
    # registered (the header's names are weighed without keeping their text).
    from tests.native.hostile_child import check
    check("""
        import re, resource, time
        from lorimet.dashboard.panels.catalog_panel import CatalogPanel
        from tests.dashboard.panels.test_catalog_panel import upload, registered
        p = CatalogPanel()
        p.switch_tab_general(0)
        cases = [
            (b"\\xef\\xbb\\xbf", "No columns to parse"),
            (b"\\xef\\xbb", "is not UTF-8 text: byte 0xef on line 1"),
            (b'a,b\\n"1\\r', "EOF inside string"),
            (b"a,b\\n1,\\xf0\\x9f", "is not UTF-8 text: byte 0xf0 on line 2"),
            (b"\\r" * 1000 + b"\\xff", "is not UTF-8 text: byte 0xff on line 1,001"),
            (b"," * 50000000, "has a header of 50,000,001 columns and no rows"),
            (",".join(f"n{i}" for i in range(2000000)).encode(), "has a header of 2,000,000 columns and no rows"),
            (b"a," * 3000000 + b"a\\n" + b"1," * 3000000 + b"1\\n", "3,000,000 repeating an earlier column's name"),
        ]
        vm = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + (1 << 29), resource.RLIM_INFINITY))
        answers = []
        for i, (content, expected) in enumerate(cases):
            t = time.monotonic()
            w = upload(p, content, f"hostile{i}")
            text = w["error_snackbar"].children[0]
            answers.append(expected in text and w["error_snackbar"].v_model and time.monotonic() - t < 5 or text[:200])
            del content
        cases.clear()
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(answers, any(registered(f"hostile{i}") for i in range(len(answers))))
    """, "[True, True, True, True, True, True, True, True] False", tmp_path, timeout=240)


def test_upload_registers_and_resets_the_users_of_the_name(panel, capsys):
    name = uid("up-")
    w = upload(panel, CSV, name)
    assert w["snackbar"].v_model is True and name in [r["Name"] for r in panel.ds_registry_widget.items]
    assert name in w["parent_dataset_wid"].items
    users = [Experiment(uid("user-")) for _ in range(2)]
    for e in users:
        e.data_load(name)
    other = Experiment(uid("other-"))
    other.data_load("Demo-LoanSynth")
    capsys.readouterr()
    w = upload(panel, CSV, name)                        # taken, no override: the dialog's refusal
    assert (w["error_snackbar"].v_model, w["error_snackbar"].children) == (True, [NAME_IN_USE])
    w = upload(panel, CSV + b"7,8,1\n", name, override=True)
    assert w["snackbar"].v_model is True
    lines = capsys.readouterr().out.splitlines()
    assert sorted(lines) == sorted(f"Experiment {e.name} is reset because it is related to data {name}" for e in users)
    for e in users:
        assert e.get_mlflow_experiment().tags["raw_dataset"] == ""
    assert other.get_mlflow_experiment().tags["raw_dataset"] == "Demo-LoanSynth"


def test_extra_data_upload(panel):
    parent = uid("parent-")
    upload(panel, CSV, parent)
    w = upload(panel, CSV, "more", kind="Extra", parent=parent)
    assert w["snackbar"].v_model is True
    ds = TabularDataSet()
    ds.load_registered_data(parent)
    assert "more" in ds.get_data_list()
    w = upload(panel, CSV, "more", kind="Extra", parent=parent)
    assert w["error_snackbar"].children == [NAME_IN_USE]
    w = upload(panel, CSV + b"9,9,1\n", "more", kind="Extra", parent=parent, override=True)
    assert w["snackbar"].v_model is True


@pytest.mark.parametrize("call", ["demo", "main"])
def test_protected_rows_are_refused(panel, call):
    with pytest.raises(ValueError):
        if call == "demo":
            panel._delete_dataset_({"Name": "Demo-CardDefault"})
        else:
            panel.dataset_name = {"Name": "Demo-CardDefault"}
            panel._delete_detail_({"Name": "main"})
    assert registered("Demo-CardDefault")


def test_delete_data_set_resets_its_experiments(panel, capsys):
    name = uid("gone-")
    upload(panel, CSV, name)
    user = Experiment(uid("user-"))
    user.data_load(name)
    panel._get_all_datasets()
    capsys.readouterr()
    panel._delete_dataset_(next(r for r in panel.all_dataset_list if r["Name"] == name))
    assert capsys.readouterr().out.strip() == f"Experiment {user.name} is reset because it is related to data {name}"
    assert not registered(name) and name not in [r["Name"] for r in panel.ds_registry_widget.items]
    assert user.get_mlflow_experiment().tags["raw_dataset"] == ""


def test_data_splits_of_unreadable_data_sets_are_empty(panel):
    assert panel._get_data_splits(ds_name="no-such-data") == []
    with pytest.raises(TypeError, match="ds_name"):
        panel._get_data_splits(ds_name=3)


def result(inputs):
    return ValidationResult("key", data="Demo-LoanSynth", model="m1", inputs=inputs, table=None, options=None)


def test_experiment_index_and_test_results(panel):
    name = uid("exp-")
    exp = Experiment(name)
    exp.data_load("Demo-LoanSynth")
    exp.register_factsheet("r1", result({"dataset": "test", "test_dataset": "main"}))
    exp.register_factsheet("r2", result({"test_dataset": "train"}))
    foreign = uid("foreign-")
    mlflow.create_experiment(foreign)                   # no state tags at all
    panel.switch_tab_general(1)
    rows = {r["name"]: r for r in panel.exps}
    assert panel.switch_dict["experiments"]["output_area"] == [panel.exp_registry_widget]
    assert rows[foreign]["dataset"] == "" and rows[foreign]["disable_detail"] is True
    assert (rows[name]["disable_detail"], rows[name]["disable_processing"], rows[name]["disable_factsheet"]) == (False, True, False)
    assert rows[name]["tags"] == "{}"
    assert not any(n.startswith("modelzoo-") or n in ("Default", "lorimet-dataset-registry") for n in rows)
    panel._view_factsheet_(rows[name])
    w = panel.exp_registry_widget
    assert w.title == "Factsheet" and w.handle_delete_item == panel._delete_factsheet_
    assert sorted((r["Name"], r.get("data")) for r in w.items) == [("r1", "test"), ("r2", "train")]
    # A run registered without the experiment's tags, or with inputs that are not a literal, shows empty cells.
    suite_exp = mlflow.get_experiment_by_name(name)
    with mlflow.start_run(experiment_id=suite_exp.experiment_id, run_name="bare"):
        mlflow.set_tag("inputs", "__import__('os')")
    panel._view_factsheet_(rows[name])
    bare = next(r for r in w.items if r["Name"] == "bare")
    assert (bare["dataset"], bare["model"], "data" in bare) == ("", "", False)
    panel._delete_factsheet_(next(r for r in panel.fs_list if r["Name"] == "r1"))
    assert sorted(r["Name"] for r in w.items) == ["bare", "r2"]
    w.handle_go_back("All")
    panel._delete_experiment_(next(r for r in panel.exps if r["name"] == name))
    assert name not in [r["name"] for r in panel.exps]


@pytest.fixture(scope="module")
def with_models(store):
    from sklearn.tree import DecisionTreeClassifier

    from lorimet.models import LoBaggedTreesClassifier, LoSKLearnClassifier, ModelCollection

    name = uid("mexp-")
    exp = Experiment(name)
    exp.data_load("Demo-LoanSynth")
    md = "Demo-LoanSynth_md_" + name
    ds = TabularDataSet()
    ds.load_registered_data("Demo-LoanSynth")
    ds.set_random_split()
    ds.register(name=md)
    ds = TabularDataSet()
    ds.load_registered_data(md)
    mz = ModelCollection(ds)
    mz.add_model(LoBaggedTreesClassifier(n_estimators=3, max_depth=2, random_state=0), name=uid("rf-"))
    mz.add_model(LoSKLearnClassifier(DecisionTreeClassifier(max_depth=2), name="x"), name=uid("dt-"))
    rf, dt = mz.list_model_names()
    for m in (rf, dt):
        mz.train(m)
        exp.register_model(m, modelzoo=mz)
    exp.link_dataset(md, md=True)
    return name, md, rf, dt


def test_models_page_and_parameters(panel, with_models):
    name, md, rf, dt = with_models
    panel._get_experiments_()
    row = next(r for r in panel.exps if r["name"] == name)
    assert row["disable_model"] is False and row["disable_processing"] is False
    panel._view_model_(row)
    w = panel.exp_registry_widget
    assert w.title == "Model" and sorted(r["Name"] for r in w.items) == sorted([rf, dt])
    assert panel.ds_name == md
    panel._view_parameter_({"Name": rf})
    expected = {"criterion": "gini", "n_estimators": "3", "max_depth": "2"}
    shown = {r["Parameter"]: r["Value"] for r in w.items}
    assert {k: shown[k] for k in expected} == expected and "oob_score" not in shown
    assert [c["disabled"] for c in w.breadcrumbs] == [False, False, True]
    # A wrapper without a parameter table shows its error; the page still shows.
    panel._view_parameter_({"Name": dt})
    assert w.items[0]["Parameter"] == "Error" and "LoSKLearnClassifier" in w.items[0]["Value"]
    w.handle_go_back(name)
    assert w.title == "Model"
    panel._delete_model_(next(r for r in panel.models if r["Name"] == dt))
    assert [r["Name"] for r in w.items] == [rf]


def test_each_registration_answers_anew_and_closes_the_dialog(panel):
    # The page hides a snack bar after its timeout without telling the kernel: each click takes the
    # earlier answer down first, so that showing it again reaches the page.
    w = panel.upload_widgets
    shown = {"snackbar": [], "error_snackbar": []}
    w["snackbar"].v_model = w["error_snackbar"].v_model = False
    watch = {k: (lambda c, k=k: shown[k].append(c["new"])) for k in shown}
    for k, f in watch.items():
        w[k].observe(f, "v_model")
    try:
        for content in (CSV, CSV, b"a\n1,2\n", b"a\n1,2\n"):
            w = upload(panel, content, uid("again-"), hidden=False)
            ok = content == CSV
            assert (w["snackbar"].v_model, w["error_snackbar"].v_model, w["popup_widget"].v_model) == (ok, not ok, not ok)
    finally:
        for k, f in watch.items():
            w[k].unobserve(f, "v_model")
    assert shown == {"snackbar": [True, False, True, False], "error_snackbar": [True, False, True]}


@pytest.mark.parametrize("splitted, listed", [
    (False, {"Demo-LoanSynth": True, "processed": True}),   # the index: every registered data set
    (True, {"Demo-LoanSynth": False, "processed": True}),   # only those registered with splits
])
def test_processed_data_sets_are_listed(panel, with_models, splitted, listed):
    md = with_models[1]                                   # registered with its splits, as the preparation panel does
    panel._get_all_datasets(splitted=splitted)
    names = [r["Name"] for r in panel.all_dataset_list]
    assert {"Demo-LoanSynth": "Demo-LoanSynth" in names, "processed": md in names} == listed
    assert len(names) == len(set(names))


def test_processed_data_set_page(panel, with_models):
    md = with_models[1]
    panel._dataset_page_()
    w = panel.ds_registry_widget
    row = next(r for r in w.items if r["Name"] == md)
    assert row["disable_detail"] is False
    w.handle_view_detail_item(row)
    assert sorted(r["Name"] for r in w.items) == ["main", "test", "train"] and w.title == "Data Details"

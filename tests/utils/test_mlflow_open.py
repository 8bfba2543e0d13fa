"""Opening a new tracking store leaves the caller's logging as it was and prints nothing."""
import logging

from lorimet.utils.mlflow import _open_client, get_mlflow_config


def test_new_store_opens_quietly(tmp_path, monkeypatch, capfd):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "store"))
    root = logging.getLogger()
    handler = logging.NullHandler()
    root.addHandler(handler)
    before = (list(root.handlers), root.level, logging.root.manager.disable)
    try:
        _, uri, _ = get_mlflow_config()
        client = _open_client(uri)
        assert client.search_experiments() is not None
        assert (list(root.handlers), root.level, logging.root.manager.disable) == before
        assert logging.getLogger("alembic").getEffectiveLevel() >= logging.WARNING
        out, err = capfd.readouterr()
        assert "alembic" not in err and "Creating initial" not in err
        assert (tmp_path / "store" / "lorimet.db").exists()
    finally:
        root.removeHandler(handler)

"""The local server's routes through FastAPI's test client: assets, and callbacks guarded by host,
token and body checks."""
import os

import pytest
from fastapi import FastAPI
from fastapi.testclient import TestClient

from lorimet.skorvi.render.local_server import utils
from lorimet.skorvi.render.local_server.local_endpoints import asset_routes, callback_routes
from lorimet.skorvi.render.local_server.resource_handle import ResourceHandle
from lorimet.skorvi.render.local_server.resource_registry import ResourceRegistry

LOCAL = "http://127.0.0.1:5001"


@pytest.fixture
def client(monkeypatch):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    app = FastAPI()
    app.include_router(asset_routes.general)
    app.include_router(callback_routes.callback_routes)
    return TestClient(app, base_url=LOCAL)


@pytest.fixture
def token():
    return {"X-Lorimet-Token": utils.get_token()}


@pytest.mark.parametrize("path, kind, file", [
    ("/resources/echarts_js", "javascript", "js/echarts.min.js"),
    ("/resources/echarts_gl_js", "javascript", "js/echarts-gl.min.js"),
    ("/resources/dat_js", "javascript", "js/dat.gui.min.js"),
    ("/resources/echarts_wc_js", "javascript", "js/echarts-wordcloud.min.js"),
    ("/resources/popup_icon", "image/png", "static/popup_icon.png"),
])
def test_assets_sent_with_their_type_whatever_the_working_folder(client, tmp_path, monkeypatch, path, kind, file):
    monkeypatch.chdir(tmp_path)
    r = client.get(path)
    assert r.status_code == 200 and kind in r.headers["content-type"]
    dist = os.path.join(os.path.dirname(asset_routes.__file__), "..", "..", "frontend", "dist")
    with open(os.path.join(dist, file), "rb") as f:
        assert r.content == f.read()


def test_test_route_and_async_handlers(client):
    import inspect
    assert client.post("/function/test", json={}).json() == {"test": "success"}
    assert client.post("/function/test").status_code == 422
    for f in (asset_routes.get_echarts_js, asset_routes.test, callback_routes.js_call_python_function, callback_routes.js_result_save):
        assert inspect.iscoroutinefunction(f)


def register(event_id, **resource):
    ResourceRegistry().add_resource(ResourceHandle(resource, event_id))
    return resource


def test_call_runs_registered_function_with_input_and_resource(client, token):
    calls = []
    res = register("ev", link_id="L", func=lambda x, r: calls.append((x, r)) or f"<p>{x['v']}</p>")
    body = {"event_id": "ev", "js_func_input": {"v": 3}, "other": 1}
    r = client.post("/function/js_call_python_function", json=body, headers=token)
    assert r.status_code == 200 and list(r.json().items()) == [("link_id", "L"), ("html", "<p>3</p>")]
    assert calls[0][0] == {"v": 3} and calls[0][1] is res and res["selected"] == {"v": 3}


def test_save_stores_input_or_shares_it(client, token):
    res = register("ev", link_id="L", func=None)
    assert client.post("/function/js_result_save", json={"event_id": "ev", "js_func_input": [1, 2]}, headers=token).json() == \
        {"info": "success"}
    assert res["selected"] == [1, 2]
    # No resource under that id: the input becomes shared data under the id.
    assert client.post("/function/js_result_save", json={"event_id": "new", "js_func_input": 5}, headers=token).json() == \
        {"info": "success"}
    assert utils.get_resource("new") == {"selected": 5}


@pytest.mark.parametrize("base, headers, body, status", [
    (LOCAL, {}, {"event_id": "ev", "js_func_input": 1}, 403),
    (LOCAL, {"X-Lorimet-Token": "wrong"}, {"event_id": "ev", "js_func_input": 1}, 403),
    ("http://attacker.example:5001", "token", {"event_id": "ev", "js_func_input": 1}, 403),
    ("http://127.0.0.1.nip.io:5001", "token", {"event_id": "ev", "js_func_input": 1}, 403),
    (LOCAL, "token", [1, 2], 400),
    (LOCAL, "token", "text", 400),
])
@pytest.mark.parametrize("route", ["/function/js_call_python_function", "/function/js_result_save"])
def test_callbacks_refused(monkeypatch, token, base, headers, body, status, route):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    calls = []
    res = register("ev", link_id="L", func=lambda x, r: calls.append(x) or "")
    app = FastAPI()
    app.include_router(callback_routes.callback_routes)
    c = TestClient(app, base_url=base)
    r = c.post(route, json=body, headers=token if headers == "token" else headers)
    assert r.status_code == status and calls == [] and "selected" not in res


@pytest.mark.parametrize("host", ["localhost:5001", "[::1]:5001", "127.0.0.1"])
def test_loopback_host_names_accepted(monkeypatch, token, host):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    register("ev", link_id="L", func=lambda x, r: "ok")
    app = FastAPI()
    app.include_router(callback_routes.callback_routes)
    r = TestClient(app, base_url=LOCAL).post("/function/js_call_python_function", json={"event_id": "ev", "js_func_input": 1},
                                             headers={**token, "host": host})
    assert r.status_code == 200, r.text


@pytest.mark.parametrize("body", [{"js_func_input": 1}, {"js_func_input": {"event_id": "ev"}}, {"event_id": "ev"}])
def test_members_read_at_top_level_only(client, token, body):
    register("ev", link_id="L", func=lambda x, r: "ok")
    with pytest.raises(KeyError):
        client.post("/function/js_call_python_function", json=body, headers=token)


def test_unknown_event_fails_and_function_errors_propagate(client, token):
    with pytest.raises(KeyError):
        client.post("/function/js_call_python_function", json={"event_id": "none", "js_func_input": 1}, headers=token)
    register("ev", link_id="L", func=lambda x, r: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        client.post("/function/js_call_python_function", json={"event_id": "ev", "js_func_input": 1}, headers=token)

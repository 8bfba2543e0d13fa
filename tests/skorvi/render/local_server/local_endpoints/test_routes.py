"""The local server's routes through FastAPI's test client: assets, and callbacks guarded by host,
token and body checks."""
import asyncio
import json
import os
from pathlib import Path

import pytest
from fastapi import FastAPI
from fastapi.testclient import TestClient

from lorimet.skorvi.render.local_server import utils
from lorimet.skorvi.render.local_server.local_endpoints import asset_routes, callback_routes
from lorimet.skorvi.render.local_server.resource_handle import ResourceHandle
from lorimet.skorvi.render.local_server.resource_registry import ResourceRegistry

LOCAL = "http://127.0.0.1:5001"
CALL, SAVE, TEST = "/function/js_call_python_function", "/function/js_result_save", "/function/test"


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


# One rule for both callback routes, as the README states it: an event id with a resource acts on that
# resource. Without one, the call route answers 404 (there is no function to run) and the save route keeps
# the input as shared data under the id: a brush selection of a chart whose event the host never registered
# is read back with get_resource. A resource that cannot take the input is replaced by that shared data.
@pytest.mark.parametrize("route, resource, status, after", [
    (CALL, {"link_id": "L", "func": "echo"}, 200, {"link_id": "L", "func": "echo", "selected": 5}),
    (CALL, None, 404, None),
    (SAVE, {"link_id": "L"}, 200, {"link_id": "L", "selected": 5}),
    (SAVE, None, 200, {"selected": 5}),
    (SAVE, ("not", "a mapping"), 200, {"selected": 5}),
], ids=["call_known", "call_unknown", "save_known", "save_unknown", "save_not_updatable"])
def test_known_and_unknown_events(client, token, route, resource, status, after):
    if isinstance(resource, dict) and resource.get("func") == "echo":
        resource = dict(resource, func=lambda x, r: f"<p>{x}</p>")
        after = dict(after, func=resource["func"])
    if resource is not None:
        ResourceRegistry().add_resource(ResourceHandle(resource, "ev"))
    r = client.post(route, json={"event_id": "ev", "js_func_input": 5}, headers=token)
    assert r.status_code == status, r.text
    assert utils.get_resource("ev") == after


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
@pytest.mark.parametrize("route", ["/function/js_call_python_function", "/function/js_result_save"])
def test_members_read_at_top_level_only(client, token, body, route):
    res = register("ev", link_id="L", func=lambda x, r: "ok")
    r = client.post(route, json=body, headers=token)
    assert r.status_code == 400 and "selected" not in res and list(ResourceRegistry.resources) == ["ev"]


# What the README promises of a bad callback body: none, or text that is not JSON, is refused by the
# framework's request validation (422) before the handler runs; JSON that is not an object naming the
# event gets 400.
@pytest.mark.parametrize("content, status", [
    (None, 422), (b"", 422), (b"{", 422), (b"not json", 422), (b"null", 422),
    (b"[1, 2]", 400), (b'"text"', 400), (b"{}", 400), (b'{"event_id": "ev"}', 400), (b'{"event_id": 3, "js_func_input": 1}', 400),
])
@pytest.mark.parametrize("route", [CALL, SAVE])
def test_bad_callback_bodies(client, token, content, status, route):
    res = register("ev", link_id="L", func=lambda x, r: "ok")
    r = client.post(route, content=content, headers={**token, "content-type": "application/json"})
    assert r.status_code == status, r.text
    assert "selected" not in res and list(ResourceRegistry.resources) == ["ev"]


def test_readme_gives_these_answers():
    readme = " ".join((Path(__file__).resolve().parents[5] / "README.md").read_text().split())
    assert ("a callback body that is missing or is not JSON gets 422 from the framework's request validation, and JSON that is "
            'not an object with an "event_id" text and a "js_func_input" gets 400.') in readme


def test_unknown_event_is_not_found_and_function_errors_propagate(client, token):
    r = client.post("/function/js_call_python_function", json={"event_id": "none", "js_func_input": 1}, headers=token)
    assert r.status_code == 404 and utils.get_resource("none") is None
    register("ev", link_id="L", func=lambda x, r: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        client.post("/function/js_call_python_function", json={"event_id": "ev", "js_func_input": 1}, headers=token)


# ---- hostile requests, driven through the ASGI app so that what the app reads of the body is counted ----

MiB = 1 << 20
CAP = callback_routes.MAX_BODY_BYTES


def drive(path, headers, chunks):
    """POST one request through an app serving both routers. `chunks` yields the body lazily; returns the
    status, the JSON answer and how many body bytes the app pulled."""
    app = FastAPI()
    app.include_router(asset_routes.general)
    app.include_router(callback_routes.callback_routes)
    chunks = iter(chunks)
    pulled, out = [0], {}
    pending = [next(chunks, None)]

    async def receive():
        chunk = pending[0]
        if chunk is None:
            return {"type": "http.disconnect"}
        pending[0] = next(chunks, None)
        pulled[0] += len(chunk)
        return {"type": "http.request", "body": chunk, "more_body": pending[0] is not None}

    async def send(message):
        if message["type"] == "http.response.start":
            out["status"], out["headers"] = message["status"], dict(message["headers"])
        elif message["type"] == "http.response.body":
            out["body"] = out.get("body", b"") + message.get("body", b"")

    scope = {"type": "http", "asgi": {"version": "3.0"}, "http_version": "1.1", "method": "POST", "scheme": "http",
             "path": path, "raw_path": path.encode(), "query_string": b"", "root_path": "", "client": ("127.0.0.1", 40000),
             "server": ("127.0.0.1", 5001), "headers": [(k.lower().encode(), v.encode()) for k, v in headers]}
    asyncio.run(app(scope, receive, send))
    return out["status"], json.loads(out["body"]), pulled[0], out["headers"]


def megabytes(total):
    """`total` bytes of a JSON text, one shared 1 MiB chunk at a time (nothing is built up front)."""
    block = b" " * MiB
    yield b"["
    for _ in range((total - 2) // MiB):
        yield block
    yield b" " * ((total - 2) % MiB) + b"]"


def host(h="127.0.0.1:5001"):
    return [("host", h)]


def tok():
    return [("x-lorimet-token", utils.get_token())]


JSON = [("content-type", "application/json")]
EVENT = json.dumps({"event_id": "ev", "js_func_input": 1}).encode()

# (route, headers, body chunks, status, most body bytes the app may read)
HOSTILE = {
    # Oversized: refused from Content-Length before one byte is read, with or without the token.
    "oversized_with_length_and_token": (CALL, host() + tok() + JSON + [("content-length", str(200 * MiB))],
                                        lambda: megabytes(200 * MiB), 413, 0),
    "oversized_with_length_no_token": (CALL, host() + JSON + [("content-length", str(200 * MiB))],
                                       lambda: megabytes(200 * MiB), 403, 0),
    "just_over_the_cap": (SAVE, host() + tok() + JSON + [("content-length", str(CAP + 1))], lambda: megabytes(CAP + 1), 413, 0),
    "oversized_to_the_test_route": (TEST, host() + JSON + [("content-length", str(200 * MiB))], lambda: megabytes(200 * MiB), 413, 0),
    # No Content-Length (a chunked body): read up to the cap, then cut.
    "chunked_with_token": (CALL, host() + tok() + JSON, lambda: megabytes(200 * MiB), 413, CAP + MiB),
    "chunked_no_token": (SAVE, host() + JSON, lambda: megabytes(200 * MiB), 403, 0),
    "length_understated": (CALL, host() + tok() + JSON + [("content-length", "10")], lambda: megabytes(200 * MiB), 413, CAP + MiB),
    "chunked_to_the_test_route": (TEST, host() + JSON, lambda: megabytes(200 * MiB), 413, (64 << 10) + MiB),
    # Host read as a URL authority: a loopback name and at most a numeric port.
    **{f"host_{h}": (CALL, host(h) + tok() + JSON, lambda: [EVENT], 403, 0) for h in [
        "127.0.0.1:1@evil.example", "evil.example:5001", "127.0.0.1.nip.io:5001", "user@localhost:5001", "localhost.:5001",
        "127.0.0.1:5001:80", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:+80", "[::1]evil", "[::2]:5001", "[::1", "",
        "127.0.0.2:5001", "127.0.0.1 :5001"]},
    "two_hosts": (CALL, host() + host() + tok() + JSON, lambda: [EVENT], 403, 0),
    "no_host": (CALL, tok() + JSON, lambda: [EVENT], 403, 0),
    "bad_host_to_the_test_route": (TEST, host("127.0.0.1:1@evil.example") + JSON, lambda: [b"{}"], 403, 0),
    "two_tokens": (CALL, host() + tok() + tok() + JSON, lambda: [EVENT], 403, 0),
    "token_of_another_process": (CALL, host() + [("x-lorimet-token", "x" * 43)] + JSON, lambda: [EVENT], 403, 0),
    "length_not_a_number": (CALL, host() + tok() + JSON + [("content-length", "1e3")], lambda: [EVENT], 400, 0),
    "negative_length": (CALL, host() + tok() + JSON + [("content-length", "-1")], lambda: [EVENT], 400, 0),
    "two_lengths": (CALL, host() + tok() + JSON + [("content-length", "2"), ("content-length", "2")], lambda: [b"{}"], 400, 0),
    # Right token, bad body: a 4xx answer, never a server error.
    **{f"{name}_{kind}": (route, host() + tok() + JSON, (lambda b=body: [b]), status, None)
       for route, kind in ((CALL, "call"), (SAVE, "save")) for name, body, status in [
           ("empty_object", b"{}", 400), ("list", b"[1, 2]", 400), ("text", b'"ev"', 400), ("number_id", b'{"event_id": 5, "js_func_input": 1}', 400),
           ("list_id", b'{"event_id": ["ev"], "js_func_input": 1}', 400), ("null_id", b'{"event_id": null, "js_func_input": 1}', 400),
           ("not_json", b"{", 422), ("no_body", b"", 422), ("deep_nesting", b"[" * 200000 + b"]" * 200000, 400)]},
    "unknown_event": (CALL, host() + tok() + JSON, lambda: [b'{"event_id": "other", "js_func_input": 1}'], 404, None),
}


@pytest.mark.parametrize("route, headers, chunks, status, most", HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_requests_refused_before_the_body_is_read(monkeypatch, route, headers, chunks, status, most):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    calls = []
    res = register("ev", link_id="L", func=lambda x, r: calls.append(x) or "")
    got, answer, pulled, resp_headers = drive(route, headers, chunks())
    assert (got, calls, "selected" in res, list(ResourceRegistry.resources)) == (status, [], False, ["ev"]), answer
    assert isinstance(answer.get("detail"), (str, list)) and answer["detail"]
    if most is not None:
        assert pulled <= most
        # What the client still sends is not read: the answer closes the connection.
        assert resp_headers.get(b"connection") == b"close"


@pytest.mark.parametrize("headers", [host("LOCALHOST"), host("[::1]"), host("127.0.0.1:65535"), host("localhost:0")])
def test_loopback_authorities_pass_and_bodies_under_the_cap_are_read(monkeypatch, headers):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    res = register("ev", link_id="L", func=None)
    big = {"event_id": "ev", "js_func_input": [{"seriesIndex": 0, "dataIndex": list(range(200000))}]}
    body = json.dumps(big).encode()
    status, answer, pulled, _ = drive(SAVE, headers + tok() + JSON + [("content-length", str(len(body)))], [body[:1000], body[1000:]])
    assert (status, answer, pulled) == (200, {"info": "success"}, len(body)) and res["selected"] == big["js_func_input"]
    # Chunked, without a length: the same.
    assert drive(SAVE, headers + tok() + JSON, [body[:7], body[7:]])[:2] == (200, {"info": "success"})
    assert drive(TEST, headers + JSON, [b"{}"])[:2] == (200, {"test": "success"})

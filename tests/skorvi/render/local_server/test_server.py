"""The chart server: started on first need in a background thread on the loopback address."""
import json
import socket
import urllib.error
import urllib.request

import pytest

from lorimet.skorvi.render.local_server import utils
from lorimet.skorvi.render.local_server.resource_handle import ResourceHandle
from lorimet.skorvi.render.local_server.resource_registry import ResourceRegistry


@pytest.fixture
def server():
    utils.stop_server()
    port = utils.start_server(port=0)
    yield port
    utils.stop_server()


def request(port, path, body=None, headers=None, method=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, headers=headers or {}, method=method)
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status, dict(r.headers), r.read()


def test_serves_both_routers_and_keeps_one_server(server):
    assert utils.server_port() == server and utils.start_server() == server and utils.start_server(port=server) == server
    status, headers, body = request(server, "/resources/dat_js")
    assert status == 200 and body.startswith(b"!function")
    assert json.loads(request(server, "/function/test", {}, {"Content-Type": "application/json"})[2]) == {"test": "success"}
    with pytest.raises(ValueError, match="already runs"):
        utils.start_server(port=server + 1 if server < 65535 else server - 1)


def test_callback_through_the_running_server_with_cors(server, monkeypatch):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    ResourceRegistry().add_resource(ResourceHandle({"link_id": "L", "func": lambda x, r: f"<i>{x}</i>"}, "ev"))
    origin = {"Origin": "http://127.0.0.1:8888"}
    status, headers, _ = request(server, "/function/js_call_python_function", headers={
        **origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "content-type,x-lorimet-token"},
        method="OPTIONS")
    assert status == 200 and "x-lorimet-token" in headers["access-control-allow-headers"].lower()
    hdr = {**origin, "Content-Type": "application/json", "X-Lorimet-Token": utils.get_token()}
    status, headers, body = request(server, "/function/js_call_python_function", {"event_id": "ev", "js_func_input": 2}, hdr)
    assert json.loads(body) == {"link_id": "L", "html": "<i>2</i>"}
    with pytest.raises(urllib.error.HTTPError) as e:
        request(server, "/function/js_call_python_function", {"event_id": "ev", "js_func_input": 2},
                {"Content-Type": "application/json"})
    assert e.value.code == 403


def test_port_taken_by_another_program_is_explained():
    utils.stop_server()
    with socket.socket() as other:
        other.bind(("127.0.0.1", 0))
        other.listen()
        port = other.getsockname()[1]
        with pytest.raises(OSError, match=f"Port {port} on 127.0.0.1 is taken by another program.*start_server"):
            utils.start_server(port=port)
    assert utils.server_port() is None


CHILD = """import sys, warnings
from lorimet.skorvi.render.local_server import utils
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    port = utils.start_server()
print(port, [str(w.message) for w in seen if issubclass(w.category, RuntimeWarning)], flush=True)
sys.stdin.read()
"""


def test_a_second_kernel_takes_a_free_port_and_says_which():
    # Two kernels on one machine: the second finds the default port taken and serves on another.
    import ast
    import subprocess
    import sys

    kernels = []
    try:
        for _ in range(2):
            p = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            kernels.append(p)
            port, said = p.stdout.readline().split(" ", 1)
            p.port, p.said = int(port), ast.literal_eval(said)
        first, second = kernels
        assert first.port != second.port
        assert second.port != utils.DEFAULT_PORT and second.said == [
            f"Port 5001 on 127.0.0.1 is taken (another kernel's chart server, perhaps), so lorimet's chart server runs on port "
            f"{second.port} instead."]
        for k in kernels:
            assert json.loads(request(k.port, "/function/test", {}, {"Content-Type": "application/json"})[2]) == {"test": "success"}
    finally:
        for p in kernels:
            p.stdin.close()
            p.wait(20)


@pytest.mark.parametrize("bad", [-1, 70000])
def test_bad_ports(bad):
    with pytest.raises(ValueError):
        utils.start_server(port=bad)
    with pytest.raises(TypeError):
        utils.start_server(port="5001")


def test_resources_through_the_utilities(monkeypatch):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    assert utils.get_resource("x") is None
    with pytest.raises(KeyError):
        utils.update_resource("x", 1)
    utils.add_share_data("x", [1])
    assert utils.get_resource("x") == {"selected": [1]}
    utils.update_resource("x", [2])
    assert utils.get_resource("x") == {"selected": [2]}
    assert utils.remove_resource("x").id == "x" and utils.get_resource("x") is None
    with pytest.raises(TypeError):
        utils.add_share_data(3, [1])


def test_running_server_refuses_huge_bodies_without_reading_them(tmp_path):
    # In a child whose address space allows 300 MB more than it holds: a 200 MB body that the server
    # read and parsed would not fit. Refused from its Content-Length, nothing of it is needed before the
    # answer; a chunked one is cut at the cap and the connection closed. The server answers afterwards.
    from tests.native.hostile_child import check
    check("""
        import json, re, resource, socket
        from lorimet.skorvi.render.local_server import utils
        from lorimet.skorvi.render.local_server.local_endpoints import callback_routes
        port = utils.start_server(port=0)
        vm = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + 300 * 2**20, resource.RLIM_INFINITY))
        head = ("POST /function/js_call_python_function HTTP/1.1\\r\\nHost: 127.0.0.1:%d\\r\\nContent-Type: application/json\\r\\n"
                "X-Lorimet-Token: %s\\r\\n" % (port, utils.get_token()))

        def post(extra, chunk, count):
            s = socket.create_connection(("127.0.0.1", port), timeout=20)
            s.sendall((head + extra + "\\r\\n").encode())
            sent = 0
            try:
                for _ in range(count):
                    s.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                pass
            answer = b""
            try:
                while True:
                    part = s.recv(65536)
                    if not part:
                        break
                    answer += part
            except OSError:
                pass
            s.close()
            return answer.split(b" ", 2)[1].decode() if answer else "none", sent

        MiB = 2**20
        # Nothing of the body is sent: the answer comes from the headers alone.
        s = socket.create_connection(("127.0.0.1", port), timeout=20)
        s.sendall((head + "Content-Length: %d\\r\\n\\r\\n" % (200 * MiB)).encode())
        first = s.recv(65536).split(b" ", 2)[1].decode()
        s.close()
        status, sent = post("Content-Length: %d\\r\\n" % (200 * MiB), b" " * MiB, 200)
        chunk = b"%x\\r\\n" % MiB + b" " * MiB + b"\\r\\n"
        cstatus, csent = post("Transfer-Encoding: chunked\\r\\n", chunk, 200)
        cap = callback_routes.MAX_BODY_BYTES
        utils.add_share_data("ev", 0)
        import urllib.request
        req = urllib.request.Request("http://127.0.0.1:%d/function/js_result_save" % port, method="POST",
                                     data=json.dumps({"event_id": "ev", "js_func_input": 7}).encode(),
                                     headers={"Content-Type": "application/json", "X-Lorimet-Token": utils.get_token()})
        after = json.loads(urllib.request.urlopen(req, timeout=20).read())
        print(first, status, sent < 100 * MiB, cstatus, csent < cap + 40 * MiB, after, utils.get_resource("ev"))
    """, "413 413 True 413 True {'info': 'success'} {'selected': 7}", tmp_path, timeout=120)

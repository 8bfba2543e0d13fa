"""Resource handles and the process-wide, bounded registry."""
import inspect

import pytest

from lorimet.skorvi.render.local_server.resource_handle import HOST, ResourceHandle
from lorimet.skorvi.render.local_server.resource_registry import ResourceRegistry


@pytest.fixture(autouse=True)
def fresh_registry(monkeypatch):
    monkeypatch.setattr(ResourceRegistry, "resources", {})
    monkeypatch.setattr(ResourceRegistry, "max_resources", 1024)


def test_handle_fields_and_prefix():
    res = {"a": 1}
    h = ResourceHandle(res, "ev")
    assert list(vars(h)) == ["id", "resource", "server_port"] and HOST == "http://127.0.0.1"
    assert h.unwrap() is res and h.server_port is None and h.url_prefix is None
    h.server_port = 5001
    assert h.url_prefix == "http://127.0.0.1:5001/resources/ev"
    res["b"] = 2
    assert h.unwrap()["b"] == 2
    assert "Retrieve resource from container" in ResourceHandle.unwrap.__doc__
    assert ResourceHandle.__doc__.startswith("ResourceHandle to be added to the local server. A simple pointer to local resource.")


def test_handles_without_id_get_unique_ids():
    a, b = ResourceHandle(1), ResourceHandle(2)
    assert a.id != b.id and isinstance(a.id, str)
    reg = ResourceRegistry()
    reg.add_resource(a)
    reg.add_resource(b)
    assert reg.get_resource(a.id) is a and reg.get_resource(b.id) is b


@pytest.mark.parametrize("bad", [None, 7, b"x"])
def test_id_must_be_text(bad):
    with pytest.raises(TypeError, match=r"Argument 'id' has incorrect type \(expected str, got "):
        ResourceHandle(object(), bad)
    with pytest.raises(TypeError):
        ResourceHandle()


def test_registry_shared_replaced_and_looked_up_by_key():
    ResourceRegistry().add_resource(ResourceHandle("first", "1"))
    second = ResourceHandle("second", "1")
    ResourceRegistry().add_resource(second)
    assert ResourceRegistry().get_resource("1") is second and ResourceRegistry.resources == {"1": second}
    assert ResourceRegistry().get_resource(1) is None and ResourceRegistry().get_resource("nope") is None
    second.id = "2"
    assert ResourceRegistry().get_resource("1") is second and ResourceRegistry().get_resource("2") is None
    with pytest.raises(AttributeError):
        ResourceRegistry().add_resource(object())
    assert inspect.signature(ResourceRegistry.add_resource).parameters.keys() == {"self", "resource"}


def test_remove_and_bound():
    reg = ResourceRegistry()
    ResourceRegistry.max_resources = 3
    for i in range(5):
        reg.add_resource(ResourceHandle(i, str(i)))
    assert list(ResourceRegistry.resources) == ["2", "3", "4"]
    reg.add_resource(ResourceHandle("again", "2"))  # re-adding makes it the newest
    reg.add_resource(ResourceHandle(5, "5"))
    assert list(ResourceRegistry.resources) == ["4", "2", "5"]
    assert reg.remove_resource("4").resource == 4 and reg.remove_resource("4") is None
    assert list(ResourceRegistry.resources) == ["2", "5"]

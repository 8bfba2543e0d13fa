"""Every data-set test runs against a tracking home of its own (the shared `home` fixture)."""
import pytest


@pytest.fixture(autouse=True)
def _tracking_home(home):
    return home

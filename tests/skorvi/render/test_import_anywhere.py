"""A kernel or script of the project's environment imports the package from any working folder, with no
PYTHONPATH (tools/setup.sh puts the checkout on the environment's import path)."""
import os
import subprocess
import sys


def test_package_imports_from_another_folder(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    code = ("import lorimet.skorvi as sk; from lorimet.skorvi.render.utils import chart_html; "
            "print(len(chart_html(sk.bar_chart(['a'], [1.0]).render())) > 0)")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stdout.strip() == "True", \
        f"lorimet is not importable outside the checkout (run tools/setup.sh):\n{done.stderr[-2000:]}"

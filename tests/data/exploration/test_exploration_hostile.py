"""Odd input to the native parts of the exploration steps ends in an error, never a crash; the checks
run in a child interpreter."""
import subprocess
import sys
import textwrap

CASES = [
    # columns out of range, names too short, a one-dimensional sample, text in a numerical column
    "_encode(np.zeros((3, 2)), [5], [], ['a', 'b'])",
    "_encode(np.zeros((3, 2)), [], [1], ['a'])",
    "_encode(np.zeros(3), [], [0], ['a'])",
    "_encode(np.array([['x', 'y']], dtype=object), [], [0, 1], ['a', 'b'])",
    "_encode(np.array([['x', 1]], dtype=object), [-9], [], ['a', 'b'])",
    "_category_pairs(np.arange(3), np.arange(4))",
    "_category_pairs(np.array([]), np.array([]))",
    "_category_pairs(np.array([object(), 1], dtype=object), np.array([None, np.nan], dtype=object))",
    "_component_scatter(None, np.zeros((3, 2)), 0, 1, 5, None, 'random', None, 0, prefix='C', title='t')",
    "_component_scatter(None, 'text', prefix='C', title='t')",
]


def test_odd_input_raises_without_crashing():
    code = textwrap.dedent("""
        import numpy as np
        from lorimet.data.exploration.explore_pca import _encode, _component_scatter
        from lorimet.data.exploration.explore2d import _category_pairs
        import sys
        for case in sys.argv[1:]:
            try:
                eval(case)
            except Exception as e:
                print(type(e).__name__)
            else:
                print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code, *CASES], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.split()
    assert len(lines) == len(CASES)
    assert lines[6] == "ok" and lines[7] == "ok"  # empty columns and odd objects are counted by their text

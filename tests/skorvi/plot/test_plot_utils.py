"""Chart utilities and palettes."""
import re

import numpy as np
import pytest

from lorimet.skorvi.plot import config, utils


def test_check_input_list_of_columns():
    x, y, label = utils.check_input([["a", "b"], np.array([1.5, 2.0]), None])
    assert x.tolist() == ["a", "b"] and y.dtype == np.float64 and label is None
    x, y, label = utils.check_input([[1, 2, 3], [4, 5, 6], "g"])
    assert label.tolist() == ["g", "g", "g"] and x.tolist() == [1, 2, 3]
    with pytest.raises(ValueError, match="same length"):
        utils.check_input([[1, 2], [1, 2, 3], None])


def test_check_input_matrix_forms():
    m = utils.check_input([[1, 2], [3, 4]])
    assert isinstance(m, np.ndarray) and m.shape == (2, 2)
    m, names = utils.check_input(np.ones((2, 3)), None)
    assert m.shape == (2, 3) and names is None
    m, names = utils.check_input([[1, 2]], ["a", "b"])
    assert names.tolist() == ["a", "b"]


@pytest.mark.parametrize(
    "values, kwargs",
    [
        (np.array([1.0, 2.0, 3.3]), {}),
        (np.array([-4.0, 7.5]), {"round_num": 4}),
        (np.array(["1", "5"]), {"from_zero": True}),
        (np.array([0.001, 0.0023]), {"round_num": 4}),
        ([2, 2], {}),
    ],
)
def test_auto_lim_encloses_values(values, kwargs):
    lo, hi = utils.auto_lim(values, **kwargs)
    v = np.asarray(values, dtype=float)
    assert lo <= v.min() and hi >= v.max() and lo < hi
    if kwargs.get("from_zero"):
        assert lo <= 0 <= hi
    if "round_num" in kwargs:
        assert round(lo, 4) == lo and round(hi, 4) == hi


def test_auto_lim_from_zero_starts_at_zero_and_text_without_numbers():
    assert utils.auto_lim(np.array([3.0, 5.0]), from_zero=True)[0] == 0
    assert utils.auto_lim(np.array(["a", "b"])) == (0.0, 1.0)


def test_auto_round_and_decimals():
    r = utils.auto_round(np.linspace(0, 1, 4), 4)
    assert r.tolist() == [0.0, 0.3333, 0.6667, 1.0]
    assert utils.auto_round([0.000123456], 4).tolist() == [0.0001235]
    assert utils.auto_round(np.array(["a"]), 4).tolist() == ["a"]
    assert utils.auto_round_num(np.array([[0, 1, 2], [1, 0, 5]])) == 0
    assert utils.auto_round_num(np.array([0.1, 0.25])) >= 2
    assert isinstance(utils.auto_round_num([1.5]), int)


class Fig:
    def __init__(self, grid):
        self.grid = grid


@pytest.mark.parametrize("grid", [None, {}, {"top": "20%", "bottom": "15%", "left": "12%", "right": "8%"},
                                  [{"top": "30%", "bottom": "10%", "left": "5%", "right": "50%"},
                                   {"top": "20%", "bottom": "40%", "left": "50%", "right": "5%"}]])
def test_gridrelated_margin_is_integer_percent(grid):
    for side in ("top", "bottom", "left", "right"):
        for title in (None, "T"):
            v = utils.calculate_gridrelated_margin(Fig(grid), side, title=title)
            assert re.fullmatch(r"\d+%", v)
    top = utils.calculate_gridrelated_margin(Fig(grid), "top", title="T")
    assert int(top[:-1]) - 3 >= 1  # room for the title above


def test_gridrelated_margin_reads_the_grid():
    from lorimet.skorvi.plot.component import Grid
    fig = Fig(Grid(left="12%", right="8%", top="20%"))
    assert utils.calculate_gridrelated_margin(fig, "left") == "12%"
    assert utils.calculate_gridrelated_margin(fig, "right") == "8%"
    assert int(utils.calculate_gridrelated_margin(fig, "top")[:-1]) < 20
    with pytest.raises(ValueError):
        utils.calculate_gridrelated_margin(fig, "middle")


def test_itemheight_fits_the_plot_area():
    h = utils.get_itemheight(top="10%", bottom="20%", height=400)
    assert isinstance(h, int) and 0 < h <= 400 * 0.7
    assert utils.get_itemheight(top="10%", bottom="20%", height=400, with_title=True) < h


def test_palettes():
    assert len(config.DEFAULT_QUALITATIVE_PALETTE) >= 2
    assert len(config.DEFAULT_OPACITY_PALETTE) == len(config.DEFAULT_QUALITATIVE_PALETTE)
    assert all(c.startswith("rgba(") for c in config.DEFAULT_OPACITY_PALETTE)
    assert all(isinstance(c, str) for c in config.DEFAULT_SQUENCIAL_PALETTE)
    assert len(config.blues_colormap[30]) == 30 and len(config.blues_colormap[8]) == 8
    assert isinstance(config.DEFAULT_TITLE_SIZE, int)


def test_auto_round_num_of_heatmap_cells_uses_the_values():
    cells = np.array([[0, 0, 0.001], [199, 3, 0.0021]])
    assert utils.auto_round_num(cells) == utils.auto_round_num(cells[:, -1]) >= 4

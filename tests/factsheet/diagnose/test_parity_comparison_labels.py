"""The parity comparison scores each model exactly as the single-model parity test does, whichever label is
favourable."""
import pandas as pd
import pytest

from lorimet.factsheet.compare.slicing_parity import CompareSlicingParity
from lorimet.factsheet.diagnose.slicing_parity import SlicingParity
from tests.factsheet.diagnose.test_slicing_tests import EDGES, GC, Unfair, parity_data


@pytest.mark.parametrize("favorable_label", [0, 1])
@pytest.mark.parametrize("feature, bins", [("x1", EDGES), ("x2", None)])
def test_comparison_equals_single_model_test(favorable_label, feature, bins):
    ds = parity_data()
    models = [Unfair("fair", gap=0.0), Unfair("unfair")]
    method = "precompute" if bins else "quantile"
    kw = dict(method=method, bins=bins or 4, threshold=0.8, favorable_label=favorable_label)
    compared = CompareSlicingParity(ds, models).run(GC, feature, **kw)
    for model in models:
        alone = SlicingParity(ds, model).run(GC, feature, **kw)
        got, want = pd.DataFrame(compared.value[model.name]["F-M"]), pd.DataFrame(alone.value["F-M"])
        pd.testing.assert_frame_equal(got.reset_index(drop=True), want.reset_index(drop=True))

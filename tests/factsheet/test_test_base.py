"""TestBase: the contract every test is built on."""
import pytest

import lorimet.factsheet.base as base_mod

Base = base_mod.TestBase


class _Probe(Base):
    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "probe"


@pytest.mark.parametrize("build", [lambda: Base("ds", "m"), lambda: Base(dataset="ds", model="m"),
                                   lambda: _Probe("ds", "m")])
def test_constructor_keeps_dataset_and_model(build):
    t = build()
    assert t.dataset == "ds" and t.model == "m"


def test_default_metrics_are_accepted_names():
    get_scorer_funcs = pytest.importorskip("lorimet.factsheet.utils.metric_lookup").get_scorer_funcs

    t = _Probe(None, None)
    assert (t.REGRESSION_METRIC_DEFAULT, t.CLASSIFICATION_METRIC_DEFAULT) == ("MSE", "AUC")

    class M:
        def predict(self, X):
            return X

    for name in (Base.REGRESSION_METRIC_DEFAULT, Base.CLASSIFICATION_METRIC_DEFAULT):
        assert len(get_scorer_funcs(M(), name)) == 3


def test_list_of_models_and_arity():
    t = Base(None, ["a", "b"])
    assert t.model == ["a", "b"]
    with pytest.raises(TypeError):
        Base("ds")
    with pytest.raises(NotImplementedError, match="TestBase"):
        Base(None, None).run()

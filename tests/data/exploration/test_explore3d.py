"""Three-feature scatter: rows, sampling, colouring and the finished figure."""
import numpy as np
import pytest

from lorimet.data.exploration.explore3d import Explore3D


def test_defaults_and_colour_scale(mixed):
    r = Explore3D(mixed).run("a", "b", "y", feature_color="b")
    o = r.options
    assert r.key == "data_explore_3d" and r.table is None
    assert list(r.inputs) == ["dataset", "feature_color", "feature_x", "feature_y", "feature_z", "random_state", "sample_method",
                              "sample_size"]
    assert len(o["series"][0]["data"]) == 300
    b = mixed.get_data()[:, 2].astype(float)
    assert (o["visualMap"]["min"], o["visualMap"]["max"]) == (b.min(), b.max()) and o["visualMap"]["calculable"] is True
    g = o["grid3D"]
    assert (g["boxWidth"], g["boxHeight"], g["boxDepth"]) == (120, 120, 120)
    assert o["xAxis3D"][0]["name"] == "a" and o["zAxis3D"][0]["name"] == "y"


def test_sampling_and_categories(make):
    ds = make(n=3000)
    r1 = Explore3D(ds).run("a", "b", "y", feature_color="c")
    r2 = Explore3D(ds).run("a", "b", "y", feature_color="c")
    assert sum(len(s["data"]) for s in r1.options["series"]) == 1000
    assert r1.options["series"] == r2.options["series"]
    assert sorted(s["name"] for s in r1.options["series"]) == ["x", "yy", "z"]
    assert sum(len(s["data"]) for s in Explore3D(ds).run("a", "b", "y", sample_size=None).options["series"]) == 3000


def test_errors(mixed):
    with pytest.raises(ValueError):
        Explore3D(mixed).run("a", "b", "nope")
    with pytest.raises(TypeError, match="incorrect type"):
        Explore3D(mixed).run("a", "b", "y", dataset=None)
    with pytest.raises(TypeError, match="incorrect type"):
        Explore3D(mixed).run("a", "b", "y", random_state=True)


def test_categorical_axes_are_drawn_by_category():
    import pandas as pd
    from lorimet.data.tabular_dataset import TabularDataSet

    rng = np.random.default_rng(0)
    df = pd.DataFrame({"kind": rng.choice(["Male", "Female"], 200), "month": rng.choice([1.0, 2.0, 10.0, 12.0], 200),
                       "v": rng.normal(size=200)})
    ds = TabularDataSet(name="t3")
    ds.load_dataframe(df)
    for c in ("kind", "month"):
        ds.set_feature_type(c, "categorical")
    o = Explore3D(ds).run("kind", "month", "v").options
    x, y, z = (o[k][0] for k in ("xAxis3D", "yAxis3D", "zAxis3D"))
    assert (x["type"], x["data"]) == ("category", ["Female", "Male"])
    assert (y["type"], y["data"]) == ("category", ["1", "2", "10", "12"])      # codes in numeric order, written whole
    assert z["type"] == "value" and x["name"] == "kind" and y["name"] == "month"
    rows = [d for s in o["series"] for d in s["data"]]
    got = sorted((str(r[0]), str(r[1])) for r in rows)
    assert got == sorted(zip(df["kind"], df["month"].map(lambda m: str(int(m)))))

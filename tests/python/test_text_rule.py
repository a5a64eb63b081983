"""One reading of text for training and prediction: a frame, the CSV file that pandas or
polars writes of it, and the same data read by the command line give the same predictions;
missing texts, Booleans in any usual case and pandas' index columns included."""

import csv

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import velmoraine
from velmoraine import _core
from velmoraine._cli import main, read_table

ROWS = 60


def mixed_frame():
    """Numbers with gaps, texts with missing spellings, Booleans and get_dummies columns."""
    rng = np.random.default_rng(3)
    x = rng.normal(size=ROWS)
    x[::7] = np.nan
    marked = rng.integers(0, 5, ROWS).astype(float)
    marked[::5] = -999.0
    city = rng.choice(["oslo", "rome", "NA", "None", ""], ROWS).astype(object)
    city[::11] = None
    colour = pd.get_dummies(pd.Series(rng.choice(["red", "blue", "green"], ROWS)), dtype=bool)
    return pd.DataFrame({"x": x, "marked": marked, "city": pd.Series(city, dtype=object),
                         "flag": rng.random(ROWS) < 0.5, **colour})


def fitted(frame):
    y = np.nan_to_num(frame["x"].to_numpy()) + frame["flag"] + frame["red"] * 2
    model = velmoraine.ForestRegressor(n_trees=8, random_state=0,
                                       missing_values={"marked": -999},
                                       one_hot_groups={"colour": ["red", "blue", "green"]})
    return model.fit(frame, y)


def predicted(path):
    with open(path, newline="") as f:
        return np.array([float(r["prediction"]) for r in csv.DictReader(f)], np.float32)


@pytest.mark.parametrize("na_rep", ["", "NA", "nan", "NULL"])
def test_a_pandas_csv_predicts_as_its_frame(tmp_path, na_rep):
    frame = mixed_frame()
    model = fitted(frame)
    frame.to_csv(tmp_path / "rows.csv", index=False, na_rep=na_rep)
    model.predict_file(tmp_path / "rows.csv", tmp_path / "out.csv")
    np.testing.assert_array_equal(predicted(tmp_path / "out.csv"), model.predict(frame))


def test_a_polars_csv_and_upper_case_booleans_predict_as_the_frame(tmp_path):
    pl = pytest.importorskip("polars")
    frame = mixed_frame()
    model = fitted(frame)
    pl.from_pandas(frame).write_csv(tmp_path / "polars.csv")  # true/false, nulls blank
    model.predict_file(tmp_path / "polars.csv", tmp_path / "out.csv")
    np.testing.assert_array_equal(predicted(tmp_path / "out.csv"), model.predict(frame))
    # A spreadsheet's export: TRUE and FALSE.
    text = (tmp_path / "polars.csv").read_text()
    (tmp_path / "sheet.csv").write_text(text.replace("true", "TRUE").replace("false", "FALSE"))
    model.predict_file(tmp_path / "sheet.csv", tmp_path / "sheet_out.csv")
    np.testing.assert_array_equal(predicted(tmp_path / "sheet_out.csv"), model.predict(frame))


@pytest.mark.parametrize("suffix", [".arrow", ".parquet", ".csv"])
def test_nan_that_polars_writes_is_a_missing_value(tmp_path, suffix):
    pl = pytest.importorskip("polars")
    frame = mixed_frame()
    model = fitted(frame)
    rows = pl.from_pandas(frame, nan_to_null=False)  # x keeps NaN, not null
    assert rows["x"].is_nan().sum() > 0
    path = tmp_path / f"rows{suffix}"
    {".arrow": rows.write_ipc, ".parquet": rows.write_parquet, ".csv": rows.write_csv}[suffix](path)
    model.predict_file(path, tmp_path / "out.csv")
    np.testing.assert_array_equal(predicted(tmp_path / "out.csv"), model.predict(frame))


def test_missing_texts_in_frames_are_missing_values():
    texts = pd.DataFrame({"s": ["a", "NA", "b", "null", "a", "N/A"]})
    model = velmoraine.ForestRegressor(n_trees=2, random_state=0).fit(texts, np.arange(6.0))
    # Categories a and b (one feature), and a missing indicator for the missing texts.
    assert model.encoded_feature_names_ == ["s", "s_na"]
    same = pd.DataFrame({"s": ["a", None, "b", None, "a", None]})
    np.testing.assert_array_equal(model.predict(texts), model.predict(same))


def test_the_command_line_reads_csv_by_the_engines_rule(tmp_path):
    assert "" in _core._MISSING_TEXTS and "NA" in _core._MISSING_TEXTS
    lines = ["x,flag,y"] + [f"{'NA' if i % 4 == 0 else i},{'TRUE' if i % 3 else 'False'},{i % 5}"
                            for i in range(ROWS)]
    (tmp_path / "train.csv").write_text("\n".join(lines) + "\n")
    table = read_table(str(tmp_path / "train.csv"))
    assert pa.types.is_integer(table.schema.field("x").type) and table["x"].null_count == 15
    assert pa.types.is_boolean(table.schema.field("flag").type)
    assert main(["train", str(tmp_path / "train.csv"), "--target", "y", "--trees", "4",
                 "--seed", "1", "--output", str(tmp_path / "m.vlm")]) == 0
    assert main(["predict", str(tmp_path / "m.vlm"), str(tmp_path / "train.csv"),
                 str(tmp_path / "out.csv")]) == 0
    model = velmoraine.load(tmp_path / "m.vlm")
    np.testing.assert_array_equal(predicted(tmp_path / "out.csv"),
                                  model.predict(table.drop_columns(["y"])))


@pytest.mark.parametrize("suffix", [".parquet", ".feather"])
def test_the_command_line_leaves_pandas_index_columns_out(tmp_path, suffix):
    rng = np.random.default_rng(5)
    index = pd.Index(rng.permutation(ROWS) * 3, name="id" if suffix == ".feather" else None)
    frame = pd.DataFrame({"x": rng.normal(size=ROWS), "y": rng.normal(size=ROWS)}, index=index)
    data = tmp_path / f"rows{suffix}"
    getattr(frame, "to_parquet" if suffix == ".parquet" else "to_feather")(data)
    assert len(pa.ipc.open_file(data).schema if suffix == ".feather" else
               pq.read_schema(data)) == 3
    assert read_table(str(data)).column_names == ["x", "y"]
    assert main(["train", str(data), "--target", "y", "--trees", "2", "--output",
                 str(tmp_path / "m.vlm")]) == 0
    assert velmoraine.load(tmp_path / "m.vlm").feature_names_in_.tolist() == ["x"]
    out = tmp_path / f"out{suffix}"
    assert main(["predict", str(tmp_path / "m.vlm"), str(data), str(out)]) == 0

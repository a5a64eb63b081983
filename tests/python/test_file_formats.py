"""File prediction across formats: Parquet inputs, the output's format from its extension,
whole-or-nothing outputs."""

import os

import numpy as np
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.feather as feather
import pyarrow.ipc as ipc
import pyarrow.parquet as parquet
import pytest

from velmoraine import ForestClassifier, ForestRegressor
from test_estimators import mixed_frame, target


@pytest.fixture(scope="module")
def frame():
    # pandas writes timestamps to CSV with a space where Arrow's text has a "T".
    return mixed_frame(rows=700, seed=5).drop(columns=["when"])


@pytest.fixture(scope="module")
def models(frame):
    y = target(frame)
    return {"regressor": ForestRegressor(n_trees=6, random_state=1).fit(frame, y),
            "classifier": ForestClassifier(n_trees=6, random_state=1).fit(
                frame, np.where(y > 2, "high", "low"))}


def read_back(path):
    suffix = os.path.splitext(path)[1]
    if suffix in (".arrow", ".feather"):
        return feather.read_table(path)
    if suffix == ".parquet":
        return parquet.read_table(path)
    return pacsv.read_csv(path)


def expected(model, frame, proba):
    if proba:
        return model.predict_proba(frame)
    predicted = model.predict(frame)
    return predicted[:, None] if predicted.dtype.kind == "f" else predicted.astype(str)[:, None]


def values(table, proba_or_values):
    matrix = np.column_stack([column.to_numpy(zero_copy_only=False) for column in table.columns])
    return matrix.astype(np.float32) if proba_or_values else matrix.astype(str)


def write_input(frame, path):
    name = str(path)
    if name.endswith(".parquet"):
        frame.to_parquet(path)
    elif name.endswith(".stream.arrow"):
        table = pa.Table.from_pandas(frame, preserve_index=False)
        with ipc.new_stream(path, table.schema) as writer:
            writer.write_table(table, max_chunksize=100)
    elif name.endswith(".arrow"):
        feather.write_feather(pa.Table.from_pandas(frame, preserve_index=False), path)
    else:
        frame.to_csv(path, index=False)


@pytest.mark.parametrize("source, output", [
    ("rows.parquet", "out.csv"), ("rows.parquet", "out.txt"), ("rows.parquet", "out"),
    ("rows.parquet", "out.arrow"), ("rows.parquet", "out.feather"),
    ("rows.parquet", "out.parquet"), ("rows.csv", "out.parquet"), ("rows.csv", "out.arrow"),
    ("rows.arrow", "out.csv"), ("rows.arrow", "out.parquet"),
])
@pytest.mark.parametrize("kind, proba", [
    ("regressor", False), ("classifier", False), ("classifier", True)])
def test_every_input_into_every_output_format_predicts_as_predict(
        frame, models, tmp_path, source, output, kind, proba):
    model = models[kind]
    write_input(frame, tmp_path / source)
    seen = []
    model.predict_file(tmp_path / source, tmp_path / output, batch_size=150, proba=proba,
                       progress=lambda rows, fraction: seen.append((rows, fraction)))
    written = read_back(tmp_path / output)
    names = ["proba_high", "proba_low"] if proba else ["prediction"]
    assert written.column_names == names
    numeric = proba or kind == "regressor"
    if not output.endswith((".csv", ".txt", "out")):
        kind_of = pa.float32() if numeric else pa.string()
        assert written.schema == pa.schema([pa.field(name, kind_of, nullable=False)
                                            for name in names])
    np.testing.assert_array_equal(values(written, numeric),
                                  expected(model, frame, proba).astype(
                                      np.float32 if numeric else str))
    if not (source.endswith(".csv") and output.endswith(".csv")):
        assert [rows for rows, _ in seen] == [150, 300, 450, 600, 700]
        fractions = [fraction for _, fraction in seen]
        assert fractions == sorted(fractions) and fractions[-1] == 1.0


def test_a_stream_of_small_batches_is_predicted_in_batches_of_the_asked_size(
        frame, models, tmp_path):
    write_input(frame, tmp_path / "rows.stream.arrow")
    seen = []
    models["regressor"].predict_file(tmp_path / "rows.stream.arrow", tmp_path / "out.parquet",
                                     batch_size=250,
                                     progress=lambda rows, fraction: seen.append(rows))
    # A slice never spans two of the input's record batches (of 100 rows here).
    assert seen == [100, 200, 300, 400, 500, 600, 700]
    np.testing.assert_array_equal(read_back(tmp_path / "out.parquet").column(0).to_numpy(),
                                  models["regressor"].predict(frame))


@pytest.mark.parametrize("output", ["out.xlsx", "out.json", "out.tsv"])
def test_an_output_format_that_cannot_be_written_is_refused(frame, models, tmp_path, output):
    write_input(frame, tmp_path / "rows.csv")
    suffix = os.path.splitext(output)[1]
    with pytest.raises(ValueError, match=rf"cannot write a \{suffix} file: the output's "
                       r"extension must be one of \.csv, \.txt, \.arrow, \.feather, \.parquet"):
        models["regressor"].predict_file(tmp_path / "rows.csv", tmp_path / output)
    assert os.listdir(tmp_path) == ["rows.csv"]


@pytest.mark.parametrize("source, output", [
    ("rows.csv", "out.csv"), ("rows.arrow", "out.arrow"), ("rows.stream.arrow", "out.arrow"),
    ("rows.parquet", "out.csv"), ("rows.csv", "out.parquet"), ("rows.arrow", "out.csv"),
])
@pytest.mark.parametrize("dropped, message", [
    (["day", "m"], 'prediction columns "m", "day" are missing from "{path}"'),
    (["s"], 'prediction column "s" is missing from "{path}"'),
])
def test_an_input_without_columns_of_the_model_is_named_with_every_missing_one(
        frame, models, tmp_path, source, output, dropped, message):
    write_input(frame.drop(columns=dropped), tmp_path / source)
    with pytest.raises(ValueError) as raised:
        models["regressor"].predict_file(tmp_path / source, tmp_path / output)
    assert str(raised.value) == message.format(path=tmp_path / source)
    assert not (tmp_path / output).exists()


@pytest.mark.parametrize("call, message", [
    (lambda model, path: model.predict_file(path, ""), "the output path is empty"),
    (lambda model, path: model.predict_file("", path), "the input path is empty"),
    (lambda model, path: model.compile(""), "the output path is empty"),
    (lambda model, path: model.compile("", portable=True), "the output path is empty"),
    (lambda model, path: model.save(""), "the model path is empty"),
])
def test_an_empty_path_is_refused_before_any_work(frame, models, tmp_path, monkeypatch, call,
                                                 message):
    write_input(frame, tmp_path / "rows.csv")

    def no_work(*args, **kwargs):
        raise AssertionError("the work began")

    model = models["regressor"]
    for name in ("_predict_file", "_compile", "_save"):
        monkeypatch.setattr(type(model), name, no_work)
    with pytest.raises(ValueError, match=f"^{message}$"):
        call(model, str(tmp_path / "rows.csv"))


class Stop(Exception):
    pass


def stop(rows, fraction):
    raise Stop


def interrupt(rows, fraction):
    raise KeyboardInterrupt


@pytest.mark.parametrize("source, output, progress, error", [
    ("rows.parquet", "out.csv", stop, Stop),
    ("rows.parquet", "out.parquet", interrupt, KeyboardInterrupt),
    ("rows.csv", "out.arrow", interrupt, KeyboardInterrupt),
    ("rows.arrow", "out.parquet", stop, Stop),
    ("bad.parquet", "out.arrow", None, ValueError),
])
def test_a_failed_prediction_leaves_the_old_output_and_no_other_file(
        frame, models, tmp_path, source, output, progress, error):
    write_input(frame, tmp_path / source)
    if source == "bad.parquet":
        frame.drop(columns=["s"]).to_parquet(tmp_path / source)
    (tmp_path / output).write_bytes(b"the old output")
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(error, match='prediction column "s" is missing' if error is ValueError
                       else None):
        models["classifier"].predict_file(tmp_path / source, tmp_path / output,
                                          batch_size=100, progress=progress)
    assert (tmp_path / output).read_bytes() == b"the old output"
    assert sorted(os.listdir(tmp_path)) == before


# Column names an input file repeats, and how the refusal names them: each once, in the
# order they repeat, quoted as the engine quotes names.
DUPLICATED = [
    (["x"], '"x"'),
    (["s", "x", "s"], '"s", "x"'),
    (['z"', 'z"'], '"z\\""'),  # a column the model does not read
]


def write_with_names(frame, path, extra):
    """The frame's columns, then the columns `extra` (each a copy of "x" unless the frame has
    its name), written as `path`'s extension says."""
    table = pa.Table.from_pandas(frame, preserve_index=False)
    names = table.column_names + extra
    table = pa.Table.from_arrays(
        [table.column(name if name in table.column_names else "x") for name in names],
        names=names)
    name = str(path)
    if name.endswith(".parquet"):
        parquet.write_table(table, path)
    elif name.endswith(".stream.arrow"):
        with ipc.new_stream(path, table.schema) as writer:
            writer.write_table(table)
    elif name.endswith(".arrow"):
        feather.write_feather(table, path)
    else:
        pacsv.write_csv(table, path)


@pytest.mark.parametrize("extra, duplicates", DUPLICATED)
@pytest.mark.parametrize("source", ["rows.csv", "rows.arrow", "rows.stream.arrow",
                                    "rows.parquet"])
@pytest.mark.parametrize("output", ["out.csv", "out.arrow", "out.parquet"])
def test_an_input_that_names_a_column_twice_is_refused_into_every_format(
        frame, models, tmp_path, extra, duplicates, source, output):
    write_with_names(frame, tmp_path / source, extra)
    with pytest.raises(ValueError) as raised:
        models["classifier"].predict_file(tmp_path / source, tmp_path / output)
    assert raised.value.args == (f"input file has duplicate column names: {duplicates}",)
    assert os.listdir(tmp_path) == [source]

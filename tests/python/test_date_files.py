"""A model fitted on a frame with a date-time column predicts the files that pandas, polars and
pyarrow write from that frame exactly as it predicts the frame."""
import os
import re
import shutil
import subprocess

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pyarrow.csv as pa_csv
import pyarrow.feather as feather
import pytest

import velmoraine
from velmoraine._cli import main

ROWS = 240


def instants(kind):
    rng = np.random.default_rng(11)
    seconds = pd.to_timedelta(rng.integers(0, 3 * 365 * 86400, ROWS), unit="s")
    when = pd.Series(pd.Timestamp("2018-01-01") + seconds)
    if kind == "fractions":
        when += pd.to_timedelta(rng.integers(1, 1000, ROWS), unit="ms")
    elif kind == "midnight":  # pandas then writes the date alone
        when = when.dt.normalize()
    elif kind == "utc":
        when = when.dt.tz_localize("UTC")
    elif kind == "new_york":  # pandas writes local times with -05:00 or -04:00
        when = when.dt.tz_localize("UTC").dt.tz_convert("America/New_York")
    return when


KINDS = ["naive", "fractions", "midnight", "utc", "new_york"]


@pytest.fixture(scope="module", params=KINDS)
def fitted(request):
    when = instants(request.param)
    x = np.random.default_rng(12).normal(size=ROWS)
    frame = pd.DataFrame({"when": when, "x": x})
    utc = when.dt.tz_convert("UTC") if when.dt.tz is not None else when
    y = utc.dt.month + utc.dt.hour / 6.0 + utc.dt.day / 10.0 + x
    model = velmoraine.ForestRegressor(n_trees=8, random_state=0).fit(frame, y.to_numpy())
    assert list(model.date_columns_) == ["when"]
    return frame, model


def arrow_table(frame):
    return pa.Table.from_pandas(frame, preserve_index=False)


def assert_predicted(output, expected):
    """The predictions are written as the shortest text of each 32-bit float."""
    written = pd.read_csv(output)["prediction"].to_numpy().astype(np.float32)
    np.testing.assert_array_equal(written, expected.astype(np.float32))
    assert (expected.astype(np.float32) == expected).all()


WRITERS = {
    "pandas.csv": lambda frame, path: frame.to_csv(path, index=False),
    "polars.csv": lambda frame, path: pl.from_pandas(frame).write_csv(path),
    "pyarrow.csv": lambda frame, path: pa_csv.write_csv(arrow_table(frame), path),
    "pyarrow.feather": lambda frame, path: feather.write_feather(arrow_table(frame), path),
}


@pytest.mark.parametrize("writer", list(WRITERS))
def test_files_written_from_the_training_frame_predict_as_the_frame(fitted, writer, tmp_path):
    frame, model = fitted
    source = tmp_path / writer
    WRITERS[writer](frame, source)
    model.predict_file(source, tmp_path / "out.csv", batch_size=100)
    assert_predicted(tmp_path / "out.csv", model.predict(frame))


def test_the_command_line_predicts_a_pandas_csv_as_the_frame(fitted, tmp_path):
    frame, model = fitted
    model.save(tmp_path / "m.vlm")
    frame.to_csv(tmp_path / "rows.csv", index=False)
    assert main(["predict", str(tmp_path / "m.vlm"), str(tmp_path / "rows.csv"),
                 str(tmp_path / "out.csv")]) == 0
    assert_predicted(tmp_path / "out.csv", model.predict(frame))


@pytest.mark.skipif(shutil.which(os.environ.get("CMAKE") or "cmake") is None,
                    reason="needs CMake and a C++ compiler")
def test_a_compiled_model_predicts_a_pandas_csv_with_dates_as_the_frame(tmp_path):
    frame = pd.DataFrame({"when": instants("new_york"), "x": np.arange(ROWS, dtype=float)})
    y = frame.when.dt.hour.to_numpy() + frame.x.to_numpy() / ROWS
    model = velmoraine.ForestRegressor(n_trees=4, random_state=0).fit(frame, y)
    model.compile(tmp_path / "predictor")
    frame.to_csv(tmp_path / "rows.csv", index=False)
    subprocess.run([tmp_path / "predictor", tmp_path / "rows.csv", tmp_path / "out.csv"],
                   check=True)
    assert_predicted(tmp_path / "out.csv", model.predict(frame))


def test_a_text_that_is_no_date_fails_where_training_had_every_date(tmp_path):
    frame = pd.DataFrame({"when": instants("naive"), "x": np.arange(ROWS, dtype=float)})
    model = velmoraine.ForestRegressor(n_trees=4, random_state=0, allow_new_missing=False)
    model.fit(frame, frame.x.to_numpy())
    fmt = model.date_columns_["when"]
    text = frame.astype({"when": str})
    text.loc[150, "when"] = "soon"
    text.to_csv(tmp_path / "rows.csv", index=False)
    # A file's rows are named by their line: the header is line 1.
    message = (f'column "when" held dates in the format "{fmt}" during training '
               'but row 152 holds "soon"')
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        model.predict_file(tmp_path / "rows.csv", tmp_path / "out.csv", batch_size=100)
    with pytest.raises(ValueError, match='^column "when" has a missing value at row 3, but had '
                                         'none during training$'):
        model.predict(frame.assign(when=frame.when.where(frame.index != 3)))
    tolerant = velmoraine.ForestRegressor(n_trees=4, random_state=0, allow_new_missing=True)
    text.loc[150, "when"] = ""
    text.to_csv(tmp_path / "rows.csv", index=False)
    tolerant.fit(frame, frame.x.to_numpy()).predict_file(tmp_path / "rows.csv",
                                                        tmp_path / "out.csv")


@pytest.fixture(scope="module")
def tolerant():
    """A model that allows new missing values, with the texts of its training frame."""
    frame = pd.DataFrame({"when": instants("naive"), "x": np.arange(ROWS, dtype=float)})
    model = velmoraine.ForestRegressor(n_trees=4, random_state=0).fit(frame, frame.x.to_numpy())
    return model, frame.astype({"when": str})


def predict_through(route, model, text, tmp_path):
    """Predicts the rows `text` through `route`: a frame, the codes of training rows (as the
    Dask estimators code their partitions), or an input file into an output file."""
    if route == "frame":
        model.predict(text)
        return
    if route == "training codes":
        batch = pa.RecordBatch.from_pandas(text, preserve_index=False)
        model._encoder.training_codes(batch, model._markers)
        return
    source, output = route.split(" into ")
    path = tmp_path / f"rows.{source}"
    if source == "csv":
        text.to_csv(path, index=False)
    elif source == "arrow":
        feather.write_feather(arrow_table(text), path)
    else:
        text.to_parquet(path)
    model.predict_file(path, tmp_path / f"out.{output}")


NO_DATE_ROUTES = ["frame", "training codes", "csv into csv", "arrow into arrow",
                  "parquet into csv"]


@pytest.mark.parametrize("route", NO_DATE_ROUTES)
@pytest.mark.parametrize("value", ["soon", "2021-13-45", "1850-01-01"])
def test_a_present_text_that_is_no_date_fails_where_missing_dates_are_allowed(
        tolerant, tmp_path, route, value):
    model, text = tolerant
    fmt = model.date_columns_["when"]
    held = ("dates of the years 1900 to 2100" if value == "1850-01-01"
            else f'dates in the format "{fmt}"')
    with pytest.raises(ValueError) as raised:
        predict_through(route, model, text.assign(when=text.when.where(text.index != 150, value)),
                        tmp_path)
    # A CSV file's rows are named by their line: the header is line 1.
    row = 152 if route.startswith("csv") else 150
    assert raised.value.args == (f'column "when" held {held} during training but row {row} '
                                 f'holds "{value}"',)
    assert not any(name.startswith("out") for name in os.listdir(tmp_path))


@pytest.mark.parametrize("route", NO_DATE_ROUTES)
@pytest.mark.parametrize("value", ["", "NA", None])
def test_a_missing_date_takes_the_fill_where_missing_dates_are_allowed(
        tolerant, tmp_path, route, value):
    model, text = tolerant
    predict_through(route, model, text.assign(when=text.when.where(text.index != 150, value)),
                    tmp_path)

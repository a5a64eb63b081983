"""File prediction's faults on every input format: where a message says a fault lies."""
import re

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.ipc as ipc
import pyarrow.parquet as parquet
import pytest

from velmoraine import ForestRegressor

ROWS = 60_000
BAD = 50_000  # the faulty row
TWO_LINES = 10  # a row whose text holds a line end: its CSV record spans two lines


@pytest.fixture(scope="module")
def model():
    rng = np.random.default_rng(3)
    n = 500
    days = pd.to_timedelta(rng.integers(0, 900, n), unit="D")
    frame = pd.DataFrame({"x": rng.normal(size=n), "s": rng.choice(["a", "b"], n),
                          "d": (pd.Timestamp("2020-01-01") + days).strftime("%Y-%m-%d")})
    fitted = ForestRegressor(n_trees=3, random_state=0, allow_new_missing=False)
    fitted.fit(frame, frame.x.to_numpy())
    assert fitted.date_columns_ == {"d": "%Y-%m-%d"}
    return fitted


def text_table(faulty, value):
    """ROWS rows of texts x, s and d, the column `faulty` holding `value` at row BAD."""
    columns = {"x": [str(k % 97 / 10) for k in range(ROWS)], "s": ["a"] * ROWS,
               "d": ["2021-03-04"] * ROWS}
    columns["s"][TWO_LINES] = "b\nc"
    columns[faulty][BAD] = value
    return pa.table({name: pa.array(values, pa.string()) for name, values in columns.items()})


def write(table, path):
    """`table` as `path` says: CSV, an Arrow IPC file or stream of batches of 7000 rows, or
    Parquet in row groups of 30,000."""
    name = str(path)
    if name.endswith(".parquet"):
        parquet.write_table(table, path, row_group_size=30_000)
    elif name.endswith(".arrow"):
        open_writer = ipc.new_stream if name.endswith(".stream.arrow") else ipc.new_file
        with open_writer(path, table.schema) as writer:
            writer.write_table(table, max_chunksize=7000)
    else:
        pacsv.write_csv(table, path)


FAULTS = [
    ("x", "zz", 'column "x" was numeric during training but row {} holds "zz"'),
    ("d", "soon",
     'column "d" held dates in the format "%Y-%m-%d" during training but row {} holds "soon"'),
    ("x", None, 'column "x" has a missing value at row {}, but had none during training'),
]

# A CSV file's rows are named by the line their record begins on (the header is line 1, and
# one record before the fault spans two lines); the others' by their row in the whole file.
INPUTS = [("in.csv", BAD + 3), ("in.arrow", BAD), ("in.stream.arrow", BAD),
          ("in.parquet", BAD)]


@pytest.mark.parametrize("faulty, value, message", FAULTS)
@pytest.mark.parametrize("source, row", INPUTS)
def test_a_fault_is_named_by_its_row_in_the_whole_file(model, tmp_path, faulty, value,
                                                       message, source, row):
    write(text_table(faulty, value), tmp_path / source)
    with pytest.raises(ValueError, match=f"^{re.escape(message.format(row))}$"):
        model.predict_file(tmp_path / source, tmp_path / "out.csv", batch_size=4096)


@pytest.mark.parametrize("value, message", [
    ("zz", 'column "x" was numeric during training but row {} holds "zz"'),
    ("", 'column "x" has a missing value at row {}, but had none during training'),
])
def test_a_number_models_csv_rows_are_named_by_their_line(tmp_path, value, message):
    # A model of number columns alone reads a CSV file's fields straight into its features.
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"x": rng.normal(size=300), "y": rng.normal(size=300)})
    numbers = ForestRegressor(n_trees=3, random_state=0, allow_new_missing=False)
    numbers.fit(frame, frame.x.to_numpy())
    lines = ["x,y,unused"] + ["1.5,2,a"] * ROWS
    lines[1 + TWO_LINES] = '1.5,2,"two\r\nlines"'
    lines[1 + BAD] = f"{value},2,a"
    (tmp_path / "in.csv").write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError, match=f"^{re.escape(message.format(BAD + 3))}$"):
        numbers.predict_file(tmp_path / "in.csv", tmp_path / "out.csv", batch_size=4096)


@pytest.mark.parametrize("query", ["predict", "apply", "predict_trees", "explain"])
def test_queries_of_many_rows_name_the_row_in_the_whole_table(model, query):
    # More rows than a query encodes at a time.
    rows = 70_000
    frame = pd.DataFrame({"x": np.zeros(rows), "s": ["a"] * rows, "d": ["2021-03-04"] * rows})
    frame.loc[66_000, "x"] = np.nan
    with pytest.raises(ValueError, match='^column "x" has a missing value at row 66000, but '
                                         'had none during training$'):
        getattr(model, query)(frame)

"""File prediction's faults on every format and route: where a message says a fault lies,
and the one exception type of each kind of fault (ValueError for an input that cannot be read
as its format, OSError for a failure of the operating system)."""
import errno
import os
import re
import shutil

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.ipc as ipc
import pyarrow.parquet as parquet
import pytest

from velmoraine import ForestRegressor
from velmoraine._cli import main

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


# --- the exception of each kind of fault -------------------------------------------------

# How messages name each input format.
FORMAT_NAMES = {"in.csv": "CSV", "in.arrow": "Arrow file", "in.stream.arrow": "Arrow file",
                "in.parquet": "Parquet file"}


def good_table(rows=300):
    rng = np.random.default_rng(5)
    return pa.table({"x": rng.normal(size=rows),
                     "s": pa.array([f"v{k}" for k in range(rows)]),
                     "d": pa.array(["2021-03-04"] * rows)})


def written(tmp_path, name, table=None):
    """`name` in tmp_path, written from `table` (good_table by default) in batches of 100."""
    table = good_table() if table is None else table
    path = tmp_path / name
    if name.endswith(".parquet"):
        parquet.write_table(table, path, row_group_size=100)
    elif name.endswith(".arrow"):
        open_writer = ipc.new_stream if name.endswith(".stream.arrow") else ipc.new_file
        with open_writer(path, table.schema) as writer:
            writer.write_table(table, max_chunksize=100)
    else:
        pacsv.write_csv(table, path)
    return path


def damaged(tmp_path, name, damage):
    path = written(tmp_path, name)
    data = bytearray(path.read_bytes())
    if damage == "truncated":
        data = data[:len(data) // 2]
    elif damage == "footer":
        for at in range(len(data) - 60, len(data) - 10):
            data[at] ^= 0xFF
    elif damage == "text":  # row 150's text no longer UTF-8
        at = data.index(b"v150")
        data[at + 1] = 0xFF
    path.write_bytes(bytes(data))
    return path


# An input that cannot be read as its format: ValueError, naming the file.
BAD_INPUTS = [
    ("in.csv", lambda p: p.write_bytes(b"x,s,d\n1,a\n"),
     'could not read CSV "{path}": line 2 has 2 fields, but the header has 3$'),
    ("in.csv", lambda p: p.write_bytes(b""), 'could not read CSV "{path}": the file is empty$'),
    ("in.csv", lambda p: p.write_bytes(b"x,s,d\n1,\"a\n"),
     'could not read CSV "{path}": unclosed quote starting at line 2$'),
    ("in.arrow", "truncated", 'could not read Arrow file "{path}": .'),
    ("in.arrow", "footer", 'could not read Arrow file "{path}": .'),
    ("in.arrow", "text",
     'could not read Arrow file "{path}": column "s" of the record batch of rows 100 to 199: .'),
    ("in.stream.arrow", "truncated",
     'could not read Arrow file "{path}": the record batch from row [12]00: .'),
    ("in.stream.arrow", "text",
     'could not read Arrow file "{path}": column "s" of the record batch of rows 100 to 199: .'),
    ("in.parquet", "truncated", 'could not read Parquet file "{path}": .'),
    ("in.parquet", "footer", 'could not read Parquet file "{path}": .'),
    ("in.parquet", lambda p: p.write_bytes(b"PAR1"), 'could not read Parquet file "{path}": .'),
]


def bad_input(tmp_path, name, damage):
    if callable(damage):
        damage(tmp_path / name)
        return tmp_path / name
    return damaged(tmp_path, name, damage)


def raised(call):
    with pytest.raises(Exception) as caught:
        call()
    return caught.value


def message(error):
    """The engine's message: an OSError's text after its "[Errno N] "."""
    if isinstance(error, OSError):
        assert str(error) == f"[Errno {error.errno}] {error.strerror}"
        return error.strerror
    return str(error)


@pytest.mark.parametrize("name, damage, pattern", BAD_INPUTS)
def test_an_input_that_cannot_be_read_is_a_value_error_naming_it(model, tmp_path, name,
                                                                  damage, pattern):
    source = bad_input(tmp_path, name, damage)
    error = raised(lambda: model.predict_file(source, tmp_path / "out.arrow", batch_size=64))
    assert type(error) is ValueError
    assert re.match(pattern.format(path=re.escape(str(source))), str(error)), str(error)
    assert os.listdir(tmp_path) == [name]


@pytest.mark.parametrize("which", ["input", "output"])
def test_a_path_holding_a_nul_byte_is_refused(model, tmp_path, which):
    # The system would read the path only up to the NUL: another file.
    paths = {"input": str(written(tmp_path, "in.csv")), "output": str(tmp_path / "out.csv")}
    paths[which] += "\0.parquet"
    with pytest.raises(ValueError, match=f"^the {which} path holds a NUL byte$"):
        model.predict_file(paths["input"], paths["output"])
    assert os.listdir(tmp_path) == ["in.csv"]


def output_dir_vanishes(tmp_path):
    os.mkdir(tmp_path / "gone")
    return tmp_path / "gone", lambda rows, fraction: shutil.rmtree(tmp_path / "gone", True)


# A failure of the operating system: the OSError of its errno, naming the file.
SYSTEM_FAULTS = [
    ("missing input", "input", FileNotFoundError, errno.ENOENT,
     'could not open {format} "{path}": No such file or directory$'),
    ("input is a directory", "input", IsADirectoryError, errno.EISDIR,
     'could not open {format} "{path}": Is a directory$'),
    ("full disk", "output", OSError, errno.ENOSPC,
     'could not (create|write|finish) .*"{path}": No space left on device$'),
    ("missing output directory", "output", FileNotFoundError, errno.ENOENT,
     'could not create .*"{path}": No such file or directory$'),
    ("output is a directory", "output", IsADirectoryError, errno.EISDIR,
     'could not create .*"{path}": Is a directory$'),
    ("output directory vanishes", "output", FileNotFoundError, errno.ENOENT,
     'could not finish .*"{path}": .*No such file or directory$'),
]


def system_fault(tmp_path, fault, name, output):
    """The input, the output and the progress of the prediction that meets `fault`, with the
    path the message names."""
    source, target, progress = written(tmp_path, name), tmp_path / output, None
    if fault == "missing input":
        source = tmp_path / ("absent" + name[2:])
    elif fault == "input is a directory":
        source = tmp_path / ("folder" + name[2:])
        os.mkdir(source)
    elif fault == "full disk":
        os.symlink("/dev/full", target)
    elif fault == "missing output directory":
        target = tmp_path / "none" / output
    elif fault == "output is a directory":
        os.mkdir(target)
    elif fault == "output directory vanishes":
        folder, progress = output_dir_vanishes(tmp_path)
        target = folder / output
    return source, target, progress


# Input faults in every input format, output faults in every output format.
SYSTEM_CASES = [(fault, name, output, names, kind, number, pattern)
                for fault, names, kind, number, pattern in SYSTEM_FAULTS
                for name, output in ([(name, "out.csv") for name in FORMAT_NAMES]
                                     if names == "input" else
                                     [("in.parquet", "out.csv"), ("in.csv", "out.arrow"),
                                      ("in.stream.arrow", "out.parquet")])]


@pytest.mark.parametrize("fault, name, output, names, kind, number, pattern", SYSTEM_CASES)
def test_a_failure_of_the_system_is_the_os_error_of_its_errno(model, tmp_path, fault, name,
                                                              output, names, kind, number,
                                                              pattern):
    source, target, progress = system_fault(tmp_path, fault, name, output)
    error = raised(lambda: model.predict_file(source, target, batch_size=64, progress=progress))
    assert type(error) is kind and error.errno == number
    path = source if names == "input" else target
    assert re.match(pattern.format(format=FORMAT_NAMES[name], path=re.escape(str(path))),
                    message(error)), message(error)


@pytest.mark.parametrize("case", [
    ("in.parquet", "footer", None), ("in.stream.arrow", "text", None),
    ("in.csv", None, "missing input"), ("in.parquet", None, "full disk"),
])
def test_the_command_line_reports_what_predict_file_raises(model, tmp_path, capsys, case):
    name, damage, fault = case
    if fault is None:
        source, target = bad_input(tmp_path, name, damage), tmp_path / "out.csv"
    else:
        source, target, _ = system_fault(tmp_path, fault, name, "out.arrow")
    error = raised(lambda: model.predict_file(source, target))
    model.save(tmp_path / "model.vlm")
    status = main(["predict", str(tmp_path / "model.vlm"), str(source), str(target)])
    assert (status, capsys.readouterr().err) == (1, f"velmoraine: error: {error}\n")


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", memory_limit=None)
    client = distributed.Client(cluster, set_as_default=False)
    yield client
    client.close()
    cluster.close()


@pytest.mark.parametrize("fault", ["missing input", "damaged footer", "full disk"])
def test_predict_files_raises_what_predict_file_raises(model, client, tmp_path, fault):
    from velmoraine.dask import predict_files
    folder = tmp_path / "out"
    folder.mkdir()
    if fault == "missing input":
        source = tmp_path / "absent.parquet"
    elif fault == "damaged footer":
        source = damaged(tmp_path, "in.parquet", "footer")
    else:
        source = written(tmp_path, "in.parquet")
        os.symlink("/dev/full", folder / "in.csv")
    error = raised(lambda: model.predict_file(source, folder / (source.stem + ".csv")))
    remote = raised(lambda: predict_files(model, [source], folder, client=client))
    assert (type(remote), str(remote)) == (type(error), str(error))
    assert getattr(remote, "errno", None) == getattr(error, "errno", None)

"""Prediction of whole data files, batch by batch, in bounded memory.

The engine predicts CSV into CSV and Arrow IPC into Arrow IPC by itself. Every other pairing
(a Parquet input, or an output of another format than the input's) reads the input here in
batches, predicts each with the estimator's own batch path and writes it with pyarrow's
writers: CSV, Arrow IPC (.arrow, .feather) or Parquet, chosen by the output's extension. The
output is written to a temporary file beside it and renamed into place once whole, so that a
failure or an interruption leaves an existing output as it was.
"""

from __future__ import annotations

import os
import tempfile
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from typing import Any

import pyarrow as pa

from velmoraine._tables import Table, nan_as_null, quoted

CSV, ARROW, PARQUET = "csv", "arrow", "parquet"

# The output formats by extension; no extension is CSV.
WRITTEN = {"": CSV, ".csv": CSV, ".txt": CSV, ".arrow": ARROW, ".feather": ARROW,
           ".parquet": PARQUET}

Progress = Callable[[int, float], Any]
# The output columns of one batch of input columns.
BatchColumns = Callable[[pa.RecordBatch], Sequence[pa.Array]]


def input_format(path: str) -> str:
    """The format of an input file by its extension; anything else is read as CSV."""
    suffix = os.path.splitext(path)[1].lower()
    if suffix in (".arrow", ".feather"):
        return ARROW
    return PARQUET if suffix == ".parquet" else CSV


def output_format(path: str) -> str:
    """The format to write by the output's extension; refuses one that cannot be written."""
    suffix = os.path.splitext(path)[1]
    written = WRITTEN.get(suffix.lower())
    if written is None:
        known = ", ".join(name for name in WRITTEN if name)
        raise ValueError(f"cannot write a {suffix} file: the output's extension must be one "
                         f"of {known} (or none, for CSV)")
    return written


def engine_predicts(input: str, output: str) -> bool:
    """True when the engine's own file prediction covers the pair: CSV into CSV, Arrow IPC
    into Arrow IPC."""
    source = input_format(input)
    return source != PARQUET and source == output_format(output)


def predict_file(schema: pa.Schema, columns: BatchColumns, names: Sequence[str], input: str,
                 output: str, batch_size: int, progress: Progress | None = None) -> None:
    """Predicts every row of `input` into `output` (`schema`), `batch_size` rows at a time;
    `names` are the input columns the model reads, `columns` the prediction of one batch."""
    written = output_format(output)
    if isinstance(batch_size, bool) or not isinstance(batch_size, int):
        raise TypeError(f"batch_size must be an int, not {type(batch_size).__name__}")
    if batch_size <= 0:
        raise ValueError("batch_size must be greater than zero")
    if os.path.exists(input) and os.path.exists(output) and os.path.samefile(input, output):
        raise ValueError("input and output are the same file")
    batches = _rebatched(_read(input, names, batch_size), batch_size)
    rows = 0
    with _replacing(output) as temporary:
        sink = pa.OSFile(temporary, "wb")
        try:
            writer = _writer(written, sink, schema)
            try:
                for batch, fraction in batches:
                    selected = nan_as_null(Table(_selected(batch, names), True)).batch
                    writer.write_batch(pa.RecordBatch.from_arrays(list(columns(selected)),
                                                                  schema=schema))
                    rows += batch.num_rows
                    if progress is not None:
                        progress(rows, fraction)
            finally:
                writer.close()
        finally:
            sink.close()


# --- reading ----------------------------------------------------------------------------

# A batch and the fraction of the input read once it is predicted.
Batches = Iterator[tuple[pa.RecordBatch, float]]


def _read(path: str, names: Sequence[str], batch_size: int) -> Batches:
    kind = input_format(path)
    if kind == PARQUET:
        return _parquet_batches(path, names, batch_size)
    if kind == ARROW:
        return _arrow_batches(path)
    return _csv_batches(path)


def _unique(columns: Sequence[str]) -> None:
    """Refuses an input that names a column more than once, whether the model reads it or
    not: which of the two the model would read cannot be told. Each such name is given once,
    in the order the names repeat, as the engine gives them."""
    seen: set[str] = set()
    twice: list[str] = []
    for name in columns:
        if name in seen and name not in twice:
            twice.append(name)
        seen.add(name)
    if twice:
        raise ValueError("input file has duplicate column names: "
                         + ", ".join(quoted(name) for name in twice))


def _parquet_batches(path: str, names: Sequence[str], batch_size: int) -> Batches:
    import pyarrow.parquet as parquet

    file = parquet.ParquetFile(path)
    _unique(file.schema_arrow.names)
    present = set(file.schema_arrow.names)
    for name in names:
        if name not in present:
            raise ValueError(f"prediction column {quoted(name)} is missing")
    total = file.metadata.num_rows
    done = 0
    # Only the model's columns are read.
    for batch in file.iter_batches(batch_size=batch_size, columns=list(dict.fromkeys(names))):
        done += batch.num_rows
        yield batch, done / total if total else 1.0


def _arrow_batches(path: str) -> Batches:
    import pyarrow.ipc as ipc

    source = pa.memory_map(path)
    try:
        try:
            reader = ipc.open_file(source)
        except pa.ArrowInvalid:
            source.seek(0)
            stream = ipc.open_stream(source)
            _unique(stream.schema.names)
            yield from _positioned(stream, source)
            return
        _unique(reader.schema.names)
        count = reader.num_record_batches
        for index in range(count):
            yield reader.get_batch(index), (index + 1) / count
    finally:
        source.close()


def _csv_batches(path: str) -> Batches:
    """Every column as text, with no value read as null: the texts the engine's own CSV
    reader gives."""
    import pyarrow.csv as csv

    with pa.OSFile(path) as probe:
        names = csv.open_csv(probe).schema.names
    _unique(names)
    convert = csv.ConvertOptions(column_types={name: pa.string() for name in names},
                                 strings_can_be_null=False, quoted_strings_can_be_null=False,
                                 null_values=[])
    source = pa.OSFile(path)
    try:
        yield from _positioned(csv.open_csv(source, convert_options=convert), source)
    finally:
        source.close()


def _positioned(reader: Any, source: pa.NativeFile) -> Batches:
    """The batches of a streaming reader, each with the share of the file's bytes read."""
    size = source.size()
    for batch in reader:
        yield batch, min(source.tell() / size, 1.0) if size else 1.0


def _rebatched(batches: Batches, size: int) -> Batches:
    """The same rows in batches of `size` rows (the last one shorter)."""
    pending: list[pa.RecordBatch] = []
    count = 0
    before = fraction = 0.0
    for batch, fraction in batches:
        start = 0
        while start < batch.num_rows:
            take = min(size - count, batch.num_rows - start)
            pending.append(batch.slice(start, take))
            count += take
            start += take
            if count == size:
                # A batch cut from the middle of a read one: its share of the reading.
                yield (_joined(pending),
                       before + (fraction - before) * start / batch.num_rows)
                pending, count = [], 0
        before = fraction
    if count:
        yield _joined(pending), 1.0


def _joined(batches: list[pa.RecordBatch]) -> pa.RecordBatch:
    return batches[0] if len(batches) == 1 else pa.concat_batches(batches)


def _selected(batch: pa.RecordBatch, names: Sequence[str]) -> pa.RecordBatch:
    """The model's input columns of a batch, found by name (the input's names are unique)."""
    position = {name: i for i, name in enumerate(batch.schema.names)}
    columns = []
    for name in names:
        if name not in position:
            raise ValueError(f"prediction column {quoted(name)} is missing")
        columns.append(batch.column(position[name]))
    return pa.RecordBatch.from_arrays(columns, names=list(names))


# --- writing ----------------------------------------------------------------------------


def _writer(kind: str, sink: pa.NativeFile, schema: pa.Schema) -> Any:
    if kind == ARROW:
        import pyarrow.ipc as ipc

        return ipc.new_file(sink, schema)
    if kind == PARQUET:
        import pyarrow.parquet as parquet

        return parquet.ParquetWriter(sink, schema)
    import pyarrow.csv as csv

    return csv.CSVWriter(sink, schema)


@contextmanager
def _replacing(output: str) -> Iterator[str]:
    """A new temporary file beside `output`, renamed onto it when the block ends normally
    (after its bytes reach the disk) and removed when the block fails in any way."""
    directory = os.path.dirname(os.path.abspath(output))
    descriptor, temporary = tempfile.mkstemp(
        dir=directory, prefix=f".{os.path.basename(output)}.", suffix=".part")
    os.close(descriptor)
    try:
        yield temporary
        descriptor = os.open(temporary, os.O_RDONLY)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, output)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask

"""Turning the tables and arrays that users hold into one Arrow record batch, and values into
the (kind, text) pairs that the engine stores.

Frames keep their column names and types. NumPy matrices become one column per feature,
named x0, x1, ...; NaN becomes a null on the way (Arrow keeps the two apart, the estimators
treat both as missing). A float matrix, and a pandas frame whose columns are all float32 or
all float64 in one block of memory, is kept as it is until a record batch is asked for: the
encoder's fit reads it in place.
"""

from __future__ import annotations

import math
import os
from collections.abc import Callable, Iterable, Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import Any, TypeVar

import numpy as np
from numpy.typing import NDArray
import pyarrow as pa
import pyarrow.compute as pc

from velmoraine._kinds import ValueKind

Marker = tuple[int, str]

NO_VALUE: Marker = (ValueKind.NONE, "")
NAN: Marker = (ValueKind.NAN, "")
# The default missing-value marker: the empty text (besides nulls, which are always missing).
# It means what "no marker" means, but it lets the engine encode plain numeric tables on its
# direct path, which renders no value as text.
EMPTY_TEXT: Marker = (ValueKind.TEXT, "")


class Table:
    """One record batch and where its column names came from. A table of a float32 or
    float64 matrix keeps the matrix, which the encoder's fit reads in place; its record batch
    (a copy of the matrix in columns) is made only when something asks for it."""

    __slots__ = ("_batch", "named", "nan_free", "matrix", "_names", "_frame")

    def __init__(self, batch: pa.RecordBatch | None, named: bool, nan_free: bool = False,
                 matrix: NDArray[Any] | None = None, names: Sequence[str] = (),
                 frame: Any = None) -> None:
        self._batch = batch
        # True when the names are the user's own (a frame), False for generated names.
        self.named = named
        # True when no floating-point column can hold a NaN: the conversion made them nulls
        # (a matrix's NaN are missing values to the encoder, as nulls are).
        self.nan_free = nan_free
        self.matrix = matrix
        self._names = list(names)
        # The pandas frame whose block `matrix` is: its record batch comes from pyarrow's
        # conversion, which is faster than the matrix's copy into columns.
        self._frame = frame

    @property
    def batch(self) -> pa.RecordBatch:
        if self._batch is None:
            assert self.matrix is not None
            if self._frame is not None:
                # Labels that are not texts may not make distinct Arrow names.
                frame = (self._frame if self.named
                         else self._frame.set_axis(self._names, axis=1))
                self._batch = _arrow_frame(frame).rename_columns(self._names)
            else:
                self._batch = pa.RecordBatch.from_arrays(_numeric_columns(self.matrix),
                                                         names=self._names)
        return self._batch

    @property
    def names(self) -> list[str]:
        return list(self._names) if self._batch is None else list(self._batch.schema.names)

    @property
    def num_rows(self) -> int:
        if self._batch is None and self.matrix is not None:
            return int(self.matrix.shape[0])
        return int(self.batch.num_rows)

    def renamed(self, names: Sequence[str]) -> Table:
        if self._batch is None:
            return Table(None, self.named, self.nan_free, self.matrix, names, self._frame)
        return Table(self._batch.rename_columns(list(names)), self.named, self.nan_free)

    def taken(self, rows: NDArray[np.int64]) -> Table:
        """The table of these rows only, in their order."""
        if self._batch is None:
            assert self.matrix is not None
            return Table(None, self.named, self.nan_free, self.matrix[rows], self._names)
        return Table(self._batch.take(pa.array(rows)), self.named, self.nan_free)

    def release(self) -> None:
        """Drops the rows, keeping the names and the column types: a table read from a NumPy
        matrix or with its NaN made nulls holds a copy of the input's size. Taking no rows
        keeps every type as it is (pyarrow 25 builds an empty batch of a schema with int32
        dictionary indices whatever the schema says)."""
        if self._batch is not None:
            self._batch = self._batch.take(pa.array([], pa.int64()))
        if self.matrix is not None:
            self.matrix = np.empty((0, self.matrix.shape[1]), self.matrix.dtype)
            self._frame = None


def generated_names(count: int) -> list[str]:
    return [f"x{j}" for j in range(count)]


def as_table(data: Any) -> Table:
    """A `Table` of any supported input: pandas and polars frames, pyarrow tables and record
    batches, objects exporting the Arrow PyCapsule interface, NumPy arrays and nested lists."""
    table = _read(data)
    names = table.names
    if not names:
        rows = len(data) if hasattr(data, "__len__") else table.num_rows
        raise ValueError(f"Found array with 0 feature(s) (shape=({rows}, 0)) while a "
                         "minimum of 1 is required.")
    if len(set(names)) != len(names):
        twice = next(name for name in names if names.count(name) > 1)
        raise ValueError(f"column names must be unique: {quoted(twice)} appears more than once")
    return _without_null_columns(table)


def _read(data: Any) -> Table:
    if isinstance(data, pa.RecordBatch):
        return Table(data, True)
    if isinstance(data, pa.Table):
        return Table(_one_batch(data), True)
    module = type(data).__module__.split(".")[0]
    if module == "polars" and type(data).__name__ == "LazyFrame":
        data = data.collect()
    if module == "pandas" and hasattr(data, "columns"):
        return _pandas_table(data)
    if module == "polars" and hasattr(data, "to_arrow"):
        return Table(_one_batch(data.to_arrow()), True)
    if _is_sparse(data):
        raise TypeError("sparse input is not supported; convert it to a dense array first")
    if hasattr(data, "__arrow_c_stream__"):
        return Table(_one_batch(pa.table(data)), True)
    if hasattr(data, "__arrow_c_array__"):
        return Table(pa.record_batch(data), True)
    if data is None:
        raise TypeError("X must be a table or a 2-D array, not None")
    return _array_table(data)


def _without_null_columns(table: Table) -> Table:
    """A column of Arrow's null type (what an all-None column of a frame becomes) as a
    floating-point column with every entry missing."""
    if table.matrix is not None:
        return table
    batch = table.batch
    if not any(pa.types.is_null(field.type) for field in batch.schema):
        return table
    columns = [pa.nulls(len(column), pa.float64()) if pa.types.is_null(column.type) else column
               for column in batch.columns]
    return Table(pa.RecordBatch.from_arrays(columns, names=batch.schema.names), table.named,
                 table.nan_free)


# The most bytes one text array can hold: its offsets are 32-bit. A text column beyond it is
# read with 64-bit offsets (large_string), which the engine takes as well.
TEXT_BYTES = 2**31 - 1


def _one_batch(table: pa.Table) -> pa.RecordBatch:
    """The whole table as one record batch: every column as one array."""
    for j, field in enumerate(table.schema):
        if pa.types.is_string(field.type) and table.column(j).nbytes > TEXT_BYTES:
            table = table.set_column(j, field.with_type(pa.large_string()),
                                     table.column(j).cast(pa.large_string()))
    table = table.combine_chunks()
    for field, column in zip(table.schema, table.columns):
        if column.num_chunks > 1:
            raise ValueError(f"column {quoted(field.name)} is too large to read as one array "
                             f"({column.nbytes:,} bytes of {field.type})")
    return pa.RecordBatch.from_arrays(
        [column.chunk(0) if column.num_chunks else pa.array([], type=column.type)
         for column in table.columns], schema=table.schema)


def _pandas_table(frame: Any) -> Table:
    named = all(isinstance(column, str) for column in frame.columns)
    names = list(frame.columns) if named else generated_names(frame.shape[1])
    for name, dtype in zip(names, frame.dtypes):
        if getattr(dtype, "kind", "") == "c":
            raise ValueError(_complex_message(name))
    # Before any renaming: pandas before copy-on-write copies a frame's block to rename it.
    matrix = _float_block(frame)
    if matrix is not None:
        return Table(None, named, True, matrix, [str(name) for name in names], frame)
    if not named:
        frame = frame.set_axis(names, axis=1)
    batch = _arrow_frame(frame)
    # pyarrow reads a NaN of a NumPy float column as a null; other floating columns (pandas'
    # extension types, Arrow-backed ones) may keep theirs.
    nan_free = all(not pa.types.is_floating(field.type) or
                   (isinstance(dtype, np.dtype) and dtype.kind == "f")
                   for field, dtype in zip(batch.schema, frame.dtypes))
    return Table(batch, named, nan_free)


def _arrow_frame(frame: Any) -> pa.RecordBatch:
    try:
        table = pa.Table.from_pandas(frame, preserve_index=False)
    except (pa.ArrowInvalid, pa.ArrowTypeError, pa.ArrowNotImplementedError) as error:
        raise TypeError("could not read the frame: " + "; ".join(map(str, error.args))) from None
    return _one_batch(table)


def _float_block(frame: Any) -> NDArray[Any] | None:
    """The values of a frame of rows whose columns are all float32 or all float64 NumPy
    columns of one block of memory, equally spaced in it (as pandas keeps a frame built from
    one matrix), as a matrix over that block without a copy; None for any other frame, which
    is read column by column through Arrow."""
    rows, count = frame.shape
    if rows == 0 or count == 0:
        return None
    dtype = frame.dtypes.iloc[0]
    if not isinstance(dtype, np.dtype) or dtype not in (np.float32, np.float64):
        return None
    if any(other != dtype for other in frame.dtypes):
        return None
    columns = [frame.iloc[:, j].to_numpy(copy=False) for j in range(count)]
    base = columns[0].base
    if base is None or any(column.base is not base for column in columns):
        return None
    address = [column.__array_interface__["data"][0] for column in columns]
    step = address[1] - address[0] if count > 1 else dtype.itemsize
    stride = columns[0].strides[0]
    if any(column.strides[0] != stride for column in columns) or any(
            later - earlier != step for earlier, later in zip(address, address[1:])):
        return None
    # Every column is a view of `base`, which the matrix keeps alive.
    return np.lib.stride_tricks.as_strided(columns[0], shape=(rows, count),
                                           strides=(stride, step), writeable=False)


def _is_sparse(data: Any) -> bool:
    return type(data).__module__.startswith("scipy.sparse") or hasattr(data, "tocsr")


def _array_table(data: Any) -> Table:
    array = np.asarray(data)
    if array.dtype.kind == "c":
        raise ValueError(_complex_message(generated_names(1)[0]))
    if array.ndim != 2:
        if array.ndim == 1:
            raise ValueError(
                "Expected a 2-D array, got a 1-D array instead. Reshape your data either "
                "using array.reshape(-1, 1) if it has a single feature or "
                "array.reshape(1, -1) if it contains a single sample.")
        raise ValueError(f"Expected a 2-D array, got an array of {array.ndim} dimensions")
    if array.shape[1] == 0:
        raise ValueError(f"Found array with 0 feature(s) (shape={array.shape}) while a "
                         "minimum of 1 is required.")
    if array.dtype.kind == "O":
        array = _numeric_objects(array)
    if array.dtype.kind == "f" and array.dtype.itemsize < 4:
        array = array.astype(np.float32)
    numeric = array.dtype.kind in "biuf"
    if array.dtype == np.float32 or array.dtype == np.float64:
        return Table(None, False, True, array, generated_names(array.shape[1]))
    if numeric:
        columns = _numeric_columns(array)
    else:
        columns = [_array_column(array[:, j], name)
                   for j, name in enumerate(generated_names(array.shape[1]))]
    return Table(pa.RecordBatch.from_arrays(columns, names=generated_names(array.shape[1])),
                 False, numeric)


def _complex_message(name: str) -> str:
    return f"Complex data not supported: column {quoted(name)} holds complex numbers"


# Matrices and batches of at least this many values are converted by several threads at
# once: the first writes to newly allocated memory are slow on one thread (a copy of 10^7
# rows by 20 columns spends seconds there), and NumPy and Arrow release the interpreter lock
# while they copy and compare.
PARALLEL_VALUES = 1 << 20
# Rows per block of a matrix copy: a whole-matrix transpose walks memory with a stride of a
# row per value and is ten times slower than copying blocks of rows.
BLOCK_ROWS = 4096

T = TypeVar("T")
R = TypeVar("R")


def _workers(values: int) -> int:
    """How many threads convert `values` values: one for small inputs, else the usable
    processors within the calling thread's engine thread limit (n_jobs), at most 16."""
    if values < PARALLEL_VALUES:
        return 1
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    from velmoraine import _core

    # The thread's own limit, else the process default (in a loky worker, its share).
    limit = _core._thread_limit() or _core._default_thread_limit()
    return max(1, min(usable or 1, limit or 16, 16, values // PARALLEL_VALUES * 4))


def _mapped(workers: int, function: Callable[[T], R], items: Iterable[T]) -> list[R]:
    if workers == 1:
        return [function(item) for item in items]
    with ThreadPoolExecutor(workers) as pool:
        return list(pool.map(function, items))


def _numeric_columns(array: NDArray[Any]) -> list[pa.Array]:
    """One Arrow array per column of a numeric matrix, NaN as null: the matrix is copied into
    column-major order (unless it is in that order already) and checked for NaN block by
    block, each thread taking a range of rows; a column without NaN becomes an Arrow array
    without a further copy, one with NaN gets a validity bitmap beside its values."""
    rows, count = array.shape
    workers = _workers(array.size)
    copy = array if array.flags.f_contiguous else np.empty(array.shape, array.dtype, order="F")
    floating = array.dtype.kind == "f"

    def part(bounds: tuple[int, int]) -> NDArray[np.bool_]:
        nan = np.zeros(count, dtype=bool)
        for start in range(bounds[0], bounds[1], BLOCK_ROWS):
            block = array[start:min(start + BLOCK_ROWS, bounds[1])]
            if copy is not array:
                copy[start:start + len(block)] = block
            if floating:
                nan |= np.isnan(block).any(axis=0)
        return nan

    edges = np.linspace(0, rows, workers + 1).astype(int)
    nan = np.logical_or.reduce(_mapped(workers, part, zip(edges[:-1], edges[1:])),
                               initial=False, axis=0)

    def column(j: int) -> pa.Array:
        values = copy[:, j]
        if not nan[j]:
            return pa.array(values)
        present = ~np.isnan(values)
        validity = np.packbits(present, bitorder="little")
        return pa.Array.from_buffers(pa.from_numpy_dtype(values.dtype), rows,
                                     [pa.py_buffer(validity), pa.py_buffer(values)],
                                     null_count=rows - int(np.count_nonzero(present)))

    return _mapped(min(workers, max(1, int(np.count_nonzero(nan)))), column, range(count))


def _numeric_objects(array: NDArray[Any]) -> NDArray[Any]:
    """Object matrices of numbers become float matrices; a matrix that holds texts stays
    one of objects, read column by column."""
    try:
        return array.astype(np.float64)
    except (TypeError, ValueError):
        return array


def _array_column(column: NDArray[Any], name: str) -> pa.Array:
    try:
        return pa.array(column, from_pandas=True)
    except (pa.ArrowInvalid, pa.ArrowTypeError) as error:
        if any(isinstance(value, (complex, np.complexfloating)) for value in column.tolist()):
            raise ValueError(_complex_message(name)) from None
        raise TypeError(f"could not read an array column: {error}") from None


def nan_as_null(table: Table) -> Table:
    """NaN in a floating-point column becomes a null. Every column's default marker is the
    empty text (which is what a CSV file holds for a missing number), and nulls are always
    missing, so NaN stays missing whatever marker the user declares, in tables and in files
    alike."""
    if table.nan_free:
        return table
    batch = table.batch
    floating = [j for j, field in enumerate(batch.schema) if pa.types.is_floating(field.type)]
    if not floating or not batch.num_rows:
        return table

    def without_nan(j: int) -> pa.Array | None:
        column = batch.column(j)
        nan = pc.is_nan(column)
        if not pc.any(nan).as_py():
            return None
        return pc.if_else(nan, pa.scalar(None, column.type), column)

    # The columns are checked in parallel for large batches (Arrow's compute functions
    # release the interpreter lock).
    changed = _mapped(_workers(batch.num_rows * len(floating)), without_nan, floating)
    if all(column is None for column in changed):
        return table
    columns = list(batch.columns)
    for j, column in zip(floating, changed):
        if column is not None:
            columns[j] = column
    return Table(pa.RecordBatch.from_arrays(columns, schema=batch.schema), table.named, True)


def value_kinds(table: Table) -> list[str | None]:
    """What each column holds, as the encoder reads it: "numbers", "Booleans", "texts",
    "dates", "times" (a dictionary column its entries' kind, any other type its own name), or
    None for a column missing throughout, which may stand for any kind."""
    if table.matrix is not None and table._batch is None:
        return ["numbers"] * table.matrix.shape[1]
    batch = table.batch
    return [None if column.null_count == len(column) else _value_kind(column.type)
            for column in batch.columns]


def _value_kind(kind: pa.DataType) -> str:
    if pa.types.is_dictionary(kind):
        kind = kind.value_type
    if pa.types.is_integer(kind) or pa.types.is_floating(kind) or pa.types.is_decimal(kind):
        return "numbers"
    if pa.types.is_boolean(kind):
        return "Booleans"
    if (pa.types.is_string(kind) or pa.types.is_large_string(kind)
            or pa.types.is_string_view(kind)):
        return "texts"
    if pa.types.is_timestamp(kind) or pa.types.is_date(kind):
        return "dates"
    if pa.types.is_time(kind):
        return "times"
    return str(kind)


def saved_value(value: Any) -> Marker:
    """The (kind, text) pair of a scalar: None, NaN, a bool, an integer, a float or a str."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None:
        return NO_VALUE
    if isinstance(value, bool):
        return (ValueKind.BOOL, "1" if value else "0")
    if isinstance(value, int):
        if not -2**63 <= value < 2**63:
            raise OverflowError(f"integer {value} does not fit in 64 bits")
        return (ValueKind.INT, str(value))
    if isinstance(value, float):
        return NAN if math.isnan(value) else (ValueKind.FLOAT, repr(value))
    if isinstance(value, str):
        return (ValueKind.TEXT, value)
    raise TypeError(f"expected None, a bool, a number or a str, got {type(value).__name__}")


def python_value(pair: Sequence[Any]) -> Any:
    """The scalar of a (kind, text) pair; the reverse of `saved_value`."""
    kind, text = pair
    if kind == ValueKind.NONE:
        return None
    if kind == ValueKind.NAN:
        return math.nan
    if kind == ValueKind.BOOL:
        return text == "1"
    if kind == ValueKind.INT:
        return int(text)
    if kind == ValueKind.FLOAT:
        return float(text)
    return text


def quoted(name: Any) -> str:
    """A name in double quotes, with backslash escapes for quotes, backslashes and control
    characters, as the engine writes names in its messages."""
    escapes = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t"}
    escaped = "".join(
        escapes.get(c, f"\\u{ord(c):04x}" if ord(c) < 32 or ord(c) == 127 else c)
        for c in str(name))
    return f'"{escaped}"'

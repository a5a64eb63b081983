"""Turning the tables and arrays that users hold into one Arrow record batch, and values into
the (kind, text) pairs that the engine stores.

Frames keep their column names and types. NumPy matrices become one column per feature,
named x0, x1, ...; NaN becomes a null on the way (Arrow keeps the two apart, the estimators
treat both as missing).
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import NDArray
import pyarrow as pa
import pyarrow.compute as pc

Marker = tuple[int, str]

NO_VALUE: Marker = (0, "")
NAN: Marker = (1, "")
# The default missing-value marker: the empty text (besides nulls, which are always missing).
# It means what "no marker" means, but it lets the engine encode plain numeric tables on its
# direct path, which renders no value as text.
EMPTY_TEXT: Marker = (5, "")


class Table:
    """One record batch and where its column names came from."""

    __slots__ = ("batch", "named")

    def __init__(self, batch: pa.RecordBatch, named: bool) -> None:
        self.batch = batch
        # True when the names are the user's own (a frame), False for generated names.
        self.named = named

    @property
    def names(self) -> list[str]:
        return list(self.batch.schema.names)

    def renamed(self, names: Sequence[str]) -> Table:
        return Table(self.batch.rename_columns(list(names)), self.named)


def generated_names(count: int) -> list[str]:
    return [f"x{j}" for j in range(count)]


def as_table(data: Any) -> Table:
    """A `Table` of any supported input: pandas and polars frames, pyarrow tables and record
    batches, objects exporting the Arrow PyCapsule interface, NumPy arrays and nested lists."""
    table = _read(data)
    names = table.names
    if not names:
        rows = len(data) if hasattr(data, "__len__") else table.batch.num_rows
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
    batch = table.batch
    if not any(pa.types.is_null(field.type) for field in batch.schema):
        return table
    columns = [pa.nulls(len(column), pa.float64()) if pa.types.is_null(column.type) else column
               for column in batch.columns]
    return Table(pa.RecordBatch.from_arrays(columns, names=batch.schema.names), table.named)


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
    if not named:
        frame = frame.set_axis(generated_names(frame.shape[1]), axis=1)
    for name, dtype in zip(frame.columns, frame.dtypes):
        if getattr(dtype, "kind", "") == "c":
            raise ValueError(_complex_message(name))
    try:
        table = pa.Table.from_pandas(frame, preserve_index=False)
    except (pa.ArrowInvalid, pa.ArrowTypeError, pa.ArrowNotImplementedError) as error:
        raise TypeError("could not read the frame: " + "; ".join(map(str, error.args))) from None
    return Table(_one_batch(table), named)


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
    if array.dtype.kind in "biuf":
        array = _column_major(array)
        nan = np.isnan(array).any(axis=0) if array.dtype.kind == "f" else [False] * array.shape[1]
        # A contiguous column without NaN becomes an Arrow array without a copy.
        columns = [pa.array(array[:, j], from_pandas=bool(nan[j])) for j in range(array.shape[1])]
    else:
        columns = [_array_column(array[:, j], name)
                   for j, name in enumerate(generated_names(array.shape[1]))]
    return Table(pa.RecordBatch.from_arrays(columns, names=generated_names(array.shape[1])),
                 False)


def _complex_message(name: str) -> str:
    return f"Complex data not supported: column {quoted(name)} holds complex numbers"


def _column_major(array: NDArray[Any]) -> NDArray[Any]:
    """A column-major copy of a matrix, made a block of rows at a time: a whole-matrix
    transpose walks memory with a stride of a row per value and is ten times slower."""
    if array.flags.f_contiguous:
        return array
    copy = np.empty(array.shape, dtype=array.dtype, order="F")
    block = 4096
    for start in range(0, array.shape[0], block):
        copy[start:start + block] = array[start:start + block]
    return copy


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
    batch = table.batch
    columns = list(batch.columns)
    changed = False
    for j, column in enumerate(columns):
        if pa.types.is_floating(column.type) and len(column):
            nan = pc.is_nan(column)
            if pc.any(nan).as_py():
                columns[j] = pc.if_else(nan, pa.scalar(None, column.type), column)
                changed = True
    if not changed:
        return table
    return Table(pa.RecordBatch.from_arrays(columns, schema=batch.schema), table.named)


def saved_value(value: Any) -> Marker:
    """The (kind, text) pair of a scalar: None, NaN, a bool, an integer, a float or a str."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None:
        return NO_VALUE
    if isinstance(value, bool):
        return (2, "1" if value else "0")
    if isinstance(value, int):
        if not -2**63 <= value < 2**63:
            raise OverflowError(f"integer {value} does not fit in 64 bits")
        return (3, str(value))
    if isinstance(value, float):
        return NAN if math.isnan(value) else (4, repr(value))
    if isinstance(value, str):
        return (5, value)
    raise TypeError(f"expected None, a bool, a number or a str, got {type(value).__name__}")


def python_value(pair: Sequence[Any]) -> Any:
    """The scalar of a (kind, text) pair; the reverse of `saved_value`."""
    kind, text = pair
    if kind == 0:
        return None
    if kind == 1:
        return math.nan
    if kind == 2:
        return text == "1"
    if kind == 3:
        return int(text)
    if kind == 4:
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

"""The column names of an input file, from its header or schema alone: what a message needs to
name every column that a file lacks, after the reader of the prediction refused the file at
the first one it missed."""

from __future__ import annotations

import csv
import os
import re
from collections.abc import Sequence

from velmoraine._tables import quoted

ARROW, PARQUET, CSV = "arrow", "parquet", "csv"


def input_format(path: str) -> str:
    """The format of an input file by its extension, as the prediction's reader takes it:
    anything but Arrow IPC and Parquet is read as CSV."""
    suffix = os.path.splitext(path)[1].lower()
    if suffix in (".arrow", ".feather"):
        return ARROW
    return PARQUET if suffix == ".parquet" else CSV


# How the readers of the prediction refuse a file without one of the model's columns.
_MISSING = re.compile(r'prediction column (".*") is missing')


def column_names(path: str) -> list[str] | None:
    """The names of the file's columns, read as its format is read for prediction (by
    extension); None when they cannot be read."""
    try:
        kind = input_format(path)
        if kind == PARQUET:
            import pyarrow.parquet as parquet
            return list(parquet.read_schema(path).names)
        if kind == ARROW:
            return _arrow_names(path)
        with open(path, newline="", encoding="utf-8") as file:
            return next(csv.reader(file), [])
    except (OSError, ValueError, csv.Error):
        return None


def _arrow_names(path: str) -> list[str]:
    import pyarrow as pa
    import pyarrow.ipc as ipc

    with pa.memory_map(path) as source:
        try:
            return list(ipc.open_file(source).schema.names)
        except pa.ArrowInvalid:
            source.seek(0)
            return list(ipc.open_stream(source).schema.names)


def missing_columns_error(error: ValueError, path: str,
                          names: Sequence[str]) -> ValueError | None:
    """For a refusal of `path` for a missing column of the model's `names`: the error that
    names the file and every column it lacks (in the model's order); None for any other
    error."""
    found = _MISSING.fullmatch(str(error))
    if found is None:
        return None
    present = column_names(path)
    missing = ([] if present is None else
               [quoted(name) for name in dict.fromkeys(names) if name not in set(present)])
    if found.group(1) not in missing:
        # The header reads otherwise here than in the reader: its own word stands.
        missing = [found.group(1)]
    if len(missing) == 1:
        return ValueError(f"prediction column {missing[0]} is missing from {quoted(path)}")
    return ValueError(f"prediction columns {', '.join(missing)} are missing from {quoted(path)}")

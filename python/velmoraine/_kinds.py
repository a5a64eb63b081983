"""Names for the small numbers that the engine exchanges with the Python layer: the kinds of
saved values (markers, class labels, named values of a model file), the kinds of encoded
features, and the fields of an encoder column's description."""

from __future__ import annotations

from enum import IntEnum
from typing import TYPE_CHECKING, NamedTuple

if TYPE_CHECKING:
    from velmoraine import _core


class ValueKind(IntEnum):
    """The kind of a saved (kind, text) value."""

    NONE = 0
    NAN = 1
    BOOL = 2  # text "1" or "0"
    INT = 3
    FLOAT = 4
    TEXT = 5


class FeatureKind(IntEnum):
    """What an encoded feature of a column holds."""

    VALUE = 0  # the column's value, or its code
    DUMMY = 1  # 1 where the column holds one level, else 0
    MISSING = 2  # 1 where the column's value is missing


class ColumnMetadata(NamedTuple):
    """What the encoder learnt of one logical column."""

    numeric: bool
    integral: bool
    has_missing: bool
    fill_value: float | None
    fill_category: str | None
    levels: list[float]  # a numeric column's dummy levels
    categories: list[str]
    features: list[tuple[FeatureKind, int]]  # per encoded feature: (kind, level)


def column_metadata(encoder: _core.Encoder, column: int) -> ColumnMetadata:
    """The encoder's description of logical column `column`, with its fields named."""
    (numeric, integral, has_missing, fill_value, fill_category, levels, categories,
     features) = encoder.metadata(column)
    return ColumnMetadata(numeric, integral, has_missing, fill_value, fill_category, levels,
                          categories, [(FeatureKind(kind), level) for kind, level in features])

"""How a fitted encoder's features relate to the columns the user gave.

A plain input column is one logical column; a date input expands into sixteen date-part
columns; a one-hot group collapses its member inputs into one. Each logical column has one or
more encoded features (its value, dummies, a missing-value indicator).
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import NDArray

from velmoraine import _core
from velmoraine._kinds import FeatureKind, column_metadata


class InputShares:
    """How much of each encoded feature belongs to each input column, as (feature, input,
    share) entries: a feature belongs to one input, or in equal shares to the members of a
    one-hot group; a matrix of features by inputs would be mostly zeros."""

    __slots__ = ("features", "inputs", "shares", "n_inputs")

    def __init__(self, features: NDArray[Any], inputs: NDArray[Any], shares: NDArray[Any],
                 n_inputs: int) -> None:
        # Ordered by input, so that each input's entries are one run.
        order = np.argsort(inputs, kind="stable")
        self.features = features[order]
        self.inputs = inputs[order]
        self.shares = shares[order]
        self.n_inputs = n_inputs

    def of_features(self, values: NDArray[Any]) -> NDArray[Any]:
        """Per-feature values (float64, one per feature) summed per input column."""
        return np.bincount(self.inputs, weights=values[self.features] * self.shares,
                           minlength=self.n_inputs)

    def of_rows(self, values: NDArray[Any]) -> NDArray[Any]:
        """Rows of per-feature values summed per input column, row by row (float64)."""
        out = np.zeros((values.shape[0], self.n_inputs))
        if len(self.inputs) == 0:
            return out
        weighted = values[:, self.features].astype(np.float64) * self.shares
        starts = np.flatnonzero(np.r_[True, self.inputs[1:] != self.inputs[:-1]])
        out[:, self.inputs[starts]] = np.add.reduceat(weighted, starts, axis=1)
        return out


def input_shares(encoder: _core.Encoder,
                 groups: Sequence[tuple[str, Sequence[int]]]) -> InputShares:
    """The shares of the encoder's features in its input columns."""
    inputs = {name: i for i, name in enumerate(encoder.input_names)}
    members: dict[str, list[int]] = {name: list(indices) for name, indices in groups}
    for index, _, part_names in encoder.date_layout:
        for part in part_names:
            members[part] = [index]
    logical = [[i for i in members.get(name, [inputs.get(name, -1)]) if i >= 0]
               for name in encoder.logical_names]
    to_raw = np.asarray(encoder.encoded_to_raw, dtype=np.int64)
    counts = np.array([len(owners) for owners in logical], dtype=np.int64)
    per_feature = counts[to_raw] if len(to_raw) else np.zeros(0, np.int64)
    features = np.repeat(np.arange(len(to_raw)), per_feature)
    owners = np.array([i for column in to_raw.tolist() for i in logical[column]], np.int64)
    shares = 1.0 / np.repeat(per_feature, per_feature).astype(np.float64)
    return InputShares(features, owners, shares, len(inputs))


def encoded_names(encoder: _core.Encoder) -> list[str]:
    """One readable name per encoded feature: the column's name for its value, "name=category"
    for a dummy and "name_na" for a missing-value indicator."""
    names = []
    logical = encoder.logical_names
    described: dict[int, Any] = {}
    seen: dict[int, int] = {}
    for column in np.asarray(encoder.encoded_to_raw, dtype=np.int64).tolist():
        if column not in described:
            described[column] = column_metadata(encoder, column)
        meta = described[column]
        position = seen.get(column, 0)
        seen[column] = position + 1
        kind, index = meta.features[position]
        name = logical[column]
        if kind == FeatureKind.DUMMY:
            # A numeric column expanded into dummies has one per level of its values; only
            # those levels are rendered (a column of one value feature may have millions).
            category = number_text(meta.levels[index]) if meta.numeric else meta.categories[index]
            names.append(f"{name}={category}")
        elif kind == FeatureKind.MISSING:
            names.append(f"{name}_na")
        else:
            names.append(name)
    return names


def number_text(value: float) -> str:
    """A numeric level as a name shows it: whole numbers without a fraction, others with the
    shortest digits that give the same single-precision value."""
    if np.isfinite(value) and value == int(value) and abs(value) < 2**53:
        return str(int(value))
    return str(np.float32(value))

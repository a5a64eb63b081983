"""How a fitted encoder's features relate to the columns the user gave.

A plain input column is one logical column; a date input expands into sixteen date-part
columns; a one-hot group collapses its member inputs into one. Each logical column has one or
more encoded features (its value, dummies, a missing-value indicator).
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np

from velmoraine import _core


def input_shares(encoder: _core.Encoder,
                 groups: Sequence[tuple[str, Sequence[int]]]) -> np.ndarray:
    """A float64 matrix of encoded features by input columns: how much of each feature
    belongs to each input. A feature of a one-hot group is shared equally by its members."""
    inputs = {name: i for i, name in enumerate(encoder.input_names)}
    members: dict[str, list[int]] = {name: list(indices) for name, indices in groups}
    for index, _, part_names in encoder.date_layout:
        for part in part_names:
            members[part] = [index]
    logical = [members.get(name, [inputs.get(name, -1)]) for name in encoder.logical_names]
    to_raw = np.asarray(encoder.encoded_to_raw, dtype=np.int64)
    shares = np.zeros((len(to_raw), len(inputs)))
    for feature, column in enumerate(to_raw):
        owners = [i for i in logical[column] if i >= 0]
        for owner in owners:
            shares[feature, owner] = 1.0 / len(owners)
    return shares


def encoded_names(encoder: _core.Encoder) -> list[str]:
    """One readable name per encoded feature: the column's name for its value, "name=category"
    for a dummy and "name_na" for a missing-value indicator."""
    names = []
    logical = encoder.logical_names
    described: dict[int, tuple[list[str], list[tuple[int, int]]]] = {}
    seen: dict[int, int] = {}
    for column in np.asarray(encoder.encoded_to_raw, dtype=np.int64).tolist():
        if column not in described:
            metadata = encoder.metadata(column)
            described[column] = (metadata[6], metadata[7])
        categories, features = described[column]
        position = seen.get(column, 0)
        seen[column] = position + 1
        kind, index = features[position]
        name = logical[column]
        if kind == 1:
            names.append(f"{name}={categories[index]}")
        elif kind == 2:
            names.append(f"{name}_na")
        else:
            names.append(name)
    return names

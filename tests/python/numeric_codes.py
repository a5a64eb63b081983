"""Encoding of dense numeric matrices into feature codes and a cutoff table.

Each feature's distinct values, ascending, are its levels; a value's code is its level's
position. The cutoffs of a feature are its lowest level followed by every level, so that the
k + 1-th cutoff is level k: a tree that sends codes below t left sends native values up to
level t - 1 left.
"""

from typing import Any

import numpy as np
from numpy.typing import NDArray


def encode_numeric(x: Any) -> tuple[NDArray[np.uint32], NDArray[np.float32], NDArray[np.uint64],
                                    NDArray[np.uint64]]:
    """Codes (uint32, rows by features), cutoff values (float32), cutoff offsets and group
    ids (uint64) of a finite 2-D float matrix, one group per feature."""
    x = np.asarray(x, dtype=np.float32)
    if x.ndim != 2:
        raise ValueError("x must be a 2-D matrix")
    codes = np.empty(x.shape, dtype=np.uint32)
    cutoffs = []
    offsets = [0]
    for feature in range(x.shape[1]):
        levels, inverse = np.unique(x[:, feature], return_inverse=True)
        codes[:, feature] = inverse.reshape(-1)
        cutoffs.append(levels[:1])
        cutoffs.append(levels)
        offsets.append(offsets[-1] + len(levels) + 1)
    cutoff_values = (np.concatenate(cutoffs) if cutoffs else np.empty(0)).astype(np.float32)
    return (codes, cutoff_values, np.asarray(offsets, dtype=np.uint64),
            np.arange(x.shape[1], dtype=np.uint64))

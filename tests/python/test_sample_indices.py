import itertools

import numpy as np
import pytest

from velmoraine import _core


def test_whole_range_in_order_when_the_sample_covers_it():
    for sample_rows in (5, 10):
        indices = _core._sample_indices(5, sample_rows)
        assert indices.dtype == np.uint64 and indices.ndim == 1
        assert indices.tolist() == [0, 1, 2, 3, 4]
    assert _core._sample_indices(5, 0).tolist() == []
    assert _core._sample_indices(0, 3).tolist() == []


def test_seed_and_stream_make_the_sample_reproducible():
    a = _core._sample_indices(1000, 20, seed=7)
    assert np.array_equal(a, _core._sample_indices(1000, 20, 7, 0))
    assert not np.array_equal(a, _core._sample_indices(1000, 20, seed=7, stream=3))
    unseeded = [_core._sample_indices(10**6, 20).tolist() for _ in range(2)]
    assert unseeded[0] != unseeded[1]


def test_drawing_from_a_huge_range_is_cheap_and_distinct():
    indices = _core._sample_indices(10**12, 3, seed=1)
    assert len(set(indices.tolist())) == 3
    assert all(0 <= i < 10**12 for i in indices.tolist())


@pytest.mark.parametrize("sample_rows", [2, 60, 400])
def test_samples_are_uniform(sample_rows):
    # Each index of [0, 500) must be drawn equally often, and for small samples every ordered
    # pair too; an off-by-one or a biased reduction shows as a huge chi-square statistic.
    n_rows = 500 if sample_rows > 2 else 6
    draws = 60000 // sample_rows * 10 if sample_rows > 2 else 30000
    counts = np.zeros(n_rows)
    pairs = {}
    for seed in range(draws):
        indices = _core._sample_indices(n_rows, sample_rows, seed=seed)
        assert len(set(indices.tolist())) == sample_rows
        counts += np.bincount(indices.astype(np.int64), minlength=n_rows)
        if sample_rows == 2:
            key = tuple(indices.tolist())
            pairs[key] = pairs.get(key, 0) + 1
    assert chi_square(counts) < chi_square_bound(n_rows)
    if sample_rows == 2:
        assert set(pairs) == set(itertools.permutations(range(n_rows), 2))
        assert chi_square(np.array(list(pairs.values()))) < chi_square_bound(len(pairs))


def chi_square(observed):
    expected = observed.sum() / len(observed)
    return float(((observed - expected) ** 2 / expected).sum())


def chi_square_bound(cells):
    # Exceeded with probability far below 1e-6 (Wilson-Hilferty at z = 5).
    k = cells - 1
    h = 2 / (9 * k)
    return k * (1 - h + 5 * h**0.5) ** 3


@pytest.mark.parametrize(
    "args, error",
    [((-1, 3), OverflowError), ((5, -1), OverflowError), ((5, 3, -1), OverflowError),
     ((5, 3, None, 1.0), TypeError), ((5.0, 3), TypeError)],
)
def test_conversion_errors(args, error):
    with pytest.raises(error):
        _core._sample_indices(*args)

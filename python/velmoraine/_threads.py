"""How many threads the engine may use: ``n_jobs`` as a limit on the calling thread's engine
calls, and, inside a process pool's worker, that worker's share of the cores by default."""

from __future__ import annotations

import contextlib
import operator
import os
import sys
from collections.abc import Iterator
from typing import SupportsIndex

from velmoraine import _core

# What joblib sets in each worker that its loky backend starts: every one of these to the
# worker's share of the cores (the cores divided by the number of workers, at least one),
# unless the parent process had set it, or to the `inner_max_num_threads` asked for.
_WORKER_THREAD_VARIABLES = (
    "OMP_NUM_THREADS",
    "OPENBLAS_NUM_THREADS",
    "MKL_NUM_THREADS",
    "BLIS_NUM_THREADS",
    "VECLIB_MAXIMUM_THREADS",
    "NUMBA_NUM_THREADS",
    "NUMEXPR_NUM_THREADS",
)


def resolve_n_jobs(n_jobs: object) -> int:
    """The engine's thread limit for ``n_jobs``: 0 (the default: all cores, or a pool
    worker's share) for None and -1, else the positive count itself. What is no integer is a
    TypeError, a count out of range a ValueError."""
    if n_jobs is None:
        return 0
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, SupportsIndex):
        raise TypeError(f"n_jobs must be None, -1 or a positive integer, got {n_jobs!r}")
    count = operator.index(n_jobs)
    if count == -1:
        return 0
    if count < 1:
        raise ValueError(f"n_jobs must be None, -1 or a positive integer, got {count}")
    if count >= 2**64:
        raise ValueError(f"n_jobs must be at most 2^64-1, got {count}")
    return count


@contextlib.contextmanager
def thread_limit(n_jobs: object) -> Iterator[None]:
    """Limits the engine calls made from this thread inside the block to ``n_jobs`` threads
    (None and -1: the default); the limit before it is restored on the way out."""
    limit = resolve_n_jobs(n_jobs)
    previous = _core._thread_limit()
    _core._set_thread_limit(limit)
    try:
        yield
    finally:
        _core._set_thread_limit(previous)


def _in_loky_worker() -> bool:
    # A worker has multiprocessing loaded already; a program that has not is no worker, and
    # is spared the import.
    multiprocessing = sys.modules.get("multiprocessing")
    if multiprocessing is None:
        return False
    return type(multiprocessing.current_process()).__name__.startswith("Loky")


def worker_share() -> int:
    """The thread count that joblib gives this process when it is one of its loky workers;
    0 elsewhere, or when the count is not a positive integer."""
    if not _in_loky_worker():
        return 0
    for name in _WORKER_THREAD_VARIABLES:
        text = os.environ.get(name, "").strip()
        if text:
            return int(text) if text.isdigit() and int(text) > 0 else 0
    return 0


def use_worker_share() -> None:
    """Makes a loky worker's share of the cores the default limit of its engine calls, so that
    workers that each use all the cores do not crowd each other out."""
    share = worker_share()
    if share:
        _core._set_default_thread_limit(share)

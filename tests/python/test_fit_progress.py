"""The fits' `progress` callable: called on the calling thread as trees finish and once at
the end, never changing the forest, and what it raises stops the fit and reaches the caller."""

import threading
import time

import numpy as np
import pytest

from velmoraine._core import ClassifierForest, Forest
from forest_data import batch_config, fit_args, friedman

# Far more than a stopped fit takes, far less than the long fits below take to finish.
PROMPT = 10.0


class Stop(Exception):
    pass


@pytest.fixture(scope="module")
def args():
    x, y = friedman(1500, seed=2)
    return fit_args(x, y, n_trees=40)


def regression_fit(args, n_trees, **options):
    return [Forest.fit(**dict(args, n_trees=n_trees), **options)]


def classifier_fit(args, n_trees, **options):
    changed = {k: v for k, v in args.items() if k != "split_prior_rows"}
    changed.update(y=(args["y"] > np.median(args["y"])).astype(np.uint32), n_classes=2,
                   class_weight_power=0.5, n_trees=n_trees)
    return [ClassifierForest.fit(**changed, **options)]


def batch(kind, args, n_trees, **options):
    """Two forests, of n_trees and n_trees // 2 + 1."""
    arrays = [args["x"], args["y"], args["cutoff_values"], args["cutoff_offsets"],
              args["feature_group_ids"]]
    if kind is ClassifierForest:
        arrays[1] = (args["y"] > np.median(args["y"])).astype(np.uint32)
        arrays.insert(2, 2)
    configs = [batch_config(n_trees=n_trees), batch_config(n_trees=n_trees // 2 + 1, seed=9)]
    return kind.fit_batch(*arrays, configs, None, **options)


FITS = {
    "Forest.fit": (regression_fit, lambda n: n),
    "ClassifierForest.fit": (classifier_fit, lambda n: n),
    "Forest.fit_batch": (lambda a, n, **o: batch(Forest, a, n, **o), lambda n: n + n // 2 + 1),
    "ClassifierForest.fit_batch": (lambda a, n, **o: batch(ClassifierForest, a, n, **o),
                                   lambda n: n + n // 2 + 1),
}


def structures(forests):
    return [forest.tree_structures for forest in forests]


@pytest.mark.parametrize("fit, total", FITS.values(), ids=FITS.keys())
def test_progress_counts_up_to_every_tree_and_leaves_the_forests_as_they_were(args, fit, total):
    calls = []
    watched = fit(args, 300, progress=lambda done, all: calls.append(
        (done, all, threading.get_ident())))
    assert structures(watched) == structures(fit(args, 300))
    assert structures(fit(args, 300, progress=None)) == structures(watched)
    assert calls[-1] == (total(300), total(300), threading.get_ident())
    assert {all for _, all, _ in calls} == {total(300)}
    assert {thread for _, _, thread in calls} == {threading.get_ident()}
    done = [d for d, _, _ in calls]
    assert done == sorted(done)


@pytest.mark.parametrize("error", [Stop("from progress"), KeyboardInterrupt()],
                         ids=["Stop", "KeyboardInterrupt"])
@pytest.mark.parametrize("fit, total", FITS.values(), ids=FITS.keys())
def test_what_progress_raises_stops_the_fit_and_reaches_the_caller(args, fit, total, error):
    calls = []

    def progress(done, all):
        calls.append(done)
        raise error

    start = time.monotonic()
    with pytest.raises(type(error)) as raised:
        fit(args, 10**6, progress=progress)
    assert time.monotonic() - start < PROMPT
    assert raised.value is error
    assert len(calls) == 1 and calls[0] < total(10**6)
    assert fit(args, 4)[0].n_trees == 4


def test_a_fit_on_another_thread_calls_progress_on_that_thread_while_it_runs(args):
    seen = []

    def progress(done, all):
        seen.append((done, all, threading.get_ident()))
        raise Stop("from progress")

    def fit():
        try:
            Forest.fit(**dict(args, n_trees=10**6), progress=progress)
        except Stop as error:
            seen.append(error)

    worker = threading.Thread(target=fit)
    worker.start()
    worker.join()
    done, all, thread = seen[0]
    assert (all, thread) == (10**6, worker.ident) and done < all
    assert str(seen[1]) == "from progress"


def test_a_fit_that_fails_does_not_call_progress_and_progress_must_be_callable(args):
    calls = []
    with pytest.raises(ValueError):
        Forest.fit(**dict(args, n_trees=0), progress=lambda *a: calls.append(a))
    assert calls == []
    with pytest.raises(TypeError, match="expected a callable or None, got 'int'"):
        Forest.fit(**args, progress=3)

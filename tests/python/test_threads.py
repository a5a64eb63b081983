import os
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import numpy as np
import pyarrow as pa
import pytest

from velmoraine import _core
from velmoraine._core import ClassifierForest, Encoder, Forest
from velmoraine._threads import resolve_n_jobs, thread_limit
from forest_data import fit_args

MARKERS = [(0, ""), (0, ""), (1, "")]


@pytest.fixture(autouse=True)
def no_limit_left_behind():
    yield
    _core._set_thread_limit(0)


@pytest.fixture(scope="module")
def training():
    rng = np.random.default_rng(0)
    n = 600
    batch = pa.record_batch({
        "size": pa.array(rng.random(n) * 10),
        "shape": pa.array(rng.choice(["round", "square", "flat"], n)),
        "weight": pa.array(np.where(rng.random(n) < 0.1, np.nan, rng.normal(0, 1, n))),
    })
    encoder, codes, _ = Encoder.fit(batch, MARKERS, 3, False, [], [])
    y = (codes[:, 0] + rng.normal(0, 0.3, n)).astype(np.float32)
    args = fit_args(np.zeros((1, 1), np.float32), y, n_trees=24, oob=True)
    args.update(x=codes, cutoff_values=encoder.cutoff_values,
                cutoff_offsets=encoder.cutoff_offsets,
                feature_group_ids=encoder.feature_group_ids)
    classifier_args = {k: v for k, v in args.items() if k not in ("y", "split_prior_rows")}
    classifier_args.update(y=(codes[:, 1] % 3).astype(np.uint32), n_classes=3,
                           class_weight_power=0.75)
    return encoder, args, classifier_args


def model_bytes(tmp_path, encoder, forest, classifier):
    metadata = (MARKERS, [], [], [])
    regression, classification = tmp_path / "r.vlm", tmp_path / "c.vlm"
    _core._save_regression(str(regression), encoder, forest, metadata)
    _core._save_classification(str(classification), encoder, classifier, metadata,
                               [(5, "a"), (5, "b"), (5, "c")])
    return regression.read_bytes(), classification.read_bytes()


@pytest.mark.parametrize(("n_jobs", "limit"), [
    (None, 0), (-1, 0), (1, 1), (4, 4), (np.int64(2), 2),
])
def test_n_jobs_resolves_to_the_engines_limit(n_jobs, limit):
    assert resolve_n_jobs(n_jobs) == limit
    with thread_limit(n_jobs):
        assert _core._thread_limit() == limit
    assert _core._thread_limit() == 0


@pytest.mark.parametrize("n_jobs, error, message", [
    (0, ValueError, "^n_jobs must be None, -1 or a positive integer, got 0$"),
    (-2, ValueError, "^n_jobs must be None, -1 or a positive integer, got -2$"),
    (2**64, ValueError, "^n_jobs must be at most 2\\^64-1, got 18446744073709551616$"),
    (1.5, TypeError, "^n_jobs must be None, -1 or a positive integer, got 1.5$"),
    (2.0, TypeError, "^n_jobs must be None, -1 or a positive integer, got 2.0$"),
    ("2", TypeError, "^n_jobs must be None, -1 or a positive integer, got '2'$"),
    (True, TypeError, "^n_jobs must be None, -1 or a positive integer, got True$"),
])
def test_n_jobs_that_is_no_count_is_refused_before_anything_changes(n_jobs, error, message):
    _core._set_thread_limit(3)
    with pytest.raises(error, match=message):
        with thread_limit(n_jobs):
            pass
    assert _core._thread_limit() == 3


def test_limits_nest_and_the_one_before_comes_back_also_after_an_error():
    with thread_limit(2):
        with pytest.raises(RuntimeError):
            with thread_limit(5):
                assert _core._worker_count() == 5
                raise RuntimeError
        assert _core._worker_count() == 2
        with thread_limit(None):
            assert _core._thread_limit() == 0
        assert _core._thread_limit() == 2


def test_the_calling_threads_limit_overrides_the_process_default():
    unlimited = _core._worker_count()
    try:
        _core._set_default_thread_limit(3)
        assert (_core._default_thread_limit(), _core._worker_count()) == (3, 3)
        with thread_limit(2):
            assert _core._worker_count() == 2
        with thread_limit(-1):
            assert _core._worker_count() == 3
    finally:
        _core._set_default_thread_limit(0)
    assert _core._worker_count() == unlimited


@pytest.mark.parametrize("call", [
    lambda: _core._set_thread_limit(-1),
    lambda: _core._set_default_thread_limit(-3),
])
def test_a_negative_limit_is_out_of_range(call):
    with pytest.raises(OverflowError):
        call()


def test_seeded_models_are_the_same_bytes_under_every_limit(tmp_path, training):
    encoder, args, classifier_args = training
    models = []
    for n_jobs in (1, 2, None):
        with thread_limit(n_jobs):
            forest = Forest.fit(**args)
            classifier = ClassifierForest.fit(**classifier_args)
            models.append(model_bytes(tmp_path, encoder, forest, classifier))
    assert models[0] == models[1] == models[2]


def test_threads_with_different_limits_at_once_each_keep_their_own(training):
    _, args, _ = training
    expected = Forest.fit(**args).oob_prediction
    limits = {"main": 3, "second": 2, "third": 1}
    barrier = threading.Barrier(len(limits))
    seen = {}

    def run(name):
        with thread_limit(limits[name]):
            barrier.wait()
            counts = [_core._worker_count()]
            forest = Forest.fit(**args)
            counts.append(_core._worker_count())
            seen[name] = (counts, forest.oob_prediction)

    others = [threading.Thread(target=run, args=(name,)) for name in ("second", "third")]
    for thread in others:
        thread.start()
    run("main")  # the main thread's calls run on the kept work thread, the others' in place
    for thread in others:
        thread.join()
    for name, limit in limits.items():
        counts, oob = seen[name]
        assert counts == [limit, limit], name
        np.testing.assert_array_equal(oob, expected)


# Counts the threads that a fit and predictions of 64 rows (run on the calling thread) and of
# many rows (run on the work thread) add to a fresh process under a limit of one thread, which
# asks the pool for no worker at all. (Under larger limits the pool may start a new worker
# for one that is still falling asleep, so only the limit of one gives an exact count.)
THREAD_COUNT = textwrap.dedent("""
    import os, sys
    sys.path.insert(0, sys.argv[2])
    from velmoraine import _core
    from forest_data import fit_args, friedman
    x, y = friedman(3000)
    getattr(_core, sys.argv[1])(1)
    _core._worker_count()  # starts the work thread
    before = len(os.listdir("/proc/self/task"))
    forest = _core.Forest.fit(**fit_args(x, y, n_trees=40))
    forest.predict(x[:64])
    forest.predict(x)
    print(len(os.listdir("/proc/self/task")) - before)
""")


@pytest.mark.skipif(not Path("/proc/self/task").is_dir(), reason="threads listed in /proc")
@pytest.mark.parametrize("set_limit", ["_set_thread_limit", "_set_default_thread_limit"])
def test_work_under_a_limit_of_one_runs_without_pool_workers(set_limit):
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    result = subprocess.run(
        [sys.executable, "-c", THREAD_COUNT, set_limit, str(Path(__file__).parent)],
        capture_output=True, text=True, env=env, check=True)
    assert int(result.stdout) == 0


def _seen_in_worker(_):
    from velmoraine import _core
    from velmoraine._threads import thread_limit

    with thread_limit(None):
        default = _core._worker_count()
    with thread_limit(3):
        three = _core._worker_count()
    return _core._default_thread_limit(), default, three


@pytest.mark.parametrize("inner", [None, 2])
def test_a_loky_worker_uses_its_share_of_the_cores_by_default(inner):
    joblib = pytest.importorskip("joblib")
    share = inner or int(os.environ.get("OMP_NUM_THREADS", max(joblib.cpu_count() // 2, 1)))
    with joblib.parallel_config(backend="loky", inner_max_num_threads=inner):
        seen = joblib.Parallel(n_jobs=2)(joblib.delayed(_seen_in_worker)(i) for i in range(2))
    assert seen == [(share, share, 3)] * 2
    assert _core._default_thread_limit() == 0


def test_a_process_that_is_no_pool_worker_keeps_no_default_limit():
    env = dict(os.environ, OMP_NUM_THREADS="2")
    code = ("import multiprocessing, velmoraine; from velmoraine import _core; "
            "print(_core._default_thread_limit())")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=env, check=True)
    assert result.stdout.strip() == "0"


def test_table_conversion_threads_follow_the_limit_of_engine_calls():
    from velmoraine import _tables

    many = _tables.PARALLEL_VALUES * 100
    usable = len(os.sched_getaffinity(0))
    try:
        _core._set_default_thread_limit(3)
        assert _tables._workers(many) == min(3, usable)
        with thread_limit(2):
            assert _tables._workers(many) == min(2, usable)
    finally:
        _core._set_default_thread_limit(0)

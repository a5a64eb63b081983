"""Signal handlers stop long native calls: what the handler raises reaches the caller unchanged,
promptly, and the next call works. The calls below would run for minutes if not stopped; the
time bounds only tell "stopped" from "ran to the end"."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pyarrow as pa
import pytest

from velmoraine import _core
from velmoraine._core import ClassifierForest, Encoder, Forest
from forest_data import batch_config, fit_args, friedman

# Far more than a stopped call takes, far less than any of the calls takes to finish.
PROMPT = 10.0


class Stop(Exception):
    pass


@pytest.fixture
def alarm():
    """Arms SIGALRM to fire after a delay; its handler raises Stop."""
    def handler(signum, frame):
        raise Stop("from the handler")

    previous = signal.signal(signal.SIGALRM, handler)
    yield lambda delay: signal.setitimer(signal.ITIMER_REAL, delay)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.fixture(scope="module")
def data():
    x, y = friedman(2000, seed=4)
    args = fit_args(x, y, n_trees=16)
    labels = (y > np.median(y)).astype(np.uint32)
    # A forest of 4096 trees over a million rows: minutes of prediction, a fraction of a second
    # per chunk of rows.
    forest = Forest.fit(**args)
    for _ in range(8):
        forest = forest.combined(forest)
    values = np.random.default_rng(5).random((1_000_000, x.shape[1]), dtype=np.float32)
    return args, labels, forest, values


def regression_fit(data):
    Forest.fit(**dict(data[0], n_trees=10**6))


def classifier_fit(data):
    args = {k: v for k, v in data[0].items() if k != "split_prior_rows"}
    ClassifierForest.fit(**dict(args, y=data[1], n_classes=2, class_weight_power=0.75,
                                n_trees=10**6))


def regression_fit_batch(data):
    args = data[0]
    Forest.fit_batch(args["x"], args["y"], args["cutoff_values"], args["cutoff_offsets"],
                     args["feature_group_ids"], [batch_config(n_trees=10**5)] * 8, None)


LONG_CALLS = {
    "Forest.fit": regression_fit,
    "ClassifierForest.fit": classifier_fit,
    "Forest.fit_batch": regression_fit_batch,
    "Forest.predict": lambda data: data[2].predict(data[3]),
    "Forest.explain": lambda data: data[2].explain(data[3]),
}


@pytest.mark.parametrize("call", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_a_handlers_exception_stops_the_call_and_the_next_call_works(data, alarm, call):
    alarm(0.3)
    start = time.monotonic()
    with pytest.raises(Stop, match="^from the handler$"):
        call(data)
    assert time.monotonic() - start < PROMPT
    small = Forest.fit(**data[0])
    assert small.n_trees == 16
    assert small.predict(data[3][:10]).shape == (10,)


def test_ctrl_c_stops_a_fit_with_keyboard_interrupt(tmp_path):
    script = tmp_path / "fit.py"
    script.write_text(textwrap.dedent("""
        import sys
        import numpy as np
        import velmoraine
        x = np.random.default_rng(0).random((20000, 4))
        y = x[:, 0] * 3
        # Many small trees: minutes of work in little memory. Made here, the estimator loads
        # scikit-learn before the signal comes.
        model = velmoraine.ForestRegressor(n_trees=10**6, min_node_size=1000)
        print("fitting", flush=True)
        try:
            model.fit(x, y)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print(velmoraine.ForestRegressor(n_trees=4).fit(x, y).predict(x[:3]).shape)
    """))
    child = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "fitting\n"
    time.sleep(1.0)
    sent = time.monotonic()
    os.kill(child.pid, signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    assert time.monotonic() - sent < PROMPT
    assert (child.returncode, out) == (0, "interrupted\n(3,)\n")


def test_a_call_on_another_thread_is_not_stopped_by_a_signal(data, alarm):
    fitted = []
    done = threading.Event()

    def fit():
        fitted.append(Forest.fit(**dict(data[0], n_trees=3000)).n_trees)
        done.set()

    worker = threading.Thread(target=fit)
    worker.start()
    alarm(0.05)
    with pytest.raises(Stop):
        done.wait()
    worker.join()
    assert fitted == [3000]


@pytest.fixture(scope="module")
def file_model(data, tmp_path_factory):
    """An encoder and a forest of 4096 trees over one numeric column, and a CSV file of
    200,000 rows for it: a minute of file prediction."""
    batch = pa.record_batch({"k": np.arange(2000, dtype=np.float64)})
    encoder, codes, _ = Encoder.fit(batch, [(0, "")], 1, False, [], [])
    args = fit_args(np.zeros((1, 1), np.float32), data[0]["y"], n_trees=16)
    args.update(x=codes, cutoff_values=encoder.cutoff_values,
                cutoff_offsets=encoder.cutoff_offsets, feature_group_ids=encoder.feature_group_ids)
    forest = Forest.fit(**args)
    for _ in range(8):
        forest = forest.combined(forest)
    path = tmp_path_factory.mktemp("input") / "in.csv"
    path.write_text("k\n" + "".join(f"{k % 2000}\n" for k in range(200_000)))
    return encoder, forest, str(path)


def predict_file(model, output, **options):
    encoder, forest, path = model
    _core._predict_regression_file(encoder, forest, ([(0, "")], [], [], []), path, str(output),
                                   4096, **options)


def test_a_stopped_file_prediction_leaves_no_output(file_model, tmp_path, alarm):
    alarm(0.3)
    start = time.monotonic()
    with pytest.raises(Stop, match="^from the handler$"):
        predict_file(file_model, tmp_path / "out.csv")
    assert time.monotonic() - start < PROMPT
    assert os.listdir(tmp_path) == []


def test_file_prediction_calls_progress_on_the_calling_thread(file_model, tmp_path):
    threads = set()

    def progress(rows, fraction):
        threads.add(threading.get_ident())
        raise Stop("from progress")

    with pytest.raises(Stop, match="^from progress$"):
        predict_file(file_model, tmp_path / "out.csv", progress=progress)
    assert threads == {threading.get_ident()}


def test_file_prediction_lets_other_threads_run(file_model, tmp_path, alarm):
    ticks = []
    running = threading.Event()
    finished = threading.Event()

    def tick():
        running.set()
        while not finished.is_set():
            ticks.append(None)
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    running.wait()
    before = len(ticks)
    alarm(0.5)
    try:
        with pytest.raises(Stop):
            predict_file(file_model, tmp_path / "out.csv")
        during = len(ticks) - before
    finally:
        finished.set()
        ticker.join()
    assert during > 10

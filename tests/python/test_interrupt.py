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
import pytest

from velmoraine import _core
from velmoraine._core import ClassifierForest, Forest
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
        x = np.random.default_rng(0).random((2000, 4))
        y = x[:, 0] * 3
        print("fitting", flush=True)
        try:
            velmoraine.ForestRegressor(n_trees=10**6).fit(x, y)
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


def test_a_call_from_another_thread_runs_to_its_end(data):
    done = []
    worker = threading.Thread(target=lambda: done.append(Forest.fit(**data[0]).n_trees))
    worker.start()
    worker.join()
    assert done == [16]

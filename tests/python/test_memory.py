"""The engine's memory: what a call adds to the resident set at its peak, measured in a child
process from /proc/self/status (tracemalloc sees no native memory). Each bound is generous:
the faults it catches cost an order of magnitude more."""

import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmoraine

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"),
                                reason="reads the resident set from /proc")

# What the child runs first: the resident set's peak since the last reset, in bytes.
PEAK = textwrap.dedent("""
    import json, sys
    import numpy as np
    import velmoraine

    def status(field):
        with open("/proc/self/status") as lines:
            return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(field))

    def added_peak(call):
        # Writing 5 resets the peak to the present resident set.
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        before = status("VmRSS:")
        call()
        return status("VmHWM:") - before
""")


def run_child(body, *args):
    """The JSON that the child, PEAK then `body` run with sys.argv[1:] = args, prints last."""
    done = subprocess.run([sys.executable, "-c", PEAK + textwrap.dedent(body), *map(str, args)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


@pytest.fixture(scope="module")
def large_model(tmp_path_factory):
    """A model file of about 3 million nodes (48 MB as 16-byte node records), its path and
    node count."""
    rng = np.random.default_rng(0)
    x = rng.random((150_000, 8), dtype=np.float32)
    y = x[:, 0] + np.sin(6 * x[:, 1]) + rng.normal(0, 1, len(x))
    model = velmoraine.ForestRegressor(n_trees=10, min_node_size=2, bootstrap_max=None,
                                       random_state=0).fit(x, y)
    path = tmp_path_factory.mktemp("model") / "large.vlm"
    model.save(path)
    return path, sum(nodes for nodes, _, _ in model._forest.tree_structures)


@pytest.mark.parametrize("rows", [10, 20_000])
def test_prediction_adds_no_copy_of_the_forest_on_any_thread(large_model, rows):
    """The first prediction of a loaded model on every core holds the model once: it used to
    build a second layout of the whole forest (12 bytes a node) on every thread at once, and
    for 10 rows as for many."""
    path, nodes = large_model
    added = run_child("""
        model = velmoraine.ForestRegressor.load(sys.argv[1])
        x = np.random.default_rng(1).random((int(sys.argv[2]), 8), dtype=np.float32)
        # A first prediction of another model, so that what the call loads is loaded.
        small = velmoraine.ForestRegressor(n_trees=2, random_state=0).fit(x[:50], x[:50, 0])
        small.predict(x)
        model.n_jobs = -1
        print(json.dumps(added_peak(lambda: model.predict(x))))
    """, path, rows)
    assert added < 4 * nodes


def test_a_wide_fit_holds_a_bounded_scratch_per_tree():
    """Growing trees over 30,000 features holds a few slabs of window keys and handed-down
    lists per tree, not two sorted lists of every sampled feature (270 MB a tree here)."""
    added = run_child("""
        from velmoraine import _core
        from velmoraine._threads import thread_limit
        rows, features = 400, 30_000
        rng = np.random.default_rng(0)
        # Every column a permutation of the rows: 400 distinct codes, more than the window.
        codes = np.argsort(rng.random((rows, features)), axis=0).astype(np.uint32)
        y = (codes[:, 0] % 7).astype(np.float32) + rng.random(rows, dtype=np.float32)
        levels = np.arange(rows, dtype=np.float32)
        args = dict(x=codes, y=y,
                    cutoff_values=np.tile(np.concatenate([levels[:1], levels]), features),
                    cutoff_offsets=np.arange(features + 1, dtype=np.uint64) * (rows + 1),
                    feature_group_ids=np.arange(features, dtype=np.uint64), n_trees=4,
                    min_node_size=8, bootstrap_fraction=None, bootstrap_max=None,
                    sample_rows=None, replacement=False, max_node_samples=320,
                    split_prior_rows=3.0, cutoff_divisor=10.0, seed=1, oob=False,
                    random_splitter=False, max_features_kind=2, max_features_value=0.9,
                    tracking_indices=None)
        with thread_limit(2):
            print(json.dumps(added_peak(lambda: _core.Forest.fit(**args))))
    """)
    assert added < 250 * 2**20


def test_a_fit_whose_dummies_no_machine_holds_is_refused_up_front():
    """200,000 categories made dummies of on 10^6 rows would be a training matrix of 740 GiB
    (and used to be 200,000 code vectors before it): refused before anything that large is
    made. The child's address space is bounded, so that a fit that tried would fail fast."""
    done = run_child("""
        import resource
        import pyarrow as pa
        resource.setrlimit(resource.RLIMIT_AS, (12 << 30, 12 << 30))
        rng = np.random.default_rng(0)
        categories = rng.integers(0, 200_000, 1_000_000)
        table = pa.table({"c": pa.array(np.char.add("k", categories.astype(str)))})
        model = velmoraine.ForestRegressor(max_dummy_cardinality=10**6, n_trees=4)
        try:
            model.fit(table, categories % 7)
            print(json.dumps(["fitted", ""]))
        except Exception as error:
            print(json.dumps([type(error).__name__, str(error)]))
    """)
    assert done[0] == "ValueError"
    assert done[1].startswith("the encoded training table of 1000000 rows and ")
    assert "max_dummy_cardinality" in done[1]

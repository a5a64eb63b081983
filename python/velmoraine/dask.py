"""Training and prediction beyond one machine, on Dask's distributed scheduler.

A fit reads a Dask frame or array where its partitions live:

1. The row count of every partition and, for a classifier, the distinct class labels of the
   whole target are computed on the workers (only counts and labels come back).
2. A sample of `sample_rows` rows, drawn across all partitions in proportion to their rows
   (every row when the table is no larger), comes to the client, which fits the encoder on it
   exactly as the local estimators fit theirs.
3. The partitions are split, in order, into one run of consecutive partitions per worker.
   Each worker encodes its run into training codes against that encoder (a value the sample
   never saw takes the code that keeps it on its side of every cutoff; a category the sample
   never saw sits between its neighbours) and grows its share of the trees, in proportion to
   its rows, each tree on a sample of the planned size drawn from its own rows. The trees'
   seeds are those of one local fit of all the trees with the same `random_state`, each
   worker growing the consecutive trees of its share, so the same data in the same
   partitions on the same number of workers gives the same model file, byte for byte.
4. The forests travel back as model files and are combined in run order.

Nothing else comes to the client, and no worker holds more than its own partitions and their
codes. A worker that dies is replaced by Dask, which computes its tasks again elsewhere; a fit
that cannot finish raises, never returning a partial forest.
"""

from __future__ import annotations

import ast
import contextlib
import importlib
import inspect
import os
import re
import secrets
import tempfile
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from velmoraine import _core, _estimators
from velmoraine._estimators import (ForestClassifier, ForestRegressor, PathLike, _class_labels,
                                    _column_difference, _Forest, _listed, _name_of,
                                    _regression_targets, _seed_of)
from velmoraine._tables import EMPTY_TEXT, as_table, nan_as_null, quoted, saved_value

# Dask's own annotations are partial; its objects are taken as they come.
dask: Any = importlib.import_module("dask")
da: Any = importlib.import_module("dask.array")
dd: Any = importlib.import_module("dask.dataframe")
distributed: Any = importlib.import_module("distributed")

__all__ = ["DaskForestClassifier", "DaskForestRegressor", "predict_files"]

# Rows of the encoder's sample by default: enough to see every category of ordinary tables.
SAMPLE_ROWS = 1_000_000

_OUTPUT_FORMATS = {"csv": ".csv", "arrow": ".arrow", "parquet": ".parquet"}


# --- on the workers ------------------------------------------------------------------------


def _engine_threads() -> int:
    """The worker's thread count, so that the engine calls of one task do not take every core
    of a machine that hosts several workers; 0 (all cores) outside a worker."""
    try:
        return int(distributed.get_worker().state.nthreads)
    except (ValueError, AttributeError):
        return 0


def _thread_limit() -> Any:
    try:
        from velmoraine._threads import thread_limit
    except ImportError:  # an engine without per-thread limits
        return contextlib.nullcontext()
    return thread_limit(_engine_threads() or None)


# The column that carries the target beside a frame's features within one partition.
_TARGET = "__velmoraine_target__"


def _unpack(x: Any, y: Any) -> tuple[Any, Any]:
    """A partition's features and targets: given apart, or the target as a column."""
    if y is None:
        return x.drop(columns=[_TARGET]), x[_TARGET]
    return x, y


def _partition_facts(x: Any, y: Any, classification: bool, columns: list[Any] | None,
                     index: int) -> tuple[int, int, int, Any]:
    """The rows of partition `index` of X and of y, how many of its targets are missing and,
    for a classifier, its distinct labels; a frame's partition must hold X's `columns`."""
    import pandas as pd

    x, y = _unpack(x, y)
    if columns is not None:
        difference = _column_difference(list(x.columns), columns)
        if difference is not None:
            raise ValueError(_partition_columns(index, difference))
    rows, gaps = len(x), int(pd.isna(np.asarray(y)).sum())
    if not classification or rows == 0 or len(y) != rows:
        return rows, len(y), gaps, None
    # The distinct labels as they are; the client checks them all at once (a partition may
    # hold one class only).
    return rows, len(y), gaps, pd.unique(np.asarray(y))


def _partition_columns(index: int, difference: str) -> str:
    return f"X.partitions[{index}] does not hold the columns of X: {difference}"


def _partition_sample(x: Any, y: Any, count: int, seed: int, index: int) -> tuple[Any, Any]:
    """`count` rows of one partition drawn without replacement, in row order."""
    x, y = _unpack(x, y)
    rows = len(x)
    if count >= rows:
        return x, np.asarray(y)
    chosen = np.sort(np.random.default_rng([seed, index]).choice(rows, count, replace=False))
    picked = x.iloc[chosen] if hasattr(x, "iloc") else x[chosen]
    return picked, np.asarray(y)[chosen]


def _partition_codes(carrier: Any, x: Any, y: Any, classes: Any,
                     start: int) -> tuple[Any, Any, Any]:
    """The training codes, targets and exact-feature flags of one partition whose first row is
    row `start` of its run."""
    x, y = _unpack(x, y)
    names = carrier._input_names
    table = as_table(x)
    if not carrier._named:
        table = table.renamed(names)
    batch = nan_as_null(table).batch
    with _thread_limit():
        try:
            codes, exact = carrier._encoder.training_codes(batch, carrier._markers)
        except ValueError as error:
            raise ValueError(_sample_message(str(error))) from None
    if classes is None:
        targets = _regression_targets(y, "DaskForestRegressor")
    else:
        labels = np.asarray(y)
        targets = np.searchsorted(classes, labels).astype(np.uint32)
    return codes, targets, exact


def _sample_message(message: str) -> str:
    if "had none during training" not in message:
        return message
    return (message + " (the encoder's sample had none: pass allow_new_missing=True, or a "
            "larger sample_rows)")


def _grow_run(trainer: Any, carrier: Any, parts: list[tuple[Any, Any, Any]],
              settings: dict[str, Any], n_trees: int, seed: int) -> bytes:
    """Grows one run's trees from its partitions' codes with the local estimator's own fit of
    the engine; gives them as a model file."""
    codes = np.concatenate([part[0] for part in parts])
    targets = np.concatenate([part[1] for part in parts])
    # A feature splits on equality only where every partition's values are its levels.
    exact = np.logical_and.reduce([part[2] for part in parts])
    del parts
    encoder = carrier._encoder
    settings = dict(settings, cutoff_values=encoder.cutoff_values,
                    cutoff_offsets=encoder.cutoff_offsets,
                    feature_group_ids=encoder.feature_group_ids, exact_features=exact)
    with _thread_limit():
        forest = trainer._fit_forest(codes, targets, settings, n_trees, seed, None)
    return _model_bytes(forest, getattr(trainer, "_classes", None))


def _model_bytes(forest: Any, classes: Any) -> bytes:
    """The forest in a model file whose encoder is the smallest of as many features (the
    client keeps the real one, which may be large)."""
    import pyarrow as pa
    count = len(forest.feature_importances)
    columns = {f"f{j}": pa.array([0.0, 1.0]) for j in range(count)}
    markers = [EMPTY_TEXT] * count
    encoder, _, _ = _core.Encoder.fit(pa.record_batch(columns), markers, 1, False, [], [])
    metadata: Any = (markers, [], [], [])
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "run.vlm")
        if classes is not None:
            _core._save_classification(path, encoder, forest, metadata, classes)
        else:
            _core._save_regression(path, encoder, forest, metadata)
        with open(path, "rb") as file:
            return file.read()


def _forest_of(model: bytes) -> Any:
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "run.vlm")
        with open(path, "wb") as file:
            file.write(model)
        loaded = _core._load_model(path)
    return loaded[2] if loaded[0] == 0 else loaded[3]


def _predict_part(x: Any, model: Any, proba: bool) -> NDArray[Any]:
    with _thread_limit():
        return np.asarray(model.predict_proba(x) if proba else model.predict(x))


def _predict_one_file(model: Any, input: str, output: str, batch_size: int,
                      proba: bool) -> str:
    try:
        with _thread_limit():
            model.predict_file(input, output, batch_size, proba)
    except ValueError as error:
        # One of many files: the message says which.
        message = str(error)
        if quoted(input) not in message:
            message = f"could not predict {quoted(input)}: {message}"
        raise ValueError(message) from None
    return output


# --- on the client -------------------------------------------------------------------------


def _client_of(client: Any) -> distributed.Client:
    if client is not None:
        return client
    try:
        return distributed.default_client()
    except ValueError:
        raise ValueError("no Dask client: pass client=, or start a distributed.Client "
                         "first") from None


def _partitions(X: Any, y: Any) -> tuple[list[Any], list[Any]]:
    """The delayed partitions of X and y, one pair per partition (the blocks of the rows of
    an array). A frame's target travels in its partitions, as a column, so that both are read
    together and split alike."""
    if isinstance(X, dd.DataFrame) and isinstance(y, dd.Series):
        if _TARGET in X.columns:
            raise ValueError(f"X must not have a column named {_TARGET!r}")
        try:
            joined = X.assign(**{_TARGET: y})
        except (ValueError, NotImplementedError) as error:
            raise ValueError(f"X and y must be split into the same partitions: {error}") from None
        xs = list(joined.to_delayed())
        return xs, [None] * len(xs)
    xs, ys = _blocks(X, "X"), _blocks(y, "y")
    if len(xs) != len(ys):
        raise ValueError(f"X has {len(xs)} partitions but y has {len(ys)}: they must be split "
                         "into the same partitions")
    return xs, ys


def _facts(client: Any, X: Any, y: Any, xs: list[Any], ys: list[Any],
           classification: bool) -> list[tuple[int, Any]]:
    """The rows and (for a classifier) the distinct labels of every partition, once X and y
    are known to have as many rows: a short y is a row-count error whatever else it breaks,
    and a partition that cannot be read is named."""
    columns = list(X.columns) if isinstance(X, dd.DataFrame) else None
    outcomes = _settled(client.compute(
        [dask.delayed(_partition_facts)(x, t, classification, columns, i)
         for i, (x, t) in enumerate(zip(xs, ys))]))
    # y travels inside X's partitions, aligned on their index, which hides a short y behind
    # missing targets or a failed alignment: only then is it counted apart, read again.
    joined = ys[0] is None
    failed = next((i for i, (done, _) in enumerate(outcomes) if not done), None)
    if failed is None:
        found = [value for _, value in outcomes]
        rows = sum(count for count, _, _, _ in found)
        if not joined:
            _check_rows(rows, sum(count for _, count, _, _ in found))
            for count, y_count, _, _ in found:
                if count != y_count:
                    raise ValueError(f"a partition of X has {count} rows but its part of y has "
                                     f"{y_count} values: X and y must be split into the same "
                                     "partitions")
        elif any(gaps for _, _, gaps, _ in found):
            _check_rows(rows, _rows_of(client, y))
        return [(count, labels) for count, _, _, labels in found]
    if joined:
        y_rows = _rows_of(client, y)
        if y_rows is not None:
            _check_rows(_rows_of(client, X), y_rows)
    error = outcomes[failed][1]
    missing = _missing_columns(error)
    if missing is not None:
        raise ValueError(_partition_columns(failed, f"missing {_listed(missing)}")) from None
    if isinstance(error, ValueError) and not str(error).startswith("X.partitions["):
        raise ValueError(f"could not read X.partitions[{failed}]: {error}") from error
    raise error


def _settled(futures: list[Any]) -> list[tuple[bool, Any]]:
    """Each future's result, or the error it raised, once all are done."""
    outcomes: list[tuple[bool, Any]] = []
    for future in futures:
        try:
            outcomes.append((True, future.result()))
        except Exception as error:
            outcomes.append((False, error))
    return outcomes


def _check_rows(x_rows: int | None, y_rows: int | None) -> None:
    if x_rows is not None and y_rows is not None and x_rows != y_rows:
        raise ValueError(f"X has {x_rows} rows but y has {y_rows} values")


def _rows_of(client: Any, X: Any) -> int | None:
    """The rows of X counted apart, None when they cannot be."""
    outcomes = _settled(client.compute([dask.delayed(len)(part) for part in X.to_delayed()]))
    return (int(sum(count for _, count in outcomes)) if all(done for done, _ in outcomes)
            else None)


def _missing_columns(error: BaseException | None) -> list[str] | None:
    """The columns that a partition lacked when a selection of columns failed on it (pandas'
    KeyError "['c'] not in index"); None for any other error."""
    if not isinstance(error, KeyError) or not error.args:
        return None
    found = re.fullmatch(r"(\[.*\]) not in index", str(error.args[0]))
    if found is None:
        return None
    try:
        names = ast.literal_eval(found.group(1))
    except (ValueError, SyntaxError):
        return None
    return [str(name) for name in names] if isinstance(names, list) and names else None


def _blocks(X: Any, what: str) -> list[Any]:
    if isinstance(X, (dd.DataFrame, dd.Series)):
        return list(X.to_delayed())
    if isinstance(X, da.Array):
        if X.ndim not in (1, 2):
            raise ValueError(f"{what} must be a 1-D or 2-D dask array, not {X.ndim}-D")
        if X.ndim == 2 and X.numblocks[1] != 1:
            X = X.rechunk({1: -1})
        return list(X.to_delayed().ravel())
    raise TypeError(f"{what} must be a dask DataFrame, Series or Array, not "
                    f"{type(X).__name__}")


def _shares(total: int, weights: Sequence[int]) -> list[int]:
    """`total` split in proportion to `weights` by largest remainders, ties to the first."""
    whole = sum(weights)
    if whole == 0:
        return [0] * len(weights)
    exact = [total * w / whole for w in weights]
    shares = [int(e) for e in exact]
    order = sorted(range(len(weights)), key=lambda i: (-(exact[i] - shares[i]), i))
    for i in order[:total - sum(shares)]:
        shares[i] += 1
    return shares


def _is_dask(X: Any) -> bool:
    return bool(dask.is_dask_collection(X))


def _without(params: dict[str, Any], *names: str) -> dict[str, Any]:
    return {name: value for name, value in params.items() if name not in names}


def _signature_with_client(local: Any) -> inspect.Signature:
    """The local estimator's parameters, keyword-only, followed by `client`."""
    parameters = list(inspect.signature(local.__init__).parameters.values())
    head, rest = parameters[0], parameters[1:]
    rest = [p.replace(kind=inspect.Parameter.KEYWORD_ONLY) for p in rest]
    client = inspect.Parameter("client", inspect.Parameter.KEYWORD_ONLY, default=None)
    return inspect.Signature([head, *rest, client])


class _DaskForest(_Forest):
    """The fit on a cluster, shared by both Dask estimators; the rest is the local
    estimator's."""

    _local: Any
    client: Any
    sample_rows: int

    if TYPE_CHECKING:
        # The parameters, which the local estimator's __init__ sets.
        def __getattr__(self, name: str) -> Any: ...

    # --- fitting ---------------------------------------------------------------------------

    def _fit_dask(self, X: Any, y: Any) -> None:
        classification = self._local is ForestClassifier
        self._check_parameters()
        self._refuse_local_only()
        trainer = self._local(**_without(self.get_params(deep=False), "client", "sample_rows"))
        # Bad settings fail here, before any data are read, with the engine's messages.
        if classification:
            trainer._classes = [saved_value(0), saved_value(1)]
        trainer._check_settings(self._settings(None, False))
        sample_rows = self._sample_rows()
        client = _client_of(self.client)
        # The workers at the start: one that dies and is replaced while the data are counted
        # and sampled leaves the runs, and so the model, as they were.
        workers = _worker_addresses(client)
        xs, ys = _partitions(X, y)
        facts = _facts(client, X, y, xs, ys, classification)
        rows = [count for count, _ in facts]
        n_rows = sum(rows)
        if n_rows == 0:
            raise ValueError("X must contain at least one row")
        classes: Any = None
        if classification:
            found = [labels for _, labels in facts if labels is not None]
            classes, _ = _class_labels(np.concatenate(found), type(self).__name__)
            trainer._classes = [saved_value(label) for label in classes.tolist()]
        seed = _seed_of(self.random_state)
        seed = secrets.randbits(64) if seed is None else seed

        # The encoder, fitted on the client from a sample of every partition.
        wanted = rows if n_rows <= sample_rows else _shares(sample_rows, rows)
        picked = client.gather(client.compute(
            [dask.delayed(_partition_sample)(x, t, count, seed, i)
             for i, (x, t, count) in enumerate(zip(xs, ys, wanted)) if count > 0]))
        carrier = self._carrier(picked, seed)
        del picked

        # The plan of the whole fit, as a local fit on all the rows would make it.
        replacement = _core._resolve_replacement(n_rows, self.replacement, classification)
        dimensions = len(classes) - 1 if classification else 1
        n_trees, tree_rows, _ = _core._fit_plan(n_rows, self.n_trees, self.bootstrap_fraction,
                                                self.bootstrap_max, replacement, False,
                                                dimensions)
        groups = len(np.unique(carrier._encoder.feature_group_ids))
        settings = self._settings(groups, replacement)
        runs = _runs(len(xs), len(workers))
        run_rows = [sum(rows[i] for i in run) for run in runs]
        trees = _shares(n_trees, run_rows)

        # Within the graph, not scattered, so that Dask can make them again for a worker that
        # replaces one that died.
        carried, trained = dask.delayed(carrier), dask.delayed(trainer)
        futures = []
        first = 0
        for number, run in enumerate(runs):
            if trees[number] == 0:
                continue
            parts, start = [], 0
            for i in run:
                parts.append(dask.delayed(_partition_codes)(carried, xs[i], ys[i], classes,
                                                            start))
                start += rows[i]
            own = dict(settings, first_tree=first, sample_rows=min(tree_rows, run_rows[number]))
            grown = dask.delayed(_grow_run)(trained, carried, parts, own, trees[number], seed)
            futures.append(client.compute(grown, workers=[workers[number]],
                                          allow_other_workers=True))
            first += trees[number]
        try:
            models = client.gather(futures)
        except distributed.KilledWorker as error:
            raise RuntimeError(f"the fit stopped: workers died while computing {error.args[0]!r} "
                               "(no forest was made)") from error
        forest = _forest_of(models[0])
        for model in models[1:]:
            forest = forest.combined(_forest_of(model))

        self._encoder, self._forest = carrier._encoder, forest
        self._markers, self._groups = carrier._markers, carrier._groups
        self._dates, self._input_names = carrier._dates, carrier._input_names
        self._named = carrier._named
        self._target_name = _name_of(y)
        if classification:
            self._classes = trainer._classes
            self.classes_ = classes
            self.n_classes_ = len(classes)
        self._set_fitted_attributes()

    def _refuse_local_only(self) -> None:
        """Settings that need all rows in one process."""
        if self.oob:
            raise ValueError("oob=True is not available on a cluster: each worker's trees see "
                             "only its rows, so out-of-bag estimates would need every tree "
                             "on every row; score held-out rows instead")
        if getattr(self, "warm_start", False):
            raise ValueError("warm_start=True is not available on a cluster")
        if getattr(self, "class_weight", None) is not None:
            raise ValueError("class_weight is not available on a cluster")

    def _sample_rows(self) -> int:
        count = self.sample_rows
        if isinstance(count, bool) or not isinstance(count, (int, np.integer)):
            raise TypeError(f"sample_rows must be a positive integer, got {count!r}")
        if count < 1:
            raise ValueError(f"sample_rows must be a positive integer, got {count!r}")
        return int(count)

    def _carrier(self, picked: list[tuple[Any, Any]], seed: int) -> Any:
        """A local regressor fitted on the sample with one one-row tree: its encoder, markers,
        groups and dates are what the whole fit uses, read by the local estimator's own
        rules."""
        frames = [x for x, _ in picked]
        if hasattr(frames[0], "iloc"):
            import pandas as pd
            sample = pd.concat(frames, ignore_index=True)
        else:
            sample = np.concatenate(frames)
        # Settings only the classifier has stay off the regressor.
        params = _without(self.get_params(deep=False), "client", "sample_rows")
        params = {name: value for name, value in params.items()
                  if name in ForestRegressor().get_params()}
        params.update(n_trees=1, bootstrap_fraction=None, bootstrap_max=1, random_state=seed,
                      oob=False, max_features=1.0, verbose=0)
        carrier = ForestRegressor(**params)
        carrier.fit(sample, np.zeros(len(sample), np.float32))
        return carrier

    def _settings(self, groups: int | None, replacement: bool) -> dict[str, Any]:
        """The engine's settings of every run but its first tree and its sample size, as the
        local fit makes them for `groups` feature groups (None: not known yet)."""
        rule: Any = _estimators._max_features
        if len(inspect.signature(rule).parameters) == 2:
            kind, fraction = rule(self.max_features, groups)
        else:
            kind, fraction = rule(self.max_features)
        settings: dict[str, Any] = dict(
            min_node_size=self.min_node_size, bootstrap_fraction=None, bootstrap_max=None,
            sample_rows=None, replacement=replacement, max_node_samples=self.max_node_samples,
            cutoff_divisor=self.cutoff_divisor, oob=False, random_splitter=self.random_splitter,
            max_features_kind=kind, max_features_value=fraction, tracking_indices=None)
        if getattr(self, "max_depth", None) is not None:
            settings["max_depth"] = self.max_depth
        return settings

    # --- prediction and the local estimator ------------------------------------------------

    def to_local(self) -> Any:
        """The equivalent local estimator (`ForestRegressor` or `ForestClassifier`): the same
        settings, encoder and trees, predicting in this process."""
        self._check_fitted()
        params = self.get_params(deep=False)
        local = self._local(**_without(params, "client", "sample_rows"))
        # The fitted state, all of it: what this estimator holds beside its parameters.
        for name, value in vars(self).items():
            if name not in params:
                setattr(local, name, value)
        return local

    def _metadata(self) -> Any:
        markers, groups, dates, named = super()._metadata()
        named = [(name, value) for name, value in named
                 if name not in ("param:client", "param:sample_rows")]
        return markers, groups, dates, named

    def _predict_dask(self, X: Any, proba: bool) -> Any:
        # One task holds the model, which every partition's task reads.
        model = dask.delayed(self.to_local())
        if isinstance(X, dd.DataFrame):
            names = list(X.columns)
            # Checked here, as the local estimator checks a frame, before any task runs.
            if self._named and all(isinstance(name, str) for name in names):
                self._check_columns(names)
        if proba:
            width = len(self._classes)
            meta = np.empty((0, width), np.float32)
        else:
            classes = getattr(self, "classes_", None)
            meta = np.empty(0, np.float32 if classes is None else classes.dtype)
        if isinstance(X, dd.DataFrame):
            return X.map_partitions(_predict_part, model, proba, meta=meta)
        if isinstance(X, da.Array) and X.ndim == 2:
            if X.numblocks[1] != 1:
                X = X.rechunk({1: -1})
            if proba:
                return X.map_blocks(_predict_part, model, proba, dtype=meta.dtype,
                                    chunks=(X.chunks[0], (width,)), meta=meta)
            return X.map_blocks(_predict_part, model, proba, drop_axis=1, dtype=meta.dtype,
                                meta=meta)
        raise TypeError(f"X must be a dask DataFrame or a 2-D dask Array, not "
                        f"{type(X).__name__}")

    def __getstate__(self) -> dict[str, Any]:
        state = super().__getstate__()
        # A client belongs to this process.
        state["client"] = None
        return state


def _worker_addresses(client: Any) -> list[str]:
    try:
        info = client.scheduler_info(n_workers=-1)
    except TypeError:  # versions that list every worker without being asked
        info = client.scheduler_info()
    workers = sorted(info["workers"])
    if not workers:
        raise ValueError("the Dask cluster has no workers")
    return workers


def _runs(partitions: int, workers: int) -> list[list[int]]:
    """The partitions, in order, as one run of consecutive partitions per worker (fewer when
    there are fewer partitions)."""
    count = max(1, min(partitions, workers))
    return [list(range(k * partitions // count, (k + 1) * partitions // count))
            for k in range(count)]


def _dask_estimator(local: Any, name: str, kind: str) -> Any:
    def __init__(self: Any, *, client: Any = None, sample_rows: int = SAMPLE_ROWS,
                 **params: Any) -> None:
        local.__init__(self, **params)
        self.client = client
        self.sample_rows = sample_rows

    signature = _signature_with_client(local)
    parameters = list(signature.parameters.values())
    parameters.insert(-1, inspect.Parameter("sample_rows", inspect.Parameter.KEYWORD_ONLY,
                                            default=SAMPLE_ROWS))
    __init__.__signature__ = signature.replace(parameters=parameters)  # type: ignore[attr-defined]

    def fit(self: Any, X: Any, y: Any, sample_weight: Any = None) -> Any:
        """Fit on the cluster: X a dask DataFrame or 2-D array, y a dask Series or 1-D array
        split into the same partitions (their sizes need not be known). Gives the estimator.
        `sample_weight` is refused."""
        if sample_weight is not None:
            raise ValueError("sample_weight is not available on a cluster")
        self._fit_dask(X, y)
        return self

    def predict(self: Any, X: Any) -> Any:
        """A dask array of the predictions of a dask collection's rows, computed partition by
        partition; for any other X, the local estimator's NumPy array."""
        if not _is_dask(X):
            return local.predict(self, X)
        return self._predict_dask(X, False)

    namespace: dict[str, Any] = {"__init__": __init__, "fit": fit, "predict": predict,
                                 "_local": local, "__module__": __name__}
    if local is ForestClassifier:
        def predict_proba(self: Any, X: Any) -> Any:
            """A dask array of the class probabilities of a dask collection's rows (one
            column per class), computed partition by partition; for any other X, the local
            estimator's NumPy array."""
            if not _is_dask(X):
                return local.predict_proba(self, X)
            return self._predict_dask(X, True)
        namespace["predict_proba"] = predict_proba
    namespace["__doc__"] = _DOC.format(name=name, local=local.__name__, kind=kind)
    return type(name, (_DaskForest, local), namespace)


_DOC = """\
The {kind} forest of `velmoraine.{local}`, trained on a Dask cluster.

Takes the parameters of `velmoraine.{local}` (a cluster fit refuses ``oob=True``,
``warm_start=True`` and class or sample weights; each worker's engine calls use that worker's
threads) and:

Parameters
----------
client : distributed.Client or None, default=None
    The cluster to fit on; None takes the default client.
sample_rows : int, default=1000000
    Rows drawn across all partitions, in proportion to their rows, to fit the encoder on (all
    of them when the table is no larger). A value the sample never saw is still encoded
    soundly: a number keeps its side of every cutoff, a new category sits between its
    neighbours; a missing value in a column whose sample had none needs
    ``allow_new_missing=True``.

`fit(X, y)` takes a dask DataFrame or 2-D array and a dask Series or 1-D array split into the
same partitions (their sizes need not be known). A y of another length than X, a partition
without X's columns and one that cannot be read raise ValueError, giving both lengths or
naming the partition (``X.partitions[i]``). `predict` (and `predict_proba`) of a dask
collection give dask arrays computed partition by partition; of anything else, NumPy arrays
as the local estimator gives. `to_local()` gives the local estimator, and `save` writes the
ordinary model file, which `velmoraine.load` reads.
"""

DaskForestRegressor = _dask_estimator(ForestRegressor, "DaskForestRegressor", "regression")
DaskForestClassifier = _dask_estimator(ForestClassifier, "DaskForestClassifier",
                                       "classification")


def predict_files(model: Any, inputs: Iterable[PathLike], output_dir: PathLike, *,
                  output_format: str = "csv", batch_size: int = 65536, proba: bool = False,
                  client: Any = None) -> list[str]:
    """Predict many CSV, Arrow IPC or Parquet files on the cluster, one task per file.

    Each file is predicted by the local estimator's `predict_file`, in bounded memory, into
    ``output_dir/<input name without extension>.<output_format>``; the inputs and
    `output_dir` must be reachable by every worker at the same paths.

    Parameters
    ----------
    model : estimator or str or os.PathLike
        A fitted local or Dask estimator, or a model file's path (read here, on the client).
    inputs : iterable of str or os.PathLike
        The files to predict; two with the same name without extension are refused. A file
        that cannot be predicted raises ValueError naming it.
    output_dir : str or os.PathLike
        An existing directory for the outputs.
    output_format : {"csv", "arrow", "parquet"}, default="csv"
    batch_size : int, default=65536
    proba : bool, default=False
        Write class probabilities (classifiers only).
    client : distributed.Client or None, default=None

    Returns
    -------
    list of str
        The written paths, in the order of `inputs`.
    """
    from velmoraine import load
    if output_format not in _OUTPUT_FORMATS:
        raise ValueError(f"output_format must be one of {', '.join(_OUTPUT_FORMATS)}, got "
                         f"{output_format!r}")
    if isinstance(model, (str, os.PathLike)):
        model = load(model)
    if isinstance(model, _DaskForest):
        model = model.to_local()
    model._check_fitted()
    directory = os.fspath(output_dir)
    if not os.path.isdir(directory):
        raise ValueError(f"output_dir {directory!r} is not a directory")
    paths = [os.fspath(path) for path in inputs]
    outputs: list[str] = []
    seen: dict[str, str] = {}
    for path in paths:
        stem = os.path.splitext(os.path.basename(path))[0]
        if stem in seen:
            raise ValueError(f"inputs {seen[stem]!r} and {path!r} would write the same output")
        seen[stem] = path
        outputs.append(os.path.join(directory, stem + _OUTPUT_FORMATS[output_format]))
    client = _client_of(client)
    carried = client.scatter(model, broadcast=True)
    futures = [client.submit(_predict_one_file, carried, path, output, batch_size, proba,
                             pure=False)
               for path, output in zip(paths, outputs)]
    return list(client.gather(futures))

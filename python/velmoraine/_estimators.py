"""The user-facing estimators: raw tables in, predictions out.

A fit learns an encoder from the table (numbers, texts, categories, dates, one-hot groups,
missing values), trains a forest on its codes, and keeps both. Predictions encode new tables
the same way, slice by slice, inside the engine.
"""

from __future__ import annotations

import functools
import inspect
import os
import secrets
import sys
import tempfile
import textwrap
import warnings
from collections.abc import Callable, Iterator, Mapping, Sequence
from typing import Any, TypeVar

import numpy as np
from numpy.typing import NDArray
import pyarrow as pa

from velmoraine import _core
from velmoraine._columns import encoded_names, input_shares
from velmoraine._compat import (ClassifierBase, DataConversionWarning, EstimatorBase,
                                NotFittedError, RegressorBase)
from velmoraine._headers import missing_columns_error
from velmoraine._kinds import ValueKind
from velmoraine._params import (check_parameters, check_random_state, is_number,
                                refuse_sklearn_names)
from velmoraine._progress import FitReport
from velmoraine._tables import (EMPTY_TEXT, Marker, Table, as_table, nan_as_null, python_value,
                                quoted, saved_value, value_kinds)

_REGRESSION = _core._defaults(False)
_CLASSIFICATION = _core._defaults(True)

PathLike = str | os.PathLike[str]
_F = TypeVar("_F", bound="_Forest")
# Called as the trees of a fit grow: (trees grown, trees in all).
FitProgress = Callable[[int, int], Any]

_EXPLAIN_ROWS = 65536

_Method = TypeVar("_Method", bound=Callable[..., Any])


def _limited(method: _Method) -> _Method:
    """`method` run under the engine thread limit of the estimator's `n_jobs`."""
    @functools.wraps(method)
    def limited(self: Any, *args: Any, **kwargs: Any) -> Any:
        with _threads(getattr(self, "n_jobs", None)):
            return method(self, *args, **kwargs)

    return limited  # type: ignore[return-value]


class _Forest(EstimatorBase):  # type: ignore[misc]
    """What regression and classification estimators share: reading tables, the encoder,
    planning, the model file and prediction of files."""

    _classification = False
    _kind = "regressor"

    # Set by a fit or a load.
    _encoder: _core.Encoder
    _forest: Any
    _seed: int | None
    _tracking: NDArray[np.uint64] | None
    _markers: list[Marker]
    _groups: list[tuple[str, list[int]]]
    _dates: list[tuple[int, str]]
    n_trees_: int

    def __new__(cls, *args: Any, **kwargs: Any) -> Any:
        # Before __init__, whose own refusal of an unknown keyword would not say the name to
        # use.
        refuse_sklearn_names(kwargs)
        return super().__new__(cls)

    def set_params(self, **params: Any) -> Any:
        """Change settings by name; they are checked at the next `fit`, as in scikit-learn.

        Parameters
        ----------
        **params
            New values of settings; an unknown name raises ValueError, and scikit-learn's
            name of a setting that has another name here (``n_estimators``) raises
            TypeError naming it (``n_trees``).

        Returns
        -------
        ForestRegressor or ForestClassifier
            The estimator itself.
        """
        refuse_sklearn_names(params)
        return super().set_params(**params)

    # --- fitting -----------------------------------------------------------------------

    def _check_parameters(self) -> None:
        """Refuses, before anything is read, a setting of the wrong type or a count out of
        range, naming it."""
        names = inspect.signature(type(self).__init__).parameters
        check_parameters({name: getattr(self, name) for name in names
                          if name != "self" and hasattr(self, name)})

    def _fit_table(self, table: Table, y: NDArray[Any], output_dimensions: int,
                   progress: FitProgress | None, weights: NDArray[np.float64] | None) -> bool:
        """Fits the encoder and the forest; False when a warm start had no trees to add."""
        n_rows = table.num_rows
        if len(y) != n_rows:
            raise ValueError(f"X has {n_rows} rows but y has {len(y)} values")
        markers = self._fit_markers(table)
        source, table = table, nan_as_null(table)
        kinds = value_kinds(table)
        extending = self._extends(table, kinds)
        if extending:
            # The new rows are read as the fitted forest's were.
            markers = self._markers
            fitted_rows = getattr(self, "_fitted_rows", n_rows)
            if self._tracking is not None and n_rows != fitted_rows:
                raise ValueError(
                    f"warm_start with oob=True adds trees evaluated on the first fit's rows: "
                    f"X has {n_rows} rows of positive weight, the first fit had {fitted_rows}")
        groups = self._groups if extending else self._fit_groups(table.names)
        seed = self._seed if extending else _seed_of(self.random_state)
        replacement = _core._resolve_replacement(n_rows, self.replacement,
                                                 self._classification)
        n_trees, sample_rows, evaluation_rows = _core._fit_plan(
            n_rows, self.n_trees, self.bootstrap_fraction, self.bootstrap_max, replacement,
            self.oob, output_dimensions)
        kind, fraction = _max_features(self.max_features, None)
        settings: dict[str, Any] = dict(
            min_node_size=self.min_node_size, bootstrap_fraction=None, bootstrap_max=None,
            sample_rows=sample_rows, replacement=replacement,
            max_node_samples=self.max_node_samples, cutoff_divisor=self.cutoff_divisor,
            oob=self.oob, random_splitter=self.random_splitter, max_features_kind=kind,
            max_features_value=fraction)
        if self.max_depth is not None:
            settings["max_depth"] = self.max_depth
        self._check_settings(settings)
        first_tree = self.n_trees_ if extending else 0
        if n_trees < first_tree:
            raise ValueError(f"n_trees={n_trees} must be at least the {first_tree} trees "
                             "already grown when warm_start is true")
        if n_trees == first_tree:
            warnings.warn("warm start without a larger n_trees grows no new trees",
                          UserWarning, stacklevel=4)
            return False
        _check_model_memory(n_trees, sample_rows, self.min_node_size,
                            output_dimensions + 1 if self._classification else 0)
        if seed is None and (self.oob or self.warm_start):
            # One seed for the whole forest, so that a warm start continues its sequence.
            seed = secrets.randbits(64)
        dates = self._dates if extending else self._fit_dates(table, markers, groups, seed)
        if extending:
            # The new trees are predicted through the fitted encoder: their rows are coded by it.
            kinds = [now if was is None else was for was, now in zip(self._fitted_kinds(), kinds)]
            encoder = self._encoder
            codes, exact = encoder.training_codes(table.batch, markers)
        elif table.matrix is not None and not groups and not dates:
            # Read in place: the same encoder and codes as from the matrix's record batch.
            encoder, codes, exact = _core.Encoder.fit_matrix(
                table.matrix, table.names, markers, self.max_dummy_cardinality,
                self.allow_new_missing, max_levels=self.max_levels)
        else:
            encoder, codes, exact = _core.Encoder.fit(
                table.batch, markers, self.max_dummy_cardinality, self.allow_new_missing, groups,
                dates, max_levels=self.max_levels)
        # The codes are all that the trees need: the rows go before they grow.
        source.release()
        table.release()
        kind, fraction = _max_features(self.max_features,
                                       len(np.unique(encoder.feature_group_ids)))
        tracking = None
        if extending:
            tracking = self._tracking
        elif self.oob:
            tracking = (np.arange(n_rows, dtype=np.uint64) if evaluation_rows >= n_rows else
                        _core._sample_indices(n_rows, evaluation_rows, seed, 3))
        settings.update(cutoff_values=encoder.cutoff_values,
                        cutoff_offsets=encoder.cutoff_offsets,
                        feature_group_ids=encoder.feature_group_ids, exact_features=exact,
                        tracking_indices=tracking,
                        max_features_kind=kind, max_features_value=fraction)
        if weights is not None:
            settings["sample_weight"] = weights
        if first_tree:
            settings["first_tree"] = first_tree
        forest = self._fit_forest(codes, y, settings, n_trees - first_tree, seed,
                                  self._progress(progress))
        if extending:
            forest = self._forest.combined(forest)

        self._encoder, self._forest = encoder, forest
        self._markers, self._groups, self._dates = markers, groups, dates
        self._input_names = table.names
        self._named = table.named
        self._value_kinds = kinds
        self._tracking = tracking
        self._fitted_rows = n_rows
        self._seed = seed
        self._set_fitted_attributes()
        return True

    def _extends(self, table: Table, kinds: list[str | None]) -> bool:
        """Whether this fit adds trees to the fitted forest (a warm start); refuses a table
        whose columns (with what they hold, `kinds`) are not the fitted ones."""
        if not self.warm_start or getattr(self, "_forest", None) is None:
            return False
        if getattr(self, "_seed", None) is None:
            raise ValueError("warm_start needs a forest fitted in this session: a loaded "
                             "model does not keep the seed of its trees")
        if table.names != self._input_names or table.named != self._named:
            difference = _column_difference(table.names, self._input_names)
            raise ValueError("warm_start adds trees fitted on the same table: X has other "
                             "columns than the fitted forest's" +
                             (f": {difference}" if difference else ""))
        if bool(self.oob) != (self._tracking is not None):
            raise ValueError("warm_start adds trees to the fitted forest, whose oob setting "
                             "cannot change")
        for name, was, now in zip(table.names, self._fitted_kinds(), kinds):
            if was is not None and now is not None and was != now:
                raise ValueError(f"warm_start adds trees fitted on the same table: column "
                                 f"{quoted(name)} holds {now}, but {was} at the first fit")
        return True

    def _fitted_kinds(self) -> list[str | None]:
        """What the fitted columns held (`value_kinds`); unknown for an estimator pickled
        before they were kept."""
        kinds: list[str | None] | None = getattr(self, "_value_kinds", None)
        return kinds if kinds is not None else [None] * len(self._input_names)

    def _check_settings(self, settings: dict[str, Any]) -> None:
        """The engine's own checks of the settings (types, then ranges, with its messages),
        run on a two-row problem so that a bad setting fails before any encoding."""
        problem = dict(settings, sample_rows=None, tracking_indices=None,
                       cutoff_values=np.zeros(3, np.float32),
                       cutoff_offsets=np.array([0, 3], np.uint64),
                       feature_group_ids=np.zeros(1, np.uint64))
        targets = np.array([0, 1], np.uint32 if self._classification else np.float32)
        self._fit_forest(np.array([[0], [1]], np.uint32), targets, problem, 1, 0, None)

    def _progress(self, progress: FitProgress | None) -> FitProgress | None:
        """What the engine calls as the trees grow: `progress`, and with `verbose` a line on
        standard error now and then."""
        if not self.verbose or self.verbose <= 0:
            return progress
        report = FitReport()
        if progress is None:
            return report

        def both(done: int, total: int) -> None:
            report(done, total)
            progress(done, total)

        return both

    def _fit_markers(self, table: Table) -> list[Marker]:
        declared = self.missing_values or {}
        if not isinstance(declared, Mapping):
            raise TypeError("missing_values must map column names to missing-value markers")
        names = table.names
        unknown = [name for name in declared if name not in names]
        if unknown:
            raise ValueError(f"missing_values names an unknown column {quoted(unknown[0])}")
        return [saved_value(declared[name]) if name in declared else EMPTY_TEXT
                for name in names]

    def _fit_groups(self, names: list[str]) -> list[tuple[str, list[int]]]:
        declared = self.one_hot_groups or {}
        if not isinstance(declared, Mapping):
            raise TypeError("one_hot_groups must map group names to lists of column names")
        positions = {name: i for i, name in enumerate(names)}
        groups = []
        for group, members in declared.items():
            if isinstance(members, str):
                raise TypeError(f"the members of one-hot group {quoted(group)} must be a "
                                "list of column names, not a str")
            indices = []
            for member in members:
                if member not in positions:
                    raise ValueError(f"one-hot group {quoted(group)} names an unknown "
                                     f"column {quoted(member)}")
                indices.append(positions[member])
            groups.append((str(group), indices))
        return groups

    def _fit_dates(self, table: Table, markers: list[Marker],
                   groups: list[tuple[str, list[int]]], seed: int | None) -> list[tuple[int, str]]:
        declared = self.date_columns
        names = table.names
        if isinstance(declared, Mapping):
            dates = []
            for name, layout in declared.items():
                if name not in names:
                    raise ValueError(f"date_columns names an unknown column {quoted(name)}")
                dates.append((names.index(name), str(layout)))
            return sorted(dates)
        if table.matrix is not None and not groups:
            detected = _core.Encoder.detect_matrix_dates(table.matrix, markers, seed)
        else:
            detected = _core.Encoder.detect_dates(table.batch, markers, groups, seed)
        if declared is None:
            return detected
        formats = {names[index]: layout for index, layout in detected}
        dates = []
        for name in declared:
            if name not in names:
                raise ValueError(f"date_columns names an unknown column {quoted(name)}")
            if name not in formats:
                raise ValueError(f"column {quoted(name)} does not hold dates in a known "
                                 "format; give its format in a mapping")
            dates.append((names.index(name), formats[name]))
        return sorted(dates)

    def _set_fitted_attributes(self) -> None:
        encoder = self._encoder
        self._encoded_names: list[str] | None = None
        self.n_features_in_ = len(self._input_names)
        if self._named:
            self.feature_names_in_ = np.asarray(self._input_names, dtype=object)
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        self.encoded_feature_importances_ = np.asarray(self._forest.feature_importances,
                                                       dtype=np.float64)
        self._shares = input_shares(encoder, self._groups)
        self.feature_importances_ = self._shares.of_features(self.encoded_feature_importances_)
        self.date_columns_ = {self._input_names[index]: layout for index, layout in self._dates}
        self.n_trees_ = self._forest.n_trees

    # --- prediction --------------------------------------------------------------------

    @property
    def encoded_feature_names_(self) -> list[str]:
        """One name per encoded feature, aligned with `encoded_feature_importances_`.

        The column's name for its value (for a date part, the part's name such as
        "dateMonth"), "name=category" for a dummy and "name_na" for a missing-value
        indicator. Computed when first asked for.
        """
        self._check_fitted()
        if self._encoded_names is None:
            self._encoded_names = encoded_names(self._encoder)
        return self._encoded_names

    def _check_fitted(self) -> None:
        if getattr(self, "_forest", None) is None:
            raise NotFittedError(f"This {type(self).__name__} instance is not fitted yet. "
                                 "Call 'fit' with appropriate arguments before using this "
                                 "estimator.")

    def __sklearn_is_fitted__(self) -> bool:
        return getattr(self, "_forest", None) is not None

    def _prediction_table(self, X: Any) -> Table:
        """X as a table whose columns are named as in training. A table with column names
        (a frame) given to an estimator fitted on one must hold the training columns in
        their order, as scikit-learn asks; a table given to an estimator fitted on a matrix
        is read by position, and the other way round."""
        self._check_fitted()
        table = as_table(X)
        if table.named and self._named:
            self._check_columns(table.names)
        count = len(self._input_names)
        if len(table.names) != count:
            raise ValueError(f"X has {len(table.names)} features, but {type(self).__name__} "
                             f"is expecting {count} features as input")
        if table.named and not self._named:
            warnings.warn(f"X has feature names, but {type(self).__name__} was fitted "
                          "without feature names", UserWarning, stacklevel=3)
        elif self._named and not table.named:
            warnings.warn(f"X does not have valid feature names, but {type(self).__name__} "
                          "was fitted with feature names", UserWarning, stacklevel=3)
        if not (table.named and self._named):
            table = table.renamed(self._input_names)
        return nan_as_null(table)

    def _check_columns(self, names: Sequence[str]) -> None:
        """Refuses the columns of a table unless they are the training columns in their
        order, naming every one that is missing, extra or out of place."""
        difference = _column_difference(names, self._input_names)
        if difference is not None:
            raise ValueError(f"X's columns must be those seen at fit, in the same order: "
                             f"{difference}")

    def _encoded_query(self, table: Table, on_matrix: Callable[..., Any],
                       on_batch: Callable[..., Any]) -> Any:
        """A query of the forest on the encoded rows of the table. A float matrix (or a
        frame's block of floats) in the training columns' order is read where it lies when
        the encoder reads it in place (plain numeric columns), which spares the copy of its
        record batch; anything else is encoded from the record batch."""
        if table.matrix is not None and table.names == self._input_names:
            result = on_matrix(self._encoder, table.matrix, self._markers)
            if result is not None:
                return result
        return on_batch(self._encoder, table.batch, self._markers)

    def _metadata(self) -> tuple[list[Any], list[Any], list[Any], list[Any]]:
        named = [("estimator", (ValueKind.TEXT, self._kind)),
                 ("named_columns", saved_value(self._named))]
        target = getattr(self, "_target_name", None)
        if target is not None:
            named.append(("target", saved_value(target)))
        for name, value in self.get_params(deep=False).items():
            # How a fit runs and reports itself is no part of the model.
            if name in ("verbose", "n_jobs", "warm_start"):
                continue
            if name == "date_columns":
                # The date columns found at fit, so that a loaded model names them.
                value = self.date_columns_ or None
            if value is None or (isinstance(value, (bool, float, str)) or
                                 isinstance(value, int) and -2**63 <= value < 2**63):
                named.append((f"param:{name}", saved_value(value)))
            else:
                literal = _setting_literal(value)
                if literal is not None:
                    named.append((f"literal:{name}", (ValueKind.TEXT, literal)))
        return (list(self._markers), list(self._groups), list(self._dates), named)

    def _values(self, X: Any) -> Iterator[NDArray[np.float32]]:
        """The rows of X as the engine's native values, a slice of rows at a time."""
        batch = self._prediction_table(X).batch
        if batch.num_rows == 0:
            raise ValueError("X must contain at least one row")
        for start in range(0, batch.num_rows, _EXPLAIN_ROWS):
            yield self._encoder.transform(batch.slice(start, _EXPLAIN_ROWS), self._markers,
                                          start)

    @_limited
    def apply(self, X: Any) -> NDArray[Any]:
        """The leaf that each row of X reaches in each tree.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.

        Returns
        -------
        numpy.ndarray of uint32, shape (n_rows, n_trees)
            The index of the reached leaf in that tree's array of nodes: two rows share a
            leaf of a tree exactly when their indices there are equal.
        """
        leaves: NDArray[Any] = np.concatenate([self._forest.apply(values)
                                               for values in self._values(X)])
        return leaves

    # --- the model file ----------------------------------------------------------------

    @classmethod
    def load(cls: type[_F], path: PathLike) -> _F:
        """Read a model file written by `save` into a fitted estimator of this class.

        Every field is checked: a damaged or hostile file raises ValueError, never a crash.

        Parameters
        ----------
        path : str or os.PathLike
            The model file; a model of the other kind (a classifier's for
            ``ForestRegressor.load``) raises ValueError.

        Returns
        -------
        ForestRegressor or ForestClassifier
            A fitted estimator with the saved settings and encoder, ready to predict (without
            out-of-bag results).
        """
        path = os.fspath(path)
        kind, encoder, forest, classifier, metadata, classes = _core._load_model(path)
        made: type[_Forest] = ForestClassifier if kind == 1 else ForestRegressor
        if not issubclass(made, cls):
            raise ValueError(f"{quoted(path)} holds a {made._kind} model, not a "
                             f"{cls._kind} model")
        estimator = made()
        estimator._set_model(encoder, forest if classifier is None else classifier,
                             metadata, classes)
        return estimator

    def _set_model(self, encoder: _core.Encoder, forest: Any, metadata: Any,
                   classes: list[tuple[int, str]]) -> None:
        """Makes this new estimator the loaded model: its settings, encoder and forest."""
        markers, groups, dates, named = metadata
        values = {name: python_value(value) for name, value in named}
        valid = set(self.get_params(deep=False))
        settings = {name[6:]: value for name, value in values.items()
                    if name.startswith("param:") and name[6:] in valid}
        settings.update({name[8:]: _read_setting_literal(name[8:], value)
                         for name, value in values.items()
                         if name.startswith("literal:") and name[8:] in valid})
        self.set_params(**settings)
        # Files written before every setting was kept give these back from the encoder.
        names = encoder.input_names
        if "missing_values" not in settings:
            self.missing_values = {names[i]: python_value(marker) for i, marker in
                                   enumerate(markers) if tuple(marker) != EMPTY_TEXT} or None
        if "one_hot_groups" not in settings:
            self.one_hot_groups = {name: [names[i] for i in members]
                                   for name, members in groups} or None
        if "date_columns" not in settings:
            self.date_columns = {names[i]: layout for i, layout in dates} or None
        self._encoder, self._forest = encoder, forest
        self._markers = [(int(kind), str(text)) for kind, text in markers]
        self._groups = [(name, list(members)) for name, members in groups]
        self._dates = [(int(index), str(layout)) for index, layout in dates]
        self._input_names = list(names)
        self._named = bool(values.get("named_columns", True))
        if "target" in values:
            self._target_name = values["target"]
        self._set_fitted_attributes()

    def save(self, path: PathLike) -> None:
        """Write the fitted model to a model file.

        The file holds the encoder, the trees and the settings, in a compact binary format
        that `load` reads back (16 bytes a node). It is written beside `path` and renamed onto
        it once complete, so a reader never sees half a file and a failure leaves an existing
        file as it was. Out-of-bag results are not saved.

        Parameters
        ----------
        path : str or os.PathLike
            Where to write the model; an existing file is replaced.

        See Also
        --------
        load : Read the model back.
        """
        self._check_fitted()
        path = _path("model", path)
        try:
            self._save(path)
        except MemoryError as error:
            raise MemoryError(f"not enough memory to save the model of {self.n_trees_} trees "
                              f"to {path}: {str(error) or 'an allocation failed'}") from None

    @_limited
    def compile(self, output: PathLike, portable: bool = False) -> None:
        """Build a standalone predictor executable of this model.

        The executable, ``OUTPUT INPUT PREDICTIONS [--batch-size N] [--proba]``, predicts a
        CSV, Arrow IPC or Parquet file into any of those formats as `predict_file` does (each
        format by its file's extension), without Python. Building needs CMake
        (the ``CMAKE`` environment variable names another one) and a C++23 compiler, and
        takes a minute or so.

        Parameters
        ----------
        output : str or os.PathLike
            Path of the executable to write; with `portable`, of the folder to write, which
            must not exist or be an empty directory.
        portable : bool, default=False
            Write a folder that runs on another machine of the same architecture with a C
            library at least as new as this one's, without Python: the executable
            ``velmoraine-embedded`` and, in ``lib/``, the shared libraries it needs (libarrow,
            libparquet, libtbb, libstdc++, libgcc_s), found first. Without it the executable uses this
            environment's pyarrow and the system's oneTBB.
        """
        self._check_fitted()
        self._compile(_path("output", output), portable)

    @_limited
    def predict_file(self, input: PathLike, output: PathLike, batch_size: int = 65536,
                     proba: bool = False, *,
                     progress: Callable[[int, float], Any] | None = None) -> None:
        """Predict a whole CSV, Arrow IPC or Parquet file into a new file, in bounded memory.

        The input is read `batch_size` rows at a time; its columns are found by name (extra
        columns are ignored, a name given twice is refused) and read as at `fit`. The output's extension gives its format:
        CSV (.csv, .txt or none), Arrow IPC (.arrow, .feather) or Parquet (.parquet); the
        input's likewise (anything else is read as CSV). It is written beside `output` and
        renamed onto it once complete, so it appears whole or not at all.

        Parameters
        ----------
        input : str or os.PathLike
            The file to predict; one that lacks columns of the model raises ValueError naming
            it and every missing column.
        output : str or os.PathLike
            The file to write: one column "prediction", or with `proba` one column
            "proba_<label>" per class. An empty path is refused before anything is read.
        batch_size : int, default=65536
            Rows read and predicted at a time; memory grows with it, not with the file.
        proba : bool, default=False
            Write class probabilities instead of labels (classifiers only).
        progress : callable or None, default=None
            Called as ``progress(rows, fraction)`` after each batch, on the calling thread,
            with the rows done and the share of the input read; what it raises stops the
            prediction and leaves no output.

        Raises
        ------
        OSError
            A failure of the operating system, as the subclass of its ``errno`` (which it
            holds): FileNotFoundError for an input, or an output's directory, that is not
            there; IsADirectoryError for a directory given as either; OSError with
            ``errno.ENOSPC`` for a full disk. The message names the file.
        ValueError
            An input that cannot be read as its format (a malformed CSV record, a damaged
            Arrow or Parquet file), naming the file and, where it can, the CSV line or the
            rows of the record batch at fault; a value the model cannot read (a text in a
            number column, a date that does not parse, a missing value where the model had
            none), naming the column and the row, counted over the whole file (in a CSV file
            the line its record begins on, the header being line 1); an unusable argument (an
            output extension that names no format, ``batch_size=0``, the input as output).

        Whatever the failure, an existing `output` is left as it was.
        """
        self._check_fitted()
        input, output = _path("input", input), _path("output", output)
        try:
            self._predict_file(input, output, batch_size, proba, progress=progress)
        except ValueError as error:
            named = missing_columns_error(error, input, self._encoder.input_names)
            if named is None:
                raise
            raise named from None

    def __getstate__(self) -> dict[str, Any]:
        state = dict(super().__getstate__() if hasattr(super(), "__getstate__")
                     else self.__dict__)
        if state.get("_forest") is not None:
            with tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "model.vlm")
                self._save(path)
                with open(path, "rb") as file:
                    state["_forest"] = file.read()
            state.pop("_encoder", None)
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        model = state.get("_forest")
        if isinstance(model, bytes):
            with tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "model.vlm")
                with open(path, "wb") as file:
                    file.write(model)
                loaded = _core._load_model(path)
            state = dict(state, _encoder=loaded[1], _forest=loaded[2] or loaded[3])
        if hasattr(super(), "__setstate__"):
            super().__setstate__(state)
        else:
            self.__dict__.update(state)

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.categorical = True
        tags.input_tags.string = True
        tags.target_tags.required = True
        return tags


# scikit-learn's estimator checks that a forest of sampled rows cannot pass, with the reason,
# as scikit-learn lists them for its own forests (its checks take them as expected failures).
EXPECTED_FAILED_CHECKS = {
    name: "sample_weight weighs the random draws of each tree's rows, so that an integer "
          "weight equals repeated rows in expectation, not exactly"
    for name in ("check_sample_weight_equivalence_on_dense_data",
                 "check_sample_weight_equivalence_on_sparse_data")}


# The parameters both estimators document alike (warm starts, how the table is read, threads,
# progress); their docstrings take them in place of "{shared_parameters}".
_SHARED_PARAMETERS = """\
    warm_start : bool, default=False
        When the estimator is fitted, `fit` with a larger `n_trees` grows only the trees
        beyond those it has, continuing the same seeded sequence, so that fitting 50 trees
        and then 80 gives the forest (and model file) of fitting 80 at once; with an equal
        `n_trees` it grows none and warns, with a smaller one it raises ValueError. The new
        trees grow on X's rows coded by the fitted encoder, read as the first fit read its
        table (its `missing_values`, `one_hot_groups`, `date_columns` and levels), so they
        may be other rows of the same columns. X with other columns (names, order or count)
        or with a column holding another kind of values (numbers, texts, Booleans, dates)
        than at the first fit, or (classifier) y with other classes, raises ValueError.
        Out-of-bag results are then taken on the first fit's evaluation rows, which X must
        still hold. A loaded model cannot be warm-started.
    max_dummy_cardinality : int, default=1
        A column with between 2 and this many distinct values becomes one 0/1 dummy feature
        per value (one only for two values); a column with more becomes one ordered feature
        (numbers by value, texts by their sorted order). The default 1 never makes dummies:
        ordered features are cheaper and, in a forest, usually as good. Like LightGBM's
        ``max_cat_to_onehot``. At least 1.
    max_levels : int or None, default=4096
        At most this many levels (distinct values a split can fall between) per numeric
        column: a column with more distinct training values is cut into bins of about equal
        row counts, each standing for its bin's largest value, as histogram learners do. This
        bounds the fit's time and memory and the model file's size on large tables; 4096
        measured no loss of accuracy on the benchmarks' tables (``benchmarks/README.md``).
        None keeps every distinct value (the exact splits of earlier versions). At least 2.
    allow_new_missing : bool, default=True
        Whether prediction accepts a missing value in a column that had none in training, as
        scikit-learn's, LightGBM's and XGBoost's forests do. Such a value takes the column's
        training median (the median category for texts), so every tree sends it where it
        sends that value: a column without missing values in training has no missing-value
        indicator to route it by. False (the command line's ``--strict-missing``) makes such
        a value an error naming the column and row. Date columns follow the same rule for
        missing dates; a present text that is no date is an error either way, as a text in a
        number column is.
    missing_values : dict or None, default=None
        Further missing-value markers, one per column: ``{"column": -999}``. A marker is a
        number, a str or a bool and is compared as the value's text (an int marker -999 also
        matches a float -999.0). The marker None keeps the usual missing texts ("NA", "null",
        ...) of that column as texts; only nulls, NaN and empty texts are then missing.
    date_columns : list of str, dict or None, default=None
        Columns holding dates or date-times, each expanded into sixteen numeric date parts
        (year, month, ISO week, day, day of week, day of year, six month, quarter and year
        start and end flags, hour, minute, second and seconds since 1970). None detects them
        from a sample of 200 rows: date and timestamp columns and texts in common formats. A
        list names them (their formats detected); a dict maps names to strftime-style
        formats such as ``"%d/%m/%Y"``.
    one_hot_groups : dict or None, default=None
        Indicator columns that together encode one category: ``{"colour": ["is_red",
        "is_blue"]}``. Each group becomes one categorical column named by the group, whose
        category in a row is the member set to 1 there.
    n_jobs : int or None, default=None
        Threads of the engine for `fit`, the predictions, `explain`, `apply`,
        `predict_file` and `compile`: None and -1 use every core (inside a joblib worker,
        as in a scikit-learn search with its own n_jobs, that worker's share of them), k
        uses k threads. Results do not depend on it: a seeded fit gives the same forest on
        any number of threads.
    verbose : int, default=0
        Above 0, `fit` writes its progress to standard error about once a second and when it
        ends, as ``velmoraine: 120/400 trees, 3.1 s, about 7 s left``.
"""


def _with_shared_parameters(doc: str | None) -> str | None:
    """`doc` with the shared parameters in place of its "{shared_parameters}" line, indented as
    that line is (Python 3.13 strips the common indentation of docstrings, earlier ones keep
    it)."""
    if doc is None:
        return None
    lines = doc.split("\n")
    at = next(i for i, line in enumerate(lines) if line.strip() == "{shared_parameters}")
    indent = lines[at][:len(lines[at]) - len(lines[at].lstrip())]
    block = textwrap.indent(textwrap.dedent(_SHARED_PARAMETERS), indent)  # ends in a blank line
    return "\n".join(lines[:at] + [block] + lines[at + 1:])


class ForestRegressor(RegressorBase, _Forest):  # type: ignore[misc]
    """A random forest for regression that learns straight from raw tables.

    Columns may hold numbers, texts, categories, booleans and dates; NaN, None, nulls and the
    usual missing texts are missing values, and `missing_values` declares further markers per
    column. Trees are grown on every core; a fit with a fixed `random_state` gives the same
    forest on any number of threads.

    Every setting the engine has defaults to the engine's
    (``velmoraine._core._defaults(False)``) but `allow_new_missing`, which is True. The tree
    count, the rows per tree and sampling with replacement are planned at `fit` from the
    number of rows (the fit plan, see Notes), so that a fit costs about the same on a table of
    100,000 rows as on one of 10,000,000.

    Parameters
    ----------
    n_trees : int or None, default=None
        Number of trees (scikit-learn's ``n_estimators``). None plans it from the rows per
        tree: 2,000,000 divided by the rows per tree, rounded up and kept between 32 and 64,
        so 50 trees of 40,000 rows on any table of 40,000 rows or more, and 64 trees on small
        tables. More trees lower the variance of the predictions a little and cost time and
        memory in proportion.
    min_node_size : int, default=8
        A node with fewer rows than this becomes a leaf; a node of exactly this many rows may
        still be split (scikit-learn's ``min_samples_split``). Besides `max_depth` there is no
        depth limit, and no minimum leaf size, so a split may leave one row on a side.
        Smaller values grow deeper trees that fit the data more closely, at the cost of time,
        memory and, on noisy targets, variance. At least 2.
    max_depth : int or None, default=None
        A node at this depth (the root has depth 0) becomes a leaf, as scikit-learn's
        ``max_depth``: 1 grows a single split. None grows until `min_node_size` stops the
        splits. At least 1.
    bootstrap_fraction : float or None, default=None
        Rows sampled for each tree, as a fraction of the training rows (scikit-learn's
        ``max_samples`` given as a float). None is 0.8 when `oob` is true (so that every tree
        leaves rows out) and 1.0 otherwise. Above 1 only with replacement. The result is
        capped by `bootstrap_max`.
    bootstrap_max : int or None, default=40000
        Upper bound on the rows sampled for each tree (scikit-learn's ``max_samples`` given
        as an int). This cap is what keeps the fit time almost flat in the table's size: on
        10,000,000 rows each tree still sees 40,000. Raising it lets each tree see more rows,
        which helps most when the trees are deep (small `min_node_size`) and the data are
        plentiful; fit time grows about in proportion to it. None removes the cap.
    replacement : bool or None, default=None
        Draw each tree's rows with replacement (independent draws, scikit-learn's
        ``bootstrap=True``) instead of distinct rows (subsampling). None chooses replacement
        for tables of fewer than 10,000 rows, where a tree of distinct rows would see nearly
        the same rows as every other tree, and distinct rows for larger ones.
    max_node_samples : int, default=320
        Size of the evaluation window: the split of a node is chosen from a random run of at
        most this many of its rows, whatever the node's size (the leaf values still use all
        the rows of a leaf). This bounds the cost of every node, so that a tree of 40,000
        rows grows in milliseconds; near the root, where nodes hold thousands of rows, the
        window makes the chosen threshold noisier than an exhaustive search would. Raising it
        (1,000 to 100,000) gives better splits near the root and usually a better score, for
        a longer fit. No scikit-learn counterpart. At least 2.
    split_prior_rows : float, default=3.0
        How strongly, counted in rows, a child's mean is pulled toward its parent's mean when
        a split is scored. A node's score is the mean of its children's standard deviations
        weighted by their rows; with a prior of p rows, a child of m rows is scored as if its
        mean were shrunk toward the parent's by the share p / (p + m), which penalises splits
        that cut off a few rows with extreme targets (a soft ``min_samples_leaf``). 0 turns
        the shrinkage off. Finite and at least 0.
    cutoff_divisor : float, default=10.0
        With `random_splitter` only: each node draws the larger of 4 and ``sqrt(k) * window
        / cutoff_divisor`` random thresholds, for k sampled features and a window of
        `max_node_samples` rows (at most k times the node's rows). A smaller divisor draws
        more thresholds: better splits, slower nodes. Finite and greater than 0.
    random_splitter : bool, default=False
        Choose each node's split among random thresholds (a sampled feature and the value of
        a random row of the node, see `cutoff_divisor`) instead of searching every threshold
        of the sampled features, as scikit-learn's ``ExtraTreesRegressor`` does with its
        ``splitter="random"``, except that thresholds are values that occur in the data.
        Faster on features with many distinct values; the trees are more random and usually
        a little less accurate each.
    max_features : float, int, "sqrt", "log2" or None, default=0.9
        The features considered at each node, with scikit-learn's meanings: a float is a
        share of them, in (0, 1] (the count truncated, at least 1); an int is a count (all of
        them when it exceeds their number); "sqrt" and "log2" are the square root and the
        base-2 logarithm of their number (truncated, at least 1); None is all of them. A
        feature here is one feature group: the dummies of a one-hot expanded column are
        separate features, a numeric column and its missing-value indicator are one. Smaller
        values decorrelate the trees and speed up the fit; on tables where a few columns
        carry the signal they can lower the score.
    random_state : int, numpy.random.RandomState, numpy.random.Generator or None, default=None
        Seed of the fit: an integer from 0 to 2**64 - 1, or a NumPy generator that one seed is
        drawn from. None seeds every fit afresh. With a seed, the forest, its model file and
        its predictions are the same on every run and thread count.
    oob : bool, default=False
        Compute out-of-bag predictions and their R2 (``oob_prediction_``, ``oob_score_``),
        scikit-learn's ``oob_score=True``. Unlike scikit-learn's, it changes the forest:
        with `bootstrap_fraction` unset each tree then samples 0.8 of the rows instead of
        all of them (so that every tree leaves rows out), and so grows other trees than the
        same fit without `oob`. The estimate is taken on at most ``ceil(0.63 * n_trees *
        rows per tree)`` training rows drawn at random (all of them on small tables), which
        bounds its cost on large tables.
    {shared_parameters}

    Attributes
    ----------
    n_trees_ : int
        Number of trees grown.
    n_features_in_ : int
        Number of input columns seen at fit.
    feature_names_in_ : numpy.ndarray of str
        The input column names, when X had names (a frame or a table).
    feature_importances_ : numpy.ndarray of float64
        Impurity importance per input column, summing to 1: the split gains, weighted by the
        rows of the split nodes, of the column's encoded features (date parts and dummies
        summed into their column).
    encoded_feature_importances_ : numpy.ndarray of float64
        The same per encoded feature, aligned with `encoded_feature_names_`.
    encoded_feature_names_ : list of str
        One name per encoded feature.
    date_columns_ : dict
        The date columns that the fit expanded, with their formats.
    oob_prediction_ : numpy.ndarray of float64
        With `oob`: the out-of-bag prediction of each training row, NaN for a row outside
        the evaluation rows, in the sample of every tree, or of weight 0.
    oob_score_ : float
        With `oob`: R2 of `oob_prediction_` over the rows that have one, weighted by
        `sample_weight` when the fit had one. The forest it scores is the one `oob` planned
        (see `oob`), not the one the same fit without `oob` grows.

    See Also
    --------
    ForestClassifier : The same forest for class labels.
    load : Read a model file written by `save`.

    Notes
    -----
    The fit plan: each tree samples ``bootstrap_fraction`` of the rows (at least one), at most
    `bootstrap_max` of them; the tree count is then 2,000,000 divided by that size, rounded
    up and kept between 32 and 64. Replacement is chosen by the table's size.

    Examples
    --------
    >>> import numpy as np
    >>> import velmoraine
    >>> rng = np.random.default_rng(0)
    >>> X = rng.normal(size=(500, 3))
    >>> y = X[:, 0] + 2 * X[:, 1]
    >>> model = velmoraine.ForestRegressor(random_state=0).fit(X, y)
    >>> model.n_trees_
    64
    >>> model.predict(X[:2]).shape
    (2,)
    >>> bool(model.score(X, y) > 0.9)
    True
    """

    def __init__(self, *, n_trees: int | None = _REGRESSION["n_trees"],
                 min_node_size: int = _REGRESSION["min_node_size"],
                 max_depth: int | None = None,
                 bootstrap_fraction: float | None = _REGRESSION["bootstrap_fraction"],
                 bootstrap_max: int | None = _REGRESSION["bootstrap_max"],
                 replacement: bool | None = _REGRESSION["replacement"],
                 max_node_samples: int = _REGRESSION["max_node_samples"],
                 split_prior_rows: float = _REGRESSION["split_prior_rows"],
                 cutoff_divisor: float = _REGRESSION["cutoff_divisor"],
                 random_splitter: bool = _REGRESSION["random_splitter"],
                 max_features: float | int | str | None = _REGRESSION["max_features"],
                 random_state: Any = _REGRESSION["seed"],
                 oob: bool = _REGRESSION["oob"],
                 warm_start: bool = False,
                 max_dummy_cardinality: int = _REGRESSION["max_dummy_cardinality"],
                 max_levels: int | None = 4096,
                 allow_new_missing: bool = True,
                 missing_values: Mapping[str, Any] | None = None,
                 date_columns: Sequence[str] | Mapping[str, str] | None = None,
                 one_hot_groups: Mapping[str, Sequence[str]] | None = None,
                 n_jobs: int | None = None,
                 verbose: int = 0) -> None:
        _store_parameters(self, locals())

    def fit(self, X: Any, y: Any, sample_weight: Any = None, *,
            progress: FitProgress | None = None) -> ForestRegressor:
        """Learn the encoding of X and grow the forest on it.

        Parameters
        ----------
        X : table or array-like
            The training rows: a pandas or polars frame, a pyarrow table or record batch,
            an object exporting the Arrow PyCapsule interface, or a NumPy array (its columns
            named x0, x1, ...). At least one row.
        y : array-like
            One target per row: an array, list or series of finite numbers.
        sample_weight : array-like of shape (n_rows,), float or None, default=None
            Sampling weights: each tree draws its rows with probability proportional to
            their weight, so that, in expectation, an integer weight acts as that many
            copies of the row. A row of weight 0 takes no part in the fit: the encoder
            learns from the rows of positive weight, the fit plan counts only them and no
            tree draws it, so that the model is the one fitted without that row; its
            out-of-bag prediction is NaN. Finite and at least 0, not all 0; None (or equal
            weights) draws every row alike. `oob_score_` weighs its rows by them too.
        progress : callable or None, default=None
            Called as ``progress(trees grown, trees in all)`` while the trees grow (about
            every 50 ms while the count moves) and once at the end, on the calling thread.
            What it raises stops the fit and reaches the caller; the forest does not depend
            on it.

        Returns
        -------
        ForestRegressor
            The fitted estimator itself.
        """
        with _threads(self.n_jobs):
            self._fit(X, y, sample_weight, progress)
        return self

    def _fit(self, X: Any, y: Any, sample_weight: Any, progress: FitProgress | None) -> None:
        self._check_parameters()
        table = as_table(X)
        targets = _regression_targets(y, type(self).__name__, table.num_rows)
        weights = _row_weights(sample_weight, table.num_rows)
        table, kept, drawn = _weighed_rows(table, targets, _drawn(weights))
        if not self._fit_table(table, targets[kept], 1, progress, drawn):
            return
        self._target_name = _name_of(y)
        self._set_oob(targets, weights, kept)

    def _fit_forest(self, codes: NDArray[Any], y: NDArray[Any], settings: dict[str, Any],
                    n_trees: int, seed: int | None, progress: FitProgress | None) -> Any:
        return _core.Forest.fit(codes, y, n_trees=n_trees, seed=seed,
                                split_prior_rows=self.split_prior_rows, progress=progress,
                                **settings)

    def _set_oob(self, targets: NDArray[Any], weights: NDArray[np.float64] | None,
                 kept: NDArray[np.int64] | slice) -> None:
        prediction = self._forest.oob_prediction
        for name in ("oob_prediction_", "oob_score_"):
            if hasattr(self, name):
                delattr(self, name)
        if prediction is None:
            return
        assert self._tracking is not None
        full = np.full(len(targets), np.nan)
        full[np.arange(len(targets))[kept][self._tracking.astype(np.int64)]] = prediction
        self.oob_prediction_ = full
        known = ~np.isnan(full)
        self.oob_score_ = _r2(targets[known], full[known],
                              None if weights is None else weights[known])

    @_limited
    def predict(self, X: Any) -> NDArray[Any]:
        """The predicted value of each row of X.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns: for a frame, the same names in the same order;
            else by position.

        Returns
        -------
        numpy.ndarray of float32, shape (n_rows,)
            The mean of the trees' leaf values.
        """
        table = self._prediction_table(X)
        predicted: NDArray[Any] = self._encoded_query(
            table, self._forest.predict_encoded_matrix, self._forest.predict_encoded)
        return predicted

    @_limited
    def explain(self, X: Any, encoded: bool = False
                ) -> tuple[NDArray[Any], float, NDArray[Any]]:
        """Each prediction as a bias plus one contribution per column.

        A tree's prediction is its root's value plus the change of value at every split on
        the path to its leaf; each change is credited to the split's feature, and the forest
        averages over its trees.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.
        encoded : bool, default=False
            Give one contribution per encoded feature (`encoded_feature_names_`) instead of
            one per input column.

        Returns
        -------
        predictions : numpy.ndarray of float32, shape (n_rows,)
            As `predict` gives them.
        bias : float
            The mean of the trees' root values, the same for every row.
        contributions : numpy.ndarray of float32, shape (n_rows, n_columns)
            Per row, the contributions, which add up with the bias to the prediction (up to
            rounding).
        """
        predictions, contributions = [], []
        bias = 0.0
        for values in self._values(X):
            predicted, bias, contribution = self._forest.explain(values)
            predictions.append(predicted)
            contributions.append(contribution if encoded else
                                 self._shares.of_rows(contribution).astype(np.float32))
        return np.concatenate(predictions), bias, np.concatenate(contributions)

    @_limited
    def predict_trees(self, X: Any) -> NDArray[Any]:
        """Each tree's prediction of each row of X.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.

        Returns
        -------
        numpy.ndarray of float32, shape (n_rows, n_trees)
            The leaf value reached in each tree; their mean over a row is its `predict`
            (up to rounding), their spread a measure of the forest's uncertainty there.
        """
        per_tree: NDArray[Any] = np.concatenate([self._forest.predict_trees(values)
                                                 for values in self._values(X)])
        return per_tree

    def score(self, X: Any, y: Any, sample_weight: Any = None) -> float:
        """R2 of the predictions of X against y.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.
        y : array-like
            The true targets.
        sample_weight : array-like of shape (n_rows,), float or None, default=None
            Weights of the rows in the sums of squares (scikit-learn's ``r2_score``
            weights), checked as `fit` checks them; None weighs rows alike.

        Returns
        -------
        float
            The coefficient of determination (1 is perfect, 0 is predicting the mean).
        """
        truth = _regression_targets(y, type(self).__name__).astype(np.float64)
        weights = _row_weights(sample_weight, len(truth))
        return _r2(truth, _same_rows(self.predict(X), truth).astype(np.float64), weights)

    def _save(self, path: str) -> None:
        _core._save_regression(path, self._encoder, self._forest, self._metadata())

    def _compile(self, output: str, portable: bool) -> None:
        _core._compile_regression(self._encoder, self._forest, self._metadata(), output,
                                  portable)

    def _predict_file(self, input: str, output: str, batch_size: int, proba: bool, *,
                      progress: Callable[[int, float], Any] | None = None) -> None:
        if proba:
            raise ValueError("proba is only for classifiers")
        _core._predict_regression_file(self._encoder, self._forest, self._metadata(), input,
                                       output, batch_size, progress=progress)


ForestRegressor.__doc__ = _with_shared_parameters(ForestRegressor.__doc__)


class ForestClassifier(ClassifierBase, _Forest):  # type: ignore[misc]
    """A random forest for classification that learns straight from raw tables.

    Class labels may be of any one type (strings, integers, booleans, floats); `classes_`,
    `predict` and the model file keep them in their own type. Columns and missing values are
    read as by `ForestRegressor`. Splits are chosen by a class-weighted entropy (see
    `class_weight_power`); a leaf holds the share of each class among its rows, and
    `predict_proba` is the mean of those shares over the trees.

    Every setting the engine has defaults to the engine's
    (``velmoraine._core._defaults(True)``) but `allow_new_missing`, which is True. The tree
    count, the rows per tree and sampling with replacement are planned at `fit` from the
    number of rows and classes (the fit plan, see Notes).

    Parameters
    ----------
    n_trees : int or None, default=None
        Number of trees (scikit-learn's ``n_estimators``). None plans it from the rows per
        tree: 2,000,000 divided by the rows per tree, rounded up and kept between 32 and 64,
        so 50 trees of 40,000 rows for two classes on any table of 40,000 rows or more, 32
        trees of 80,000 rows for three classes on one of 80,000 or more, and 64 trees on
        small tables. More trees lower the variance of the predictions a little and cost time and
        memory in proportion.
    min_node_size : int, default=8
        A node with fewer rows than this becomes a leaf; a node of exactly this many rows may
        still be split (scikit-learn's ``min_samples_split``). Besides `max_depth` there is no
        depth limit, and no minimum leaf size, so a split may leave one row on a side.
        Smaller values grow deeper trees that fit the data more closely, at the cost of time,
        memory and, on noisy targets, variance. At least 2.
    max_depth : int or None, default=None
        A node at this depth (the root has depth 0) becomes a leaf, as scikit-learn's
        ``max_depth``: 1 grows a single split. None grows until `min_node_size` stops the
        splits. At least 1.
    bootstrap_fraction : float or None, default=None
        Rows sampled for each tree, as a fraction of the training rows (scikit-learn's
        ``max_samples`` given as a float). None is 0.8 when `oob` is true (so that every tree
        leaves rows out) and 1.0 otherwise. Above 1 only with replacement. The result is
        capped by `bootstrap_max`.
    bootstrap_max : int or None, default=40000
        Upper bound on the rows sampled for each tree, per class beyond the first: a tree of
        three classes samples at most twice this many rows (scikit-learn's ``max_samples``
        given as an int). This cap is what keeps the fit time almost flat in the table's size: on
        10,000,000 rows each tree still sees 40,000. Raising it lets each tree see more rows,
        which helps most when the trees are deep (small `min_node_size`) and the data are
        plentiful; fit time grows about in proportion to it. None removes the cap.
    replacement : bool or None, default=None
        Draw each tree's rows with replacement (independent draws, scikit-learn's
        ``bootstrap=True``) instead of distinct rows (subsampling). None chooses replacement
        for tables of fewer than 40,000 rows, where a tree of distinct rows would see nearly
        the same rows as every other tree, and distinct rows for larger ones.
    max_node_samples : int, default=320
        Size of the evaluation window: the split of a node is chosen from a random run of at
        most this many of its rows, whatever the node's size (the leaf values still use all
        the rows of a leaf). This bounds the cost of every node, so that a tree of 40,000
        rows grows in milliseconds; near the root, where nodes hold thousands of rows, the
        window makes the chosen threshold noisier than an exhaustive search would. Raising it
        (1,000 to 100,000) gives better splits near the root and usually a better score, for
        a longer fit. No scikit-learn counterpart. At least 2.
    class_weight_power : float, default=0.75
        How much the split score favours rare classes. Each tree weighs class j by
        ``(n_j / n) ** -class_weight_power`` (n_j of its n sampled rows are of class j),
        scaled so that the weighted rows still add up to n, and scores splits by the entropy
        of the weighted class counts. 0 is plain entropy (scikit-learn's
        ``criterion="entropy"``); 1 gives every class the same total weight (as
        ``class_weight="balanced_subsample"`` does). Higher values let the trees separate rare
        classes earlier, which raises their recall and ranking (AUC) at some cost in plain
        accuracy. The weights steer the splits only: the leaves' class shares, and so
        `predict_proba`, count rows unweighted. Between 0 and 1.
    class_weight : "balanced", dict or None, default=None
        Weights of the classes in the rows' draws, multiplying `sample_weight`:
        "balanced" weighs class j by ``n / (n_classes * n_j)`` as scikit-learn does (n_j
        of the n rows of positive `sample_weight` are of class j), so that every class is
        drawn about as often in all; a dict maps labels to weights (the other classes weigh
        1). It changes which rows the trees see, so that the leaves' class shares, and
        `predict_proba`, lean towards the weighted classes, unlike `class_weight_power`,
        which steers the splits only. None weighs classes alike.
    cutoff_divisor : float, default=10.0
        With `random_splitter` only: each node draws the larger of 4 and ``sqrt(k) * window
        / cutoff_divisor`` random thresholds, for k sampled features and a window of
        `max_node_samples` rows (at most k times the node's rows). A smaller divisor draws
        more thresholds: better splits, slower nodes. Finite and greater than 0.
    random_splitter : bool, default=False
        Choose each node's split among random thresholds (a sampled feature and the value of
        a random row of the node, see `cutoff_divisor`) instead of searching every threshold
        of the sampled features, as scikit-learn's ``ExtraTreesClassifier`` does with its
        ``splitter="random"``, except that thresholds are values that occur in the data.
        Faster on features with many distinct values; the trees are more random and usually
        a little less accurate each.
    max_features : float, int, "sqrt", "log2" or None, default=0.6
        The features considered at each node, with scikit-learn's meanings: a float is a
        share of them, in (0, 1] (the count truncated, at least 1); an int is a count (all of
        them when it exceeds their number); "sqrt" and "log2" are the square root and the
        base-2 logarithm of their number (truncated, at least 1); None is all of them. A
        feature here is one feature group: the dummies of a one-hot expanded column are
        separate features, a numeric column and its missing-value indicator are one. Smaller
        values decorrelate the trees and speed up the fit; on tables where a few columns
        carry the signal they can lower the score.
    random_state : int, numpy.random.RandomState, numpy.random.Generator or None, default=None
        Seed of the fit: an integer from 0 to 2**64 - 1, or a NumPy generator that one seed is
        drawn from. None seeds every fit afresh. With a seed, the forest, its model file and
        its predictions are the same on every run and thread count.
    oob : bool, default=False
        Compute out-of-bag class probabilities and their accuracy
        (``oob_decision_function_``, ``oob_score_``),
        scikit-learn's ``oob_score=True``. Unlike scikit-learn's, it changes the forest:
        with `bootstrap_fraction` unset each tree then samples 0.8 of the rows instead of
        all of them (so that every tree leaves rows out), and so grows other trees than the
        same fit without `oob`. The estimate is taken on at most ``ceil(0.63 * n_trees *
        rows per tree)`` training rows drawn at random (all of them on small tables), which
        bounds its cost on large tables.
    {shared_parameters}

    Attributes
    ----------
    classes_ : numpy.ndarray
        The distinct class labels, sorted, in their own type.
    n_classes_ : int
        Number of classes.
    n_trees_ : int
        Number of trees grown.
    n_features_in_ : int
        Number of input columns seen at fit.
    feature_names_in_ : numpy.ndarray of str
        The input column names, when X had names (a frame or a table).
    feature_importances_ : numpy.ndarray of float64
        Impurity importance per input column, summing to 1: the split gains, weighted by the
        rows of the split nodes, of the column's encoded features (date parts and dummies
        summed into their column).
    encoded_feature_importances_ : numpy.ndarray of float64
        The same per encoded feature, aligned with `encoded_feature_names_`.
    encoded_feature_names_ : list of str
        One name per encoded feature.
    date_columns_ : dict
        The date columns that the fit expanded, with their formats.
    oob_decision_function_ : numpy.ndarray of float64, shape (n_rows, n_classes)
        With `oob`: the out-of-bag class probabilities of each training row, NaN for a row
        outside the evaluation rows, in the sample of every tree, or of weight 0.
    oob_score_ : float
        With `oob`: the accuracy of the out-of-bag predictions over the rows that have one,
        weighted by `sample_weight` when the fit had one. The forest it scores is the one
        `oob` planned (see `oob`), not the one the same fit without `oob` grows.

    See Also
    --------
    ForestRegressor : The same forest for numeric targets.
    load : Read a model file written by `save`.

    Notes
    -----
    The fit plan: each tree samples ``bootstrap_fraction`` of the rows (at least one), at most
    `bootstrap_max` times the number of classes less one; the tree count is then 2,000,000
    divided by that size, rounded up and kept between 32 and 64. Replacement is chosen by the
    table's size.

    Examples
    --------
    >>> import numpy as np
    >>> import velmoraine
    >>> rng = np.random.default_rng(0)
    >>> X = rng.normal(size=(500, 3))
    >>> y = np.where(X[:, 0] > 0, "up", "down")
    >>> model = velmoraine.ForestClassifier(random_state=0).fit(X, y)
    >>> model.classes_.tolist()
    ['down', 'up']
    >>> model.predict_proba(X[:2]).shape
    (2, 2)
    >>> bool(model.score(X, y) > 0.9)
    True
    """

    _classification = True
    _kind = "classifier"

    def __init__(self, *, n_trees: int | None = _CLASSIFICATION["n_trees"],
                 min_node_size: int = _CLASSIFICATION["min_node_size"],
                 max_depth: int | None = None,
                 bootstrap_fraction: float | None = _CLASSIFICATION["bootstrap_fraction"],
                 bootstrap_max: int | None = _CLASSIFICATION["bootstrap_max"],
                 replacement: bool | None = _CLASSIFICATION["replacement"],
                 max_node_samples: int = _CLASSIFICATION["max_node_samples"],
                 class_weight_power: float = _CLASSIFICATION["class_weight_power"],
                 class_weight: str | Mapping[Any, float] | None = None,
                 cutoff_divisor: float = _CLASSIFICATION["cutoff_divisor"],
                 random_splitter: bool = _CLASSIFICATION["random_splitter"],
                 max_features: float | int | str | None = _CLASSIFICATION["max_features"],
                 random_state: Any = _CLASSIFICATION["seed"],
                 oob: bool = _CLASSIFICATION["oob"],
                 warm_start: bool = False,
                 max_dummy_cardinality: int = _CLASSIFICATION["max_dummy_cardinality"],
                 max_levels: int | None = 4096,
                 allow_new_missing: bool = True,
                 missing_values: Mapping[str, Any] | None = None,
                 date_columns: Sequence[str] | Mapping[str, str] | None = None,
                 one_hot_groups: Mapping[str, Sequence[str]] | None = None,
                 n_jobs: int | None = None,
                 verbose: int = 0) -> None:
        _store_parameters(self, locals())

    def fit(self, X: Any, y: Any, sample_weight: Any = None, *,
            progress: FitProgress | None = None) -> ForestClassifier:
        """Learn the encoding of X and grow the forest on it.

        Parameters
        ----------
        X : table or array-like
            The training rows: a pandas or polars frame, a pyarrow table or record batch,
            an object exporting the Arrow PyCapsule interface, or a NumPy array (its columns
            named x0, x1, ...). At least one row.
        y : array-like
            One target per row: an array, list or series of class labels of one type, at
            least two distinct.
        sample_weight : array-like of shape (n_rows,), float or None, default=None
            Sampling weights: each tree draws its rows with probability proportional to
            their weight times their class's `class_weight`, so that, in expectation, an
            integer weight acts as that many copies of the row. A row of weight 0 takes no
            part in the fit: the encoder learns from the rows of positive weight, the fit
            plan counts only them and no tree draws it, so that the model is the one fitted
            without that row (but for `classes_`, which hold every label of y); its
            out-of-bag probabilities are NaN. Finite and at least 0, not all 0; None (or
            equal weights) draws every row alike. `oob_score_` weighs its rows by them too.
        progress : callable or None, default=None
            Called as ``progress(trees grown, trees in all)`` while the trees grow (about
            every 50 ms while the count moves) and once at the end, on the calling thread.
            What it raises stops the fit and reaches the caller; the forest does not depend
            on it.

        Returns
        -------
        ForestClassifier
            The fitted estimator itself.
        """
        with _threads(self.n_jobs):
            self._fit(X, y, sample_weight, progress)
        return self

    def _fit(self, X: Any, y: Any, sample_weight: Any, progress: FitProgress | None) -> None:
        self._check_parameters()
        table = as_table(X)
        if table.num_rows == 0:
            raise ValueError("X must contain at least one row")
        classes, labels = _class_labels(y, type(self).__name__, table.num_rows)
        weights = _row_weights(sample_weight, table.num_rows)
        table, kept, drawn = _weighed_rows(
            table, labels, _drawn(_with_class_weights(weights, self.class_weight, classes, labels)))
        fitted: list[Marker] | None = getattr(self, "_classes", None)
        if (fitted is not None and self.warm_start
                and fitted != [saved_value(label) for label in classes.tolist()]):
            raise ValueError("warm_start adds trees fitted on the same table: y holds other "
                             "classes than the fitted forest's")
        self._classes = [saved_value(label) for label in classes.tolist()]
        try:
            grown = self._fit_table(table, labels[kept], len(classes) - 1, progress, drawn)
        except BaseException:
            # A failed fit leaves a fitted estimator as it was.
            if fitted is None:
                del self._classes
            else:
                self._classes = fitted
            raise
        if not grown:
            return
        self._target_name = _name_of(y)
        self.classes_ = classes
        self.n_classes_ = len(classes)
        self._set_oob(labels, weights, kept)

    def _fit_forest(self, codes: NDArray[Any], y: NDArray[Any], settings: dict[str, Any],
                    n_trees: int, seed: int | None, progress: FitProgress | None) -> Any:
        return _core.ClassifierForest.fit(codes, y, len(self._classes), n_trees=n_trees,
                                          seed=seed,
                                          class_weight_power=self.class_weight_power,
                                          progress=progress, **settings)

    def _set_oob(self, labels: NDArray[Any], weights: NDArray[np.float64] | None,
                 kept: NDArray[np.int64] | slice) -> None:
        decision = self._forest.oob_decision_function
        for name in ("oob_decision_function_", "oob_score_"):
            if hasattr(self, name):
                delattr(self, name)
        if decision is None:
            return
        full = np.full((len(labels), len(self._classes)), np.nan)
        rows = np.arange(len(labels))[kept][self._forest.oob_indices.astype(np.int64)]
        known = self._forest.oob_counts > 0
        full[rows[known]] = decision[known]
        self.oob_decision_function_ = full
        right = np.argmax(decision[known], axis=1) == labels[rows[known]]
        share = None if weights is None else weights[rows[known]]
        self.oob_score_ = (float(np.average(right, weights=share))
                           if known.any() and (share is None or share.any()) else np.nan)

    @_limited
    def predict(self, X: Any) -> NDArray[Any]:
        """The predicted class label of each row of X.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns: for a frame, the same names in the same order;
            else by position.

        Returns
        -------
        numpy.ndarray, shape (n_rows,)
            The class of highest mean probability, as an entry of `classes_`.
        """
        table = self._prediction_table(X)
        labels = self._encoded_query(table, self._forest.predict_encoded_matrix,
                                     self._forest.predict_encoded)
        predicted: NDArray[Any] = self.classes_[labels]
        return predicted

    @_limited
    def predict_proba(self, X: Any) -> NDArray[Any]:
        """The class probabilities of each row of X.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.

        Returns
        -------
        numpy.ndarray of float32, shape (n_rows, n_classes)
            One column per entry of `classes_`: the mean over the trees of the share of the
            class among the training rows of the leaf reached.
        """
        table = self._prediction_table(X)
        proba: NDArray[Any] = self._encoded_query(
            table, self._forest.predict_proba_encoded_matrix, self._forest.predict_proba_encoded)
        return proba

    def predict_log_proba(self, X: Any) -> NDArray[Any]:
        """The logarithms of `predict_proba`.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.

        Returns
        -------
        numpy.ndarray, shape (n_rows, n_classes)
            The natural logarithms, minus infinity for a probability of zero.
        """
        with np.errstate(divide="ignore"):
            logarithms: NDArray[Any] = np.log(self.predict_proba(X))
        return logarithms

    @_limited
    def predict_trees(self, X: Any) -> NDArray[Any]:
        """Each tree's class probabilities of each row of X.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.

        Returns
        -------
        numpy.ndarray of float32, shape (n_rows, n_trees, n_classes)
            The class shares of the leaf reached in each tree; their mean over the trees is
            `predict_proba` (up to rounding).
        """
        per_tree: NDArray[Any] = np.concatenate([self._forest.predict_trees(values)
                                                 for values in self._values(X)])
        return per_tree

    @_limited
    def explain(self, X: Any, encoded: bool = False
                ) -> tuple[NDArray[Any], NDArray[Any], NDArray[Any]]:
        """Each row's class probabilities as a bias plus one contribution per column and
        class.

        A tree's class shares in a leaf are its root's shares plus the change of shares at
        every split on the path to the leaf; each change is credited to the split's feature,
        and the forest averages over its trees.

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.
        encoded : bool, default=False
            Give one contribution per encoded feature (`encoded_feature_names_`) instead of
            one per input column.

        Returns
        -------
        proba : numpy.ndarray of float32, shape (n_rows, n_classes)
            As `predict_proba` gives them.
        bias : numpy.ndarray of float32, shape (n_classes,)
            The mean of the trees' root shares, the same for every row.
        contributions : numpy.ndarray of float32, shape (n_rows, n_columns, n_classes)
            Per row and class, the contributions, which add up with the bias to the
            probability (up to rounding).
        """
        probabilities, contributions = [], []
        bias = np.zeros(len(self._classes), np.float32)
        for values in self._values(X):
            proba, bias, contribution = self._forest.explain(values)
            probabilities.append(proba)
            if not encoded:
                contribution = np.stack(
                    [self._shares.of_rows(contribution[:, :, k]) for k in
                     range(contribution.shape[2])], axis=2).astype(np.float32)
            contributions.append(contribution)
        return np.concatenate(probabilities), bias, np.concatenate(contributions)

    def score(self, X: Any, y: Any, sample_weight: Any = None) -> float:
        """The share of rows of X whose predicted label equals y's (the accuracy).

        Parameters
        ----------
        X : table or array-like
            Rows with the training columns.
        y : array-like
            The true labels.
        sample_weight : array-like of shape (n_rows,), float or None, default=None
            Weights of the rows in the share, checked as `fit` checks them; None weighs
            rows alike.

        Returns
        -------
        float
            The (weighted) accuracy, from 0 to 1.
        """
        truth = _target_vector(y, type(self).__name__)
        weights = _row_weights(sample_weight, len(truth))
        return float(np.average(_same_rows(self.predict(X), truth) == truth, weights=weights))

    def _set_model(self, encoder: _core.Encoder, forest: Any, metadata: Any,
                   classes: list[tuple[int, str]]) -> None:
        super()._set_model(encoder, forest, metadata, classes)
        self._classes = [(int(kind), str(text)) for kind, text in classes]
        self.classes_ = np.asarray([python_value(label) for label in classes])
        self.n_classes_ = len(classes)

    def _save(self, path: str) -> None:
        _core._save_classification(path, self._encoder, self._forest, self._metadata(),
                                   self._classes)

    def _compile(self, output: str, portable: bool) -> None:
        _core._compile_classification(self._encoder, self._forest, self._metadata(),
                                      self._classes, output, portable)

    def _predict_file(self, input: str, output: str, batch_size: int, proba: bool, *,
                      progress: Callable[[int, float], Any] | None = None) -> None:
        _core._predict_classification_file(self._encoder, self._forest, self._metadata(),
                                           self._classes, input, output, batch_size, proba,
                                           progress=progress)


ForestClassifier.__doc__ = _with_shared_parameters(ForestClassifier.__doc__)


def load(path: PathLike) -> ForestRegressor | ForestClassifier:
    """Read a model file written by `save`.

    Every field is checked: a damaged or hostile file raises ValueError, never a crash. The
    format carries no checksum, so damage that leaves every field valid loads as another
    model. ``ForestRegressor.load`` and ``ForestClassifier.load`` do the same and refuse a
    model of the other kind.

    Parameters
    ----------
    path : str or os.PathLike
        The model file.

    Returns
    -------
    ForestRegressor or ForestClassifier
        A fitted estimator with the saved settings and encoder, ready to predict (without
        out-of-bag results).

    Examples
    --------
    >>> import os, tempfile
    >>> import numpy as np
    >>> import velmoraine
    >>> X = np.arange(40.0).reshape(20, 2)
    >>> model = velmoraine.ForestRegressor(random_state=0).fit(X, X[:, 0])
    >>> path = os.path.join(tempfile.mkdtemp(), "model.vlm")
    >>> model.save(path)
    >>> loaded = velmoraine.load(path)
    >>> bool((loaded.predict(X) == model.predict(X)).all())
    True
    """
    estimator: ForestRegressor | ForestClassifier = _Forest.load(path)
    return estimator


# --- targets -------------------------------------------------------------------------------


def _target_vector(y: Any, owner: str, n_rows: int | None = None) -> NDArray[Any]:
    """y as a one-dimensional array; with `n_rows`, of one value per row of X (checked before
    the values are)."""
    if y is None:
        raise ValueError(f"{owner} requires y to be passed, but the target y is None")
    if isinstance(y, (pa.Array, pa.ChunkedArray)):
        y = y.to_numpy(zero_copy_only=False)
    elif hasattr(y, "to_numpy") and not isinstance(y, np.ndarray):
        y = y.to_numpy()
    array = np.asarray(y)
    if array.ndim == 2 and array.shape[1] == 1:
        warnings.warn("A column-vector y was passed when a 1d array was expected. Please "
                      "change the shape of y to (n_samples,), for example using ravel().",
                      DataConversionWarning, stacklevel=4)
        array = array[:, 0]
    if array.ndim != 1:
        raise ValueError(f"y should be a 1d array, got an array of shape {array.shape}")
    if n_rows is not None and len(array) != n_rows:
        raise ValueError(f"X has {n_rows} rows but y has {len(array)} values")
    if array.dtype.kind == "c":
        raise ValueError("Complex data not supported")
    return array


def _regression_targets(y: Any, owner: str, n_rows: int | None = None) -> NDArray[Any]:
    array = _target_vector(y, owner, n_rows)
    try:
        targets = array.astype(np.float32)
    except (TypeError, ValueError) as error:
        raise ValueError(f"regression targets must be numbers: {error}") from None
    if not np.isfinite(targets).all():
        raise ValueError("targets must all be finite")
    return targets


_CONTINUOUS = ("Unknown label type: continuous. ForestClassifier needs class labels; use "
               "ForestRegressor for continuous targets")


def _class_labels(y: Any, owner: str, n_rows: int | None = None
                  ) -> tuple[NDArray[Any], NDArray[Any]]:
    """The sorted distinct labels and each row's position among them."""
    array = _target_vector(y, owner, n_rows)
    if array.dtype.kind == "f":
        if not np.isfinite(array).all():
            raise ValueError("class labels must not be NaN or infinite")
        if not np.array_equal(array, np.round(array)):
            raise ValueError(_CONTINUOUS)
    if array.dtype.kind == "O":
        values = array.tolist()
        if any(_missing_label(label) for label in values):
            raise ValueError("class labels must not be missing")
        # Floats that are not whole numbers are measurements, not classes, whatever the
        # array's type (as scikit-learn reads targets).
        if any(isinstance(label, (float, np.floating)) and not float(label).is_integer()
               for label in values):
            raise ValueError(_CONTINUOUS)
    try:
        classes, labels = np.unique(array, return_inverse=True)
    except TypeError:
        raise TypeError("class labels must all be of one comparable type") from None
    if len(classes) < 2:
        raise ValueError("classification requires at least two classes; y holds one class")
    if len(classes) >= 2**32:
        raise ValueError("classification cannot exceed 2^32-1 classes")
    return classes, labels.reshape(-1).astype(np.uint32)


def _path(what: str, path: PathLike) -> str:
    """A path argument as text, refused when empty before any work is done for it."""
    text = os.fspath(path)
    if not text:
        raise ValueError(f"the {what} path is empty")
    return text


def _same_rows(predicted: NDArray[Any], truth: NDArray[Any]) -> NDArray[Any]:
    """The predictions of X's rows, refused unless y has one value per row."""
    if len(predicted) != len(truth):
        raise ValueError(f"X has {len(predicted)} rows but y has {len(truth)} values")
    return predicted


def _missing_label(label: Any) -> bool:
    """None, NaN, and pandas' missing values (of its nullable and Arrow-backed columns)."""
    if label is None or (isinstance(label, (float, np.floating)) and label != label):
        return True
    pandas = sys.modules.get("pandas")
    return pandas is not None and (label is pandas.NA or label is pandas.NaT)


# --- memory --------------------------------------------------------------------------------

_NODE_BYTES = 16
_CLASS_SHARE_BYTES = 4


def _physical_memory() -> int | None:
    """The machine's physical memory in bytes, None where the system does not say."""
    try:
        pages, size = os.sysconf("SC_PHYS_PAGES"), os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, OSError, ValueError):
        return None
    return pages * size if pages > 0 and size > 0 else None


def _model_bytes(n_trees: int, sample_rows: int, min_node_size: int, n_classes: int) -> int:
    """About the memory of a fitted forest: nodes of a node size are split, and on data
    without structure the leaves hold about half a node size each; a classifier's leaf holds
    one share per class."""
    leaves = max(1, min(sample_rows, 2 * sample_rows // max(min_node_size, 1)))
    return n_trees * ((2 * leaves - 1) * _NODE_BYTES + leaves * n_classes * _CLASS_SHARE_BYTES)


def _check_model_memory(n_trees: int, sample_rows: int, min_node_size: int,
                        n_classes: int) -> None:
    """Refuses, before any work, a forest that with its file image (to save it) would not fit
    in the machine's memory."""
    memory = _physical_memory()
    needed = _model_bytes(n_trees, sample_rows, min_node_size, n_classes)
    if memory is None or 2 * needed <= memory:
        return
    classes = f" of {n_classes:,} classes" if n_classes else ""
    raise MemoryError(f"the forest{classes} would take about {_gigabytes(needed)} of memory, "
                      f"too much to grow and save on this machine ({_gigabytes(memory)}): "
                      "grow fewer trees (n_trees), larger leaves (min_node_size) or trees "
                      "on fewer rows (bootstrap_max)")


def _gigabytes(count: int) -> str:
    return f"{count / 2**30:.1f} GiB"


# --- small helpers -------------------------------------------------------------------------


# Names listed at most in one message; the others are counted.
_LISTED_NAMES = 10


def _listed(names: Sequence[str]) -> str:
    """Names quoted and joined: '"a", "b" and 3 more'."""
    shown = ", ".join(quoted(name) for name in names[:_LISTED_NAMES])
    rest = len(names) - _LISTED_NAMES
    return shown if rest <= 0 else f"{shown} and {rest} more"


def _column_difference(given: Sequence[str], fitted: Sequence[str]) -> str | None:
    """How the column names `given` differ from the `fitted` ones (each name once): the
    missing and extra names, and the shared ones whose order differs, as 'missing "c";
    extra "e"; out of order "b", "a" (at fit "a", "b")'; None when they are the same."""
    if list(given) == list(fitted):
        return None
    parts = []
    given_set, fitted_set = set(given), set(fitted)
    missing = [name for name in fitted if name not in given_set]
    extra = [name for name in given if name not in fitted_set]
    if missing:
        parts.append(f"missing {_listed(missing)}")
    if extra:
        parts.append(f"extra {_listed(extra)}")
    now = [name for name in given if name in fitted_set]
    then = [name for name in fitted if name in given_set]
    moved = [i for i, (name, was) in enumerate(zip(now, then)) if name != was]
    if moved:
        parts.append(f"out of order {_listed([now[i] for i in moved])} (at fit "
                     f"{_listed([then[i] for i in moved])})")
    return "; ".join(parts)


def _store_parameters(estimator: Any, arguments: dict[str, Any]) -> None:
    """Every argument of an estimator's __init__ kept unchanged under its own name, as
    scikit-learn's parameter protocol wants (checks happen at fit)."""
    for name, value in arguments.items():
        if name not in ("self", "__class__"):
            setattr(estimator, name, value)


def _seed_of(random_state: Any) -> int | None:
    check_random_state(random_state)
    if random_state is None:
        return None
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(0, 2**63, dtype=np.int64))
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(0, 2**64, dtype=np.uint64))
    return int(random_state)


def _name_of(y: Any) -> str | None:
    """The name of a target series, kept with the model."""
    name = getattr(y, "name", None)
    if isinstance(y, np.ndarray) or not isinstance(name, str) or not name:
        return None
    return name


_MAX_FEATURES = 'max_features must be "sqrt", "log2", None, a count or a fraction'


def _max_features(value: Any, n_groups: int | None) -> tuple[int, float]:
    """The engine's (kind, fraction) of `max_features` on `n_groups` feature groups: kind 1
    is the square root; kind 2 a fraction, truncated in single precision, so that a count k
    becomes a fraction just above k / n_groups. Before the groups are known (None) a count
    is checked and stands as all of them."""
    if value is None:
        return 2, 1.0
    if isinstance(value, str):
        if value == "sqrt":
            return 1, 0.0
        if value != "log2":
            raise ValueError(f"{_MAX_FEATURES}, got {value!r}")
        count = None
    elif isinstance(value, bool) or not isinstance(value, (int, float, np.number)):
        raise TypeError(f"{_MAX_FEATURES}, got {value!r}")
    elif isinstance(value, (int, np.integer)):
        if value < 1:
            raise ValueError(f"max_features as a count must be at least 1, got {value}")
        count = int(value)
    else:
        return 2, float(value)
    if n_groups is None or n_groups == 0:
        return 2, 1.0
    if count is None:
        count = max(1, int(np.log2(n_groups)))
    return (2, 1.0) if count >= n_groups else (2, (count + 0.5) / n_groups)


def _threads(n_jobs: Any) -> Any:
    """The engine's thread limit for `n_jobs` on this thread, as a context manager."""
    from velmoraine._threads import thread_limit

    return thread_limit(n_jobs)


def _row_weights(sample_weight: Any, n_rows: int) -> NDArray[np.float64] | None:
    """`sample_weight` as one checked float64 weight per row; None stays None."""
    if sample_weight is None:
        return None
    if hasattr(sample_weight, "to_numpy") and not isinstance(sample_weight, np.ndarray):
        sample_weight = sample_weight.to_numpy()
    try:
        weights = np.asarray(sample_weight, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError("sample_weight must be numbers, one per row") from None
    if weights.ndim == 0:
        weights = np.full(n_rows, float(weights))
    if weights.shape != (n_rows,):
        raise ValueError(f"sample_weight has shape {weights.shape}, but X has {n_rows} rows: "
                         "it takes one weight per row")
    if not np.isfinite(weights).all():
        raise ValueError("sample_weight must be finite")
    if (weights < 0).any():
        raise ValueError("sample_weight must not be negative")
    if not (weights > 0).any():
        raise ValueError("sample_weight must not be all zero")
    return weights


def _weighed_rows(table: Table, targets: NDArray[Any], weights: NDArray[np.float64] | None
                  ) -> tuple[Table, NDArray[np.int64] | slice, NDArray[np.float64] | None]:
    """The rows that a fit learns from, those of positive weight: their table, their
    positions in `table` (a slice of all rows when every weight is positive) and the
    weights that the engine draws them by. A row of weight 0 takes no part in the fit, not
    even in the encoder's."""
    if len(targets) != table.num_rows:
        raise ValueError(f"X has {table.num_rows} rows but y has {len(targets)} values")
    if weights is None or weights.all():
        return table, slice(None), weights
    kept = np.flatnonzero(weights)
    return table.taken(kept), kept, _drawn(weights[kept])


def _drawn(weights: NDArray[np.float64] | None) -> NDArray[np.float64] | None:
    """The weights that the engine draws rows by: None when all are equal, since equal
    weights draw as uniformly as none."""
    if weights is None or (weights == weights[0]).all():
        return None
    contiguous: NDArray[np.float64] = np.ascontiguousarray(weights)
    return contiguous


def _with_class_weights(weights: NDArray[np.float64] | None, class_weight: Any,
                        classes: NDArray[Any], labels: NDArray[Any]
                        ) -> NDArray[np.float64] | None:
    """Row weights times the weight of each row's class: "balanced" weighs class j by
    n / (n_classes * n_j), as scikit-learn does, counting the rows of positive weight (a row
    of weight 0 is no part of the fit); a mapping gives some labels a weight and the others
    1."""
    if class_weight is None:
        return weights
    if isinstance(class_weight, str):
        if class_weight != "balanced":
            raise ValueError('class_weight must be "balanced", a mapping of class labels to '
                             f"weights or None, got {class_weight!r}")
        counted = labels if weights is None else labels[weights > 0]
        counts = np.bincount(counted, minlength=len(classes)).astype(np.float64)
        per_class = len(counted) / (len(classes) * np.maximum(counts, 1.0))
    elif isinstance(class_weight, Mapping):
        positions = {label: i for i, label in enumerate(classes.tolist())}
        unknown = [label for label in class_weight if label not in positions]
        if unknown:
            raise ValueError(f"class_weight names {unknown[0]!r}, which is not a class of y")
        per_class = np.ones(len(classes))
        for label, weight in class_weight.items():
            if not is_number(weight):
                raise TypeError(f"class_weight must map class labels to numbers, got "
                                f"{weight!r} for {label!r}")
            per_class[positions[label]] = weight
        if not np.isfinite(per_class).all() or (per_class < 0).any():
            raise ValueError("class_weight must give finite weights of at least 0")
    else:
        raise TypeError('class_weight must be "balanced", a mapping of class labels to '
                        f"weights or None, not {type(class_weight).__name__}")
    combined: NDArray[np.float64] = per_class[labels] * (1.0 if weights is None else weights)
    if not combined.any():
        raise ValueError("class_weight and sample_weight leave every row a weight of 0")
    return combined


def _r2(truth: NDArray[Any], predicted: NDArray[Any],
        weights: NDArray[np.float64] | None = None) -> float:
    if len(truth) == 0 or (weights is not None and not weights.any()):
        return float("nan")
    truth = truth.astype(np.float64)
    weights = np.ones(len(truth)) if weights is None else weights
    residual = np.sum(weights * (truth - predicted) ** 2)
    total = np.sum(weights * (truth - np.average(truth, weights=weights)) ** 2)
    if total == 0:
        return 1.0 if residual == 0 else 0.0
    return float(1 - residual / total)


def _plain(value: Any) -> Any:
    """`value` with NumPy scalars as Python's and tuples as lists, for a setting's literal."""
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, Mapping):
        return {_plain(key): _plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    return value


def _setting_literal(value: Any) -> str | None:
    """A setting that is no 64-bit scalar (a mapping, a list, a wide seed) as Python literal
    text, or None when its text would not read back as the same value (a callable, a NaN in
    a mapping): such a setting is not kept in the model file."""
    import ast
    plain = _plain(value)
    text = repr(plain)
    try:
        return text if ast.literal_eval(text) == plain else None
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
        return None


def _read_setting_literal(name: str, text: Any) -> Any:
    """A setting kept as literal text; a model file whose text is no literal is refused."""
    import ast
    try:
        return ast.literal_eval(str(text))
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
        raise ValueError(f"the model file's setting {quoted(name)} is not a readable "
                         "value") from None

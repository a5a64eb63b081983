# Types of the native module `velmoraine._core` (src/python).
#
# Conventions of the binding, which these types follow:
# - counts and indices are anything with `__index__` (negative or too large: OverflowError);
# - flags are `bool` or NumPy `bool`, never ints;
# - floats are anything with `__float__` or `__index__`;
# - arrays are `numpy.ndarray` of exactly the named dtype (2-D matrices, 1-D vectors);
# - list arguments are any sequence but a `str`; pairs are tuples of exactly two items;
# - paths are `str`;
# - every parameter may also be passed by keyword.
# Instances of the classes come only from the module (fits and `_load_model`).

from collections.abc import Callable, Sequence
from typing import (
    Literal,
    Protocol,
    SupportsFloat,
    SupportsIndex,
    TypeAlias,
    TypedDict,
    final,
)

import numpy as np
from numpy.typing import NDArray

# typing has NotRequired from Python 3.11 on; mypy's own stubs have typing_extensions' on 3.10.
from typing_extensions import NotRequired

__version__: str
# The texts that are missing wherever the engine reads a value as text.
_MISSING_TEXTS: tuple[str, ...]

_Int: TypeAlias = SupportsIndex
_Float: TypeAlias = SupportsFloat | SupportsIndex
_Bool: TypeAlias = bool | np.bool

class _ArrowArrayExportable(Protocol):
    # The Arrow PyCapsule interface: a (schema, array) pair of capsules for a struct array,
    # as a pyarrow.RecordBatch exports.
    def __arrow_c_array__(self) -> tuple[object, object]: ...

_RecordBatch: TypeAlias = _ArrowArrayExportable

# A saved value: (kind, text). Kinds are small numbers (0..255).
_KindText: TypeAlias = tuple[_Int, str]
# One marker per batch column.
_Markers: TypeAlias = Sequence[_KindText]
# (group name, indices of its input columns).
_OneHotGroups: TypeAlias = Sequence[tuple[str, Sequence[_Int]]]
# (input column index, date format).
_DateColumns: TypeAlias = Sequence[tuple[_Int, str]]

# What a model file stores besides the encoder and forest: markers, one-hot groups, date
# columns and named values. A tuple of exactly four items.
_Metadata: TypeAlias = tuple[
    Sequence[_KindText],
    Sequence[tuple[str, Sequence[_Int]]],
    Sequence[tuple[_Int, str]],
    Sequence[tuple[str, _KindText]],
]
# The same as `_load_model` returns it.
_LoadedMetadata: TypeAlias = tuple[
    list[tuple[int, str]],
    list[tuple[str, list[int]]],
    list[tuple[int, str]],
    list[tuple[str, tuple[int, str]]],
]
_Classes: TypeAlias = Sequence[_KindText]
# Called as progress(rows written, fraction of the input consumed) after each written batch;
# what it returns is ignored, what it raises stops the prediction and reaches the caller.
_Progress: TypeAlias = Callable[[int, float], object]
# Called as progress(trees grown, trees in all) while a fit runs, on the calling thread, and
# once at its end; what it returns is ignored, what it raises stops the fit and reaches the
# caller.
_FitProgress: TypeAlias = Callable[[int, int], object]

class _Defaults(TypedDict):
    n_trees: int | None
    min_node_size: int
    bootstrap_fraction: float | None
    bootstrap_max: int
    replacement: bool | None
    max_node_samples: int
    split_prior_rows: float
    class_weight_power: float
    cutoff_divisor: float
    random_splitter: bool
    max_features: float
    seed: int | None
    oob: bool
    max_dummy_cardinality: int
    allow_new_missing: bool

class _BatchConfig(TypedDict):
    # Every key is read by both forest kinds; other keys are ignored.
    n_trees: _Int
    min_node_size: _Int
    bootstrap_fraction: _Float | None
    bootstrap_max: _Int | None
    sample_rows: _Int | None
    replacement: _Bool
    max_node_samples: _Int
    split_prior_rows: _Float
    class_weight_power: _Float
    cutoff_divisor: _Float
    seed: _Int | None
    oob: _Bool
    random_splitter: _Bool
    max_features_kind: _Int  # 1: square root, 2: the fraction max_features_value
    max_features_value: _Float
    max_depth: NotRequired[_Int | None]  # as fit's; absent: None
    first_tree: NotRequired[_Int]  # as fit's; absent: 0

# (node count, leaf count, maximum depth) of each tree.
_TreeStructures: TypeAlias = list[tuple[int, int, int]]

# Column metadata: (numeric, integral, has missing, fill value, fill category, numeric
# levels, category levels, features as (kind, level) with kind 0 value, 1 dummy, 2 missing).
_ColumnMetadata: TypeAlias = tuple[
    bool, bool, bool, float | None, str | None, list[float], list[str], list[tuple[int, int]]
]

@final
class Forest:
    @classmethod
    def fit(
        cls,
        x: NDArray[np.uint32],
        y: NDArray[np.float32],
        cutoff_values: NDArray[np.float32],
        cutoff_offsets: NDArray[np.uint64],
        feature_group_ids: NDArray[np.uint64],
        n_trees: _Int,
        min_node_size: _Int,
        bootstrap_fraction: _Float | None,
        bootstrap_max: _Int | None,
        sample_rows: _Int | None,
        replacement: _Bool,
        max_node_samples: _Int,
        split_prior_rows: _Float,
        cutoff_divisor: _Float,
        seed: _Int | None,
        oob: _Bool,
        random_splitter: _Bool,
        max_features_kind: _Int,
        max_features_value: _Float,
        tracking_indices: NDArray[np.uint64] | None,
        progress: _FitProgress | None = None,
        # A node at this depth (the root's is 0) becomes a leaf; None: no limit.
        max_depth: _Int | None = None,
        # One finite weight >= 0 per row, not all zero: each tree draws its rows with
        # probability proportional to the weight, with replacement (an integer weight k acts as
        # k copies of the row) or without (row after row in proportion to the weights of the
        # rows not yet drawn, at most the rows of positive weight). Rows of weight 0 are never
        # drawn, so they are out of bag for every tree. Splits are searched as without weights.
        sample_weight: NDArray[np.float64] | None = None,
        # Grows trees first_tree.. of the seed's sequence: fits of consecutive ranges combine
        # (a.combined(b)) into the forest of one fit of them all, model bytes included.
        first_tree: _Int = 0,
        # One flag per feature: whether each of its codes stands for one native value (the
        # encoder's fit and training_codes give them); a feature without splits by order
        # alone. None: every feature's codes are exact.
        exact_features: NDArray[np.bool_] | None = None,
    ) -> Forest: ...
    @classmethod
    def fit_batch(
        cls,
        x: NDArray[np.uint32],
        y: NDArray[np.float32],
        cutoff_values: NDArray[np.float32],
        cutoff_offsets: NDArray[np.uint64],
        feature_group_ids: NDArray[np.uint64],
        configs: Sequence[_BatchConfig],
        oob_rows: _Int | None,
        progress: _FitProgress | None = None,
        exact_features: NDArray[np.bool_] | None = None,
    ) -> list[Forest]: ...
    def predict(self, x: NDArray[np.float32]) -> NDArray[np.float32]: ...
    # One column per tree.
    def predict_trees(self, x: NDArray[np.float32]) -> NDArray[np.float32]: ...
    # (predictions, bias, contributions with one column per feature).
    def explain(
        self, x: NDArray[np.float32]
    ) -> tuple[NDArray[np.float32], float, NDArray[np.float32]]: ...
    # The index of the leaf each tree reaches, one column per tree.
    def apply(self, x: NDArray[np.float32]) -> NDArray[np.uint32]: ...
    # This forest's trees then other's. Importances: all trees' own importances summed in tree
    # order when both forests were fitted (not loaded), as one fit of all the trees gives;
    # otherwise the two importance vectors weighted by tree count.
    def combined(self, other: Forest) -> Forest: ...
    def predict_encoded(
        self, encoder: Encoder, batch: _RecordBatch, markers: _Markers
    ) -> NDArray[np.float32]: ...
    # None when the encoder does not read the matrix in place (Encoder columns that are not
    # plain numbers, or a marker other than the empty text).
    def predict_encoded_matrix(
        self, encoder: Encoder, matrix: NDArray[np.float32] | NDArray[np.float64],
        markers: _Markers
    ) -> NDArray[np.float32] | None: ...
    @property
    def n_trees(self) -> int: ...
    @property
    def n_features(self) -> int: ...
    @property
    def feature_importances(self) -> NDArray[np.float32]: ...
    @property
    def oob_prediction(self) -> NDArray[np.float32] | None: ...
    @property
    def tree_structures(self) -> _TreeStructures: ...
    # Per feature, per depth: (splits, equality splits).
    @property
    def split_counts_by_depth(self) -> list[list[tuple[int, int]]]: ...

@final
class ClassifierForest:
    @classmethod
    def fit(
        cls,
        x: NDArray[np.uint32],
        y: NDArray[np.uint32],
        n_classes: _Int,
        cutoff_values: NDArray[np.float32],
        cutoff_offsets: NDArray[np.uint64],
        feature_group_ids: NDArray[np.uint64],
        n_trees: _Int,
        min_node_size: _Int,
        bootstrap_fraction: _Float | None,
        bootstrap_max: _Int | None,
        sample_rows: _Int | None,
        replacement: _Bool,
        max_node_samples: _Int,
        class_weight_power: _Float,
        cutoff_divisor: _Float,
        seed: _Int | None,
        oob: _Bool,
        random_splitter: _Bool,
        max_features_kind: _Int,
        max_features_value: _Float,
        tracking_indices: NDArray[np.uint64] | None,
        progress: _FitProgress | None = None,
        # max_depth, sample_weight, first_tree and exact_features: as Forest.fit's.
        max_depth: _Int | None = None,
        sample_weight: NDArray[np.float64] | None = None,
        first_tree: _Int = 0,
        exact_features: NDArray[np.bool_] | None = None,
    ) -> ClassifierForest: ...
    def combined(self, other: ClassifierForest) -> ClassifierForest: ...
    @classmethod
    def fit_batch(
        cls,
        x: NDArray[np.uint32],
        y: NDArray[np.uint32],
        n_classes: _Int,
        cutoff_values: NDArray[np.float32],
        cutoff_offsets: NDArray[np.uint64],
        feature_group_ids: NDArray[np.uint64],
        configs: Sequence[_BatchConfig],
        oob_rows: _Int | None,
        progress: _FitProgress | None = None,
        exact_features: NDArray[np.bool_] | None = None,
    ) -> list[ClassifierForest]: ...
    def predict(self, x: NDArray[np.float32]) -> NDArray[np.uint32]: ...
    def predict_encoded(
        self, encoder: Encoder, batch: _RecordBatch, markers: _Markers
    ) -> NDArray[np.uint32]: ...
    def predict_encoded_matrix(
        self, encoder: Encoder, matrix: NDArray[np.float32] | NDArray[np.float64],
        markers: _Markers
    ) -> NDArray[np.uint32] | None: ...
    # One column per class.
    def predict_proba(self, x: NDArray[np.float32]) -> NDArray[np.float32]: ...
    def predict_proba_encoded(
        self, encoder: Encoder, batch: _RecordBatch, markers: _Markers
    ) -> NDArray[np.float32]: ...
    def predict_proba_encoded_matrix(
        self, encoder: Encoder, matrix: NDArray[np.float32] | NDArray[np.float64],
        markers: _Markers
    ) -> NDArray[np.float32] | None: ...
    # The index of the leaf each tree reaches, one column per tree.
    def apply(self, x: NDArray[np.float32]) -> NDArray[np.uint32]: ...
    # Each tree's class distribution: rows x trees x classes.
    def predict_trees(self, x: NDArray[np.float32]) -> NDArray[np.float32]: ...
    # (predict_proba's array, bias per class, contributions: rows x features x classes).
    def explain(
        self, x: NDArray[np.float32]
    ) -> tuple[NDArray[np.float32], NDArray[np.float32], NDArray[np.float32]]: ...
    @property
    def feature_importances(self) -> NDArray[np.float32]: ...
    @property
    def n_trees(self) -> int: ...
    @property
    def tree_structures(self) -> _TreeStructures: ...
    @property
    def prediction_trees_per_batch(self) -> int: ...
    @property
    def oob_decision_function(self) -> NDArray[np.float32] | None: ...
    @property
    def oob_counts(self) -> NDArray[np.uint32] | None: ...
    @property
    def oob_indices(self) -> NDArray[np.uint64] | None: ...

@final
class Encoder:
    # The encoder, the codes of the batch (one column per encoded feature) and, per feature,
    # whether each code stands for one value. With max_levels, a numeric column of more
    # distinct values gets at most that many levels (bins of about equal row counts, whose
    # codes are not exact); None keeps every distinct value.
    @classmethod
    def fit(
        cls,
        batch: _RecordBatch,
        markers: _Markers,
        max_dummy_cardinality: _Int,
        allow_new_missing: _Bool,
        one_hot_groups: _OneHotGroups,
        date_columns: _DateColumns,
        max_levels: _Int | None = None,
    ) -> tuple[Encoder, NDArray[np.uint32], NDArray[np.bool_]]: ...
    # The fit on a record batch of the matrix's columns (NaN as null), read in place.
    @classmethod
    def fit_matrix(
        cls,
        matrix: NDArray[np.float32] | NDArray[np.float64],
        names: Sequence[str],
        markers: _Markers,
        max_dummy_cardinality: _Int,
        allow_new_missing: _Bool,
        max_levels: _Int | None = None,
    ) -> tuple[Encoder, NDArray[np.uint32], NDArray[np.bool_]]: ...
    # detect_dates on a record batch of the matrix's columns (NaN as null), no groups.
    @classmethod
    def detect_matrix_dates(
        cls,
        matrix: NDArray[np.float32] | NDArray[np.float64],
        markers: _Markers,
        seed: _Int | None = None,
    ) -> list[tuple[int, str]]: ...
    # (input column index, date format) of each column found to hold dates.
    @classmethod
    def detect_dates(
        cls,
        batch: _RecordBatch,
        markers: _Markers,
        one_hot_groups: _OneHotGroups,
        seed: _Int | None = None,
    ) -> list[tuple[int, str]]: ...
    def transform(
        self, batch: _RecordBatch, markers: _Markers, first_row: _Int = 0
    ) -> NDArray[np.float32]: ...
    # The training codes of another batch of the same columns: values the fit never saw take
    # the code that keeps them on their side of every cutoff.
    # The codes and, per feature, whether every row's value is the level its code stands for.
    def training_codes(
        self, batch: _RecordBatch, markers: _Markers
    ) -> tuple[NDArray[np.uint32], NDArray[np.bool_]]: ...
    def metadata(self, column: _Int) -> _ColumnMetadata: ...
    def date_values(self, batch: _RecordBatch, markers: _Markers) -> NDArray[np.float32]: ...
    @property
    def input_names(self) -> list[str]: ...
    @property
    def logical_names(self) -> list[str]: ...
    @property
    def cutoff_values(self) -> NDArray[np.float32]: ...
    @property
    def cutoff_offsets(self) -> NDArray[np.uint64]: ...
    @property
    def encoded_to_raw(self) -> NDArray[np.uint64]: ...
    @property
    def feature_group_ids(self) -> NDArray[np.uint64]: ...
    # (input column index, date format, names of its derived columns).
    @property
    def date_layout(self) -> list[tuple[int, str, list[str]]]: ...

# (n_trees, sample rows per tree, evaluation rows).
def _fit_plan(
    n_rows: _Int,
    n_trees: _Int | None,
    bootstrap_fraction: _Float | None,
    bootstrap_max: _Int | None,
    replacement: _Bool,
    oob: _Bool,
    output_dimensions: _Int,
) -> tuple[int, int, int]: ...
def _sample_indices(
    n_rows: _Int, sample_rows: _Int, seed: _Int | None = None, stream: _Int = 0
) -> NDArray[np.uint64]: ...
def _defaults(classification: _Bool) -> _Defaults: ...
def _resolve_replacement(n_rows: _Int, replacement: _Bool | None, classification: _Bool) -> bool: ...
def _save_regression(path: str, encoder: Encoder, forest: Forest, metadata: _Metadata) -> None: ...
def _save_classification(
    path: str, encoder: Encoder, forest: ClassifierForest, metadata: _Metadata, classes: _Classes
) -> None: ...

# (kind, encoder, forest, classifier forest, metadata, classes): kind 0 for a regression model,
# 1 for a classification model, whose forest is the one not None.
def _load_model(
    path: str,
) -> (
    tuple[Literal[0], Encoder, Forest, None, _LoadedMetadata, list[tuple[int, str]]]
    | tuple[Literal[1], Encoder, None, ClassifierForest, _LoadedMetadata, list[tuple[int, str]]]
): ...
def _predict_regression_file(
    encoder: Encoder,
    forest: Forest,
    metadata: _Metadata,
    input: str,
    output: str,
    batch_size: _Int = 65536,
    progress: _Progress | None = None,
) -> None: ...
def _predict_classification_file(
    encoder: Encoder,
    forest: ClassifierForest,
    metadata: _Metadata,
    classes: _Classes,
    input: str,
    output: str,
    batch_size: _Int = 65536,
    proba: _Bool = False,
    progress: _Progress | None = None,
) -> None: ...
def _compile_regression(
    encoder: Encoder, forest: Forest, metadata: _Metadata, output: str, portable: _Bool = False
) -> None: ...
def _compile_classification(
    encoder: Encoder,
    forest: ClassifierForest,
    metadata: _Metadata,
    classes: _Classes,
    output: str,
    portable: _Bool = False,
) -> None: ...

# Thread limits of engine calls (0: none): the calling thread's, which overrides the process's
# default, and the worker count that a long call made now from this thread sees.
def _set_thread_limit(n: _Int) -> None: ...
def _thread_limit() -> int: ...
def _set_default_thread_limit(n: _Int) -> None: ...
def _default_thread_limit() -> int: ...
def _worker_count() -> int: ...

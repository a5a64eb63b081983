"""scikit-learn's own estimator checks, run against both estimators."""

import pytest

pytest.importorskip("sklearn")
from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

from velmoraine import ForestClassifier, ForestRegressor  # noqa: E402
from velmoraine._estimators import EXPECTED_FAILED_CHECKS  # noqa: E402


# Every check applies and passes but the exact equivalence of integer weights and repeated
# rows, which sampled draws give only in expectation (scikit-learn's forests fail it too).
@parametrize_with_checks([ForestRegressor(n_trees=10, random_state=0),
                          ForestClassifier(n_trees=10, random_state=0)],
                         expected_failed_checks=lambda estimator: EXPECTED_FAILED_CHECKS)
def test_scikit_learn_compatible(estimator, check):
    check(estimator)

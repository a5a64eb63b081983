"""scikit-learn's own estimator checks, run against both estimators."""

import pytest

pytest.importorskip("sklearn")
from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

from velmoraine import ForestClassifier, ForestRegressor  # noqa: E402

# Every check applies and passes: none is marked as expected to fail.
@parametrize_with_checks([ForestRegressor(n_trees=10, random_state=0),
                          ForestClassifier(n_trees=10, random_state=0)])
def test_scikit_learn_compatible(estimator, check):
    check(estimator)

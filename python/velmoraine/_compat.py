"""scikit-learn integration without depending on scikit-learn.

When scikit-learn is installed the estimators derive from its base classes, so that `clone`,
pipelines, grid searches and its estimator checks treat them as its own. Without it, a small
base class gives the same parameter protocol (`get_params`, `set_params`, a readable repr).
"""

from __future__ import annotations

import inspect
from typing import Any

try:
    from sklearn.base import BaseEstimator as _SklearnBase
    from sklearn.base import ClassifierMixin as _SklearnClassifier
    from sklearn.base import RegressorMixin as _SklearnRegressor
    from sklearn.exceptions import DataConversionWarning as _SklearnConversionWarning
    from sklearn.exceptions import NotFittedError as _SklearnNotFitted

    HAVE_SKLEARN = True
except ImportError:  # pragma: no cover - exercised by a test that hides scikit-learn
    HAVE_SKLEARN = False


class _ParamsBase:
    """The parameter protocol of scikit-learn estimators: every argument of `__init__` is a
    parameter stored unchanged under its own name."""

    @classmethod
    def _get_param_names(cls) -> list[str]:
        signature = inspect.signature(cls.__init__)
        return sorted(name for name, p in signature.parameters.items()
                      if name != "self" and p.kind != p.VAR_KEYWORD)

    def get_params(self, deep: bool = True) -> dict[str, Any]:
        """The estimator's parameters, as scikit-learn's ``get_params`` gives them.

        Parameters
        ----------
        deep : bool, default=True
            Accepted for scikit-learn's protocol; these estimators hold no sub-estimators.

        Returns
        -------
        dict
            Every argument of ``__init__`` by name, with its current value.
        """
        return {name: getattr(self, name) for name in self._get_param_names()}

    def set_params(self, **params: Any) -> Any:
        """Change parameters by name; checked at the next ``fit``, as in scikit-learn.

        Parameters
        ----------
        **params
            New values of ``__init__`` arguments; an unknown name raises ValueError.

        Returns
        -------
        object
            The estimator itself.
        """
        valid = self._get_param_names()
        for name, value in params.items():
            if name not in valid:
                raise ValueError(f"Invalid parameter {name!r} for estimator "
                                 f"{type(self).__name__}. Valid parameters are: {valid!r}.")
            setattr(self, name, value)
        return self

    def __repr__(self) -> str:
        defaults = {name: p.default for name, p in
                    inspect.signature(type(self).__init__).parameters.items()}
        changed = [f"{name}={value!r}" for name, value in self.get_params().items()
                   if not _same(value, defaults.get(name))]
        return f"{type(self).__name__}({', '.join(changed)})"


def _same(a: Any, b: Any) -> bool:
    try:
        return bool(a is b or a == b)
    except Exception:
        return False


if HAVE_SKLEARN:
    EstimatorBase: type = _SklearnBase
    RegressorBase: type = _SklearnRegressor
    ClassifierBase: type = _SklearnClassifier
    NotFittedError: type[Exception] = _SklearnNotFitted
    DataConversionWarning: type[Warning] = _SklearnConversionWarning
else:
    class _NotFittedError(ValueError, AttributeError):
        """Raised when an estimator is used before it was fitted."""

    class _DataConversionWarning(UserWarning):
        """Warns that input data were converted to another shape or type."""

    class _NoMixin:
        pass

    EstimatorBase = _ParamsBase
    RegressorBase = _NoMixin
    ClassifierBase = _NoMixin
    NotFittedError = _NotFittedError
    DataConversionWarning = _DataConversionWarning


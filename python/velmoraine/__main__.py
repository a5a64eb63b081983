"""Demonstration run: `python -m velmoraine`."""

from velmoraine import _core


def main() -> None:
    print(f"velmoraine {_core.__version__}")
    defaults = _core._defaults(False)
    print("regression defaults:")
    for key, value in defaults.items():
        print(f"  {key} = {value!r}")
    n_rows = 250_000
    replacement = _core._resolve_replacement(n_rows, defaults["replacement"], False)
    n_trees, sample_rows, evaluation_rows = _core._fit_plan(
        n_rows, defaults["n_trees"], defaults["bootstrap_fraction"], defaults["bootstrap_max"],
        replacement, True, 1)
    print(f"fit plan for {n_rows} rows with out-of-bag estimates:")
    print(f"  replacement = {replacement}")
    print(f"  trees = {n_trees}, rows per tree = {sample_rows}, "
          f"out-of-bag evaluation rows = {evaluation_rows}")
    sample = _core._sample_indices(n_rows, 5, seed=42)
    print(f"  five rows drawn with seed 42: {sample.tolist()}")


if __name__ == "__main__":
    main()

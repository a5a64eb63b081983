"""Sphinx configuration of velmoraine's documentation.

The API pages are read from the installed package (autodoc imports velmoraine), so build
with the interpreter that has it: ``python -m sphinx -W --keep-going -b html docs build/docs``.
"""

import velmoraine

project = "velmoraine"
author = "the velmoraine developers"
copyright = "velmoraine developers"
version = release = velmoraine.__version__

extensions = ["sphinx.ext.autodoc", "sphinx.ext.doctest", "numpydoc"]

# Backticked names in docstrings are code, linked where Sphinx knows them.
default_role = "py:obj"
# Types are documented in each "Parameters" section; signatures show names and defaults.
autodoc_typehints = "none"
autodoc_member_order = "bysource"
# The API page lists the methods it documents; numpydoc's own member tables would add
# scikit-learn's inherited ones.
numpydoc_show_class_members = False
numpydoc_xref_param_type = False

# The examples run as doctests (python -m sphinx -b doctest docs build/docs-doctest): plain
# ">>>" blocks of the pages and of the docstrings alike.
doctest_test_doctest_blocks = "default"
doctest_global_setup = """
import numpy as np
import velmoraine
"""

html_theme = "alabaster"
html_theme_options = {"description": "Random forests for tabular data with a C++ engine"}
exclude_patterns = ["_build"]

# SPDX-License-Identifier: Apache-2.0
"""The package's version: the product's (the CMake project version without the Windows build
number; tests/test_package.py holds the two equal)."""

__version__ = "1.0.3"

"""The package's version: the library's own (the CMake project version)."""

__version__ = "1.0.3.0"

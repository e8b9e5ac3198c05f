"""Modules that only the test suite builds and uses."""

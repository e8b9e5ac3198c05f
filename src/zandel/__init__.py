"""A small stand-in for the platform's ``zandel`` package.

Only the pieces that the extension modules of this project rely on are
here, written so that those modules build, run and can be tested
in-process on a machine without the platform.
"""

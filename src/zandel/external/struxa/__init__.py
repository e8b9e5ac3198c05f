"""A small stand-in for the platform's ``zandel.external.struxa`` package,
written so that the extension modules build, run and can be tested
in-process.

The compiled module ``zandel.external.struxa.struxa`` is installed into this
package next to ``enums``; it is not imported here, so that the package stays
importable before the extension is built.
"""

"""A small stand-in for the platform's ``zandel.external.sectrix`` package,
written so that the extension modules build, run and can be tested
in-process.

The compiled module ``zandel.external.sectrix.sectrix`` is installed into
this package; it is not imported here, so that the package stays importable
before the extension is built.
"""

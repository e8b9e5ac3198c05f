"""A small stand-in for the platform's ``zandel.external`` package.

It holds the job base, the worker-session layer, the automation connection
and the script job that the extension modules plug into, written so that
those modules build, run and can be tested in-process.
"""

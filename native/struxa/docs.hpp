// Documentation texts of zandel.external.struxa.struxa.
#pragma once

namespace struxa::doc {

// Attached to the StruxaAnalysis class when module.cpp creates it. The raw string keeps every line
// break and indent as typed, so the version marker has to stay directly after the opening
// parenthesis to remain on the first line of the text. The literal ends at the first closing
// parenthesis followed by a double quote; a sample may contain the reverse order, as in
// from_path("run_model.py"), but not that pair.
inline constexpr const char* struxa_analysis = R"( ::version(14.17.0)

    Perform an analysis with Struxa on a worker by evaluating a Python automation script of
    the program.

    The script must be blocking: when it is started from a command prompt, it waits until
    Struxa has finished.

    By default the script is defined in the application and sent to the worker. For security,
    a worker can be configured to run only local scripts, which are defined in the worker's
    configuration file; such a script is chosen with `script_key`.

    Usage::

        script = File.from_path("run_model.py")
        files = [("frame.struxa", File.from_path("frame.struxa"))]
        analysis = StruxaAnalysis(script=script, files=files, output_filenames=["results.txt"])
        analysis.execute(timeout=60)
        results = analysis.get_output_file("results.txt")

    Exceptions which can be raised during calculation:

        - ExecutionError: generic error. Error message provides more information
    )";

// Class text for StruxaConnection. The class is created in module.cpp with a base and this text
// but no members of its own, so the context manager and the calls described here have to come from
// _AutomationConnection. The warning matches how open_session builds the object: it passes a
// finished worker session as the only argument, which a caller would otherwise have to make first.
inline constexpr const char* struxa_connection = R"( ::version(14.32.0)

    Live session with Struxa, as returned by :func:`connect` and :func:`attach`.

    Use it to control Struxa through its automation interface. Calls follow the syntax of
    `comtypes`: each call returns the result of the interface, that is the status code, or a list
    of the output parameters followed by the status code when the member has output parameters.
    Use it as a context manager, so that the session is closed when the block ends::

        with struxa.connect() as session:
            session.Study.Begin(Units.KILONEWTON_METRE)

    .. warning:: Do not instantiate this class directly; obtain it from :func:`connect` or :func:`attach`.
    )";

// Function text for connect. The worker kind quoted here is the same string that open_session
// passes as worker_kind, but nothing ties the two together, so a change to one needs the same
// change in the other. The 60 in the sample likewise repeats the default in the signature that
// module.cpp registers.
inline constexpr const char* connect = R"( ::version(14.32.0)

    Start a fresh, empty instance of Struxa on a worker and open a live session with it
    (beta feature).

    The application needs a worker of kind "struxaconnect": declare it in `zandel.config.toml`::

        worker_integrations = ["struxaconnect"]

    Usage::

        with struxa.connect(timeout=60) as session:
            session.Study.Begin(Units.KILONEWTON_METRE)
            session.Study.Archive.StartEmpty()
            session.Study.Archive.Keep("frame.struxa")

    Save the model under a relative file name (not an absolute path): it is written into the
    directory of the session.

    :param timeout: time-out of each call, in seconds

    Exceptions which can be raised:

        - ExecutionError: generic error during a call. Error message provides more information
        - WorkerSessionError: the session was lost (for example, the instance of Struxa was torn
          down or closed); it cannot be resumed, start a new session
        - TimeoutError: a call took longer than `timeout`
    )";

// Function text for attach, which shares its parameter and worker kind with connect; wording
// common to both is written out twice and has to be edited in both. The advice on the lower bound
// matters because open_session hands over a single timeout and no separate one for attaching: the
// default of 60 stays above the 30 seconds named here, while a caller's smaller value is passed on
// unchanged.
inline constexpr const char* attach = R"( ::version(14.33.0)

    Attach a live session to the instance of Struxa that is already running on the worker
    machine (beta feature).

    This is typically a personal worker on the engineer's own machine: the application works on
    the model that is open on screen, and its changes show in the user's window. Closing the
    session detaches from the program without ending it.

    The application needs a worker of kind "struxaconnect": declare it in `zandel.config.toml`::

        worker_integrations = ["struxaconnect"]

    Usage::

        with struxa.attach(timeout=60) as session:
            ret = session.Study.Archive.Title()

    An attached model can be changed but not saved in place: saving needs a relative file name
    and writes into the directory of the session.

    :param timeout: time-out of each call, in seconds; it also bounds the attach itself, so keep
        it at or above the platform's bind window of 30 seconds

    Exceptions which can be raised:

        - ExecutionError: generic error during a call. Error message provides more information
        - WorkerSessionError: the session was lost (for example, the instance of Struxa was
          closed by the user); it cannot be resumed, start a new session
        - WorkerSessionAttachError: the attach failed, for example because no instance of Struxa
          runs on the worker machine or the running instance is a different product; its
          attribute `reason` names the cause
        - TimeoutError: a call took longer than `timeout`
    )";

}  // namespace struxa::doc

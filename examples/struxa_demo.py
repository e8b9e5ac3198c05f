"""Struxa through the in-process workers: a script job, then a live session.

The workers here play the structural-analysis program: the job worker "runs" the script by
reading the input model and writing a result file, and the session worker answers calls of the
program's automation interface.
"""

import base64
import json

from zandel.core import File
from zandel.external._worker import session_worker
from zandel.external.external_program import job_worker
from zandel.external.struxa import struxa


def show(label, value):
    print(f"  {label:10} {value}")


def script_worker(job):
    content = job["content"]
    show("sent", json.dumps({k: content[k] for k in ("integration", "script_key", "output_filenames")}))
    files = {f["name"]: base64.b64decode(f["body"]) for f in content["files"]}
    model = json.loads(files["model.json"])
    moment = sum(load["value"] * load["arm"] for load in model["loads"])
    report = f"beam {model['name']}: max moment {moment:.2f} kNm\n".encode()
    return {"output_files": {"report.txt": base64.b64encode(report).decode()}}


class StruxaInstance:
    """A tiny stand-in for the program behind a live session."""

    def __init__(self, *, mode, timeout):
        self.mode = mode
        self.joints = {}

    def open(self):
        show("opened", f"mode={self.mode!r}")
        return "struxa-session-1"

    def execute(self, op):
        show("sent", json.dumps(op))
        path, args = op["path"], op["args"]
        if path == "Study.Joints.Place":
            name = f"J{len(self.joints) + 1}"
            self.joints[name] = args[:3]
            return {"out": [name], "ret": 0}
        if path == "Study.Joints.Tally":
            return {"ret": len(self.joints)}
        return {"ret": 0}

    def close(self):
        show("closed", "detached" if self.mode == "attach" else "program ended")


def main():
    print("Struxa script job")
    model = {"name": "B1", "loads": [{"value": 12.0, "arm": 2.5}, {"value": 4.0, "arm": 5.0}]}
    with job_worker("python", script_worker):
        job = struxa.StruxaAnalysis(
            script=File.from_data(b"import model_tools; model_tools.run('model.json')"),
            files=[("model.json", File.from_data(json.dumps(model).encode()))],
            output_filenames=["report.txt"],
        )
        job.execute(timeout=60)
    show("returned", job.get_output_file("report.txt").getvalue_binary().decode().strip())

    print("Struxa live session")
    with session_worker("struxaconnect", StruxaInstance):
        with struxa.connect(timeout=30) as session:
            show("returned", session.Study.Begin(struxa.Units.KILONEWTON_METRE))
            show("returned", session.Study.Joints.Place(0.0, 0.0, 0.0))
            show("returned", session.Study.Joints.Place(6.0, 0.0, 0.0))
            show("returned", session.Study.Joints.Tally())
        with struxa.attach(30) as session:
            show("returned", session.Study.Archive.Title())


if __name__ == "__main__":
    main()

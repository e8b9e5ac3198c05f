"""Sectrix through the in-process job worker: run an input file, then read the results.

The worker plays the section-checking program: it answers every job with the result document
in ``sectrix_result.xml`` (three check sections, two extremes each), encoded in UTF-16 as the
program writes it. The streaming parser then reads it section by section, and the whole-tree
parser reads the same document once more by section identifier.
"""

import base64
import pathlib

from zandel.core import File
from zandel.external.external_program import job_worker
from zandel.external.sectrix.sectrix import (
    OutputFileParser,
    SectrixAnalysis,
    SectrixOutputFileParser,
)

RESULT_XML = pathlib.Path(__file__).resolve().parent / "sectrix_result.xml"
INPUT_XML = b'<?xml version="1.0" encoding="utf-8"?><SectrixModel/>'

COLUMNS = [
    ("capacity", "capacity", lambda e: e["CheckValue"]),
    ("shear", "shear", lambda e: e["CheckValue"]),
    ("torsion", "torsion", lambda e: e["CheckValue"]),
    ("interact.", "interaction", lambda e: e["CheckValue"]),
    ("crack s/l", "crack_width",
     lambda e: "/".join(f"{t['W']:.2f}" if t else "-" for t in (e["short"], e["long"]))),
    ("detailing", "detailing", lambda e: e["CheckValue"]),
    ("sig.c st.", "stress_limitation",
     lambda e: e["short"] and e["short"].get("Check_7_2_2_Concrete_fck")),
    ("fatigue", "fatigue", lambda e: e["fatigue"]["CheckValue"]),
]


def sectrix_worker(job):
    content = job["content"]
    received = base64.b64decode(content["body"])
    print(f"  worker got {len(received)} bytes of input, version {job['version']}, "
          f"result xml {content['return_result_xml']}, model file {content['return_sectrix_file']}")
    text = RESULT_XML.read_text(encoding="utf-8").replace('encoding="utf-8"', 'encoding="utf-16"')
    return {"body": base64.b64encode(text.encode("utf-16")).decode()}


def cell(value):
    if value is None:
        return "-"
    if isinstance(value, float):
        return f"{value:.2f}"
    return str(value)


def print_section(section):
    header = f"  {'extreme':<8}" + "".join(f"{title:>10}" for title, _, _ in COLUMNS) + "  result"
    print(f"Section {section.id_}")
    print(header)
    for number, extreme in enumerate(section.extremes(), start=1):
        row = f"  {'E ' + str(number):<8}"
        for _, key, pick in COLUMNS:
            entry = extreme[key]
            row += f"{cell(None if entry is None else pick(entry)):>10}"
        verdicts = {entry["Result"] for entry in (extreme["capacity"], extreme["shear"]) if entry}
        row += "  " + ("Not OK" if "Not OK" in verdicts else "OK")
        print(row)


def main():
    with job_worker("sectrix", sectrix_worker):
        analysis = SectrixAnalysis(File.from_data(INPUT_XML))
        analysis.execute(timeout=10)

    print("Streaming parser, on the File of the result:")
    with analysis.get_output_file(as_file=True).open_binary() as stream:
        parser = SectrixOutputFileParser(stream)
        for section in parser.section_results():
            print_section(section)
        worst = max(parser.section_result(3).shear(), key=lambda entry: entry["CheckValue"])
        print(f"  section 3 on its own: governing shear unity check {worst['CheckValue']:.2f}"
              f" -> {worst['Result']}")

    print("Whole-tree parser, on the byte stream of the result:")
    tree = OutputFileParser(analysis.get_output_file())
    for section_id in tree.section_ids:
        detailing = [entry["CheckValue"] for entry in tree.detailing_results(section_id)]
        print(f"  section {section_id}: detailing {detailing}")
    print(f"  raw results root: {list(tree.raw_results())}")


if __name__ == "__main__":
    main()

"""Sectrix through the in-process platform: build a model, get its input file, run it, read
the results.

The model has three beams, two extremes each, built with the high-level ``Model``. The
input-file service of the platform is played by a small function that unpacks the model and
writes a summary XML of its check sections. The worker plays the section-checking program: it
answers every job with the result document in ``sectrix_result.xml`` (three check sections, two
extremes each), encoded in UTF-16 as the program writes it. The streaming parser then reads it
section by section, and the whole-tree parser reads the same document once more by section
identifier.
"""

import base64
import gzip
import json
import pathlib
import xml.etree.ElementTree as ET

from zandel.core import File, addon_endpoint
from zandel.external.external_program import job_worker
from zandel.external.sectrix.objects import (
    ConcreteMaterial,
    LoadingSLS,
    LoadingULS,
    ReinforcementMaterial,
    ResultOfInternalForces,
)
from zandel.external.sectrix.sectrix import (
    Model,
    OutputFileParser,
    RectSection,
    SectrixAnalysis,
    SectrixOutputFileParser,
)

RESULT_XML = pathlib.Path(__file__).resolve().parent / "sectrix_result.xml"
INPUT_SERVICE = "fillsectrixtemplate/v3/jobs/"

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


def input_file_service(request, timeout):
    """The platform's input-file service: the model in, the program's input XML out."""
    model = json.loads(gzip.decompress(base64.b64decode(request["input"])))
    root = ET.Element("SectrixModel")
    for _, section in model["check_section_list"]:
        ET.SubElement(root, "CheckSection", Id=str(section["id"]),
                      Description=section["description"], Extremes=str(len(section["extremes"])))
    xml = ET.tostring(root, encoding="utf-8", xml_declaration=True)
    return {"input_file": base64.b64encode(gzip.compress(xml)).decode()}


def build_model():
    model = Model()
    concrete = model.create_concrete_material(ConcreteMaterial.C30_37)
    steel = model.create_reinforcement_material(ReinforcementMaterial.B_500B)
    for width, height in [(0.3, 0.5), (0.3, 0.6), (0.4, 0.8)]:
        beam = model.create_beam(RectSection(width, height), concrete)
        y, z = width / 2 - 0.05, height / 2 - 0.05
        for corner in [(-y, -z), (y, -z), (y, z), (-y, z)]:
            beam.create_bar(corner, 0.016, steel)
        beam.create_stirrup([(-y, -z), (y, -z), (y, z), (-y, z), (-y, -z)], 0.008, steel, 0.2,
                            shear_check=True)
        for moment in (150000, 210000):
            beam.create_extreme(
                frequent=LoadingSLS(ResultOfInternalForces(N=-100000, My=moment)),
                fundamental=LoadingULS(ResultOfInternalForces(N=-135000, My=1.35 * moment)),
            )
    return model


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
    model = build_model()
    with addon_endpoint(INPUT_SERVICE, input_file_service):
        input_xml = model.generate_xml_input(as_file=True)
    print(f"Input file from the service ({len(input_xml.getvalue_binary())} bytes):")
    for section in ET.fromstring(input_xml.getvalue_binary()):
        print(f"  check section {section.get('Id')} {section.get('Description')!r}, "
              f"{section.get('Extremes')} extremes")

    with job_worker("sectrix", sectrix_worker):
        analysis = SectrixAnalysis(input_xml)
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

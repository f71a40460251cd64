#!/usr/bin/python3
"""Writes src/plot/ColorMapTables.cpp: the published 256-entry tables of turbo, viridis and
CET-L1, taken from Debian's python3-matplotlib and python3-colorcet packages.

Needs only for regenerating: apt-get install python3-matplotlib python3-colorcet
Usage: tools/colormaps/make_tables.py src/plot/ColorMapTables.cpp
"""
import sys

from colorcet import linear_grey_0_100_c0
from matplotlib._cm_listed import _turbo_data, _viridis_data

TABLES = [
    ("kTurbo", "turbo: Anton Mikhailov, Google LLC, 2019 (Apache License 2.0)", _turbo_data),
    ("kViridis", "viridis: Stefan van der Walt and Nathaniel Smith (CC0)", _viridis_data),
    ("kCetL1", "CET-L1 (linear_grey_0-100_c0): Peter Kovesi, CET perceptually uniform colour maps (CC BY 4.0)",
     linear_grey_0_100_c0),
]


def main(out_path):
    lines = ["// Written by tools/colormaps/make_tables.py; do not edit by hand.",
             '#include "ColorMapTables.h"', "", "namespace oculane::plot {", ""]
    for name, credit, data in TABLES:
        assert len(data) == 256, name
        lines.append(f"// {credit}")
        lines.append(f"const ColorTable {name} = {{{{")
        for r, g, b in data:
            lines.append(f"    {{{r!r}, {g!r}, {b!r}}},")
        lines.append("}};")
        lines.append("")
    lines.append("}  // namespace oculane::plot")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])

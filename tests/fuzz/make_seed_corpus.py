#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: saved states in the plug-in's wrapped-XML block format
(magic "VC2!", little-endian text length, the XML text, a terminating zero), as the current build
and older builds wrote them."""
import pathlib
import struct
import sys

PARAMS = ('<PARAM id="model" value="{model}"/><PARAM id="saturation" value="42.0"/>'
          '<PARAM id="input" value="-3.0"/><PARAM id="lowCut" value="120.0"/>'
          '<PARAM id="highCut" value="9000.0"/><PARAM id="makeup" value="1.5"/>'
          '<PARAM id="mix" value="80.0"/><PARAM id="lowCutSlope" value="1.0"/>'
          '<PARAM id="highCutSlope" value="2.0"/>')

STATES = {
    "current.bin": '<NimbrelSaturatorState selectedModelId="velvet_v1" cutEnableSemanticsVersion="2" '
                   'fluxRawSemanticsVersion="1">' + PARAMS.format(model=3) +
                   '<PARAM id="lowCutEnabled" value="1.0"/><PARAM id="highCutEnabled" value="0.0"/>'
                   '<PARAM id="velvetRaw" value="1.0"/><PARAM id="fluxRaw" value="0.0"/>'
                   '<PARAM id="cobaltRaw" value="0.0"/></NimbrelSaturatorState>',
    "before-cut-switches.bin": '<NimbrelSaturatorState selectedModelId="flux_v1">' + PARAMS.format(model=2) +
                               '<PARAM id="fluxRaw" value="1.0"/></NimbrelSaturatorState>',
    "reserved-slot.bin": '<NimbrelSaturatorState selectedModelId="unsupported_slot_5" '
                         'cutEnableSemanticsVersion="3" fluxRawSemanticsVersion="1">' + PARAMS.format(model=5) +
                         '</NimbrelSaturatorState>',
}


def main(directory):
    out = pathlib.Path(directory)
    out.mkdir(parents=True, exist_ok=True)
    for name, xml in STATES.items():
        text = ('<?xml version="1.0" encoding="UTF-8"?>\n' + xml).encode() + b"\0"
        (out / name).write_bytes(struct.pack("<II", 0x21324356, len(text)) + text)


if __name__ == "__main__":
    main(sys.argv[1])

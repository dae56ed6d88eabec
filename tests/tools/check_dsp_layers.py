#!/usr/bin/env python3
"""Checks that every include in the DSP library points down its layers.

Layers, lowest first: core and data (nothing of ours); filters and oversampling (core); the model
families under models/ (the layers below, never another family); engine (everything below). A file
may include files of its own folder and of folders on lower layers, nothing else of ours.
Exits non-zero, naming each offending include."""
import pathlib
import re
import sys

LAYERS = {"core": 0, "data": 0, "filters": 1, "oversampling": 1, "models": 2, "engine": 3}


def folder_of(path, dsp):
    return path.relative_to(dsp).parent


def layer_of(folder):
    return LAYERS.get(folder.parts[0]) if folder.parts else None


def main(dsp):
    dsp = pathlib.Path(dsp).resolve()
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    problems = []
    files = sorted(p for p in dsp.rglob("*") if p.suffix in (".h", ".cpp"))
    for source in files:
        here = folder_of(source, dsp)
        if layer_of(here) is None:
            problems.append(f"{source.relative_to(dsp)}: its folder is on no layer")
            continue
        for target in include.findall(source.read_text()):
            resolved = (source.parent / target).resolve()
            if not resolved.is_file() or dsp not in resolved.parents:
                problems.append(f"{source.relative_to(dsp)}: \"{target}\" is not a file of the DSP library")
                continue
            there = folder_of(resolved, dsp)
            if there == here or layer_of(there) < layer_of(here):
                continue
            problems.append(f"{source.relative_to(dsp)}: \"{target}\" points to {there}, not below {here}")
    for problem in problems:
        print(problem)
    print(f"{len(files)} files read, {len(problems)} includes out of place")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

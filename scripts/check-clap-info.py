#!/usr/bin/env python3
"""Checks clap-info's report on the CLAP module: the identity, exactly the extensions offered, the
parameters, the latency and a state that is not empty.
    check-clap-info.py REPORT VERSION"""
import json
import sys

text = open(sys.argv[1]).read()
report = json.loads(text[text.index("{"):text.rindex("}") + 1])  # clap-info logs before its JSON
problems = []

plugins = report.get("plugins", [])
if report.get("plugin_count") != 1 or len(plugins) != 1:
    problems.append(f"{report.get('plugin_count')} plug-ins, expected 1")
plugin = plugins[0] if plugins else {}

descriptor = plugin.get("descriptor", {})
expected = {"id": "audio.nimbrel.saturator", "name": "Nimbrel Saturator", "vendor": "Nimbrel Audio",
            "version": sys.argv[2], "features": ["audio-effect", "distortion", "stereo"]}
for key, value in expected.items():
    if descriptor.get(key) != value:
        problems.append(f"descriptor {key} is {descriptor.get(key)!r}, expected {value!r}")

extensions = plugin.get("extensions", {})
offered = sorted(name for name, info in extensions.items() if info.get("implemented"))
expected_offered = sorted(["clap.audio-ports", "clap.gui", "clap.latency", "clap.note-name", "clap.note-ports",
                           "clap.params", "clap.render", "clap.state", "clap.tail", "clap.timer-support",
                           "clap.track-info/1"])
if offered != expected_offered:
    problems.append(f"offered extensions {offered}, expected {expected_offered}")

if extensions.get("clap.params", {}).get("param-count") != 14:
    problems.append(f"param-count {extensions.get('clap.params', {}).get('param-count')}, expected 14")
if extensions.get("clap.latency", {}).get("latency") != 110:
    problems.append(f"latency {extensions.get('clap.latency', {}).get('latency')}, expected 110")
if not extensions.get("clap.state", {}).get("bytes-written", 0) > 0:
    problems.append("the saved state is empty")

if problems:
    print("clap-info report:", *problems, sep="\n  ")
    sys.exit(1)
print("clap-info report: identity, the offered extensions, 14 parameters, latency 110 and a state, as expected")

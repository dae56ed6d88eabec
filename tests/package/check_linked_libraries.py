#!/usr/bin/env python3
"""Every shipped binary may need only what every Linux desktop has: the C library and its
companions, the dynamic loader, libGL and the X11 family (the standalone app also ALSA, its audio
device layer). Anything else (the C++ runtime, libgcc, image, font or compression libraries) must
be inside the binary. Prints each binary's needs and the newest glibc symbol version it requires,
and fails where that is newer than --max-glibc (2.35: Ubuntu 22.04 and the distributions of its
age load the binaries).

Usage: check_linked_libraries.py [--max-glibc X.Y] BINARY [BINARY...]   (a folder stands for the binaries in it)
"""
import re
import subprocess
import sys
from pathlib import Path

DESKTOP = re.compile(r"^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|"
                     r"ld-linux-x86-64\.so\.2|libGL\.so\.1|libX[A-Za-z0-9]*\.so\.\d+|libxcb[a-z0-9-]*\.so\.\d+)$")
STANDALONE_ONLY = {"libasound.so.2"}


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def binaries(arguments):
    for argument in arguments:
        path = Path(argument)
        if path.is_dir():
            yield from sorted(p for p in path.rglob("*") if p.is_file() and is_elf(p))
        else:
            yield path


def needed(binary):
    dynamic = subprocess.run(["readelf", "-d", str(binary)], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)


def newest_glibc(binary):
    symbols = subprocess.run(["readelf", "--dyn-syms", "-W", str(binary)], check=True, capture_output=True, text=True).stdout
    versions = {tuple(int(n) for n in v.split(".")) for v in re.findall(r"@GLIBC_([0-9.]+)", symbols)}
    return max(versions) if versions else ()


def main():
    arguments = sys.argv[1:]
    max_glibc = None
    if arguments[:1] == ["--max-glibc"]:
        max_glibc = tuple(int(n) for n in arguments[1].split("."))
        arguments = arguments[2:]
    paths = list(binaries(arguments))
    if not paths:
        print("no binaries given")
        return 1
    failures = 0
    for binary in paths:
        if not binary.is_file():
            print(f"FAILED: {binary} does not exist")
            failures += 1
            continue
        libraries = needed(binary)
        standalone = binary.name in ("Nimbrel Saturator", "nimbrel-saturator")
        foreign = [l for l in libraries if not DESKTOP.match(l) and not (standalone and l in STANDALONE_ONLY)]
        glibc = newest_glibc(binary)
        print(f"{binary.name}: needs {' '.join(libraries)}; newest glibc symbol GLIBC_{'.'.join(map(str, glibc))}")
        if foreign:
            print(f"FAILED: {binary} needs {' '.join(foreign)}")
            failures += 1
        if max_glibc and glibc > max_glibc:
            print(f"FAILED: {binary} needs glibc {'.'.join(map(str, glibc))}, newer than {'.'.join(map(str, max_glibc))}")
            failures += 1
    print(f"{len(paths)} binaries checked, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

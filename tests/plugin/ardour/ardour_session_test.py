#!/usr/bin/env python3
"""The plug-in in a real DAW: an Ardour 7 session, run headless by ardour7-lua on the Dummy
backend (session.lua), with the plug-in found the way Ardour finds it, set through Ardour's own
controls, automated, exported with Ardour's latency compensation, saved, closed and reopened.

Checks, per format:
  - the reference track exports the test signal exactly (the region and the export are transparent);
  - at Mix 0 the processed track equals the reference track within float rounding, sample-aligned;
  - with the settings held (up to the block before 1.5 s) the export equals nimbrel-render's
    output within 1e-5;
  - over the Saturation ramp (1.5 s to 2.5 s) the output is finite and moves no faster than the
    held outputs before and after it do; once it has settled it equals nimbrel-render at the
    ramp's end value within 1e-5;
  - the reopened session has the plug-in with the same values (the RAW switch included) and
    exports the same audio.

Usage: ardour_session_test.py --render NIMBREL_RENDER --lv2 LV2_BUNDLE --lv2-uri URI [--vst3 VST3_BUNDLE]
"""
import argparse
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
RATE = 48000
LENGTH = 3 * RATE
RAMP_START, RAMP_END = 3 * RATE // 2, 5 * RATE // 2
SETTLED = RAMP_END + RATE // 20      # the engine's smoothing has finished 50 ms after the ramp

# id, name as the VST3 shows it, plain value, normalised value. Both cut frequencies sit at the
# middle of their ranges (180 Hz and 6 kHz), so their normalised values are exactly 0.5.
SETTINGS = [
    ("model", "Model", 2, 2 / 15),                  # Flux
    ("saturation", "Saturation", 60, 0.6),
    ("lowCut", "Low Cut", 180, 0.5),
    ("highCut", "High Cut", 6000, 0.5),
    ("lowCutSlope", "Low Cut Slope", 1, 0.5),       # 12 dB/oct
    ("highCutSlope", "High Cut Slope", 1, 0.5),
    ("lowCutEnabled", "Low Cut Enabled", 1, 1),
    ("highCutEnabled", "High Cut Enabled", 1, 1),
    ("mix", "Mix", 80, 0.8),
]
RAMP_TO = 90
RENDER_ARGUMENTS = ["--model", "Flux", "--low-cut", "180", "--high-cut", "6k", "--low-cut-slope", "12",
                    "--high-cut-slope", "12", "--mix", "80", "--compensate-latency"]

failures = 0


def check(description, condition, detail=""):
    global failures
    print(("ok: " if condition else "FAILED: ") + description + (f" ({detail})" if detail else ""))
    if not condition:
        failures += 1


def write_wav(path, channels):
    frames = b"".join(struct.pack("<ff", l, r) for l, r in zip(*channels))
    fmt = struct.pack("<HHIIHHH", 3, 2, RATE, RATE * 8, 8, 32, 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(frames)) + frames
    Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    data = Path(path).read_bytes()
    position, channels, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        if chunk == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", data[position + 8:position + 24])
            assert tag in (3, 0xFFFE) and bits == 32, f"{path} is not 32-bit float"
        elif chunk == b"data":
            samples = struct.unpack(f"<{size // 4}f", data[position + 8:position + 8 + size])
        position += 8 + size + (size & 1)
    return [samples[c::channels] for c in range(channels)]


def test_signal():
    """Three seconds of stereo: low and high sines up to about -2 dBFS and a little noise, so the
    cuts, the saturation and the mix all show in the output."""
    noise = random.Random(20261216)
    left, right = [], []
    for n in range(LENGTH):
        t = n / RATE
        left.append(0.45 * math.sin(2 * math.pi * 110 * t) + 0.3 * math.sin(2 * math.pi * 3100 * t) + 0.05 * (2 * noise.random() - 1))
        right.append(0.5 * math.sin(2 * math.pi * 220 * t + 0.3) + 0.2 * math.sin(2 * math.pi * 5300 * t) + 0.05 * (2 * noise.random() - 1))
    return [[struct.unpack("<f", struct.pack("<f", x))[0] for x in channel] for channel in (left, right)]


def largest_difference(a, b, start=0, end=LENGTH):
    return max(max(abs(x - y) for x, y in zip(ca[start:end], cb[start:end])) for ca, cb in zip(a, b))


def first_difference(a, b, limit, start=0, end=LENGTH):
    """The first sample where the two differ by more than the limit (None where they never do)."""
    for n in range(start, min(end, len(a[0]), len(b[0]))):
        if any(abs(ca[n] - cb[n]) > limit for ca, cb in zip(a, b)):
            return n
    return None


def largest_step(channels, start, end):
    return max(max(abs(c[n] - c[n - 1]) for n in range(start + 1, end)) for c in channels)


def plugin_state_values(session):
    """The parameter values in the plug-in state Ardour saved last (an LV2 state: JUCE's base64
    of the processor's state)."""
    states = sorted(Path(session, "plugins").glob("*/state*/state.ttl"), key=lambda p: p.stat().st_mtime)
    match = re.search(r':StateString> "(\d+)\.([^"]*)"', states[-1].read_text())
    size, text = int(match.group(1)), match.group(2)
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    blob, bit = bytearray(size), 0
    for character in text:
        value = alphabet.index(character)
        for b in range(6):
            if bit < size * 8 and value & (1 << b):
                blob[bit >> 3] |= 1 << (bit & 7)
            bit += 1
    xml = blob[8:].decode("utf-8", "replace")
    return {m.group(1): float(m.group(2)) for m in re.finditer(r'<PARAM id="(\w+)" value="([-0-9.e]+)"', xml)}


PHASE_EXPORTS = {"create": ("reference", "mix0"), "automate": ("automated",), "reopen": ("reopened",)}
ATTEMPTS = 8


def bounced_sources_hold(session, signal):
    """Whether every region the create phase bounced holds the test signal from its first sample.
    The test's signal player counts samples from the first engine cycle it runs in, and Ardour
    sometimes runs one cycle before the bounce starts: the region then starts a block late."""
    sources = sorted(Path(session, "interchange").glob("*/audiofiles/signal*.wav"))
    if len(sources) != 4:
        return False, f"{len(sources)} bounced sources"
    for source in sources:
        channel = 0 if "%L" in source.name else 1
        if list(read_wav(source)[0]) != signal[channel]:
            return False, f"{source.name} differs from the signal"
    return True, ""


def run_session(phase, fmt, environment, session, out, signal):
    settings = "".join(f"{i}={name}={plain}={normalised};" for i, name, plain, normalised in SETTINGS)
    if fmt == "lv2":
        settings += "fluxRaw=Flux Raw=1=1;"
    ramp = (SETTINGS[1][2], RAMP_TO) if fmt == "lv2" else (SETTINGS[1][3], RAMP_TO / 100)
    env = dict(environment, NIMBREL_PHASE=phase, NIMBREL_FORMAT=fmt, NIMBREL_SESSION=str(session),
               NIMBREL_OUT=str(out), NIMBREL_SETTINGS=settings,
               NIMBREL_RAMP_FROM=str(ramp[0]), NIMBREL_RAMP_TO=str(ramp[1]))
    # Each phase is its own Ardour process. A phase counts only when its process finished it and
    # exited cleanly: Ardour 7.3's headless host can crash around an export (with or without this
    # plug-in), and an export from a process that crashed may hold garbage. Such a phase runs
    # again from the session as the phase before left it, up to eight times in all. The create
    # phase also runs again when its bounced regions do not hold the signal from the first sample.
    backup = Path(str(session) + ".before-" + phase)
    if phase != "create":
        shutil.rmtree(backup, ignore_errors=True)
        shutil.copytree(session, backup, symlinks=True)
    done, lines = False, []
    for attempt in range(1, ATTEMPTS + 1):
        if phase == "create":
            shutil.rmtree(session, ignore_errors=True)
        elif attempt > 1:
            shutil.rmtree(session)
            shutil.copytree(backup, session, symlinks=True)
        for name in PHASE_EXPORTS[phase]:
            shutil.rmtree(out / name, ignore_errors=True)
        result = subprocess.run(["ardour7-lua", str(HERE / "session.lua")], env=env, capture_output=True, text=True, timeout=600)
        lines = [l for l in result.stdout.splitlines() if l.startswith(("exported", "value", "Error", "phase done"))]
        print("\n".join(f"  ardour: {l}" for l in lines))
        if any(l.startswith("Error") for l in lines):
            break   # the session script itself failed: running it again would not help
        if result.returncode != 0:
            finished = "phase done" in lines
            print(f"  ardour: exited with {result.returncode} {'after' if finished else 'before'} finishing the {phase} phase"
                  f" (attempt {attempt}): {result.stderr.strip().splitlines()[-1] if result.stderr.strip() else ''}")
            continue
        if "phase done" not in lines:
            print(f"  ardour: exited cleanly without finishing the {phase} phase (attempt {attempt})")
            continue
        if phase == "create":
            held, why = bounced_sources_hold(session, signal)
            if not held:
                print(f"  fixture: the bounced test signal is misplaced ({why}); the create phase runs again (attempt {attempt})")
                continue
        done = True
        break
    shutil.rmtree(backup, ignore_errors=True)
    check(f"{fmt}: Ardour ran the {phase} phase and exited cleanly", done)
    return {l.split()[1]: float(l.split()[2]) for l in lines if l.startswith("value")} if done else {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--lv2-uri", required=True)
    parser.add_argument("--vst3")
    arguments = parser.parse_args()
    if not shutil.which("ardour7-lua"):
        print("FAILED: ardour7-lua is missing (Debian package ardour)")
        return 1

    work = Path(tempfile.mkdtemp(prefix="nimbrel-ardour-"))
    try:
        home, config, cache = work / "home", work / "config", work / "cache"
        (config / "ardour7" / "scripts").mkdir(parents=True)
        (config / "ardour7" / "export").mkdir(parents=True)
        home.mkdir()
        signal_path = work / "signal.wav"
        signal = test_signal()
        write_wav(signal_path, signal)
        player = (HERE / "test_signal_player.lua.in").read_text().replace("@SIGNAL@", str(signal_path))
        (config / "ardour7" / "scripts" / "nimbrel_test_signal.lua").write_text(player)
        shutil.copy(HERE / "float-wav.preset", config / "ardour7" / "export" / "nimbrel-float-wav.preset")
        # ARDOUR_FPU_FLAGS is Ardour's own override of the processor features it detects; 95 keeps
        # AVX and FMA and leaves out AVX-512. On a processor with AVX-512, Ardour 7.3's export mixes
        # with its AVX-512 routine and then, in about one export process in four, corrupts its own
        # heap and crashes (without this plug-in as often as with it); with the override it does
        # not. It changes how Ardour mixes its buffers, nothing in the plug-in.
        environment = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(config), XDG_CACHE_HOME=str(cache),
                           LV2_PATH=str(Path(arguments.lv2).resolve().parent), NIMBREL_LV2_URI=arguments.lv2_uri,
                           ARDOUR_FPU_FLAGS="95")

        formats = ["lv2"]
        if arguments.vst3:
            (home / ".vst3").mkdir()
            (home / ".vst3" / Path(arguments.vst3).name).symlink_to(Path(arguments.vst3).resolve())
            scanner = subprocess.run(["/usr/lib/ardour7/ardour-vst3-scanner", "-f", str(home / ".vst3" / Path(arguments.vst3).name)],
                                     env=dict(environment, LD_LIBRARY_PATH="/usr/lib/ardour7"), capture_output=True, text=True)
            check("vst3: Ardour's scanner wrote its cache for the bundle", scanner.returncode == 0, scanner.stdout[-300:])
            formats.append("vst3")

        # What nimbrel-render makes of the same signal, held at the start and at the end value.
        renders = {}
        for saturation in (SETTINGS[1][2], RAMP_TO):
            for raw in (False, True):
                path = work / f"render-{saturation}-{raw}.wav"
                subprocess.run([arguments.render, str(signal_path), str(path), "--saturation", str(saturation)]
                               + RENDER_ARGUMENTS + (["--raw"] if raw else []), check=True, capture_output=True)
                renders[(saturation, raw)] = read_wav(path)

        for fmt in formats:
            session, out = work / f"session-{fmt}", work / f"export-{fmt}"
            raw = fmt == "lv2"   # the RAW switches are not automatable: Ardour shows them for the LV2 only
            for phase in ("create", "automate"):
                run_session(phase, fmt, environment, session, out, signal)
            exported = {name: read_wav(out / name / "export.wav") for name in ("reference", "mix0", "automated")
                        if (out / name / "export.wav").exists()}
            if len(exported) < 3:
                check(f"{fmt}: all three exports written", False, ", ".join(exported))
                continue
            check(f"{fmt}: the reference track exports the test signal exactly",
                  largest_difference(exported["reference"], signal) == 0.0)
            difference = largest_difference(exported["mix0"], exported["reference"])
            check(f"{fmt}: at Mix 0 the processed track is sample-aligned with the reference and equal to it",
                  difference <= 1e-6, f"largest difference {difference:.3g}")

            held = renders[(SETTINGS[1][2], raw)]
            # Ardour hands automation to a VST3 as a ramp across each process block, so the ramp
            # may begin up to a block (1024 samples, plus the latency) before its first point.
            held_end = RAMP_START - 2048
            difference = largest_difference(exported["automated"], held, 0, held_end)
            check(f"{fmt}: held settings{' with RAW on' if raw else ''} give nimbrel-render's output",
                  difference <= 1e-5, f"largest difference {difference:.3g}, first above 1e-5 at sample {first_difference(exported['automated'], held, 1e-5, 0, held_end)}")
            automated = exported["automated"]
            finite = all(math.isfinite(x) for c in automated for x in c)
            step = largest_step(automated, RAMP_START, SETTLED)
            allowed = 1.1 * max(largest_step(held, RAMP_START, SETTLED), largest_step(renders[(RAMP_TO, raw)], RAMP_START, SETTLED))
            check(f"{fmt}: the Saturation ramp is finite and smooth", finite and step <= allowed,
                  f"largest step {step:.4f}, held outputs' {allowed / 1.1:.4f}")
            difference = largest_difference(automated, renders[(RAMP_TO, raw)], SETTLED, LENGTH)
            check(f"{fmt}: after the ramp the output is nimbrel-render's at Saturation {RAMP_TO}",
                  difference <= 1e-5, f"largest difference {difference:.3g}")

            shown = run_session("reopen", fmt, environment, session, out, signal)
            if fmt == "lv2":
                # Ardour does not read LV2 parameter values back from the plug-in; the state the
                # reopened plug-in wrote when the session was saved again holds them.
                values = plugin_state_values(session)
                expected = {i: float(plain) for i, _, plain, _ in SETTINGS}
                expected["fluxRaw"] = 1.0
            else:
                values = shown
                expected = {i: float(normalised) for i, _, _, normalised in SETTINGS}
            del expected["saturation"]   # automated: its lane shows in the reopened export
            wrong = {i: (values.get(i), v) for i, v in expected.items() if values.get(i) is None or abs(values[i] - v) > 1e-6}
            check(f"{fmt}: the reopened session has the plug-in with the same values", not wrong, f"differing: {wrong}" if wrong else "")
            reopened = out / "reopened" / "export.wav"
            difference = largest_difference(read_wav(reopened), automated) if reopened.exists() else float("inf")
            check(f"{fmt}: the reopened session exports the same audio", difference <= 1e-5, f"largest difference {difference:.3g}")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# The standalone app under a virtual display: it starts (with whatever audio devices the machine
# has, none in CI), shows its window, writes a screenshot, and quits cleanly on SIGTERM. Given a
# scale, the window must be the window's size at 1x (968 x 704) times that scale.
#   standalone_app.sh <app> <screenshot.png> [scale]
set -uo pipefail
app="$1"
screenshot="$2"
scale="${3:-}"
home="$(mktemp -d)"
log="$home/app.log"
trap 'rm -rf "$home"' EXIT
rm -f "$screenshot"

# A fresh home: the app's settings file goes there, not into the user's.
HOME="$home" "$app" --screenshot "$screenshot" > "$log" 2>&1 &
pid=$!

# Generous deadlines: a busy machine starts and stops the app slowly; each wait ends as soon as
# what it waits for has happened.
for _ in $(seq 600); do
    [ -s "$screenshot" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the app ended early:"; cat "$log"; exit 1; }
    sleep 0.1
done
[ -s "$screenshot" ] || { echo "no screenshot after 60 s"; cat "$log"; kill -9 "$pid"; exit 1; }

# A real window: a PNG of some size, with the editor's dimensions or larger.
size=$(stat -c %s "$screenshot")
[ "$size" -gt 5000 ] || { echo "screenshot too small ($size bytes)"; exit 1; }
read -r width height < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$screenshot")
[ "$width" -ge 400 ] && [ "$height" -ge 300 ] || { echo "window ${width}x${height} is too small"; exit 1; }
if [ -n "$scale" ]; then
    python3 -c 'import sys; w, h, s = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]); sys.exit(0 if abs(w - 968 * s) <= 2 and abs(h - 704 * s) <= 2 else 1)' \
        "$width" "$height" "$scale" || { echo "window ${width}x${height} is not 968x704 at scale $scale"; kill -9 "$pid"; exit 1; }
fi

kill -TERM "$pid"
for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "the app did not quit within 60 s of SIGTERM"; kill -9 "$pid"; exit 1
fi
wait "$pid"
status=$?
[ "$status" -eq 0 ] || { echo "the app exited with $status"; cat "$log"; exit 1; }
[ -f "$home/.config/Nimbrel Saturator.settings" ] || { echo "settings were not saved on quit"; ls -la "$home/.config"; exit 1; }
cat "$log"
echo "started, showed a ${width}x${height} window and quit cleanly"

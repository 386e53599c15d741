#!/usr/bin/env bash
# Set-up, the release build of what it runs (Kestrova with the library that
# keeps its VNC server on the loopback address, the data tool, Webpull), the
# sample data folder, and Kestrova started on it. Arguments are passed to
# Kestrova (e.g. -re). The tests build in scripts/test.sh, the benchmarks in
# scripts/bench.sh.
#
# Without a display (no DISPLAY and no WAYLAND_DISPLAY) the window is served
# through Qt's VNC platform on 127.0.0.1 only (KESTROVA_VNC_PORT, default
# 5900); connect a VNC viewer to 127.0.0.1 on that port, through an SSH tunnel
# from another machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release
cmake --build --preset release --target kestrova kestrova_loopback_bind kestrova_data_build webpull

# The sample parts database, beside the program: build/release/app/shell/Data
# is where Kestrova looks first.
build/release/data/kestrova_data --content data/content --out build/release/Data
rm -rf build/release/app/shell/Data
ln -s ../../Data build/release/app/shell/Data

program=build/release/app/shell/kestrova
echo
echo "Built in build/release: Kestrova, the data tool, Webpull and the data folder Data."
echo "Run Webpull as: build/release/webpull/webpull URL destination"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  port="${KESTROVA_VNC_PORT:-5900}"
  echo
  echo "No display: Kestrova serves its window over VNC on 127.0.0.1 port $port."
  echo "Connect with a VNC viewer to 127.0.0.1:$port (display :$((port - 5900)) when the port is 59xx),"
  echo "from another machine through a tunnel: ssh -L $port:127.0.0.1:$port this-machine"
  echo "Stop Kestrova with Ctrl+C."
  export QT_QPA_PLATFORM="vnc:size=1280x800:port=$port"
  export LD_PRELOAD="$PWD/build/release/app/shell/libkestrova_loopback_bind.so${LD_PRELOAD:+:$LD_PRELOAD}"
fi
exec "$program" "$@"

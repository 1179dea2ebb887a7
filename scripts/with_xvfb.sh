#!/usr/bin/env bash
# Runs a command on a virtual X display of its own. The display number is the first from 90 up
# that this script can lock (flock on a file of its own, held until the command and the server
# end) and that no X server holds (/tmp/.X<n>-lock): launchers started at the same time never
# pick the same number. The server is not left to find a free number itself (-displayfd): while
# probing, a starting server replaces the socket of a display in use, and that server's later
# clients then cannot connect. The server ends with the command, whose exit status this script
# returns. The server never resets (-noreset): by default it resets whenever its last client
# leaves, and a test program that closes its display connection between suites and opens a new
# one could then find no server to connect to while the reset runs. Extra server arguments come
# from XVFB_ARGS (default: one 1280 x 1024 screen of 24 bits). With XVFB_WM=openbox (and openbox
# installed) it runs on the display as its window manager (frames, placement and focus as on a
# desktop), started before the command (its cache in the script's own directory) and ready once
# it runs its startup command (each start awaited up to 30 s, as a loaded machine may take seconds
# to start either). By default the display has none; the viewer's tests of which
# document window ends in front with the keys, and of the main window's size, run once more under
# openbox on a 1024 x 768 screen (test_viewer_openbox), and the viewer tests wait for a window to
# be active before they read its geometry or picture.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
read -r -a server_args <<<"${XVFB_ARGS:--screen 0 1280x1024x24}"
auth_dir=$(mktemp -d)
cleanup() {
  if [ -n "${manager:-}" ]; then
    kill "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
  fi
  if [ -n "${server:-}" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$auth_dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
number=""
for n in $(seq 90 189); do
  exec 9>"/tmp/.norv-xvfb-$n.lock"
  if flock -n 9 && [ ! -e "/tmp/.X$n-lock" ]; then
    number=$n
    break
  fi
  exec 9>&-
done
if [ -z "$number" ]; then
  echo "no free X display number from 90 to 189" >&2
  exit 1
fi
Xvfb ":$number" -nolisten tcp -noreset "${server_args[@]}" 2>"$auth_dir/log" &
server=$!
# The server takes clients once it has locked the display (the lock file names its process) and
# made its socket; a socket left by an earlier server does not count.
ready() {
  [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$number-lock")" = "$server" ] && [ -S "/tmp/.X11-unix/X$number" ]
}
for _ in $(seq 1 600); do
  if ready; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    cat "$auth_dir/log" >&2
    echo "Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
if ! ready; then
  cat "$auth_dir/log" >&2
  echo "Xvfb did not start on display :$number" >&2
  exit 1
fi
if [ "${XVFB_WM:-none}" = openbox ] && command -v openbox >/dev/null; then
  DISPLAY=":$number" XAUTHORITY=/dev/null XDG_CACHE_HOME="$auth_dir" openbox --sm-disable \
    --startup "touch $auth_dir/managing" >"$auth_dir/wm-log" 2>&1 &
  manager=$!
  for _ in $(seq 1 600); do
    if [ -e "$auth_dir/managing" ]; then break; fi
    if ! kill -0 "$manager" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if [ ! -e "$auth_dir/managing" ]; then
    cat "$auth_dir/wm-log" >&2
    echo "openbox did not start on display :$number" >&2
    exit 1
  fi
fi
status=0
DISPLAY=":$number" XAUTHORITY=/dev/null "$@" || status=$?
exit "$status"

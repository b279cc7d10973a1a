#!/usr/bin/env bash
# The desktop program on a real X server (Xvfb with the openbox window
# manager, Qt's xcb platform), driven by key events as a person drives it:
#  1. the main window loads a job with a looping script (F3, the path typed
#     into the open dialog) and starts it with F9; a second later the screen,
#     grabbed through the X server, shows the progress window with its bar
#     and its Cancel button; Esc cancels, the progress window goes, and the
#     main window closes (Alt+F4) with exit code 0;
#  2. the same job as "pixmill JOB.bsc": the progress window draws, Esc
#     cancels, and the program ends by itself with exit code 1.
#   progress_on_x11.sh PIXMILL [PICTURE.png]
# With PICTURE, a third job enlarges a dozen pictures, and PICTURE receives
# its progress window with the frame, as the screen showed it a second and a
# half into the run. Exit code 77 (skipped) when a tool is missing.
set -euo pipefail
pixmill=$(realpath "$1")
picture=${2:+$(realpath -m "$2")}
for tool in Xvfb openbox xdotool xprop xwininfo import convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "progress_on_x11: $tool is missing (scripts/install-deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  # PIXMILL_X11_KEEP names a folder that receives the screen grabs.
  if [ -n "${PIXMILL_X11_KEEP:-}" ]; then cp "$work"/*.png "$PIXMILL_X11_KEEP"/ 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "progress_on_x11: FAILED: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }
  done
  exit 1
}

# Waits up to $1 seconds until the command after it succeeds.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# The process has ended (it may wait to be reaped).
ended() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ]
}

# The visible window with exactly this title.
window_named() { xdotool search --onlyvisible --name "^$1\$" | head -1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }

# The X server picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" \
  2>"$work/xvfb.log" &
pids+=($!)
wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
# In a sanitizer build the exit code stays the program's own: leaks are the
# in-process tests' business.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset WAYLAND_DISPLAY SESSION_MANAGER

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for 20 wm_running || fail "openbox did not start"

# The job: three images and a script that loops on the first one until
# Cancel is pressed.
mkdir -p "$work/in" "$work/out"
for name in a b c; do
  convert -size 64x48 gradient:navy-orange "BMP3:$work/in/$name.bmp"
done
printf '%s\r\n' "// Loops until Cancel" "@top" "goto(@top)" $'\x01' \
  "Folder=$work/in" "DestFolder=$work/out" "FormatString=|f" "OutputFormat=0" \
  "UseSlash=0" "Recursive=0" >"$work/loop.bsc"

# A window's client area on the screen: x y width height.
client_area() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
}

# Checks the progress window's client area on a grab of the screen: the bar
# along its top and the Cancel button at its bottom right each show more
# than one colour, and the whole area more than a few.
check_progress_window() {
  local window=$1 shot=$2
  local x y w h
  read -r x y w h < <(client_area "$window")
  [ "$w" -gt 100 ] && [ "$h" -gt 40 ] || fail "progress window is ${w}x$h"
  colours() {
    convert "$shot" -crop "$1" +repage -format '%k' info:
  }
  local whole bar button
  whole=$(colours "${w}x$h+$x+$y")
  bar=$(colours "$((w - 4))x20+$((x + 2))+$((y + 2))")
  button=$(colours "90x30+$((x + w - 96))+$((y + h - 34))")
  echo "progress window ${w}x$h at $x,$y: $whole colours, bar $bar, Cancel button $button"
  [ "$whole" -ge 8 ] || fail "the progress window's client area is nearly one colour ($whole)"
  [ "$bar" -ge 2 ] || fail "no progress bar in the progress window"
  [ "$button" -ge 4 ] || fail "no Cancel button in the progress window"
}

# Keeps the frame of a window (the window manager's decoration) in a picture.
save_framed() {
  local window=$1 shot=$2 target=$3
  local x y w h left=0 right=0 top=0 bottom=0 extents
  read -r x y w h < <(client_area "$window")
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
  if [ -n "$extents" ]; then IFS=, read -r left right top bottom <<<"$extents"; fi
  convert "$shot" -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" \
    +repage "$target"
}

# 1. The way a person works in the main window.
"$pixmill" >"$work/pixmill.log" 2>&1 &
app=$!
pids+=($app)
wait_for 30 has_window Pixmill || fail "the main window did not appear"
main=$(window_named Pixmill)
timeout 10 xdotool windowactivate --sync "$main" || fail "cannot activate the main window"
sleep 0.5
xdotool key F3
wait_for 20 has_window Open || fail "F3 did not open the open dialog"
sleep 0.5
xdotool type --delay 5 "$work/loop.bsc"
xdotool key Return
wait_for 20 has_window "Pixmill - loop" || fail "the job did not load"
timeout 10 xdotool windowactivate --sync "$main" || fail "cannot activate the main window"
sleep 0.5
xdotool key F9
wait_for 20 has_window Progress || fail "F9 did not start the run"
sleep 1
progress=$(window_named Progress)
timeout 30 import -window root "$work/screen1.png" || fail "cannot grab the screen"
check_progress_window "$progress" "$work/screen1.png"
# Esc in the progress window, which has the focus.
[ "$(xdotool getactivewindow)" = "$progress" ] || fail "the progress window does not have the focus"
xdotool key Escape
wait_for 20 no_window Progress || fail "Esc did not cancel the run"
ended "$app" && fail "the program ended on Cancel"
timeout 10 xdotool windowactivate --sync "$main" || fail "cannot activate the main window"
sleep 0.5
xdotool key alt+F4
code=0
wait_for 20 ended "$app" || fail "the main window did not close"
wait "$app" || code=$?
[ "$code" -eq 0 ] || fail "the program ended with exit code $code"

# 2. The command-line mode.
"$pixmill" "$work/loop.bsc" >"$work/pixmill-job.log" 2>&1 &
app=$!
pids+=($app)
wait_for 30 has_window Progress || fail "the command-line run showed no progress window"
sleep 1
progress=$(window_named Progress)
timeout 30 import -window root "$work/screen2.png" || fail "cannot grab the screen"
check_progress_window "$progress" "$work/screen2.png"
timeout 10 xdotool windowactivate --sync "$progress" || fail "cannot activate the progress window"
xdotool key Escape
wait_for 20 ended "$app" || fail "the command-line run did not end on Esc"
code=0
wait "$app" || code=$?
[ "$code" -eq 1 ] || fail "the cancelled command-line run ended with exit code $code, not 1"
[ -z "$(ls -A "$work/out")" ] || fail "the cancelled runs wrote output files"

# 3. The picture for the documentation: a run part of the way through.
if [ -n "$picture" ]; then
  mkdir -p "$work/photos" "$work/large"
  for i in $(seq -w 1 12); do
    convert -size 800x600 "gradient:navy-orange" "BMP3:$work/photos/photo$i.bmp"
  done
  printf '%s\r\n' "Resize(Width*3,Height*3,Lanczos)" $'\x01' "Folder=$work/photos" \
    "DestFolder=$work/large" "FormatString=|f" "OutputFormat=0" "UseSlash=0" "Recursive=0" \
    >"$work/photos.bsc"
  "$pixmill" "$work/photos.bsc" >"$work/pixmill-picture.log" 2>&1 &
  app=$!
  pids+=($app)
  wait_for 30 has_window Progress || fail "the picture's run showed no progress window"
  sleep 1.5
  progress=$(window_named Progress)
  timeout 30 import -window root "$work/screen3.png" || fail "cannot grab the screen"
  save_framed "$progress" "$work/screen3.png" "$picture"
  timeout 10 xdotool windowactivate --sync "$progress" || fail "cannot activate the progress window"
  xdotool key Escape
  wait_for 60 ended "$app" || fail "the picture's run did not end on Esc"
  wait "$app" || true
  echo "progress_on_x11: picture $picture"
fi
echo "progress_on_x11: passed"

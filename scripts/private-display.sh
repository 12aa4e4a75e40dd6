# Sourced by the checks that show a window: start_private_display <log file> starts Xvfb on the
# first free display number from 90 on, exports DISPLAY, sets xvfb_pid (the caller stops it) and
# returns once the display answers.
start_private_display() {
    local number
    for number in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
    done
    Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp >"$1" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:$number
    for _ in $(seq 1 100); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
    done
}

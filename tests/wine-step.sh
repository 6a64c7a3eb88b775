# Sourced by the scripts that make, start and stop Wine prefixes (sh or bash): every step that
# waits for Wine runs with a limit, and one that waits too long says so.
#
# WINE_STEP_DEADLINE  when set, the time (seconds since the epoch) by which every step must have
#                     ended, so that the caller's own limit (a test's time-out) is never reached
#                     first: a step gets what is left of it, its own limit at most.
# STEP_NAME           the name its messages begin with (default: the script's).
# STEP_TESTS_DIR      the tests/ folder (set by the caller before sourcing this file).
#
# STEP_EXIT           the exit code of a run that must ends (default 1).
#
# step SECONDS WHAT COMMAND [ARGS...]
#   Runs COMMAND (a program, not a shell function) for at most SECONDS, with no input, its
#   output and errors to /dev/null (Wine's helpers inherit them, and would hold a caller's pipe
#   open) and descriptor 9 (a runner's lock) closed, and returns its exit status. When it has
#   not ended by then, it is stopped (TERM, KILL five seconds later), a line on the error output
#   names WHAT it waited for, the time it was given and the processes of the prefix $WINEPREFIX
#   still running, and the status is 124.
#
# must SECONDS WHAT COMMAND [ARGS...]
#   The step, or the end of the run (exit code STEP_EXIT) when it fails: a step that waited too
#   long has said so already; for any other failure a line names WHAT and the exit code.
#
# step_left
#   The seconds left before WINE_STEP_DEADLINE (a large number when none is set).
step_left() {
  if [ -n "${WINE_STEP_DEADLINE:-}" ]; then
    echo $((WINE_STEP_DEADLINE - $(date +%s)))
  else
    echo 86400
  fi
}

step() {
  _step_limit=$1
  _step_what=$2
  shift 2
  _step_rest=$(step_left)
  [ "$_step_rest" -lt "$_step_limit" ] && _step_limit=$_step_rest
  if [ "$_step_limit" -lt 1 ]; then
    echo "${STEP_NAME:-$(basename -- "$0")}: no time was left to wait for $_step_what" >&2
    return 124
  fi
  _step_began=$(date +%s)
  timeout -k 5 "$_step_limit" "$@" </dev/null >/dev/null 2>&1 9>&-
  _step_code=$?
  if [ "$_step_code" = 124 ] ||
    { [ "$_step_code" = 137 ] && [ $(($(date +%s) - _step_began)) -ge "$_step_limit" ]; }; then
    echo "${STEP_NAME:-$(basename -- "$0")}: waited $_step_limit s for $_step_what, in vain;" \
      "still running in ${WINEPREFIX:-the prefix}: $(python3 "$STEP_TESTS_DIR/wine-settle.py" --list "${WINEPREFIX:-/nonexistent}")" >&2
    return 124
  fi
  return "$_step_code"
}

must() {
  _must_what=$2
  _must_code=0
  step "$@" || _must_code=$?
  [ "$_must_code" = 0 ] && return 0
  [ "$_must_code" = 124 ] ||
    echo "${STEP_NAME:-$(basename -- "$0")}: $_must_what: exit code $_must_code" >&2
  exit "${STEP_EXIT:-1}"
}

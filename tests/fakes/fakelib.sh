# Shared by the fake agent CLIs. A test steers them through the environment:
#   FAKE_RECORD   folder where each run leaves <prog>.args (NUL-separated),
#                 <prog>.env (env -0), <prog>.cwd, the headless prompt read
#                 from standard input in <prog>.stdin and the pid of the
#                 FAKE_SLEEP child in <prog>.childpid; every headless prompt's
#                 size in bytes is appended as one line to <prog>.sizes
#   FAKE_ANSWER   the headless answer (default "ok")
#   FAKE_EXIT     exit status of a headless run (default 0)
#   FAKE_SLEEP    seconds to wait (in a child process) before answering
#   FAKE_VERSION  text printed for --version; FAKE_VERSION_SLEEP delays it
#   FAKE_MODELS   output of the model-list command; FAKE_MODELS_EXIT its status
#   FAKE_START_FAIL  interactive runs print this to standard error and exit 1,
#                 as a CLI that is not logged in does; FAKE_START_FAIL_ONLY
#                 limits that to one program (e.g. codex)
#   FAKE_SESSION_ID  the session id a headless run reports, where the real
#                 program reports one (claude's result, gemini's JSON, codex's
#                 thread.started event, opencode's events, pi's session line);
#                 each fake has a fixed default of the program's own shape
#   FAKE_NO_MESSAGE  codex --json prints no agent_message event
#   FAKE_PROJECTS    gemini: a projects.json ({"projects":{cwd:name}}) to which
#                 a headless run adds its folder as "<name of the folder>", as
#                 the real program's ~/.gemini/projects.json
#   FAKE_ANSWER_CMD  a shell command given each headless prompt on standard
#                 input: what it prints is the answer (instead of FAKE_ANSWER);
#                 a failing status fails the run with its output as the error.
#                 It may wait as long as it likes, as a hung model would.
record() {
  [ -n "$FAKE_RECORD" ] || return 0
  # The server's version probe runs in the background at start; recording it
  # could overwrite the record of a launch a test is waiting for.
  [ "$1" != "--version" ] || return 0
  mkdir -p "$FAKE_RECORD"
  rm -f "$FAKE_RECORD/$PROG.stdin" "$FAKE_RECORD/$PROG.childpid"
  : > "$FAKE_RECORD/$PROG.args"
  [ $# -eq 0 ] || printf '%s\0' "$@" > "$FAKE_RECORD/$PROG.args"
  env -0 > "$FAKE_RECORD/$PROG.env"
  pwd > "$FAKE_RECORD/$PROG.cwd"
}

# Linux refuses to start a program with one argument of 128 KiB or more
# (counting its terminating NUL): E2BIG, before the program runs. The fakes
# refuse the same, so a test shows it wherever it runs.
refuse_long_args() {
  local LC_ALL=C a
  for a in "$@"; do
    [ ${#a} -lt 131072 ] || die "$PROG: Argument list too long" 126
  done
}

# The headless prompt, read whole from standard input into $prompt (byte for
# byte, trailing line feeds included).
read_prompt() {
  prompt=$(cat; printf x)
  prompt=${prompt%x}
  if [ -n "$FAKE_RECORD" ]; then
    printf '%s' "$prompt" > "$FAKE_RECORD/$PROG.stdin"
    wc -c < "$FAKE_RECORD/$PROG.stdin" | tr -d ' ' >> "$FAKE_RECORD/$PROG.sizes"
  fi
  scripted_answer
}

# FAKE_ANSWER_CMD decides the answer from the prompt.
scripted_answer() {
  [ -n "$FAKE_ANSWER_CMD" ] || return 0
  local out rc
  out=$(printf '%s' "$prompt" | sh -c "$FAKE_ANSWER_CMD")
  rc=$?
  [ $rc = 0 ] || die "${out:-$PROG: model error}" "$rc"
  FAKE_ANSWER=$out
}

# True when the text has something besides white space.
not_blank() {
  case "$1" in *[![:space:]]*) return 0 ;; esac
  return 1
}

# A JSON string literal of $1.
json_str() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\r'/\\r}
  s=${s//$'\t'/\\t}
  printf '"%s"' "$s"
}

answer() { printf '%s' "${FAKE_ANSWER-ok}"; }

# Waits in a child process, as a program waiting on its model would, so that
# a test can tell whether a kill reached the whole process group.
maybe_sleep() {
  [ -n "$FAKE_SLEEP" ] || return 0
  sleep "$FAKE_SLEEP" &
  local child=$!
  [ -z "$FAKE_RECORD" ] || echo "$child" > "$FAKE_RECORD/$PROG.childpid"
  wait "$child"
}

version() {
  if [ -n "$FAKE_VERSION_SLEEP" ]; then sleep "$FAKE_VERSION_SLEEP"; fi
  printf '%s\n' "${FAKE_VERSION-$1}"
}

die() {
  printf '%s\n' "$1" >&2
  exit "${2:-1}"
}

# Interactive mode: echo what the terminal sends.
interactive() {
  if [ -n "$FAKE_START_FAIL" ] && { [ -z "$FAKE_START_FAIL_ONLY" ] || [ "$FAKE_START_FAIL_ONLY" = "$PROG" ]; }; then
    die "$FAKE_START_FAIL" 1
  fi
  printf '%s ready\n' "$PROG"
  while IFS= read -r line; do printf '%s got: %s\n' "$PROG" "$line"; done
}

# Shared by the fake agent CLIs. A test steers them through the environment:
#   FAKE_RECORD   folder where each run leaves <prog>.args (NUL-separated),
#                 <prog>.env (env -0) and <prog>.cwd
#   FAKE_ANSWER   the headless answer (default "ok")
#   FAKE_EXIT     exit status of a headless run (default 0)
#   FAKE_SLEEP    seconds to wait (in a child process) before answering
#   FAKE_VERSION  text printed for --version; FAKE_VERSION_SLEEP delays it
#   FAKE_MODELS   output of the model-list command; FAKE_MODELS_EXIT its status
record() {
  [ -n "$FAKE_RECORD" ] || return 0
  mkdir -p "$FAKE_RECORD"
  : > "$FAKE_RECORD/$PROG.args"
  [ $# -eq 0 ] || printf '%s\0' "$@" > "$FAKE_RECORD/$PROG.args"
  env -0 > "$FAKE_RECORD/$PROG.env"
  pwd > "$FAKE_RECORD/$PROG.cwd"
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

maybe_sleep() {
  if [ -n "$FAKE_SLEEP" ]; then sleep "$FAKE_SLEEP"; fi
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
  printf '%s ready\n' "$PROG"
  while IFS= read -r line; do printf '%s got: %s\n' "$PROG" "$line"; done
}

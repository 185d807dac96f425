# Shared by the fakes that store their sessions in files, as the real
# programs do. A test asks for a tool call in the stored session with:
#   FAKE_TOOL         the tool the model calls, named as the program names it
#                     (claude "mcp__x__echo" or "Bash"; codex "exec_command",
#                     or "mcp__x__echo" for tool echo of MCP server x)
#   FAKE_TOOL_INPUT   its input, a JSON object (default {})
#   FAKE_TOOL_OUTPUT  what the tool answered (default "ok")
#   FAKE_TOOL_ERROR   not empty: the tool failed (codex: a command's exit code 1)

# The folder a fake keeps its sessions in: $1 when the program's own variable
# names one (CLAUDE_CONFIG_DIR, CODEX_HOME), else $HOME/$2. Empty when that
# lies in the real home of the user running the tests: a fake never writes
# among a developer's own sessions (tests that want the files give a HOME of
# their own).
store_root() {
  local dir=${1:-$HOME/$2} real
  [ -n "$dir" ] && [ "$dir" != "/$2" ] || return 0
  real=$(getent passwd "$(id -u)" | cut -d: -f6)
  case "$dir/" in "${real%/}"/*) [ -n "$real" ] && [ "$real" != / ] && return 0 ;; esac
  printf '%s' "$dir"
}

new_uuid() { cat /proc/sys/kernel/random/uuid; }

# Now in the programs' time format, UTC with milliseconds.
iso_now() { date -u +%Y-%m-%dT%H:%M:%S.%3NZ; }

# A failing scripted model (FAKE_ANSWER_CMD, see fakelib.sh) is no failure of
# the program here: these programs report it in their own output, so its
# text is kept in $model_error for the fake to report as its program does.
scripted_answer() {
  [ -n "$FAKE_ANSWER_CMD" ] || return 0
  local out rc
  out=$(printf '%s' "$prompt" | sh -c "$FAKE_ANSWER_CMD")
  rc=$?
  if [ $rc != 0 ]; then
    model_error=${out:-model error}
    return 0
  fi
  FAKE_ANSWER=$out
}

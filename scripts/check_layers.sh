#!/usr/bin/env bash
# Holds the modules to the layering the README's Layout table records: every
# folder of src/ has its row, and a module includes ("<module>/...") and links
# (target_link_libraries) only modules listed above it. The root CMakeLists.txt
# adds the modules in the table's order. Prints each violation; exits 1 on any.
#
#   scripts/check_layers.sh [repository root]
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# The table's modules, bottom up: the first column of the rows between
# "## Layout" and the next heading.
mapfile -t order < <(awk '/^## /{on = ($0 == "## Layout")} on && /^\| `[a-z0-9_]+` \|/ {
  split($0, cell, "`"); print cell[2] }' README.md)
if ((${#order[@]} == 0)); then
  echo "check_layers: no module table under '## Layout' in README.md" >&2
  exit 1
fi

declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

bad=0
fail() {
  echo "check_layers: $*" >&2
  bad=1
}

for dir in src/*/; do
  m=$(basename "$dir")
  [[ -n "${rank[$m]+x}" ]] || fail "src/$m is missing from the README's Layout table"
done
for m in "${order[@]}"; do
  [[ -d "src/$m" ]] || fail "the README's Layout table lists $m, which src/ does not have"
done

for m in "${order[@]}"; do
  [[ -d "src/$m" ]] || continue
  # Included modules, with the first file that includes each.
  while IFS=: read -r file dep; do
    [[ "$dep" == "$m" || -z "${rank[$dep]+x}" ]] && continue
    ((rank[$dep] < rank[$m])) || fail "$file includes $dep/, which the table lists after $m"
  done < <(grep -rEo '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z0-9_]+/' "src/$m" |
    sed -E 's/^([^:]+):.*"([a-z0-9_]+)\/$/\1:\2/' | sort -t: -k2,2 -u)
  # Linked modules: every word inside target_link_libraries(...) that names one.
  if [[ -f "src/$m/CMakeLists.txt" ]]; then
    for dep in $(tr '\n' ' ' <"src/$m/CMakeLists.txt" | grep -Eo 'target_link_libraries\([^)]*\)' |
      sed -E 's/^target_link_libraries\(//; s/\)$//' | tr -s ' ' '\n' | sort -u); do
      [[ "$dep" == "$m" || -z "${rank[$dep]+x}" ]] && continue
      ((rank[$dep] < rank[$m])) || fail "src/$m/CMakeLists.txt links $dep, which the table lists after $m"
    done
  fi
done

# The build adds the modules in the same order.
mapfile -t added < <(grep -Eo '^add_subdirectory\(src/[a-z0-9_]+\)' CMakeLists.txt | sed -E 's/.*src\/(.*)\)/\1/')
[[ "${added[*]}" == "${order[*]}" ]] ||
  fail "CMakeLists.txt adds the modules as (${added[*]}), the README's table lists (${order[*]})"

if ((bad)); then
  echo "check_layers: the README's Layout table is the record of the layers; move the include or the row" >&2
  exit 1
fi
echo "check_layers: ${#order[@]} modules, no include or link runs upward"

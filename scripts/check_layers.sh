#!/usr/bin/env bash
# Checks the layering of the sources: a file includes only headers of its own folder and of the
# folders its layer may use. Fails (exit 1) naming every file and line that includes a header of
# a higher layer or of a layer it must not reach; exit 0 otherwise. Run by CTest (check_layers).
#
#   scripts/check_layers.sh [SOURCE_ROOT]      (default: the checkout this script lives in)
#
# The module stack, lowest first. Each folder is one CMake target that links exactly the targets
# of the folders it includes (CMakeLists.txt); the order is the one those links form:
#
#   include   include/zuvarta/: shared types and codes; zu_platform (frame/platform_exception.cpp)
#             implements its zuvarta/fpenv.h and belongs to this layer
#   dist      distributions and elementary functions          (links zu_platform)
#   linalg    linear algebra, BLAS                            (links zu_platform, BLAS)
#   frame     exports' machinery: lifecycle, request, messages (header-only use of include/)
#   stepdown  ordering helpers and hypothesis sets            (links zu_frame)
#   methods   p-values, critical values, factors, letters     (links stepdown, frame, linalg, dist)
#   adjust    compute entries and per-comparison statistics   (links methods, stepdown, frame,
#                                                              linalg, dist)
#   module    the four exports, libzuvarta.so                 (links adjust, methods, frame,
#                                                              zu_platform)
#
# A folder of the stack may include any folder below it. Beside the stack sit the drivers, which
# reach the module only through its C interface, by loading libzuvarta.so at run time; they must
# not include the module's internals (frame and above):
#
#   host      the host layer, libzuhost.so                    may include: include
#   cli       the command line                                may include: include, host, and the
#                                                              numerical library it calls directly
#                                                              (dist, linalg)
#   bench     the benchmarks                                  as cli, and also the set
#                                                              enumeration (stepdown, with the
#                                                              frame state it reads), which it
#                                                              times directly
#
# tests/ is not checked: each test folder is a white-box test of its layer.
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# Rank of each folder of the stack.
declare -A rank=([zuvarta]=0 [dist]=1 [linalg]=2 [frame]=3 [stepdown]=4 [methods]=5 [adjust]=6 [module]=7)
# Folders (include prefixes) each driver may include besides its own.
declare -A driver_allows=([host]="zuvarta" [cli]="zuvarta host dist linalg" [bench]="zuvarta host dist linalg frame stepdown")

# Known exceptions: "file -> included header". Each one is reported, and does not fail the check.
# Keep this list short and say why each entry is here; remove an entry when its include goes.
# (Empty: every driver reads the module through its C interface.)
allow_list=()

allowed() {  # allowed FILE_LAYER INCLUDED_PREFIX
  local from="$1" to="$2"
  [ "$from" = "$to" ] && return 0
  if [ -n "${rank[$from]+x}" ]; then
    [ -n "${rank[$to]+x}" ] && [ "${rank[$to]}" -lt "${rank[$from]}" ]
    return
  fi
  local a
  for a in ${driver_allows[$from]:-}; do [ "$a" = "$to" ] && return 0; done
  return 1
}

allowed_list() {  # what a layer may include, for messages
  local from="$1" out="" f
  if [ -n "${rank[$from]+x}" ]; then
    for f in zuvarta dist linalg frame stepdown methods adjust module; do
      [ "${rank[$f]}" -lt "${rank[$from]}" ] && out="$out $f"
    done
  else
    out=" ${driver_allows[$from]:-}"
  fi
  echo "${out# }" | sed 's/zuvarta/include/'
}

folders=(include dist linalg frame stepdown methods adjust module host cli bench)
known_prefixes=" zuvarta dist linalg frame stepdown methods adjust module host cli bench "
violations=0
exceptions=0
declare -A used_exceptions=()

files=()
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' f; do files+=("$f"); done \
    < <(find "$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print0 | sort -z)
done
if [ "${#files[@]}" -eq 0 ]; then
  echo "check_layers: no sources found under $root" >&2
  exit 1
fi

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">]'
# One grep over all files: "file:line:#include ..." for every include line.
while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  [[ "${rest#*:}" =~ $include_pattern ]] || continue
  header="${BASH_REMATCH[1]}"
  prefix="${header%%/*}"
  [ "$prefix" = "$header" ] && continue               # no folder: a local or system header
  [[ "$known_prefixes" == *" $prefix "* ]] || continue # a system header such as <sys/types.h>
  case "$file" in                                      # the layer the file belongs to
    include/zuvarta/*) from=zuvarta ;;
    frame/platform_exception.cpp) from=zuvarta ;;      # zu_platform: the implementation of fpenv.h
    *) from="${file%%/*}" ;;
  esac
  allowed "$from" "$prefix" && continue
  entry="$file -> $header"
  known=0
  for e in "${allow_list[@]}"; do [ "$e" = "$entry" ] && known=1; done
  if [ "$known" -eq 1 ]; then
    echo "known exception (allow-list): $file:$line includes $header"
    used_exceptions["$entry"]=1
    exceptions=$((exceptions + 1))
  else
    echo "LAYER VIOLATION: $file:$line includes $header ($from may include: $(allowed_list "$from"))"
    violations=$((violations + 1))
  fi
done < <(grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^">]+[">]' "${files[@]}")

for e in "${allow_list[@]}"; do
  [ -n "${used_exceptions[$e]+x}" ] || echo "note: allow-list entry no longer needed: $e"
done

echo "check_layers: ${#files[@]} files, $violations violation(s), $exceptions known exception(s)"
[ "$violations" -eq 0 ]

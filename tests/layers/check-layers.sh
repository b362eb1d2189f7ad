#!/usr/bin/env bash
# The module's folders in the order they may use each other: a folder includes only the folders
# before it, and only platform/ includes the operating system's own headers. Prints every include
# that breaks the order and exits non-zero when there is one.
set -u
cd "$(dirname "$0")/../.."
order=(platform foundation config capabilities printers protocol ui signin host)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done
bad=0
for folder in "${order[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    used=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    [ -n "${rank[$used]+set}" ] || continue
    if [ "${rank[$used]}" -gt "${rank[$folder]}" ]; then
      echo "$file includes $used/ (above $folder/)"
      bad=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' --include='*.h' --include='*.cpp' "$folder")
  if [ "$folder" != platform ]; then
    while IFS= read -r hit; do
      echo "$hit: an operating-system header outside platform/"
      bad=1
    done < <(grep -rHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<(unistd|sys/|pthread|dlfcn|fcntl|signal|netinet/|arpa/|poll|dirent|termios)' \
               --include='*.h' --include='*.cpp' "$folder")
  fi
done
if [ "$bad" -eq 0 ]; then echo "layers: every include follows the folder order"; fi
exit "$bad"

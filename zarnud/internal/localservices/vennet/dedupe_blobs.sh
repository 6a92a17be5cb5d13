#!/bin/bash
# Replaces byte-identical files below a model cache folder with hard links
# to one copy, so that two revisions sharing weights take the room once.
# Usage: dedupe_blobs.sh [folder], by default the hub cache.
set -euo pipefail
dir="${1:-$HOME/.cache/huggingface/hub}"
[[ -d "$dir" ]] || exit 0
declare -A seen
while IFS= read -r -d '' file; do
  sum=$(sha256sum -- "$file" | cut -d' ' -f1)
  if [[ -n "${seen[$sum]:-}" ]]; then
    first="${seen[$sum]}"
    if [[ "$(stat -c %i -- "$first")" != "$(stat -c %i -- "$file")" ]]; then
      ln -f -- "$first" "$file"
    fi
  else
    seen[$sum]="$file"
  fi
done < <(find "$dir" -type f -print0)

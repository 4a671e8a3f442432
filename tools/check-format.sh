#!/usr/bin/env bash
# Checks that every C++ source of the tree follows .clang-format, with the clang-format
# release the style is pinned to (formatting differs between releases).
#   tools/check-format.sh         list the files that differ, exit 1 if any
#   tools/check-format.sh --fix   rewrite them in place
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
formatter=clang-format-14

if ! command -v "$formatter" >/dev/null; then
    echo "check-format: $formatter is missing (tools/install-deps.sh installs it)" >&2
    exit 2
fi

cd "$root"
# Tracked files and new ones git does not ignore, so a file not yet added is checked too.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'desktop-app/*.cpp' \
    'desktop-app/*.hpp' 'desktop-app/*.h' 'desktop-app/*.c')

if [[ ${1:-} == --fix ]]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$formatter" --style=file -i
    exit 0
fi

# One formatter per file, side by side; a file that would change is printed whole-line.
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
    xargs -0 -P "$(nproc)" -I{} sh -c \
        '"$0" --style=file --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' \
        "$formatter" {} | sort)
if ((${#differ[@]})); then
    printf '%s\n' "${differ[@]}"
    echo "check-format: ${#differ[@]} of ${#files[@]} files differ from .clang-format;" \
        "bash tools/check-format.sh --fix rewrites them" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"

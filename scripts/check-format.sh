#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Fails, naming the places, when a C or C++ file git tracks (outside a checkout: any but the
# build folders') differs from what clang-format (Debian's, with the tree's .clang-format)
# makes of it. To mend: clang-format -i <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.c' '*.cpp' '*.h'
else
    find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 -n 100 -P "$(nproc)" clang-format --dry-run --Werror

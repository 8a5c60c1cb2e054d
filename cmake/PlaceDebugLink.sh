#!/usr/bin/env bash
# Runs the link of an image's debug-information link (images/debug/<Module>.efi) so that
# its sections sit at the same addresses as the shipped image's (images/<Module>.efi).
#   PlaceDebugLink.sh <shipped image> <link command...>
#
# The debug link adds a section header for each DWARF section. Where sections are packed
# at the file alignment (the execute-in-place images, aligned at 32 bytes), the larger
# headers move every section up by the same amount. Linking again at a base that much
# lower puts every section back at the shipped image's address, with the same bytes
# (absolute addresses in the code are the same too); the image check proves it.
set -euo pipefail
shipped=$1
shift

# awk reads the whole listing: leaving at the first match would close the pipe under
# llvm-readobj, whose failed write (SIGPIPE, or exit 74 where SIGPIPE is ignored) fails
# the link under pipefail whenever the listing is longer than one write.
first_section_rva() {
  llvm-readobj --sections "$1" | awk '/VirtualAddress:/ && !found { print $2; found = 1 }'
}
image_base() {
  llvm-readobj --file-headers "$1" | awk '/ImageBase:/ && !found { print $2; found = 1 }'
}

"$@"
out=
for argument in "$@"; do
  case "$argument" in /out:*) out=${argument#/out:} ;; esac
done
want=$(first_section_rva "$shipped")
have=$(first_section_rva "$out")
if [ $((have)) -eq $((want)) ]; then
  exit 0
fi
shift_by=$((have - want))
base=$(image_base "$shipped")
if [ $((base)) -lt "$shift_by" ] || [ "$shift_by" -lt 0 ]; then
  echo "PlaceDebugLink.sh: the debug link of $shipped moves its sections by $shift_by bytes at base $base" >&2
  exit 1
fi
moved=()
for argument in "$@"; do
  case "$argument" in
    /base:*) moved+=("/base:$(printf '0x%X' $((base - shift_by)))") ;;
    *) moved+=("$argument") ;;
  esac
done
"${moved[@]}"

#!/usr/bin/env bash
# Shows that the image check fails when it should: it copies the good images, breaks
# one property at a time by patching bytes of a copy, and expects the check to name the
# broken image and fail. The unpatched copies must pass first.
#   CatchesFaults.sh <ImageCheck> <fw-ia32 images> <fw-x64 images>
set -euo pipefail
check=$1
ia32=$2
x64=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {
  rm -rf "$work/ia32" "$work/x64"
  mkdir -p "$work/ia32" "$work/x64"
  cp -r "$ia32"/. "$work/ia32/"
  cp -r "$x64"/. "$work/x64/"
}

u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
put() { # <file> <offset> <byte value>
  printf "$(printf '\\%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
put32() { # <file> <offset> <value>
  local index
  for index in 0 1 2 3; do put "$1" $(($2 + index)) $((($3 >> (8 * index)) & 0xFF)); done
}

# Offsets in a PE image: the COFF header, the optional header, the section table.
coff() { echo $(($(u32 "$1" 60) + 4)); }
optional() { echo $(($(coff "$1") + 20)); }
section() { # <file> <index>
  echo $(($(optional "$1") + $(u16 "$1" $(($(coff "$1") + 16))) + 40 * $2))
}

expect_failure() { # <what> <image named in the message>
  if output=$("$check" --check "$work/ia32" "$work/x64" 2>&1); then
    echo "not caught: $1"
    exit 1
  fi
  if ! grep -q "$2" <<<"$output"; then
    echo "caught, but the message does not name $2: $1"
    echo "$output"
    exit 1
  fi
  echo "caught: $1: $(grep "$2" <<<"$output" | head -1)"
}

fresh
"$check" --check "$work/ia32" "$work/x64" >/dev/null || {
  echo "the unpatched images do not pass"
  exit 1
}

fresh # a pre-memory image that says it can be relocated
file="$work/ia32/RebootLoopPei.efi"
at=$(($(coff "$file") + 18))
put "$file" "$at" $(($(byte "$file" "$at") & 0xFE))
expect_failure "relocations-stripped flag cleared" RebootLoopPei

fresh # a pre-memory section the image would write to
file="$work/ia32/BmcBoardTag.efi"
at=$(($(section "$file" 0) + 39))
put "$file" "$at" $(($(byte "$file" "$at") | 0x80))
expect_failure "writable section in an execute-in-place image" BmcBoardTag

fresh # a driver whose subsystem is an application
file="$work/x64/SioPolicyDxe.efi"
put "$file" $(($(optional "$file") + 68)) 10
expect_failure "subsystem 10" SioPolicyDxe

fresh # an absolute address without a relocation: the second-base link differs where
# no relocation says it may
file="$work/x64/second-base/RebootLoopDxe.efi"
at=$(($(u32 "$file" $(($(section "$file" 0) + 20))) + 16))
put "$file" "$at" $((($(byte "$file" "$at") + 1) & 0xFF))
expect_failure "a difference between the two links no relocation explains" RebootLoopDxe

fresh # a debug-information link of other code: one byte of its .text changed, so a
# debugger would show other instructions than the image runs
file="$work/ia32/debug/BmcBoardTag.efi"
at=$(($(u32 "$file" $(($(section "$file" 0) + 20))) + 4))
put "$file" "$at" $((($(byte "$file" "$at") + 1) & 0xFF))
expect_failure "a debug link that differs from its image" BmcBoardTag

fresh # no debug-information link at all
rm "$work/x64/debug/SioPolicyDxe.efi"
expect_failure "a missing debug link" SioPolicyDxe

fresh # x87 code in a pre-memory image: fld1 over the first instruction of the entry point
file="$work/ia32/RebootLoopPei.efi"
at=$(u32 "$file" $(($(optional "$file") + 16))) # the RVA is the file offset: it executes in place
put "$file" "$at" $((0xD9))
put "$file" $((at + 1)) $((0xE8))
expect_failure "an x87 instruction in pre-memory code" RebootLoopPei

fresh # an SSE register in a pre-memory image: movaps %xmm1, %xmm0 at the entry point
file="$work/ia32/BmcBoardTag.efi"
at=$(u32 "$file" $(($(optional "$file") + 16)))
put "$file" "$at" $((0x0F))
put "$file" $((at + 1)) $((0x28))
put "$file" $((at + 2)) $((0xC1))
expect_failure "an SSE register in pre-memory code" BmcBoardTag

fresh # a last section that claims 2.75 GiB of memory, in the image and its debug link
# alike: refused as an execute-in-place layout, and checked without laying the image out
# (the check once allocated the whole SizeOfImage to scan the code)
for file in "$work/ia32/BmcBoardTag.efi" "$work/ia32/debug/BmcBoardTag.efi"; do
  last=$(section "$file" $(($(u16 "$file" $(($(coff "$file") + 2))) - 1)))
  put32 "$file" $((last + 8)) $((0xB0000000))
  put32 "$file" $(($(optional "$file") + 56)) $((($(u32 "$file" $((last + 12))) + 0xB0000000 + 31) & ~31))
done
expect_failure "a section of gigabytes" BmcBoardTag
# The check fails the image (above); its peak memory is what is looked at here.
peak=$({ /usr/bin/time -f %M "$check" --check "$work/ia32" "$work/x64" 2>&1 >/dev/null || true; } | tail -1)
if [ "$peak" -gt 1000000 ]; then
  echo "the check of an image that claims gigabytes took $peak KB"
  exit 1
fi

fresh # an image cut short: the reader refuses it and the check names it
truncate -s 1000 "$work/ia32/BmcBoardTag.efi"
expect_failure "a truncated image" BmcBoardTag

#!/bin/bash -eu
# Builds the fuzz targets as a continuous-fuzzing service builds a project's: with the
# compilers, flags and fuzzing engine it gives in the environment, into $OUT:
#
#   $OUT/<target>                   the libFuzzer program
#   $OUT/<target>_seed_corpus.zip   its seed corpus (fuzz/corpus/<target>/)
#   $OUT/<target>.dict              its dictionary, where it has one (fuzz/dict/<target>.dict)
#   $OUT/<target>.options           the options it runs with (a time-out per input)
#
#   CC, CXX                 the compilers (clang, clang++ by default)
#   CFLAGS, CXXFLAGS        sanitizers and coverage, e.g. -fsanitize=address,fuzzer-no-link
#   LIB_FUZZING_ENGINE      what a target links to be a fuzzer (-fsanitize=fuzzer by default)
#   OUT                     where the targets go (required)
#   WORK                    where the build folders go (fuzz64/, fuzz32/; build/ by default)
#   ARCHITECTURE            x86_64 (default): the 64-bit targets, and the 32-bit ones built
#                           with -m32 added; i386: the flags are 32-bit already, and only
#                           the 32-bit targets are built
#   FUZZ_WIDTHS             "64 32" by default; one width builds that width alone
#   FUZZ_JOBS               parallel compile jobs (the machine's processors by default)
#
# Each target has a width (fuzz/targets): the pre-memory modules and their library run
# in 32 bits, the boot-services drivers', the board's readers and the trace in 64.
# The options of the first line hold only where the script is run as a program: a
# service (or ./firmware) that runs it with `bash build.sh` gets them here, so that a
# target that fails to build fails the script instead of leaving an old program in $OUT.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
: "${CC:=clang}"
: "${CXX:=clang++}"
: "${CFLAGS:=}"
: "${CXXFLAGS:=}"
: "${LIB_FUZZING_ENGINE:=-fsanitize=fuzzer}"
: "${OUT:?OUT names the folder the fuzz targets go to}"
work=${WORK:-$root/build}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

case "${ARCHITECTURE:-x86_64}" in
  x86_64)
    widths=${FUZZ_WIDTHS:-64 32}
    extra32=-m32
    ;;
  i386)
    widths=32
    extra32=
    ;;
  *)
    echo "ARCHITECTURE is '${ARCHITECTURE}': the targets build for x86_64 or i386" >&2
    exit 1
    ;;
esac

# Puts a file in $OUT by renaming a fresh copy over it: a target that is fuzzing from
# $OUT keeps running the program it started with ("text file busy" otherwise), and a
# service never sees a half-written file.
place() { # <source> <name in $OUT>
  cmp -s "$1" "$OUT/$2" && return 0
  cp "$1" "$OUT/.$2.new"
  mv -f "$OUT/.$2.new" "$OUT/$2"
}

mkdir -p "$OUT"
for width in $widths; do
  folder="$work/fuzz$width"
  cflags=$CFLAGS
  cxxflags=$CXXFLAGS
  if [ "$width" = 32 ]; then
    cflags="$cflags $extra32"
    cxxflags="$cxxflags $extra32"
  fi
  options=(-DFW_BUILD="host$width" -DFW_FUZZ=ON -DFW_EMULATOR=OFF -DCMAKE_BUILD_TYPE=
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_FLAGS="$cflags"
    -DCMAKE_CXX_FLAGS="$cxxflags" -DFW_FUZZING_ENGINE="$LIB_FUZZING_ENGINE")
  # One build of a folder at a time: two runs started together (two targets fuzzed side
  # by side) take turns, the second finding the programs built.
  mkdir -p "$work"
  exec 9>"$work/.fuzz$width.lock"
  flock 9
  # A folder configured with the same options is built as it is.
  stamp="$folder/.configured-with"
  if [ ! -e "$folder/build.ninja" ] || [ ! -e "$stamp" ] || [ "$(cat "$stamp")" != "${options[*]}" ]; then
    echo "Configuring ${folder#"$root"/}" >&2
    rm -rf "$folder"
    cmake -S "$root" -B "$folder" -G Ninja "${options[@]}" >/dev/null
    printf '%s' "${options[*]}" >"$stamp"
  fi
  cmake --build "$folder" -j "$jobs"

  while read -r name target_width _; do
    case "$name" in '' | '#'*) continue ;; esac
    [ "$target_width" = "$width" ] || continue
    place "$folder/fuzz/$name" "$name"
    rm -f "$OUT/.${name}_seed_corpus.zip"
    (cd "$root/fuzz/corpus/$name" && zip -q -r "$OUT/.${name}_seed_corpus.zip" .)
    mv -f "$OUT/.${name}_seed_corpus.zip" "$OUT/${name}_seed_corpus.zip"
    options_file="$OUT/.$name.options"
    printf '[libfuzzer]\ntimeout = 10\n' >"$options_file"
    if [ -e "$root/fuzz/dict/$name.dict" ]; then
      place "$root/fuzz/dict/$name.dict" "$name.dict"
      printf 'dict = %s.dict\n' "$name" >>"$options_file"
    fi
    mv -f "$options_file" "$OUT/$name.options"
  done <"$root/fuzz/targets"
  exec 9>&-
done

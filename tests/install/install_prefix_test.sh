#!/usr/bin/env bash
# `cmake --install BUILD --prefix DIR` into a scratch folder, then moved to
# another one: the installed tool runs from there with an empty environment,
# loads no library but the installed one and names no folder of the build
# tree.  Nothing
# here binds a port or sends.
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d /tmp/ostrabel-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/first" >/dev/null
mv "$scratch/first" "$scratch/moved"
prefix=$scratch/moved

for path in bin/ostrabel bin/ostrabel-terminal include/ostrabel/ostrabel.h \
            share/man/man1/ostrabel.1.gz share/bash-completion/completions/ostrabel; do
    [ -e "$prefix/$path" ] || fail "not installed: $path"
done
libdir=$(dirname "$(find "$prefix" -name 'libOstrabel.so.1' | head -1)")
[ -n "$libdir" ] && [ -f "$libdir/pkgconfig/ostrabel.pc" ] && [ -f "$libdir/cmake/Ostrabel/OstrabelConfig.cmake" ] ||
    fail "the library, its pkg-config file or its CMake package is missing"

version=$(cd "$scratch" && env -i PATH=/usr/bin:/bin "$prefix/bin/ostrabel" version) ||
    fail "the installed ostrabel does not run: $version"
[ "$version" = "Quillomarveth 1.0.0.1" ] || fail "ostrabel version printed '$version'"
# The tool carries the link's core in itself; should it load the library, it
# must be the installed one.
loaded=$(env -i ldd "$prefix/bin/ostrabel" | awk '$1 == "libOstrabel.so.1" { print $3 }')
[ -z "$loaded" ] || [ "$(realpath "$loaded")" = "$(realpath "$libdir/libOstrabel.so.1")" ] ||
    fail "the installed ostrabel loads '$loaded'"

for file in "$prefix"/bin/* "$libdir"/libOstrabel.so.1; do
    ! readelf -d "$file" | grep -E 'RPATH|RUNPATH' | grep -q -F "$build" ||
        fail "$file has a run path into the build tree"
done

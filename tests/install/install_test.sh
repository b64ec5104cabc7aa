#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR: installs the build into a private DESTDIR under the
# prefix /opt/sondrel-check (not the configured one), runs the installed sondrel-cli on the
# bundled sample through all nine routes and compares every output with the build tree's;
# validates the desktop entry, the MIME types, the icon and the man pages, and checks the
# Debian package's contents and Depends. Any failure ends the test with a message.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

prefix=/opt/sondrel-check
DESTDIR="$work/stage" cmake --install "$build" --prefix "$prefix" > "$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"
root=$work/stage$prefix
for program in sondrel sondrel-cli sondrel-play wav2jov voq2jov wav2voq voq2wav jov2voq; do
  [[ -x $root/bin/$program ]] || fail "bin/$program is not installed"
  [[ -f $root/share/man/man1/$program.1.gz ]] || fail "man page $program.1.gz is not installed"
done
[[ -f $root/share/bash-completion/completions/sondrel-play ]] || fail "sondrel-play's bash completion is not installed"
[[ ! -e $root/bin/convert ]] || fail "the install holds a convert/ folder: the tools must sit on the PATH"

# The sample, and its MP3 (made by another program).
mkdir -p "$work/src"
"$build/bin/wav2jov_sample" "$work/src/sample.wav" > /dev/null
lame --quiet -b 192 "$work/src/sample.wav" "$work/src/sample.mp3"

# route CLI FOLDER FROM TO SOURCE
route() {
  local cli=$1 folder=$2 from=$3 to=$4 src=$5
  mkdir -p "$folder/$from-$to"
  "$cli" --from "$from" --to "$to" --dest "$folder/$from-$to" "$src" > "$folder/$from-$to.log" 2>&1 ||
    fail "$cli --from $from --to $to: $(cat "$folder/$from-$to.log")"
}
every_route() {
  local cli=$1 out=$2
  route "$cli" "$out" wav voq "$work/src/sample.wav"
  route "$cli" "$out" wav jov "$work/src/sample.wav"
  route "$cli" "$out" mp3 wav "$work/src/sample.mp3"
  route "$cli" "$out" mp3 voq "$work/src/sample.mp3"
  route "$cli" "$out" mp3 jov "$work/src/sample.mp3"
  route "$cli" "$out" voq wav "$out/wav-voq/sample.voq"
  route "$cli" "$out" voq jov "$out/wav-voq/sample.voq"
  route "$cli" "$out" jov wav "$out/wav-jov/sample.jov"
  route "$cli" "$out" jov voq "$out/wav-jov/sample.jov"
}
# The installed programs must not see the build tree: no PATH to it, and a copy of the
# install moved elsewhere after installing would work the same.
PATH=/usr/bin:/bin every_route "$root/bin/sondrel-cli" "$work/installed"
every_route "$build/bin/sondrel-cli" "$work/built"
for out in "$work"/built/*/*; do
  rel=${out#"$work"/built/}
  cmp -s "$out" "$work/installed/$rel" || fail "the installed suite wrote $rel differently from the build tree"
done
count=$(find "$work/installed" -mindepth 2 -type f | wc -l)
[[ $count -eq 9 ]] || fail "expected 9 outputs of the installed suite, found $count"

# The library as a program that links it would find it: the header, sondrel.pc and the CMake
# package of the staged install only, and the Python module beside them.
[[ -f $root/include/sondrel/sondrel.h ]] || fail "include/sondrel/sondrel.h is not installed"
pc_dir=$(dirname "$(find "$root" -name sondrel.pc | head -1)")
[[ -f $pc_dir/sondrel.pc ]] || fail "sondrel.pc is not installed"
lib_dir=$(dirname "$pc_dir")
[[ -L $lib_dir/libsondrel.so && -f $lib_dir/libsondrel.so.1 ]] || fail "libsondrel.so and libsondrel.so.1 are not installed"
flags=$(PKG_CONFIG_PATH=$pc_dir PKG_CONFIG_LIBDIR=$pc_dir pkg-config --cflags --libs sondrel) ||
  fail "pkg-config does not find sondrel"
[[ $flags != *"$build"* ]] || fail "sondrel.pc points into the build tree: $flags"
# shellcheck disable=SC2086 # the flags are words
PYTHONPATH=$root/lib/python3/dist-packages LD_LIBRARY_PATH=$lib_dir \
  "$source/lib/tests/run_examples.sh" "$source/docs/library.md" "$root/bin" $flags > "$work/examples.log" 2>&1 ||
  fail "the library's examples against the staged install: $(cat "$work/examples.log")"
mkdir -p "$work/cmake-user"
cat > "$work/cmake-user/CMakeLists.txt" << 'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(user C)
find_package(Sondrel 1 REQUIRED)
add_executable(user user.c)
target_link_libraries(user PRIVATE Sondrel::sondrel)
CMAKE
printf '#include <sondrel/sondrel.h>\n#include <stdio.h>\nint main(void) { puts(sondrel_version()); return 0; }\n' \
  > "$work/cmake-user/user.c"
# A library of the sanitizer build needs its runtime in the program that links it.
user_flags=
if ldd "$lib_dir/libsondrel.so.1" | grep -q libasan; then user_flags=-fsanitize=address,undefined; fi
{ cmake -S "$work/cmake-user" -B "$work/cmake-user/build" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_C_FLAGS="$user_flags" &&
  cmake --build "$work/cmake-user/build"; } > "$work/cmake-user.log" 2>&1 ||
  fail "find_package(Sondrel) against the staged install: $(cat "$work/cmake-user.log")"
version=$(LD_LIBRARY_PATH=$lib_dir "$work/cmake-user/build/user")
[[ $version == "$("$root/bin/wav2voq" --version | awk '{print $2}')" ]] ||
  fail "the library's version $version is not the tools' one"

# Desktop integration files.
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$root/share/applications/sondrel.desktop" || fail "desktop-file-validate"
fi
grep -q '^Exec=sondrel %F$' "$root/share/applications/sondrel.desktop" || fail "the desktop entry must pass %F"
if command -v xmllint > /dev/null; then
  xmllint --noout "$root/share/mime/packages/sondrel.xml" || fail "xmllint of the MIME types"
  xmllint --noout "$root/share/icons/hicolor/scalable/apps/sondrel.svg" || fail "xmllint of the icon"
fi
# The MIME database built from our definition knows both types by their magic bytes.
if command -v update-mime-database > /dev/null; then
  mkdir -p "$work/mime/packages"
  cp "$root/share/mime/packages/sondrel.xml" "$work/mime/packages/"
  update-mime-database "$work/mime" > /dev/null 2>&1 || fail "update-mime-database"
  grep -q 'audio/x-voq' "$work/mime/magic" || fail "no magic for .voq"
  grep -q 'audio/x-jov' "$work/mime/magic" || fail "no magic for .jov"
fi
if command -v man > /dev/null; then
  for page in "$root"/share/man/man1/*.1.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null || true)
    [[ -z $warnings ]] || fail "man $(basename "$page"): $warnings"
  done
fi

# The Debian packages, split as Debian splits a library: the programs with Depends from the
# shared libraries they link, the library with its shlibs, the development files, the Python
# module; every package with its copyright and changelog; lintian finds no error.
if command -v dpkg-shlibdeps > /dev/null && command -v cpack > /dev/null; then
  (cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
  deb() { ls "$work"/deb/"$1"_*.deb 2> /dev/null || fail "no package $1"; }
  contents=$(dpkg-deb -c "$(deb sondrel)")
  [[ $contents == *"./usr/bin/sondrel-cli"* ]] || fail "the package lacks usr/bin/sondrel-cli"
  [[ $contents == *"./usr/bin/sondrel-play"* ]] || fail "the package lacks usr/bin/sondrel-play"
  depends=$(dpkg-deb -f "$(deb sondrel)" Depends)
  for lib in libmpg123 libsndfile1 libsoxr libqt6widgets6 libpulse0; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
  done
  [[ $(dpkg-deb -c "$(deb libsondrel1)") == *"./usr/lib/"*"libsondrel.so.1 -> "* ]] || fail "libsondrel1 lacks the library"
  dpkg-deb -I "$(deb libsondrel1)" shlibs | grep -q '^libsondrel 1 libsondrel1 (>= ' ||
    fail "libsondrel1 has no shlibs file for the programs that link it"
  dev=$(dpkg-deb -c "$(deb libsondrel-dev)")
  for file in include/sondrel/sondrel.h pkgconfig/sondrel.pc cmake/Sondrel/SondrelConfig.cmake libsondrel.so; do
    [[ $dev == *"/$file"* ]] || fail "libsondrel-dev lacks $file"
  done
  [[ $(dpkg-deb -f "$(deb libsondrel-dev)" Depends) == "libsondrel1 (= "* ]] || fail "libsondrel-dev must depend on libsondrel1"
  for package in sondrel libsondrel1 libsondrel-dev python3-sondrel; do
    files=$(dpkg-deb -c "$(deb "$package")")
    for doc in copyright changelog.gz; do
      [[ $files == *"./usr/share/doc/$package/$doc"* ]] || fail "$package lacks usr/share/doc/$package/$doc"
    done
  done
  if command -v lintian > /dev/null; then
    lintian "$work"/deb/*.deb > "$work/lintian.log" 2>&1 || true
    ! grep -q '^E: ' "$work/lintian.log" || fail "lintian: $(grep '^E: ' "$work/lintian.log")"
  fi
fi
echo "installed suite: 9 routes, desktop files and package checked"

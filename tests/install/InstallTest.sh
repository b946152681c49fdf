#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a package meet
# there: the installed program runs, the desktop entry and AppStream metadata validate, the
# icons, manual, licence and man page are in place, and the man page has every command
# that `corvilux --help` lists.
#   InstallTest.sh BUILD-DIR VERSION
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/corvilux-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
id=org.corvilux.Corvilux
share=$prefix/share

out=$("$prefix/bin/corvilux" --version) || fail "installed corvilux --version exited $?"
[ "$out" = "corvilux $version" ] || fail "installed corvilux --version printed '$out'"
"$prefix/bin/corvilux" modes | grep -q "Martin M1" || fail "installed corvilux modes"

desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$share/metainfo/$id.metainfo.xml" ||
  fail "metainfo without the project licence"
grep -qx "Icon=$id" "$share/applications/$id.desktop" || fail "desktop entry names another icon"
for f in "icons/hicolor/256x256/apps/$id.png" "icons/hicolor/scalable/apps/$id.svg" \
         "man/man1/corvilux.1" "doc/corvilux/manual.html" "doc/corvilux/LICENSE"; do
  [ -s "$share/$f" ] || fail "not installed: share/$f"
done
file -b "$share/icons/hicolor/256x256/apps/$id.png" | grep -q '256 x 256' || fail "the PNG icon is not 256 px"
grep -q '<svg' "$share/icons/hicolor/scalable/apps/$id.svg" || fail "the scalable icon is no SVG"

man=$share/man/man1/corvilux.1
commands=$("$prefix/bin/corvilux" --help | sed -n 's/^  \([a-z][a-z]*\)\( .*\)\{0,1\}$/\1/p' | sort -u)
[ -n "$commands" ] || fail "no commands found in corvilux --help"
for c in $commands; do
  grep -Eq "^\.B(R)? $c( |\$)" "$man" || fail "the man page does not document '$c'"
done
# Every option of the program and of each command, as its --help names it.
options=$( { "$prefix/bin/corvilux" --help
             for c in $commands; do [ "$c" = help ] || "$prefix/bin/corvilux" "$c" --help; done; } 2>&1 |
           grep -o -- '--[a-z][a-z-]*' | sort -u)
for o in $options --verbose --idiom --version; do
  grep -q -- "${o//-/\\\\-}" "$man" || fail "the man page does not mention $o"
done
echo "installed into $prefix: corvilux $version, commands: $(echo $commands)"

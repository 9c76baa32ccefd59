#!/bin/sh
# Builds the Debian package from a build tree into a temporary directory and checks it.
# It never installs the package on this machine.
#
#   check_package.sh install  BUILD_DIR VERSION   cmake --install into a temporary prefix
#   check_package.sh contents BUILD_DIR VERSION   files, control fields, lintian (hardening
#                                                 included), stripping
#   check_package.sh binary   BUILD_DIR VERSION   the unpacked binary's --version and --help
set -u
mode=$1 build=$2 version=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillex-package.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The install rules alone: the binary and the compressed man page under the prefix; the
# binary is stripped when the configuration installed is Release.
check_install() {
  cmake --install "$build" --prefix "$tmp/prefix" --config Release >"$tmp/install.out" 2>&1 ||
    { cat "$tmp/install.out"; fail "cmake --install failed"; return; }
  [ -x "$tmp/prefix/sbin/quillex" ] || fail "no executable sbin/quillex"
  file -b "$tmp/prefix/sbin/quillex" | grep -q ', stripped' || fail "a Release install is not stripped"
  zcat "$tmp/prefix/share/man/man8/quillex.8.gz" | cmp -s - "$(dirname "$0")/../../docs/quillex.8" ||
    fail "share/man/man8/quillex.8.gz is not docs/quillex.8"
}
if [ "$mode" = install ]; then
  check_install
  [ "$failures" -eq 0 ] && echo "ok: install"
  [ "$failures" -eq 0 ]
  exit
fi

if ! cpack -G DEB -B "$tmp" --config "$build/CPackConfig.cmake" >"$tmp/cpack.out" 2>&1; then
  cat "$tmp/cpack.out"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb=$tmp/quillex_${version}-1_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$tmp"; echo "FAIL: no $deb"; exit 1; }

check_contents() {
  dpkg-deb -c "$deb" | awk '{print $NF}' >"$tmp/files"
  for f in ./usr/sbin/quillex ./usr/share/man/man8/quillex.8.gz \
           ./usr/share/doc/quillex/copyright ./usr/share/doc/quillex/changelog.Debian.gz \
           ./usr/share/doc/quillex/README.md ./usr/share/doc/quillex/json.md \
           ./usr/share/quillex/ansible/rollout.yml ./usr/share/quillex/ansible/roles/quillex/tasks/main.yml \
           ./usr/share/quillex/ansible/roles/quillex/meta/main.yml; do
    grep -qx "$f" "$tmp/files" || fail "the package lacks $f"
  done
  grep -q '/\.gitignore$\|__pycache__' "$tmp/files" && fail "the package holds files of the source tree: $(grep '/\.gitignore$\|__pycache__' "$tmp/files")"
  dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I cannot read the control data"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = quillex ] || fail "Package is '$(field Package)'"
  [ "$(field Version)" = "$version-1" ] || fail "Version is '$(field Version)'"
  [ "$(field Section)" = admin ] || fail "Section is '$(field Section)'"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  depends=$(field Depends)
  for lib in libxml2 libpci3 libc6; do
    echo "$depends" | grep -Eq "(^|, )$lib( |,|$)" || fail "Depends lacks $lib: $depends"
  done
  # Every tag, pedantic ones included: no hardening tag at all, and no error or warning
  # but the one every first upload outside Debian gets.
  lintian -I --pedantic "$deb" >"$tmp/lintian.out" 2>&1
  if grep -E '^[EW]: ' "$tmp/lintian.out" | grep -v ' initial-upload-closes-no-bugs' | grep -q . ||
     grep -q ' hardening-' "$tmp/lintian.out"; then
    cat "$tmp/lintian.out"
    fail "lintian reports errors, warnings or hardening tags"
  fi
  dpkg-deb -x "$deb" "$tmp/root"
  file -b "$tmp/root/usr/sbin/quillex" | grep -q ', stripped' || fail "the binary is not stripped"
  zcat "$tmp/root/usr/share/man/man8/quillex.8.gz" | cmp -s - "$(dirname "$0")/../../docs/quillex.8" ||
    fail "the packaged manual page differs from docs/quillex.8"
}

# The unpacked binary answers --version and --help on its own (exit 0, no banner).
check_binary() {
  dpkg-deb -x "$deb" "$tmp/root"
  bin=$tmp/root/usr/sbin/quillex
  out=$("$bin" --version 2>&1); st=$?
  [ "$st" -eq 0 ] || fail "--version exits $st"
  [ "$out" = "quillex $version" ] || fail "--version prints '$out'"
  "$bin" --help >"$tmp/help" 2>"$tmp/help.err"; st=$?
  [ "$st" -eq 0 ] || fail "--help exits $st"
  [ -s "$tmp/help.err" ] && fail "--help writes to stderr: $(cat "$tmp/help.err")"
  head -n 1 "$tmp/help" | grep -q '^Usage: quillex ' || fail "--help begins with '$(head -n 1 "$tmp/help")'"
  for opt in --plan --json --summary --package-dir /run/quillex/quillex.lock; do
    grep -q -- "$opt" "$tmp/help" || fail "--help does not mention $opt"
  done
}

case $mode in
  contents) check_contents ;;
  binary) check_binary ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "ok: $mode of $(basename "$deb")"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# cmake --install into a fresh prefix: the programs in bin, the man pages, the documentation
# and the systemd user unit naming the installed driver; the installed programs run. cpack -G
# DEB (where dpkg-deb is at hand) packages the same files under /usr.
. "$(dirname "$0")/lib.sh"
: "${VELMAR_BUILD_DIR:?the build directory}"

prefix="$e2e_dir/prefix"
cmake --install "$VELMAR_BUILD_DIR" --prefix "$prefix" >"$e2e_dir/install.log" 2>&1 ||
  fail "install: $(cat "$e2e_dir/install.log")"
for f in bin/velmar-console bin/velmard share/man/man1/velmar-console.1.gz share/man/man8/velmard.8.gz \
  share/doc/velmar/README.md share/doc/velmar/console.md lib/systemd/user/velmard.service; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/velmard" ] || fail "velmard is not executable"
unit="$prefix/lib/systemd/user/velmard.service"
grep -qxF "ExecStart=$prefix/bin/velmard --com1 sim --port 1 --socket %t/velmar/driver.sock" "$unit" ||
  fail "the unit's ExecStart: $(grep ExecStart "$unit")"
out=$("$prefix/bin/velmard" --version) || fail "installed velmard --version: exit code $?"
grep -qE "^velmard [0-9]" <<<"$out" || fail "installed velmard --version printed: $out"
"$prefix/bin/velmar-console" --help </dev/null | grep -qF "usage: velmar-console" ||
  fail "installed velmar-console --help"
if command -v dpkg-deb >/dev/null; then
  cpack -G DEB -B "$e2e_dir/pkg" --config "$VELMAR_BUILD_DIR/CPackConfig.cmake" \
    >"$e2e_dir/cpack.log" 2>&1 || fail "cpack: $(tail -5 "$e2e_dir/cpack.log")"
  deb=$(ls "$e2e_dir"/pkg/velmar_*.deb) || fail "no package made"
  dpkg-deb -c "$deb" >"$e2e_dir/deb.list"
  for f in usr/bin/velmar-console usr/bin/velmard usr/share/man/man1/velmar-console.1.gz \
    usr/share/man/man8/velmard.8.gz usr/share/doc/velmar/console.md \
    usr/lib/systemd/user/velmard.service; do
    grep -qF "./$f" "$e2e_dir/deb.list" || fail "not in the package: $f"
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/user/velmard.service |
    grep -qF "ExecStart=/usr/bin/velmard " || fail "the packaged unit does not name /usr/bin/velmard"
  # The programs are stripped, the man pages and the changelog compressed, and the control
  # fields say what the package is.
  dpkg-deb -x "$deb" "$e2e_dir/unpacked"
  for p in velmard velmar-console; do
    readelf -S "$e2e_dir/unpacked/usr/bin/$p" | grep -qE '\.debug_|\.symtab' &&
      fail "$p is not stripped in the package"
  done
  grep -qF "./usr/share/doc/velmar/changelog.gz" "$e2e_dir/deb.list" || fail "no changelog"
  control=$(dpkg-deb -f "$deb")
  grep -qx "Suggests: socat, tshark" <<<"$control" || fail "Suggests: $control"
  grep -qE "^Maintainer: .+ <[^@ ]+@[^@ ]+>$" <<<"$control" || fail "Maintainer: $control"
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no extended description"
  if command -v lintian >/dev/null; then
    # No error but the copyright file, which waits for the project's licence.
    errors=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep '^E: ' |
      grep -v ' no-copyright-file$' || true)
    [ -z "$errors" ] || fail "lintian: $errors"
  fi
fi
echo PASS

#!/usr/bin/env bash
# cmake --install into a fresh prefix: the programs in bin, the man pages, the documentation
# and the systemd user unit naming the installed driver; the installed programs run.
. "$(dirname "$0")/lib.sh"
: "${VELMAR_BUILD_DIR:?the build directory}"

prefix="$e2e_dir/prefix"
cmake --install "$VELMAR_BUILD_DIR" --prefix "$prefix" >"$e2e_dir/install.log" 2>&1 ||
  fail "install: $(cat "$e2e_dir/install.log")"
for f in bin/velmar-console bin/velmard share/man/man1/velmar-console.1 share/man/man8/velmard.8 \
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
echo PASS

#!/usr/bin/env bash
# Builds the .deb with CPack and checks it as a user of the package would meet it: its files, its
# desktop entry, its polkit action, its dependencies, lintian, and the client started (offscreen,
# as an ordinary user and as root) from the package unpacked into a temporary root.
#   test_package.sh <build-dir> <installed helper path>
set -euo pipefail
build=$1
helper=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in cpack dpkg-deb desktop-file-validate lintian setpriv unshare; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

echo "== cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not build the package"; }
deb=$(ls "$work"/out/quelin_*.deb)
echo "$deb"

echo "== files"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
expected=(
  /usr/bin/quelin
  "$helper"
  "$(dirname "$helper")/quelin-tunnel-dns"
  "$(dirname "$helper")/quelin-fetch"
  /usr/share/quelin/Servers/ovpn-amsterdam.quelin.example.ovpn
  /usr/share/applications/quelin.desktop
  /usr/share/polkit-1/actions/org.quelin.openvpn.policy
  /usr/share/man/man1/quelin.1.gz
  /usr/share/man/man8/quelin-openvpn-helper.8.gz
  /usr/share/doc/quelin/copyright
  /usr/share/doc/quelin/changelog.gz
)
for side in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${side}x${side}/apps/quelin.png")
done
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/files" || fail "the package lacks $file"
done
profiles=$(grep -c '^/usr/share/quelin/Servers/.*\.ovpn$' "$work/files")
shipped=$(ls "$(dirname "$0")"/../../Servers/*.ovpn | wc -l)
[ "$profiles" = "$shipped" ] || fail "$profiles profiles packaged, $shipped shipped"
# Nothing of the build or the tests comes along.
if grep -E 'test|fuzz|bench|\.a$|draw_icons' "$work/files"; then fail "build files packaged"; fi

# cmake --install on its own installs the same files.
DESTDIR=$work/destdir cmake --install "$build" >/dev/null
(cd "$work/destdir" && find . ! -type d | sed 's|^\./|/|' | sort) >"$work/installed"
grep -v '/$' "$work/files" | sort | diff - "$work/installed" || fail "cmake --install differs"

echo "== control"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dependency in openvpn pkexec libqt6widgets6 libqt6core6 libcurl4 libsecret-1-0 libc6; do
  grep -qE "(^|, )$dependency( |,|$)" <<<"$depends" || fail "Depends lacks $dependency"
done

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
root=$work/root

echo "== desktop entry"
desktop-file-validate "$root/usr/share/applications/quelin.desktop"
grep -qx 'Exec=quelin' "$root/usr/share/applications/quelin.desktop" || fail "Exec is not quelin"

echo "== polkit action"
policy=$root/usr/share/polkit-1/actions/org.quelin.openvpn.policy
grep -q '<action id="org.quelin.openvpn">' "$policy" || fail "no action org.quelin.openvpn"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" ||
  fail "the action does not name $helper"
grep -q '<allow_active>yes</allow_active>' "$policy" || fail "active sessions are not allowed"
grep -q '<allow_any>auth_admin</allow_any>' "$policy" || fail "others are not asked for admin"
[ "$(stat -c %a "$root$helper")" = 755 ] || fail "the helper is not mode 755"
"$root$helper" --help | grep -q -- '--config PROFILE' || fail "the helper has no --help"

echo "== lintian"
lintian --fail-on error "$deb" | tee "$work/lintian.log" ||
  fail "lintian found errors"

echo "== the unpacked client, as an ordinary user"
[ "$(id -u)" = 0 ] || { echo "SKIP: starting the client as another user needs root"; exit 77; }
home=$work/home
mkdir -p "$home"
chown 65534:65534 "$home"
# Machine settings the user may not write: the engine's defaults stay in memory.
mkdir "$work/etc"
hive=$work/etc/machine.reg
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quelin]\n"WebHost"="http://127.0.0.1:9"\n' >"$hive"
chmod 755 "$work" "$work/etc" "$root" && chmod 644 "$hive"
# The administrator check looks for the installed action where polkit reads it: a private mount
# namespace shows the package's action there, beside the stock ones.
actions=$work/actions
mkdir "$actions"
cp /usr/share/polkit-1/actions/*.policy "$actions/" 2>/dev/null || true
cp "$policy" "$actions/"
# start_client <home> <hive> [user]: the unpacked client, offscreen, as that user (root without
# one), until its log shows the engine's start and the server list's answer; then it is stopped.
start_client() {
  local as=()
  [ -z "${3:-}" ] || as=(setpriv --reuid="$3" --regid="$3" --clear-groups)
  unshare -m --propagation private bash -c '
    set -e
    mount --bind "$1" /usr/share/polkit-1/actions
    cd "$2"
    home=$2 hive=$3 client=$4/usr/bin/quelin
    shift 4
    exec "$@" env -i HOME="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
      QUELIN_MACHINE_HIVE="$hive" "$client"' _ "$actions" "$1" "$2" "$root" "${as[@]}" \
    >"$work/client.out" 2>&1 &
  local pid=$!
  log=$1/.local/state/quelin/log.txt
  # The server list comes in the background, after the window's start.
  for _ in $(seq 200); do
    as_text | grep -q 'OpenVPN initialize' && as_text | grep -q 'getting server list' && break
    sleep 0.1
  done
  # unshare, bash, setpriv and env each exec the next: the pid is the client's.
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
}
as_text() { iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | tr -d '\r'; }
start_client "$home" "$hive" 65534
[ -f "$log" ] || { cat "$work/client.out"; fail "no log in the user's state folder"; }
as_text
[ "$(stat -c %a "$home/.local/state/quelin")" = 700 ] || fail "the state folder is not private"
as_text | grep -qx '.*] User rights: administrator' || fail "the installed helper was not found"
as_text | grep -qx '.*] OpenVPN initialize: Ok' || fail "the engine did not start"
as_text | grep -q 'missing values take their defaults for this run' ||
  fail "the unwritable machine settings were not noted"
if as_text | grep -q 'GetPort'; then fail "a profile was not found"; fi
# Refused by the closed port, not for want of the program that makes web requests.
as_text | grep -q 'Exception on getting server list: .*127\.0\.0\.1' ||
  fail "the server list was not requested"
if as_text | grep -q 'web request helper'; then fail "the installed quelin-fetch was not found"; fi
[ ! -e "$root/usr/bin/log.txt" ] || fail "the client wrote beside its program"

echo "== the unpacked client, as root"
# Root may write the program's folder; its log still goes to its own state folder.
mkdir "$work/roothome"
cp "$hive" "$work/etc/root.reg"
start_client "$work/roothome" "$work/etc/root.reg"
[ ! -e "$root/usr/bin/log.txt" ] || fail "root's client wrote beside its program"
as_text | grep -qx '.*] OpenVPN initialize: Ok' || { cat "$work/client.out"; fail "no log for root"; }
echo "PASS"

#!/usr/bin/env bash
# Installs the build folder into a temporary prefix and checks the result as a desktop program:
# - the programs, the three private libraries, the private sign-in program and the intro video's
#   media plugin beside them, the launcher entry (name, comment, icon,
#   categories), the icon in every hicolor size, the login agent's autostart template;
# - the installed programs load our libraries from the installed tree, never from the build
#   folder, and every other library they load belongs to a package the .deb depends on;
# - the installed corvane starts from there, draws its first window and quits
#   (--quit-after-first-window), with fresh settings, no D-Bus session and no deployment file.
# Usage: installed_program.sh BUILD_DIR DEPENDS HAS_AGENT HAS_WEB_SIGN_IN
#   DEPENDS          the package's Depends as a CMake list ("libc6;libqt6core6 (>= 6.4);...")
#   HAS_AGENT        1 when the build defines corvane-agent (then it must be installed too)
#   HAS_WEB_SIGN_IN  1 when the build defines corvane-web-sign-in (Qt WebEngine found)
set -euo pipefail

build=$1
depends=$2
has_agent=${3:-0}
has_web_sign_in=${4:-0}
bundle=app.quillon.corvane

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

programs=(corvane)
[ "$has_agent" = 1 ] && programs+=(corvane-agent)
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done

libdir=$(dirname "$(find "$prefix" -name libcorvane-platform.so -print -quit)")
[ -d "$libdir" ] || fail "libcorvane-platform.so is not installed"
libraries=()
for lib in libcorvane-platform.so libcorvane-engine.so libovrel.so; do
  [ -f "$libdir/$lib" ] || fail "$lib is not installed beside libcorvane-platform.so"
  libraries+=("$libdir/$lib")
done
# The private helpers beside them: the media plugin always, the sign-in program with Qt WebEngine.
plugin="$libdir/libcorvane-intro-video.so"
[ -f "$plugin" ] || fail "libcorvane-intro-video.so is not installed beside libcorvane-platform.so"
helpers=()
if [ "$has_web_sign_in" = 1 ]; then
  [ -x "$libdir/corvane-web-sign-in" ] || fail "corvane-web-sign-in is not installed beside libcorvane-platform.so"
  helpers+=("$libdir/corvane-web-sign-in")
fi

# The launcher entry and its icon.
entry="$prefix/share/applications/$bundle.desktop"
[ -f "$entry" ] || fail "share/applications/$bundle.desktop is not installed"
for line in "[Desktop Entry]" "Type=Application" "Name=Quillon" "Exec=corvane" "Icon=$bundle" "Categories=Utility;Security;"; do
  grep -qxF "$line" "$entry" || fail "the launcher entry lacks the line $line"
done
grep -q '^Comment=.' "$entry" || fail "the launcher entry has no comment"
for size in 16 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$bundle.png"
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  file "$icon" 2>/dev/null | grep -q "PNG image data, $size x $size" || ! command -v file >/dev/null ||
    fail "the ${size}x${size} icon is not a PNG of that size"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$bundle.svg" ] || fail "no scalable icon"

# The autostart entry's template starts the agent.
autostart="$prefix/share/quillon/autostart/$bundle.agent.desktop"
[ -f "$autostart" ] || fail "the autostart template is not installed"
grep -qxF "Exec=corvane-agent" "$autostart" || fail "the autostart template does not start corvane-agent"

# Libraries: our own from the installed tree, the others from packages the .deb depends on.
depend_names=" "
IFS=';' read -ra depend_items <<<"$depends"
for item in "${depend_items[@]}"; do depend_names+="${item%% *} "; done

owner_of() {  # a library path -> its Debian package (without the architecture)
  local path=$1 real owner
  real=$(realpath "$path")
  for candidate in "$real" "${real#/usr}" "/usr$real" "$path"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && { echo "$owner"; return; }
  done
}

for elf in "${programs[@]/#/$prefix/bin/}" "${libraries[@]}" "${helpers[@]}" "$plugin"; do
  # The plugin loads no library of ours, so it needs no RUNPATH.
  [ "$elf" = "$plugin" ] || readelf -d "$elf" | grep -q 'R.*PATH.*\$ORIGIN' || fail "$(basename "$elf") has no \$ORIGIN-relative RUNPATH"
  ! readelf -d "$elf" | grep 'R.*PATH' | grep -qF "$build" || fail "$(basename "$elf") still points into the build folder"
  listing=$(env -u LD_LIBRARY_PATH ldd "$elf")
  ! grep -q "not found" <<<"$listing" || fail "$(basename "$elf") misses libraries: $(grep 'not found' <<<"$listing")"
  while read -r needed; do
    path=$(awk -v lib="$needed" '$1 == lib && $2 == "=>" { print $3 }' <<<"$listing")
    [ -n "$path" ] || continue  # the dynamic loader itself
    case "$needed" in
      libcorvane-*.so | libovrel.so)
        [ "$(realpath "$path")" = "$(realpath "$libdir/$needed")" ] || fail "$(basename "$elf") loads $needed from $path"
        continue ;;
    esac
    command -v dpkg >/dev/null || continue
    owner=$(owner_of "$path")
    [ -n "$owner" ] || fail "$(basename "$elf") loads $path, which no package provides"
    [[ "$depend_names" == *" $owner "* ]] || fail "$(basename "$elf") loads $needed from $owner, which the package does not depend on"
  done < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

# The installed program starts: fresh settings, no session bus, no deployment file.
home="$work/home"
mkdir -p "$home/config" "$home/cache" "$home/data" "$home/run"
chmod 700 "$home/run"
status=0
env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
  QUILLON_DEPLOYMENT_FILE=/nonexistent/deployment.json DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
  timeout --kill-after=10 240 "$prefix/bin/corvane" --quit-after-first-window >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || { cat "$work/err" >&2; fail "the installed corvane ended with status $status"; }
grep -qx "first window drawn" "$work/out" || { cat "$work/err" >&2; fail "the installed corvane did not draw its first window"; }

# The main program loads no web engine, Qt Quick, Qml or GStreamer of its own: those are the
# sign-in program's and the media plugin's.
! readelf -d "$prefix/bin/corvane" | grep -E 'NEEDED.*(WebEngine|Quick|Qml|Multimedia|libgst)' ||
  fail "the installed corvane links $(readelf -d "$prefix/bin/corvane" | grep -oE 'lib(Qt6(WebEngine|Quick|Qml|Multimedia)|gst)[A-Za-z0-9.-]*' | sort -u | tr '\n' ' ')"
echo "installed into $prefix and started the installed corvane"

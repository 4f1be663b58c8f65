#!/bin/sh
# Opens the character editor in the real launcher window under Xvfb (WebKitGTK on Mesa's
# software renderer) and saves a picture of the screen as <build>/artifacts/character-window.png.
#   tools/character-window-shot.sh [build folder]
# Needs xvfb-run, dbus-run-session, xdotool and ImageMagick's import.
set -eu
build=$(cd "${1:-build}" && pwd)
if [ -z "${INSIDE_XVFB:-}" ]; then
  INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$build"
fi
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
data="$home/data/Zelto Launcher"
mkdir -p "$data" "$build/artifacts"
chmod 700 "$data"
# An offline player, and every outside service sent to a closed local port.
cat > "$data/launcher.json" <<'JSON'
{"accounts":[{"id":"off:steve","type":"offline","name":"Steve","uuid":"8667ba71b85a4004af54457a9734eed7"}],"selectedAccount":"off:steve"}
JSON
printf '{"https://":"http://127.0.0.1:9/offline/"}' > "$home/endpoints.json"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  ZELTO_ENDPOINTS="$home/endpoints.json" LIBGL_ALWAYS_SOFTWARE=1 "$build/zelto-launcher" &
pid=$!
# The window appears at the top left; wait for it, then press the title bar's character button.
for _ in $(seq 1 60); do
  xdotool search --onlyvisible --name 'Zelto' >/dev/null 2>&1 && break
  sleep 0.5
done
win=$(xdotool search --onlyvisible --name 'Zelto' | head -n 1)
xdotool windowmove "$win" 0 0
sleep 4
xdotool mousemove 890 22 click 1
sleep 15
import -window root "$build/artifacts/character-window.png"
echo "saved $build/artifacts/character-window.png"

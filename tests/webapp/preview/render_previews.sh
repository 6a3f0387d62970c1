#!/usr/bin/env bash
# Renders each screen of the page with the canned kdApp in headless Chromium, for looking at the design.
# Usage: tests/webapp/preview/render_previews.sh OUTDIR      (needs Debian's chromium; not part of ctest)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
page="$(cd "$here/../../../Skin/MRQ" && pwd)"
out="${1:?output folder}"
mkdir -p "$out"
wrapper="$page/.preview.html"
trap 'rm -f "$wrapper"; rm -rf "$profile"' EXIT
profile="$(mktemp -d)"
sed -e "s#<script src=\"js/logic.js\"></script>#<script src=\"file://$here/fake_page_kdapp.js\"></script>\n<script src=\"js/logic.js\"></script>#" \
    -e "s#<script src=\"js/boot.js\"></script>#<script src=\"js/boot.js\"></script>\n<script src=\"file://$here/preview_screens.js\"></script>#" \
    "$page/index.html" > "$wrapper"
for screen in login tasks newtask topic numbers browse export packages apps settings; do
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" \
    --virtual-time-budget=3000 --window-size=1280,800 --screenshot="$out/$screen.png" \
    "file://$wrapper#screen=$screen" >/dev/null 2>&1
done
ls "$out"

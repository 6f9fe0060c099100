#!/usr/bin/env bash
# Sets the machine up, builds the release tree, makes the demo machine afresh
# (build/demo) and starts the program on it, in this terminal.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo=$repo/build/demo

bash "$repo/scripts/setup.sh"
# The build's output goes to a log, shown only when it fails.
mkdir -p "$repo/build"
log=$repo/build/release-build.log
if ! bash "$repo/scripts/build.sh" release >"$log" 2>&1; then
  cat "$log" >&2
  echo "run: the release build failed (log: $log)" >&2
  exit 1
fi
bash "$repo/scripts/make-demo.sh" "$demo" >/dev/null

# The demo's environment: its drives, COMSPEC and the DOS PATH.
# shellcheck source=/dev/null
source "$demo/env.sh"
# A state handed down from some other session's program must not leak in.
unset QX_DOS_STATE

# The DOS layer starts in the DOS directory of the host's current directory,
# so starting in C:'s host directory makes the prompt C:\.
cd "$QX_DEMO_C"

# ---- the launch: the program started on the demo machine -------------------
# The menu, started from C:\, where it looks for its configuration files.
exec "$repo/build/release/qxmenu"
# -----------------------------------------------------------------------------

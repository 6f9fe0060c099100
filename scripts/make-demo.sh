#!/usr/bin/env bash
# Builds the demo machine that demo/machine.txt describes.
#
#   scripts/make-demo.sh [DIR]     (DIR defaults to build/demo)
#
# The machine is made afresh on every run: DIR is emptied first (only when it
# is a demo machine made by this script), so every start sees the same tree.
# The environment for it is printed and written to DIR/env.sh, to be sourced.
# The interpreter is taken from build/release/qxcommand, or from $QXCOMMAND;
# the executor from build/release/qxexec, or from $QXEXEC.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
desc=${QX_DEMO_DESC:-$repo/demo/machine.txt}
dir=${1:-$repo/build/demo}
qxcommand=${QXCOMMAND:-$repo/build/release/qxcommand}
qxexec=${QXEXEC:-$repo/build/release/qxexec}
marker=.qx-demo-machine

die() { echo "make-demo: $*" >&2; exit 1; }

[ -f "$desc" ] || die "no description at $desc"

# Empty the old machine, never a directory that is not one.
if [ -e "$dir" ]; then
  [ -d "$dir" ] || die "$dir exists and is not a directory"
  if [ -n "$(ls -A "$dir")" ] && [ ! -e "$dir/$marker" ]; then
    die "$dir is not empty and is no demo machine; not touching it"
  fi
  # Read-only directories left by a session must not stop the clean-up.
  chmod -R u+rwx "$dir"
  find "$dir" -mindepth 1 -delete
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
: >"$dir/$marker"

declare -A root=()      # drive letter -> host directory
drives=""               # QX_DRIVES, in the order the drives are declared
env_names=()
env_values=()
sets=()                 # diskette sets: "LETTER DIR FORMAT COUNT"
lineno=0
text_file=""            # the text file whose "|" lines are being read

fail() { die "$desc:$lineno: $*"; }

# Host path of a PATH of the description.
host_of() {
  local p=$1 letter rest part out
  [[ $p =~ ^([A-Za-z]):\\?(.*)$ ]] || fail "not a drive path: $p"
  letter=${BASH_REMATCH[1]^^}
  rest=${BASH_REMATCH[2]}
  [ -n "${root[$letter]:-}" ] || fail "drive $letter: is not declared"
  [ "${root[$letter]}" != "-" ] || fail "drive $letter: holds diskette images; nothing can be put on it here"
  out=${root[$letter]}
  if [ -n "$rest" ]; then
    local -a parts
    IFS='\' read -r -a parts <<<"$rest"
    for part in "${parts[@]}"; do
      case "$part" in
        ""|.|..|*/*) fail "bad name '$part' in $p" ;;
      esac
      out="$out/$part"
    done
  fi
  printf '%s\n' "$out"
}

# Same drive as the other path?
drive_of() { local p=$1; printf '%s\n' "${p:0:1}" | tr '[:lower:]' '[:upper:]'; }

while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  line=${line%$'\r'}
  if [[ $line == \|* ]]; then
    [ -n "$text_file" ] || fail "a text line outside a text file"
    content=${line#|}
    content=${content# }
    printf '%s\r\n' "$content" >>"$text_file"
    continue
  fi
  text_file=""
  [[ -z ${line//[[:space:]]/} || $line == \#* ]] && continue

  read -r keyword rest <<<"$line"
  case "$keyword" in
    drive)
      read -r letter name format extra <<<"$rest"
      [[ ${letter:-} =~ ^[A-Za-z]$ ]] || fail "drive needs a letter"
      letter=${letter^^}
      [[ -n ${name:-} && $name != */* && $name != . && $name != .. ]] || fail "drive needs a directory name"
      [ -z "${extra:-}" ] || fail "unexpected '$extra'"
      [ -z "${root[$letter]:-}" ] || fail "drive $letter: declared twice"
      case "${format:-}" in
        ""|360K|720K|1.2M|1.44M|2.88M) ;;
        *) fail "unknown diskette format '$format'" ;;
      esac
      root[$letter]="$dir/$name"
      mkdir -p "${root[$letter]}"
      entry="$letter=${root[$letter]}${format:+,$format}"
      drives=${drives:+$drives;}$entry
      ;;
    diskettes)
      read -r letter name format count extra <<<"$rest"
      [[ ${letter:-} =~ ^[A-Za-z]$ ]] || fail "diskettes needs a letter"
      letter=${letter^^}
      [[ -n ${name:-} && $name != */* && $name != . && $name != .. ]] || fail "diskettes needs a directory name"
      [ -z "${extra:-}" ] || fail "unexpected '$extra'"
      [ -z "${root[$letter]:-}" ] || fail "drive $letter: declared twice"
      case "${format:-}" in
        360K|720K|1.2M|1.44M|2.88M) ;;
        *) fail "diskettes needs a diskette format, not '${format:-}'" ;;
      esac
      [[ ${count:-} =~ ^([1-9][0-9]?|backup)$ ]] || fail "diskettes needs a count (1 to 99) or 'backup'"
      root[$letter]="-"   # no host directory: files cannot be put on it here
      mkdir -p "$dir/$name"
      sets+=("$letter $dir/$name $format $count")
      drives=${drives:+$drives;}"@$letter@"
      ;;
    dir)
      host=$(host_of "$rest")
      mkdir -p "$host"
      ;;
    file)
      read -r size path <<<"$rest"
      [[ ${size:-} =~ ^[0-9]+$ ]] || fail "file needs a size in bytes"
      host=$(host_of "$path")
      mkdir -p "$(dirname "$host")"
      # Filler that reads as text, cut to the exact size.
      yes 'The quick brown fox jumps over the lazy dog. 0123456789' | head -c "$size" >"$host" || true
      [ "$(stat -c %s "$host")" -eq "$size" ] || fail "could not write $size bytes to $host"
      ;;
    text)
      text_file=$(host_of "$rest")
      mkdir -p "$(dirname "$text_file")"
      : >"$text_file"
      ;;
    program)
      [ -x "$qxcommand" ] || die "no interpreter at $qxcommand (run scripts/build.sh release first)"
      host=$(host_of "$rest")
      mkdir -p "$(dirname "$host")"
      cp "$qxcommand" "$host"
      chmod 755 "$host"
      ;;
    executor)
      [ -x "$qxexec" ] || die "no executor at $qxexec (run scripts/build.sh release first)"
      host=$(host_of "$rest")
      mkdir -p "$(dirname "$host")"
      cp "$qxexec" "$host"
      chmod 755 "$host"
      ;;
    link)
      read -r path from extra <<<"$rest"
      [ -n "${from:-}" ] && [ -z "${extra:-}" ] || fail "link needs a path and the file it links to"
      [ "$(drive_of "$path")" = "$(drive_of "$from")" ] || fail "a hard link stays on its drive"
      target=$(host_of "$from")
      [ -f "$target" ] || fail "$from does not exist"
      host=$(host_of "$path")
      mkdir -p "$(dirname "$host")"
      ln -f "$target" "$host"
      ;;
    env)
      read -r name value <<<"$rest"
      [[ ${name:-} =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "env needs a variable name"
      [ "$name" != QX_DRIVES ] || fail "QX_DRIVES is made from the drive lines"
      env_names+=("$name")
      env_values+=("${value:-}")
      ;;
    *)
      fail "unknown statement '$keyword'"
      ;;
  esac
done <"$desc"

[ -n "$drives" ] || die "$desc declares no drive"

# The diskette sets, each diskette made by the interpreter's own FORMAT.
format_size() {
  case "$1" in 360K) echo 360;; 720K) echo 720;; 1.2M) echo 1.2;; 1.44M) echo 1.44;; 2.88M) echo 2.88;; esac
}
capacity() {
  case "$1" in 360K) echo 362496;; 720K) echo 730112;; 1.2M) echo 1213952;; 1.44M) echo 1457664;; 2.88M) echo 2931712;; esac
}
for set in "${sets[@]}"; do
  read -r letter setdir format count <<<"$set"
  if [ "$count" = backup ]; then
    # Every name of C: counted (a backup stores each link whole), and one more for the headers.
    bytes=$(find "${root[C]}" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    cap=$(capacity "$format")
    count=$(( (bytes + cap - 1) / cap + 1 ))
  fi
  [ -x "$qxcommand" ] || die "no interpreter at $qxcommand (run scripts/build.sh release first)"
  bin=$(mktemp -d)
  ln -s "$qxcommand" "$bin/FORMAT.COM"
  list=""
  for n in $(seq 1 "$count"); do
    img="$setdir/DISK$n.IMG"
    if ! printf '\nN\n' | env -u QX_DOS_STATE QX_DRIVES="A=$img,$format" "$bin/FORMAT.COM" A: /F:"$(format_size "$format")" /V:"DISK$n" \
        >"$dir/format.log" 2>&1; then
      rm -rf "$bin"
      cat "$dir/format.log" >&2
      die "FORMAT could not make $img"
    fi
    list="$list$img|"
  done
  rm -rf "$bin" "$dir/format.log"
  # After the images, an empty slot: the drive with no diskette in.
  drives=${drives/@$letter@/$letter=$list,$format}
done

# The environment, as a file to source and on standard output.
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
{
  echo "# Environment of the demo machine in $dir (made by scripts/make-demo.sh)."
  echo "export QX_DRIVES=$(quote "$drives")"
  for i in "${!env_names[@]}"; do
    echo "export ${env_names[$i]}=$(quote "${env_values[$i]}")"
  done
  echo "export QX_DEMO_C=$(quote "${root[C]:-}")"
} >"$dir/env.sh"

echo "Demo machine made in $dir"
grep '^export' "$dir/env.sh"

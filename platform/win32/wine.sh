# Shell helpers for running the Win32 build under Wine, sourced by run-wine
# and the tests: a prefix with the program's settings, the demo machine in
# it, a virtual X screen, windows found by caption, keys, the exit code.
# Every wait has a time limit; kw_cleanup ends what these helpers started.

KW_CAPTION="Kestrel 1.03 for Windows Updater"
KW_PIDS=()

kw_die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# kw_env PREFIX [win64|win32]: Wine quiet, without its Mono and Gecko
# installers; the prefix 64-bit (for the x86-64 PE) or 32-bit (the i386
# Wine, for the i686 PE).
kw_env() {
  export WINEPREFIX=$1
  export WINEDEBUG=${KW_WINEDEBUG:--all}
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=${2:-win64}
  for tool in wine wineserver Xvfb xdotool import; do
    command -v "$tool" >/dev/null || kw_die "$tool is missing (./go test installs it)"
  done
  [ "$WINEARCH" != win32 ] || [ -d /usr/lib/wine/i386-windows ] || [ -d /usr/lib/i386-linux-gnu/wine ] ||
    kw_die "a 32-bit prefix needs the i386 Wine (wine32:i386; ./go test installs it)"
}

# kw_arch PE: win32 for an i386 PE, win64 for an x86-64 one (the machine
# field after the PE signature).
kw_arch() {
  local at machine
  at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' ')
  case "$machine" in
    014c) echo win32 ;;
    8664) echo win64 ;;
    *) kw_die "$1 is no i386 or x86-64 PE (machine $machine)" ;;
  esac
}

# kw_fits_prefix: the prefix, when it is made already, is of WINEARCH.
kw_fits_prefix() {
  local made
  [ -f "$WINEPREFIX/system.reg" ] || return 0
  made=$(sed -n 's/^#arch=//p' "$WINEPREFIX/system.reg" | head -1)
  [ -z "$made" ] || [ "$made" = "$WINEARCH" ] ||
    kw_die "the Wine prefix $WINEPREFIX was made $made, this PE's kind is $WINEARCH: remove the prefix to make it again"
}

# kw_lock PREFIX SCRIPT ARGS...: runs the script again holding PREFIX.lock,
# so one script at a time uses the prefix, also across test runs that share
# a build folder. Wine's processes must not inherit the lock (flock -o).
kw_lock() {
  local prefix=$1 lock=$1.lock
  shift
  if [ -z "${KW_LOCKED:-}" ]; then
    mkdir -p "$(dirname "$lock")"
    if ! flock -n "$lock" true; then
      echo "$(basename "$0"): waiting (up to 900 s) for the Wine prefix $prefix, which another run is using (lock $lock)" >&2
    fi
    KW_LOCKED=1 exec flock -w 900 -o "$lock" "$@"
  fi
}

# kw_boot: makes the prefix if it is not there yet (the first start of Wine
# is slow), then gives each program the Windows version 3.1 and Wine's
# virtual desktop, so that windows have frames and the exit code is the
# program's own. This Wine does not load its own fonts (Debian's fonts-wine)
# from where the package puts them: without them a dialog's "Helv" became
# Liberation Sans, wider than the dialog units allow for, and the caption
# buttons, drawn in Marlett, letters. So C:\windows\Fonts gets MS Sans Serif,
# the bitmap font with the 8-point metrics "Helv" stands for, and Marlett.
kw_boot() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    timeout 300 wineboot -i >/dev/null 2>&1 || kw_die "wineboot failed or timed out in $WINEPREFIX"
  fi
  local fonts=/usr/share/wine/fonts font
  for font in sserife.fon marlett.ttf; do
    [ -f "$fonts/$font" ] || kw_die "$fonts/$font is missing (./go test installs fonts-wine)"
    install -m 644 "$fonts/$font" "$WINEPREFIX/drive_c/windows/Fonts/$font"
  done
  local reg=$WINEPREFIX/kestrel.reg program version
  {
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"kestrel"="800x600"\n'
    # The prefix's default desktop too: where the i386 Wine is installed
    # beside the 64-bit one, a 64-bit prefix puts a program in the default
    # desktop whatever its own setting below says.
    printf '\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"Desktop"="kestrel"\n'
    printf '\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n"Helv"="MS Sans Serif"\n'
    printf '\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\n'
    printf '"MS Sans Serif"="sserife.fon"\n"Marlett (TrueType)"="marlett.ttf"\n'
    # A copy named kestrel-win95.exe sees Windows 95 (4.0) instead.
    for program in kestrel-updater.exe kestrel-win32-check.exe kestrel-win32-dialog.exe kestrel-flipped.exe \
      kestrel-win95.exe; do
      version=win31
      [ "$program" = kestrel-win95.exe ] && version=win95
      printf '\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s]\n"Version"="%s"\n' "$program" "$version"
      printf '\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\Explorer]\n"Desktop"="kestrel"\n' "$program"
    done
  } >"$reg"
  timeout 120 wine regedit /S "Z:$reg" >/dev/null 2>&1 || kw_die "regedit failed in $WINEPREFIX"
  timeout 60 wineserver -w
}

# kw_restart: ends Wine in the prefix and waits until it has gone, so the
# next program starts a fresh server (and Wine reads its drives again).
kw_restart() {
  timeout 60 wineserver -k 2>/dev/null || true
  timeout 60 wineserver -w 2>/dev/null || true
}

# kw_system_dir: the Unix folder of C:\windows\system32.
kw_system_dir() {
  echo "$WINEPREFIX/drive_c/windows/system32"
}

# kw_drive LETTER FOLDER [LABEL]: maps the drive to the folder, labelled
# (Wine reads .windows-label when it starts its drives) or not.
kw_drive() {
  local letter=$1 folder=$2 label=${3:-}
  mkdir -p "$folder"
  rm -f "$folder/.windows-label"
  [ -n "$label" ] && printf '%s\n' "$label" >"$folder/.windows-label"
  ln -sfn "$(cd "$folder" && pwd)" "$WINEPREFIX/dosdevices/$letter:"
}

# kw_machine DEMO FLOPPY [LABEL]: the demo machine: driver 1.01 installed,
# the master diskette (driver 1.00, the old SETUP.EXE) in drive A:. Leftovers
# of earlier runs are removed; Wine restarts to see the drives afresh.
kw_machine() {
  local demo=$1 floppy=$2 label=${3-KESTREL_DSK} system
  system=$(kw_system_dir)
  for f in KESTRELV.100 KESTRELV.101 SETUP.OLD; do
    [ -f "$demo/$f" ] || kw_die "demo file $demo/$f is missing"
  done
  kw_restart
  find "$system" -maxdepth 1 \( -iname 'kestrelv.*' -o -iname 'kesttemp.*' \) -delete
  install -m 644 "$demo/KESTRELV.101" "$system/KESTRELV.386"
  rm -rf "$floppy"
  kw_drive a "$floppy" "$label"
  install -m 644 "$demo/KESTRELV.100" "$floppy/KESTRELV.386"
  install -m 644 "$demo/SETUP.OLD" "$floppy/SETUP.EXE"
}

# kw_xvfb: a virtual screen of our own, on a free display.
kw_xvfb() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" 2>/dev/null &
  KW_PIDS+=($!)
  local i
  for i in $(seq 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  [ -s "$fdfile" ] || kw_die "Xvfb did not start"
  export DISPLAY=:$(head -1 "$fdfile")
  rm -f "$fdfile"
}

# kw_start PROGRAM [ARGS...]: runs a Windows program in the background; its
# standard error (Wine's traces) goes to $KW_LOG, its exit code to
# kw_wait_exit. The program is given by its Unix path.
kw_start() {
  local program=$1
  shift
  KW_EXIT_FILE=$(mktemp)
  KW_LOG=${KW_LOG:-/dev/null}
  (
    code=0
    timeout 600 wine "$program" "$@" >/dev/null 2>>"$KW_LOG" || code=$?
    echo "$code" >"$KW_EXIT_FILE"
  ) &
  KW_PIDS+=($!)
}

# The xdotool pattern for exactly one caption.
kw_pattern() {
  echo "^$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$"
}

# kw_wait_window CAPTION [SECONDS]: waits until a window has exactly that caption.
kw_wait_window() {
  local caption=$1 seconds=${2:-60}
  timeout "$seconds" xdotool search --sync --name "$(kw_pattern "$caption")" >/dev/null 2>&1 ||
    kw_die "no window \"$caption\" within ${seconds}s"
  sleep 1  # the X window comes before Wine makes it the active one
}

# kw_wait_gone CAPTION [SECONDS]: waits until no window has that caption.
kw_wait_gone() {
  local caption=$1 seconds=${2:-30} i
  for i in $(seq $((seconds * 5))); do
    xdotool search --name "$(kw_pattern "$caption")" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  kw_die "window \"$caption\" still there after ${seconds}s"
}

# kw_keys KEY...: types keys into Wine's desktop, under the pointer (the
# active window gets them). Focusing the desktop's X window instead would
# make Wine activate the desktop itself.
kw_keys() {
  local key
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.3
  done
}

# kw_screenshot FILE: the whole screen as an image.
kw_screenshot() {
  import -window root "$1" 2>/dev/null || kw_die "could not save a screenshot to $1"
}

# kw_window_screenshot CAPTION FILE: the window with that caption, frame
# and all, as an image.
kw_window_screenshot() {
  local id
  id=$(xdotool search --name "$(kw_pattern "$1")" | head -1)
  [ -n "$id" ] || kw_die "no window \"$1\" to take a screenshot of"
  import -window "$id" "$2" 2>/dev/null || kw_die "could not save a screenshot of \"$1\" to $2"
}

# kw_wait_exit [SECONDS]: the program's exit code, once it has ended.
kw_wait_exit() {
  local seconds=${1:-60} i
  for i in $(seq $((seconds * 5))); do
    if [ -s "$KW_EXIT_FILE" ]; then
      cat "$KW_EXIT_FILE"
      return 0
    fi
    sleep 0.2
  done
  kw_die "the program did not end within ${seconds}s"
}

# kw_cleanup: ends the programs and the screen these helpers started.
kw_cleanup() {
  local pid
  for pid in "${KW_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  [ -z "${WINEPREFIX:-}" ] || kw_restart
  [ -n "${KW_EXIT_FILE:-}" ] && rm -f "$KW_EXIT_FILE"
  return 0
}

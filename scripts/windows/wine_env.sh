# Sourced: the environment in which the Windows build runs under Wine.
#   source wine_env.sh PREFIX BUILD_DIR
# A Wine prefix of the build's own (made once, in BUILD_DIR/wine); the DLLs
# found in the dependency prefix and the compiler's runtime; Tcl's, Tk's and
# PROJ's data from the prefix (the zip carries them beside the program).
_prefix="$1" _build="$(cd "$2" && pwd)"
_win() { printf 'Z:%s' "${1//\//\\}"; }
_runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
export WINEPREFIX="${WINEPREFIX:-$_build/wine}" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No Gecko or Mono downloads, and a crash ends the program instead of waiting in the debugger.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
export WINEPATH="$(_win "$_prefix/bin");$(_win "$_runtime");$(_win /usr/x86_64-w64-mingw32/lib)"
export TCL_LIBRARY="$(_win "$_prefix/lib/tcl8.6")" TK_LIBRARY="$(_win "$_prefix/lib/tk8.6")"
export PROJ_DATA="$(_win "$_prefix/share/proj")"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Przygotowuję prefiks Wine w $WINEPREFIX …" >&2
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w
fi
# The server and Wine's services start with the first program and outlive it:
# started here, they hold no pipe of a later program's output open.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
unset _prefix _build _runtime

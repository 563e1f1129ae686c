#!/bin/sh
# check-dll.sh OBJDUMP DLL EXPORT...: the DLL imports only libraries that come with Windows (nothing of
# MinGW's runtime to ship beside it) and exports exactly the given names.
set -eu
objdump=$1
dll=$2
shift 2

headers=$("$objdump" -p "$dll")
status=0

imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: *//p')
echo "imports: $(echo $imports)"
for name in $imports; do
  case $(printf '%s' "$name" | tr 'A-Z' 'a-z') in
    kernel32.dll|user32.dll|gdi32.dll|opengl32.dll|comdlg32.dll|shell32.dll|ole32.dll|oleaut32.dll|\
    advapi32.dll|shlwapi.dll|winmm.dll|dwmapi.dll|comctl32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*.dll) ;;
    *) echo "not a Windows system library: $name"; status=1 ;;
  esac
done

exports=$(printf '%s\n' "$headers" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] *//p' | sort)
expected=$(printf '%s\n' "$@" | sort)
echo "exports: $(echo $exports)"
if [ "$exports" != "$expected" ]; then
  echo "expected exports: $(echo $expected)"
  status=1
fi
exit $status

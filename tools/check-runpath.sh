#!/bin/sh
# Fails when a program or library in FOLDER (and its subfolders) has an empty
# RUNPATH entry: the loader takes one for the current directory.
#   check-runpath.sh FOLDER
status=0
for f in $(find "$1" -type f \( -name '*.so' -o -perm -u+x \)); do
    runpath=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    [ -n "$runpath" ] || continue
    case ":$runpath:" in
    *::*) echo "$f: RUNPATH '$runpath' has an empty entry"; status=1 ;;
    esac
done
[ "$status" -eq 0 ] && echo "no empty RUNPATH entry under $1"
exit $status

#!/bin/sh
# Fails when one of our shared objects exports a symbol no other object calls:
# each library's dynamic symbols must fit its line below. Symbols are hidden by
# default and exported with VELK_API; a new export is a new entry here.
#   check-exports.sh FOLDER
bin=$1
status=0

# C++ libraries: their own namespace, with its type information, tables and thunks.
namespaced() {
    echo "((typeinfo|typeinfo name|vtable|VTT|construction vtable for .*-in|non-virtual thunk to|virtual thunk to|guard variable for) (for )?)?$1::.*"
}
plugin='CreateVolume|DeleteVolume|ReadImageFacts|ReadImageWindowFacts'

check() {
    file=$bin/$1
    if [ ! -f "$file" ]; then
        echo "$file: missing"
        status=1
        return
    fi
    # The linker's own markers are not ours to choose, nor, in a sanitizer
    # build, AddressSanitizer's one-definition markers of exported globals and
    # the type information of Qt's classes that its type checks emit.
    leaked=$(nm -D --defined-only "$file" | awk '{ print $3 }' |
        grep -v -E '^(_init|_fini|_edata|_end|__bss_start|__odr_asan\..*)$' | c++filt |
        grep -v -x -E '(typeinfo|typeinfo name) for Q[A-Za-z]*' | grep -v -x -E "$2")
    if [ -n "$leaked" ]; then
        echo "$file exports what no other object calls:"
        echo "$leaked" | sed 's/^/    /'
        status=1
    fi
}

check libvelk_platform.so "$(namespaced platform)"
check libvelk_gui.so "$(namespaced gui)"
check libvelk_com.so "$(namespaced com)"
# The host is also an in-process server of its own classes.
check libvelk_sidebarhost.so "$(namespaced sidebar)|DllGetClassObject|DllCanUnloadNow|DllRegisterServer|DllUnregisterServer"
check vk2eng.so 'CreateVelkLevelEngine|FreeVelkLevelEngine|GetVelkLevelWebBase'
check mountx.so 'CreateVolumeAccess|FreeVolumeAccess|GetVolumeAccessFacts'
for n in 0 1 2 3 4 5 6; do
    check fsm$n.so "$plugin"
done
check scripted/fsm0.so "$plugin"
check MAPI32.so 'MAPILogon|MAPISendMail|MAPILogoff'
check DBGHELP.so 'MiniDumpWriteDump'
check velk_pictures.so 'DrawVelkPicture'
check VelkLevel2gds.so 'DllGetClassObject|DllCanUnloadNow|DllRegisterServer|DllUnregisterServer'

[ "$status" -eq 0 ] && echo "every shared object under $bin exports only its interface"
exit $status

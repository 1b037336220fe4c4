#!/usr/bin/env bash
# Fails when a program built without the test hooks can read their environment
# variables: a program that reads them would take a simulated device, or a certificate
# authority, from whoever sets them. Run on the program after every build without
# KX_TEST_BUILD (kestrix_manager/CMakeLists.txt); tests/no_test_hooks_check.sh shows it
# tells the two apart.
#
# Only what the running program can reach counts: the sections loaded into memory (its
# code, constants and data). Debug information is never loaded, and it names the
# variables even when the code that reads them is compiled out (the protocol header
# that names the socket's variable is shared with the simulator), so a RelWithDebInfo
# build must pass.
#
# Nor does it hold the test seams: every function the program's sources declare or
# define only inside an `#ifdef KX_TEST_BUILD` block (a name also declared outside one,
# an overload of a shipped function, is not told apart). A seam is found by its class or
# namespace and name among the program's symbols (`nm`), and in its debug information,
# which declares a class's inline members even when no code calls them. The sources are
# the checkout's, or $KX_SEAM_SOURCES.
set -u
names='KX_SIM_SOCKET|KX_TEST_CA_FILE'
sources="${KX_SEAM_SOURCES:-$(cd "$(dirname "$0")/.." && pwd)}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0

# Prints "QUALIFIER NAME" for each function that only the test build has.
list_seams() {
  grep -rl KX_TEST_BUILD --include='*.h' --include='*.cpp' --exclude-dir=tests --exclude-dir=bench \
    --exclude-dir=fuzz --exclude-dir=sim --exclude-dir='build*' --exclude-dir=.git "$sources" | sort |
    xargs -r awk '
    # Prints "QUALIFIER NAME" for each function declared or defined only in the test build.
    function flush_file() {
        for (k in inblock) if (!(k in outside)) print k
        delete inblock; delete outside
    }
    FNR == 1 { if (NR != 1) flush_file(); depth = 0; cls = ""; ns = ""; nsd = 0 }
    /^[ \t]*#[ \t]*if(def)?[ \t].*KX_TEST_BUILD/ { depth = 1; next }
    depth > 0 && /^[ \t]*#[ \t]*if/ { depth++; next }
    depth > 0 && /^[ \t]*#[ \t]*(else|elif)/ { if (depth == 1) depth = -1; next }
    depth != 0 && /^[ \t]*#[ \t]*endif/ { if (depth > 0) depth--; else depth = 0; next }
    /^[ \t]*(class|struct)[ \t]+[A-Za-z_][A-Za-z0-9_]*[^;]*$/ {
        line = $0; sub(/^[ \t]*(class|struct)[ \t]+/, "", line); sub(/[^A-Za-z0-9_].*/, "", line); cls = line
    }
    /^[ \t]*namespace[ \t]*\{/ { nss[++nsd] = ns; ns = "(anonymous namespace)" }
    /^}[ \t]*\/\/[ \t]*namespace/ { if (nsd > 0) ns = nss[nsd--]; else ns = "" }
    /^[ \t]*namespace[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*\{/ {
        line = $0; sub(/^[ \t]*namespace[ \t]+/, "", line); sub(/[^A-Za-z0-9_].*/, "", line); nss[++nsd] = ns; ns = line
    }
    {
        line = $0
        # Declarations of a header'\''s class members, and whatever a source defines at its
        # outermost level (a function'\''s own statements are indented).
        if (line ~ /^[ \t]/ && (FILENAME !~ /\.h$/ || line !~ /^    [^ \t]/)) next
        if (line ~ /^[ \t]*(return|if|while|for|switch|else|case|delete|new)[ \t(]/) next
        # A declaration or definition: a type, then the name and its parameters, no
        # assignment or member access before it.
        if (match(line, /^[ \t]*([A-Za-z_][A-Za-z0-9_:<>,]*[ \t*&]+)+([A-Za-z_][A-Za-z0-9_]*::)?~?[A-Za-z_][A-Za-z0-9_]*[ \t]*\(/) == 0) next
        head = substr(line, RSTART, RLENGTH - 1)
        sub(/[ \t]+$/, "", head)
        n = split(head, parts, /[ \t*&]+/)
        name = parts[n]
        if (name ~ /::/) { q = name; sub(/::[^:]*$/, "", q); sub(/^.*::/, "", name) }
        else if (line ~ /^[ \t]/ && cls != "") q = cls
        else q = ns
        if (q == "" || name ~ /^(operator|const|return)$/) next
        key = q " " name
        if (depth > 0) inblock[key] = 1; else outside[key] = 1
    }
    END { flush_file() }
    ' | sort -u
}
list_seams > "$work/seams"
if [ ! -s "$work/seams" ]; then
  echo "no test seams found in $sources: the check would pass anything" >&2
  exit 1
fi
for program in "$@"; do
  # A raw binary copy holds just the loaded sections (debug information and the like are
  # left out); objcopy fails on a file that is not a program.
  if ! objcopy -O binary "$program" "$work/loaded" || [ ! -s "$work/loaded" ]; then
    echo "$program: not a program whose loaded sections could be read" >&2
    bad=1
    continue
  fi
  if grep -aoE "$names" "$work/loaded" | sort -u | sed "s|^|$program names |" | grep .; then
    bad=1
  fi
  nm -C "$program" > "$work/symbols" 2>/dev/null || : > "$work/symbols"
  objcopy --dump-section .debug_str="$work/debug_str" "$program" 2>/dev/null || : > "$work/debug_str"
  while read -r qualifier name; do
    # The debug information names a member by its mangled name: <length>Class<length>Name.
    mangled=$qualifier
    [ "$qualifier" = "(anonymous namespace)" ] && mangled=_GLOBAL__N_1
    if grep -qF "$qualifier::$name(" "$work/symbols"; then
      echo "$program holds the test seam $qualifier::$name (a symbol)"
      bad=1
    elif grep -qaF "${#mangled}$mangled${#name}$name" "$work/debug_str"; then
      echo "$program holds the test seam $qualifier::$name (declared in its debug information)"
      bad=1
    fi
  done < "$work/seams"
done
[ "$bad" -eq 0 ] || echo "a build without KX_TEST_BUILD must not honour the test hooks or hold their seams" >&2
exit "$bad"

#!/usr/bin/env bash
# The install script against stand-ins for dpkg-query, apt-get, id and sudo: it asks apt
# for exactly the packages that are not installed, however the package database answers
# (a package it has never heard of makes dpkg-query exit 1), and asks nothing when all are.
# usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir "$work/bin"
# dpkg-query -W -f=FORMAT PKG...: prints the packages listed in $KX_FAKE_DB ("name status
# words") and, like the real one, exits 1 with a message for each one it does not know.
cat > "$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
shift 2
printf '%s\n' "$@" > "$KX_FAKE_WORK/asked"
status=0
for p in "$@"; do
    line=$(grep -m1 "^$p " "$KX_FAKE_DB" || true)
    if [ -n "$line" ]; then
        echo "$line"
    else
        echo "dpkg-query: no packages found matching $p" >&2
        status=1
    fi
done
exit $status
EOF
cat > "$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "${KX_FAKE_VIA:-} apt-get $*" >> "$KX_FAKE_WORK/apt"
EOF
cat > "$work/bin/sudo" <<'EOF'
#!/usr/bin/env bash
KX_FAKE_VIA=sudo "$@"
EOF
cat > "$work/bin/id" <<'EOF'
#!/usr/bin/env bash
echo "${KX_FAKE_UID:-0}"
EOF
chmod +x "$work/bin/"*
export KX_FAKE_WORK=$work KX_FAKE_DB=$work/db

run() { # run UID: the install script with the stand-ins first on the PATH
    rm -f "$work/apt" "$work/asked"
    local status=0
    KX_FAKE_UID=$1 PATH="$work/bin:$PATH" bash "$source_dir/scripts/install-deps.sh" \
        > "$work/out" 2>&1 || status=$?
    [ "$status" = 0 ] || { cat "$work/out"; fail "the script exited $status (${case_name})"; }
}
# The packages the script asked about, each as the fake database says it is installed.
all_installed() {
    sed 's/$/ install ok installed/' "$work/asked" > "$KX_FAKE_DB"
}
expect_install() { # expect_install VIA PKG...: apt was asked to update, then to install these
    local via=$1
    shift
    [ -f "$work/apt" ] || fail "apt-get was never asked (${case_name})"
    grep -q "^$via apt-get .* update$" "$work/apt" || fail "no apt-get update (${case_name}): $(cat "$work/apt")"
    local line
    line=$(grep "^$via apt-get .* install -y --no-install-recommends " "$work/apt") ||
        fail "no apt-get install (${case_name}): $(cat "$work/apt")"
    local got
    got=$(echo "${line#*--no-install-recommends }" | tr ' ' '\n' | sort | tr '\n' ' ')
    local want
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "installed [$got], wanted [$want] (${case_name})"
}

# A fresh machine: the database knows none of them.
case_name="a fresh machine"
: > "$KX_FAKE_DB"
run 0
mapfile -t packages < "$work/asked"
[ "${#packages[@]}" -gt 10 ] || fail "the script asked about ${#packages[@]} packages"
expect_install "" "${packages[@]}"

# Every package installed: apt is asked nothing.
case_name="all installed"
all_installed
run 0
[ ! -f "$work/apt" ] || fail "apt-get was asked with every package installed: $(cat "$work/apt")"

# One package unknown to the database, another removed with its settings kept, a third
# half installed: those three, and only those, are installed.
case_name="one unknown, one removed, one half installed"
unknown=${packages[1]} removed=${packages[3]} half=${packages[5]}
all_installed
sed -i -e "/^$unknown /d" \
    -e "s/^$removed .*/$removed deinstall ok config-files/" \
    -e "s/^$half .*/$half install ok half-configured/" "$KX_FAKE_DB"
run 0
expect_install "" "$unknown" "$removed" "$half"

# Not root: the same through sudo.
case_name="a user with sudo"
run 1000
expect_install sudo "$unknown" "$removed" "$half"

echo "install script: asks for what is missing, and nothing more"

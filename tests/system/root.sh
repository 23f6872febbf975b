# The Debian 12 root the system test boots, made once with mmdebstrap and kept in the build tree
# under a key of what goes into it: its packages, the registry it comes from, and this recipe.
# Sourced by scripts/system-test.
#   system_root DIR DEB   ->  DIR/root, made again only when the key changed

# The program's own dependencies (its package's Depends and Recommends, the first of each set
# of alternatives), what a server adds to boot (systemd, dbus), the time daemon the cases feed,
# and the tools the cases use (ps, getpcaps).
root_packages() {
  local deb=$1
  { dpkg-deb -f "$deb" Depends; echo ,; dpkg-deb -f "$deb" Recommends; } |
    tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep .
  printf '%s\n' systemd systemd-sysv dbus chrony procps libcap2-bin
}

# Only what the container needs to be told at every boot, which no package gives: a unit that
# runs the cases from the read-only directory bound at /skv, when there is one.
root_cases_unit() {
  cat <<'UNIT'
[Unit]
Description=Skelvorin system test cases
ConditionPathExists=/skv/cases
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/skv/cases
StandardOutput=journal+console
StandardError=journal+console
UNIT
}

system_root() {
  local dir=$1 deb=$2
  local sources=/etc/apt/sources.list.d/debian.sources
  local packages key
  packages=$(root_packages "$deb" | sort -u | tr '\n' ' ')
  key=$( { echo "bookworm minbase $packages"; [ -f "$sources" ] && cat "$sources"; root_cases_unit; } | sha256sum | cut -c1-16)
  if [ -f "$dir/root.key" ] && [ "$(cat "$dir/root.key")" = "$key" ] && [ -x "$dir/root/usr/bin/systemctl" ]; then
    return 0
  fi
  echo "system-test: making the Debian 12 root (${packages% })"
  rm -rf "$dir/root" "$dir/root.new" "$dir/root.key"
  mkdir -p "$dir"
  local mirror=()
  # The registry this machine's apt uses, so the root gets what the host would.
  [ -f "$sources" ] && mirror=("$sources")
  local started=$SECONDS
  mmdebstrap --quiet --variant=minbase --include="${packages// /,}" \
    --customize-hook='mkdir -p "$1/etc/systemd/system/multi-user.target.wants"' \
    --customize-hook="printf '%s\n' \"$(root_cases_unit)\" >\"\$1/etc/systemd/system/skv-cases.service\"" \
    --customize-hook='ln -s ../skv-cases.service "$1/etc/systemd/system/multi-user.target.wants/skv-cases.service"' \
    bookworm "$dir/root.new" "${mirror[@]}"
  mv "$dir/root.new" "$dir/root"
  echo "$key" >"$dir/root.key"
  echo "system-test: the root took $((SECONDS - started)) s"
}

# Sourced by the scripts that make test images and seeds: a scratch folder
# ($work) and a mount point ($mnt) that go away when the script ends, the
# mount point unmounted and the loop device in $dev detached first.
work=$(mktemp -d)
mnt=$(mktemp -d)
dev=
scratch_cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$dev" ] && losetup -d "$dev" 2>/dev/null
  rm -rf "$work" "$mnt"
}
trap scratch_cleanup EXIT

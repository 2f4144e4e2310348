# Sourced by the scripts that make test images. File contents that compress to
# almost nothing yet differ in every 512-byte sector (a stamp of the name and
# the offset, then zeros): the committed images stay small, no block is all
# zeros (which mke2fs -d and ntfs-3g would leave as a hole), and bytes found at
# an extent can only have come from that file at that offset.
#   stamped NAME BYTES > FILE
stamped() {
  perl -e 'my ($name, $size) = @ARGV;
    for (my $at = 0; $at < $size; $at += 512) {
      my $sector = substr(sprintf("%s %d\n", $name, $at) . ("\0" x 512), 0, 512);
      print substr($sector, 0, $size - $at < 512 ? $size - $at : 512);
    }' "$1" "$2"
}

#!/usr/bin/env bash
# A slow memory card: an ext2 image on a loop device whose writes the block
# layer holds to a given speed (cgroup v1 blkio.throttle.write_bps_device of
# the root cgroup, keyed by the loop device's MAJ:MIN). Root only; call it
# inside a private mount namespace (unshare -m), so that the mounts go when
# the namespace does.
#
#   slow_card.sh make FOLDER SIZE_MB MBPS   mounts the card on FOLDER; prints
#                                           "loopN MAJ:MIN" (MBPS: 10^6 bytes/s)
#   slow_card.sh remove FOLDER              lifts the limit (0), unmounts
#
# The image lies on a tmpfs of its own (FOLDER.backing), so the limit is the
# only slow part. The loop device's own writes are issued by its worker
# thread, but the limit is applied where the file system's writes enter the
# loop device (in the task that writes back: the flusher, or the process
# calling fsync / sync_file_range), all of them in the root cgroup here, so
# it holds for every write to the card: measured with dd oflag=direct and
# conv=fsync at 10.7 and 8.9 MB/s for a limit of 10 MiB/s.
set -euo pipefail
limit_file=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device

case "${1:-}" in
make)
  folder=$2 size_mb=$3 mbps=$4
  [ -w "$limit_file" ] || { echo "slow_card.sh: no cgroup v1 blkio write limit here ($limit_file)" >&2; exit 1; }
  mkdir -p "$folder" "$folder.backing"
  mount -t tmpfs -o size=$((size_mb + 16))m tmpfs "$folder.backing"
  truncate -s "${size_mb}M" "$folder.backing/card.img"
  mkfs.ext2 -q -m 0 "$folder.backing/card.img"
  # mount -o loop sets the loop device to detach itself when unmounted.
  mount -o loop "$folder.backing/card.img" "$folder"
  device=$(findmnt -no SOURCE "$folder")
  majmin=$(lsblk -dno MAJ:MIN "$device" | tr -d ' ')
  echo "$majmin $(awk -v m="$mbps" 'BEGIN { printf "%d", m * 1000000 }')" >"$limit_file"
  echo "$(basename "$device") $majmin"
  ;;
remove)
  folder=$2
  device=$(findmnt -no SOURCE "$folder" 2>/dev/null || true)
  if [ -n "$device" ]; then
    majmin=$(lsblk -dno MAJ:MIN "$device" | tr -d ' ')
    echo "$majmin 0" >"$limit_file" || true
    umount "$folder"
  fi
  umount "$folder.backing" 2>/dev/null || true
  rmdir "$folder.backing" 2>/dev/null || true
  ;;
*)
  echo "usage: slow_card.sh make FOLDER SIZE_MB MBPS | remove FOLDER" >&2
  exit 2
  ;;
esac

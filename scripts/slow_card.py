"""A slow memory card for the checks that run the program: scripts/slow_card.sh
from Python, and the card presented through the made-up sysfs tree and mount
table of cards_demo.FakeSysfs with the device number really mounted there.
Root only, inside a private mount namespace (the callers run in one)."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "slow_card.sh")


def make(folder, size_mb, mbps):
    """Mounts an ext2 card of size_mb MB on folder whose writes go at mbps MB/s; returns (loopN, MAJ:MIN)."""
    out = subprocess.run(["bash", SCRIPT, "make", folder, str(int(size_mb)), str(mbps)], check=True,
                         capture_output=True, text=True).stdout.split()
    return out[0], out[1]


def remove(folder):
    """Lifts the write limit and unmounts the card."""
    subprocess.run(["bash", SCRIPT, "remove", folder], check=False)


def present(sysfs, disk, folder, major_minor):
    """Adds a removable disk with one partition, numbered major_minor, mounted on folder."""
    sysfs.add_disk(disk, True)
    sysfs.add_partition(disk, disk + "1")
    relative, made_up = sysfs.devices[disk + "1"]
    with open(os.path.join(sysfs.sys, relative, "dev"), "w") as f:
        f.write(major_minor + "\n")
    links = os.path.join(sysfs.sys, "dev", "block")
    os.rename(os.path.join(links, made_up), os.path.join(links, major_minor))
    sysfs.devices[disk + "1"] = (relative, major_minor)
    sysfs.mount(disk + "1", folder.rstrip("/"), "ext2")
    return folder.rstrip("/") + "/"

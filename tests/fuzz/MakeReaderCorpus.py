#!/usr/bin/env python3
"""Writes the seed inputs of the file-system reader fuzz targets (FAT, EXT, NTFS) into
tests/fuzz/corpus/<Name>/.

Each seed is a sparse image in the form FuzzSparseImage.h reads: a sector-size selector, the
claimed sector count, then chunks of the sectors the reader needs, taken from volumes that
mkfs.fat/mcopy, mkfs.ext4 and mkntfs/ntfscp made on small image files. All-zero sectors are left
out. The seeds are committed; run this again only to change them. Hand-made hostile seeds are
written after them (alone with --crafted).
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def seed(target, name, image, sectors, ranges, sector=512):
    """ranges: (first sector, sector count) pairs of the image to carry."""
    out = bytearray([0 if sector == 512 else 1]) + struct.pack("<I", sectors)
    with open(image, "rb") as f:
        for first, count in ranges:
            for s in range(first, first + count):
                f.seek(s * sector)
                data = f.read(sector)
                if data.strip(b"\0"):
                    out += struct.pack("<IH", s, len(data)) + data
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(out))


def fat(tmp):
    image = os.path.join(tmp, "fat.img")
    note = os.path.join(tmp, "note.txt")
    with open(note, "w") as f:
        f.write("hello\n")
    for spc, flags in ((1, None), (8, None), (1, 0x81)):
        size = (40 if spc == 1 else 300) << 20
        sparse(image, size)
        run("mkfs.fat", "-F", "32", "-s", str(spc), "-n", "ORBISK", image)
        run("mcopy", "-i", image, note, "::NOTE.TXT")
        with open(image, "r+b") as f:
            boot = f.read(512)
            if flags is not None:
                f.seek(40)
                f.write(struct.pack("<H", flags))
        reserved, = struct.unpack_from("<H", boot, 14)
        fats = boot[16]
        per_fat, = struct.unpack_from("<I", boot, 36)
        info, = struct.unpack_from("<H", boot, 48)
        data = reserved + fats * per_fat
        ranges = [(0, 1), (info, 1), (reserved, 1), (reserved + per_fat, 1), (data, spc)]
        name = "fat32-s%d%s" % (spc, "" if flags is None else "-flags81")
        seed("FAT", name, image, size // 512, ranges)


def ext(tmp):
    image = os.path.join(tmp, "ext.img")
    for block, feature, label in ((1024, "^64bit", "plain"), (4096, "64bit", "64bit")):
        size = 16 << 20
        sparse(image, size)
        run("mkfs.ext4", "-q", "-F", "-b", str(block), "-O", feature, image)
        table = 2 if block == 1024 else 1
        ranges = [(2, 2), (table * block // 512, 1)]
        seed("EXT", "ext4-%d-%s" % (block, label), image, size // 512, ranges)


def ntfs(tmp):
    image = os.path.join(tmp, "ntfs.img")
    note = os.path.join(tmp, "note.txt")
    size = 16 << 20
    sparse(image, size)
    run("mkntfs", "-q", "-F", "-f", "-s", "512", "-c", "4096", "-L", "Orbisk", image)
    run("ntfscp", "-f", image, note, "/ReadMe.txt")
    with open(image, "rb") as f:
        boot = f.read(512)
        mft = struct.unpack_from("<Q", boot, 0x30)[0] * 8
        # The root directory's index block: the first run of its $INDEX_ALLOCATION.
        f.seek(mft * 512 + 5 * 1024)
        record = bytearray(f.read(1024))
    usa, = struct.unpack_from("<H", record, 4)
    record[510:512] = record[usa + 2:usa + 4]
    record[1022:1024] = record[usa + 4:usa + 6]
    at, = struct.unpack_from("<H", record, 0x14)
    index = None
    while at + 8 <= len(record):
        kind, length = struct.unpack_from("<II", record, at)
        if kind == 0xFFFFFFFF or length == 0:
            break
        if kind == 0xA0:
            runs = at + struct.unpack_from("<H", record, at + 0x20)[0]
            header = record[runs]
            lsize, osize = header & 15, header >> 4
            lcn = int.from_bytes(record[runs + 1 + lsize:runs + 1 + lsize + osize], "little", signed=True)
            index = lcn * 8
        at += length
    ranges = [(0, 1)] + [(mft + 2 * n, 2) for n in (0, 1, 3, 5, 6)]
    # The copied file's record: the first in use after the system files.
    ranges += [(mft + 2 * n, 2) for n in range(64, 68)]
    if index is not None:
        ranges.append((index, 8))
    seed("NTFS", "ntfs-4k", image, size // 512, ranges)


def write_seed(target, name, selector, claimed, sectors):
    """sectors: {sector: bytes}; trailing zeros of each are left out."""
    out = bytearray([selector]) + struct.pack("<I", claimed)
    for number in sorted(sectors):
        data = bytes(sectors[number]).rstrip(b"\0")
        if data:
            out += struct.pack("<IH", number, len(data)) + data
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(bytes(out))


def read_seed(target, name):
    with open(os.path.join(CORPUS, target, name), "rb") as f:
        data = f.read()
    sectors, at = {}, 5
    while at + 6 <= len(data):
        number, length = struct.unpack_from("<IH", data, at)
        at += 6
        sectors[number] = bytearray(data[at:at + length].ljust(512, b"\0"))
        at += length
    return data[0], struct.unpack_from("<I", data, 1)[0], sectors


def crafted():
    """Hostile volumes written by hand, each once fatal to a reader."""
    # EXT: one 1 KiB block, so the volume ends before its own superblock (it divided by zero).
    sector = bytearray(512)
    struct.pack_into("<I", sector, 4, 1)
    struct.pack_into("<I", sector, 32, 8192)
    struct.pack_into("<H", sector, 56, 0xEF53)
    write_seed("EXT", "superblock-past-volume-end", 0, 16, {2: sector[:60]})

    # NTFS: the root index of ntfs-4k made a chain of 20 INDX records in which every entry of
    # each names the next record as its child, under an allocation whose header claims 2^50
    # clusters. Walked by name, the leaves were visited 4^20 times.
    selector, claimed, sectors = read_seed("NTFS", "ntfs-4k")
    boot = sectors[0]
    mft = struct.unpack_from("<Q", boot, 0x30)[0] * 8
    root = mft + 5 * 2
    raw = sectors[root] + sectors.get(root + 1, bytearray(512))
    at, = struct.unpack_from("<H", raw, 0x14)
    depth, first_lcn = 20, None
    while True:
        kind, length = struct.unpack_from("<II", raw, at)
        if kind == 0xFFFFFFFF:
            break
        if kind == 0xA0:
            runs = at + struct.unpack_from("<H", raw, at + 0x20)[0]
            assert raw[runs] == 0x21 and at + 0x20 < 510
            first_lcn = struct.unpack_from("<H", raw, runs + 2)[0]
            raw[runs + 1] = depth
            struct.pack_into("<Q", raw, at + 0x18, (1 << 50) - 1)
        at += length
    sectors[root], sectors[root + 1] = raw[:512], raw[512:]

    def entries(child):
        out = bytearray()
        for name in ("A", "B", "C", None):
            tail = 8 if child is not None else 0
            length = (0x58 if name else 0x10) + tail
            entry = bytearray(length)
            struct.pack_into("<Q", entry, 0, 5)  # a system file: never returned, always stepped over
            struct.pack_into("<H", entry, 8, length)
            struct.pack_into("<H", entry, 0x0C, (1 if tail else 0) | (0 if name else 2))
            if name:
                entry[0x50] = 1
                struct.pack_into("<H", entry, 0x52, ord(name))
            if tail:
                struct.pack_into("<Q", entry, length - 8, child)
            out += entry
        return out

    for vcn in range(depth):
        body = entries(vcn + 1 if vcn + 1 < depth else None)
        record = bytearray(512)
        record[0:4] = b"INDX"
        # Update sequence number 0 and saved bytes 0: the other sectors stay all zeros.
        struct.pack_into("<HH", record, 4, 0x28, 9)
        struct.pack_into("<Q", record, 0x10, vcn)
        struct.pack_into("<IIII", record, 0x18, 0x28, 0x28 + len(body), 4096 - 0x18, 1 if vcn + 1 < depth else 0)
        record[0x40:0x40 + len(body)] = body
        base = (first_lcn + vcn) * 8
        for s in range(8):
            sectors.pop(base + s, None)
        sectors[base] = record
    write_seed("NTFS", "shared-index-children", selector, claimed, sectors)


def main():
    if "--crafted" not in sys.argv:
        with tempfile.TemporaryDirectory() as tmp:
            fat(tmp)
            ext(tmp)
            ntfs(tmp)
    crafted()


if __name__ == "__main__":
    main()

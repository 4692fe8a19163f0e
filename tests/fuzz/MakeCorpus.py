#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<Name>/.

The seeds are committed; run this again only to change them. Each file starts with the control
bytes its target reads first (see the comment at the top of each <Name>Fuzz.cpp). Partition tables
are made by sfdisk and sgdisk on small image files; LVM label images follow lvm2's on-disk layout,
and with root, lvm2 and a free loop device one more image is taken from a volume that lvm2 itself
made (private LVM_SYSTEM_DIR, activation off, the loop device detached afterwards).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- HTTP requests: [early body bytes][piece size][read chunk] ----

def http():
    def req(name, text, early=16, piece=7, chunk=1):
        data = text.encode("latin-1") if isinstance(text, str) else text
        write("HttpParse", name, bytes([early, piece, chunk]) + data)

    req("get-query-cookie", "GET /index.html?lang=en&name=a%20b HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
        "Cookie: session='00000000000004d2'\r\nAccept: */*\r\n\r\n")
    login = "name=admin&password=secret%21%40x"
    req("post-login", "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
        "Content-Length: %d\r\n\r\n%s" % (len(login), login))
    req("post-chunked", "POST /_100 HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "8\r\n{3,1,[]}\r\n4;ext=1\r\n,[],\r\n0\r\n\r\n", early=4, piece=3)
    body = zlib.compress(b"{0,7,0,0,0}" * 4)
    gz = zlib.compressobj(wbits=31)
    gzbody = gz.compress(b"{" + b"0," * 40 + b"0}") + gz.flush()
    req("post-deflate", b"POST /_116 HTTP/1.1\r\nHost: h\r\nContent-Encoding: deflate\r\nContent-Length: " +
        str(len(body)).encode() + b"\r\n\r\n" + body, early=2)
    req("post-gzip", b"POST /_116 HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\nContent-Length: " +
        str(len(gzbody)).encode() + b"\r\n\r\n" + gzbody, early=0, piece=40, chunk=2)
    req("bad-header", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n")


# ---- the whole request path: [piece size][client address byte] ----

def request_path():
    def req(name, text, piece=7, last=2):
        data = text.encode("latin-1") if isinstance(text, str) else text
        write("RequestPath", name, bytes([piece, last]) + data)

    req("get-root", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n")
    req("get-file-referer", "GET /js/login.html.js HTTP/1.1\r\nHost: h\r\nReferer: http://h/login.html\r\n\r\n", 64)
    req("get-index-cookie", "GET /index.html HTTP/1.1\r\nHost: h\r\nCookie: session='00000000000004d2'\r\n\r\n", 5)
    req("get-dynamic", "GET /js/dynamic.js HTTP/1.1\r\nHost: h\r\nReferer: http://h/index.html\r\n\r\n", 9)
    req("post-login", "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\n\r\nid=admin&pass=secret", 3)
    req("post-login-refused", "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\n\r\nid=admin&pass=secret", 3, 3)
    gz = zlib.compressobj(9, zlib.DEFLATED, 31)
    body = gz.compress(b"id=admin&pass=wrong&" + b"x" * 8000) + gz.flush()
    req("post-login-gzip", b"POST /login HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
        b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n", 16)
    req("post-logout", "POST /logout HTTP/1.1\r\nHost: h\r\nCookie: session='1'\r\nContent-Length: 0\r\n\r\n", 11)
    req("post-unknown", "POST /_11 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 11)


# ---- value codecs: [type * 3 + form][array length] ----

VALUE_TYPES = ["short", "long long", "unsigned char", "unsigned short", "unsigned int",
               "unsigned long long", "unsigned long", "CHAR16", "GUID", "int", "bool", "char"]


def values():
    def seed(name, kind, form, text, count=4):
        write("Serializer2Values", name, bytes([VALUE_TYPES.index(kind) * 3 + form, count]) + text.encode())

    seed("short-single", "short", 0, "-12345,7")
    seed("longlong-array", "long long", 1, "-9223372036854775808,9223372036854775807,0,42", 4)
    seed("uchar-vector", "unsigned char", 2, "[0,255,256,-1]")
    seed("uint-array", "unsigned int", 1, "4294967295,1,2", 3)
    seed("ulonglong-vector", "unsigned long long", 2, "[18446744073709551615,1,]")
    seed("char16-vector", "CHAR16", 2, "[118,103,48,0]")
    seed("guid-single", "GUID", 0, "\"0FC63DAF-8483-4772-8E793D69D8477DE4\",1")
    seed("guid-vector", "GUID", 2, "[\"0FC63DAF-8483-4772-8E793D69D8477DE4\",\"00000000-0000-0000-0000000000000000\"]")
    seed("bool-array", "bool", 1, "true,false,1,0", 4)
    seed("int-vector", "int", 2, "[-1,2,[3],4]")
    seed("char-text", "char", 1, "/dev/vg0%2clv0", 19)
    seed("char-vector", "char", 2, "[echo y%7cmkfs.ext4%]")


# ---- record codecs: the record type's name, a line feed, [form and array length] ----

def records():
    def units(text, count):
        codes = [ord(c) for c in text] + [0] * (count - len(text))
        return ",".join(str(c) for c in codes[:count])

    def name(text, count=129):
        return "{" + units(text, count) + "}"

    def ident(text):
        return "{" + units(text, 39) + "}"

    def lst(text):
        return "[" + units(text, len(text) + 1) + "]"

    pv1 = "aB3dEf-1234-5678-9abc-DEFG-hijk-LMNopq"
    pv2 = "Zz9yXw-0000-1111-2222-3333-4444-555555"
    vg = "Qq1wEr-tyui-opas-dfgh-jklz-xcvb-nmQWER"

    def seed(kind, body, shape=0):
        write("Serializer2Records", kind.replace("::", "-").strip("_").lower(),
              kind.encode() + b"\n" + bytes([shape]) + body.encode())

    seed("_CREATE_PV", "{0,0,0,1048576,4294967296,1,1,true,false," + ident(pv1) + ",2,3,176,1,[]}")
    seed("_DESTROY_PV", "{3,1,[]}")
    seed("_DELETE_VG", "{" + ident(vg) + ",[]}")
    seed("_CREATE_VG", "{" + name("vg0") + ",0,255,2,0,4194304," + lst("t1,t2") + ",[" + ident(pv1) + "," +
         ident(pv2) + ",],[],0,[]}")
    seed("_DELETE_LV", "{" + name("vg0") + "," + name("lv0") + ",[],0,[]}")
    seed("_MODIFY_PV", "{1,2,3,1,0," + lst("a,b") + ",[0],1073741824,[],0,[]}")
    seed("_RENAME_LV", "{" + name("vg0") + "," + name("lv0") + "," + name("lv1") + ",[],0,[]}")
    seed("_BR_VG", "{0," + name("vg0") + "," + units("/srv/vg0.backup", 256) + ",3,[{" + ident(pv1) + ",4194304},{" +
         ident(pv2) + ",8388608}]}")
    seed("_FORMAT_VOLUME", "{" + lst("echo y|mkfs.ext4") + "," + lst("/dev/vg0/lv0") + ",[]}")
    seed("_QUERY_TASK", "{0,7,0,0,0}")
    seed("_ENUM_PATH", "{" + units("/home", 256) + ",\"1A2B3C4D5E6F7A8B\",1\",1000,1700000000000}")
    seed("_ENUM_DISK", "[{0,10},{10,3},]", shape=2)
    seed("_DATA_PAIR_Q", "{0,1048576},{1048576,4096}", shape=3 * 1 + 1)


# ---- config.ini: [edit selector] then UTF-16LE ----

def ini():
    def seed(name, text, selector=9):
        write("Ini", name, bytes([selector]) + text.encode("utf-16-le"))

    seed("server", "# Orbisk Remote settings\r\n[server]\r\nport=8080\r\nsession-period = 600 # seconds\r\n"
         "[setting]\r\nbackup=1\r\n[language]\r\ncharset=en\r\n[https]\r\nenable=0\r\n"
         "certfile=\"/etc/orbk/cert.pem\"\r\nkeyfile=\"/etc/orbk/key.pem\"\r\n")
    seed("users", "[server]\r\nport=8443\r\nsession-period=300\r\n[setting]\r\nbackup=0\r\n"
         "[user]\r\nname=admin\r\npassword=5ebe2294ecd0e0f08eab7690d2a6ee69\r\nprivilege=ff\r\n"
         "features=0,1,2,3,4\r\n[user]\r\nname=guest\r\n", selector=42)
    seed("lists", "[enable]\r\nip=127.0.0.1\r\nip=192.168.???.???\r\n[refuse]\r\nip=10.0.0.1\r\n"
         "[attached_devices]\r\nentry=/dev/loop0\r\n[update]\r\nhost=\r\nport=443\r\n"
         "resolvers= 127.0.0.53 , 127.0.0.1,,\r\n", selector=3)
    seed("odd-lines", "key without section\n[ spaced ]\r  a = \n==\n[x]=5\r\n#only a comment\n\n", selector=17)


# ---- LVM metadata texts ----

REAL_TEXT = """vgfuzz {
id = "JXKMur-CmQC-pQkn-hqmh-AFxE-B0Db-PoRSeW"
seqno = 2
format = "lvm2"
status = ["RESIZEABLE", "READ", "WRITE"]
flags = []
extent_size = 8192
max_lv = 0
max_pv = 0
metadata_copies = 0

physical_volumes {

pv0 {
id = "BQpf80-0F3g-hico-nHdX-udZs-01Yy-1ueHTw"
device = "/dev/loop3"

status = ["ALLOCATABLE"]
flags = []
dev_size = 16384
pe_start = 2048
pe_count = 1
}
}

logical_volumes {

lv0 {
id = "23Nms7-CXgc-qLoQ-t2Rf-pdbj-iAK1-w6LeXR"
status = ["READ", "WRITE", "VISIBLE"]
flags = []
creation_time = 1797099309
creation_host = "vm"
segment_count = 1

segment1 {
start_extent = 0
extent_count = 1

type = "striped"
stripe_count = 1

stripes = [
"pv0", 0
]
}
}
}

}
# Generated by LVM2 version 2.03.16(2) (2022-05-18): Sat Dec 12 18:15:09 2026

contents = "Text Format Volume Group"
version = 1

description = "Write from lvcreate -an -Zn -L 1M -n lv0 vgfuzz."

creation_host = "vm"\t# Linux vm x86_64
creation_time = 1797099309\t# Sat Dec 12 18:15:09 2026

"""


def lvm_text():
    # Backups that lvm2 wrote for the model's tests: every segment type, and a plain group.
    data = os.path.join(ROOT, "tests", "backend", "LVM", "data")
    for name in ("all_types.vg", "linear_striped.vg"):
        if os.path.exists(os.path.join(data, name)):
            shutil.copyfile(os.path.join(data, name), os.path.join(CORPUS, "LvmText", name.replace(".vg", "")))
    write("LvmText", "pv-area", REAL_TEXT)
    # Two copies of one group that differ: the comparison marks what differs.
    write("LvmText", "two-copies", REAL_TEXT + "\0" + REAL_TEXT.replace("seqno = 2", "seqno = 3")
          .replace("pe_count = 1", "pe_count = 2"))


# ---- LVM label images: [control][start sector] then the image ----

def lvm_crc(data):
    crc = 0xF597A6CF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


def lvm_image(text, sector=512, label_sector=1, wrap=False, areas=1, ignore=False):
    """A volume as lvm2 lays it out: label, one or two metadata areas, the text after the header."""
    text = text.encode() if isinstance(text, str) else text
    area_size = 8192 if wrap else 4096 + len(text) + 512
    first = 4096
    second = first + area_size
    data_start = second + area_size if areas == 2 else first + area_size
    size = data_start + 512
    image = bytearray(size)
    base = label_sector * 512
    image[base:base + 8] = b"LABELONE"
    struct.pack_into("<QI", image, base + 8, label_sector, 0)
    struct.pack_into("<I", image, base + 20, 32)
    image[base + 24:base + 32] = b"LVM2 001"
    h = base + 32
    image[h:h + 32] = b"BQpf800F3ghiconHdXudZs01Yy1ueHTw"
    struct.pack_into("<Q", image, h + 32, 8 << 20)
    at = h + 40
    struct.pack_into("<QQ", image, at, data_start, 0)
    at += 32
    for offset in [first, second][:areas]:
        struct.pack_into("<QQ", image, at, offset, area_size)
        at += 16
    at += 16
    struct.pack_into("<II", image, at, 2, 1)
    struct.pack_into("<QQ", image, at + 8, data_start - 1024, 1024)
    struct.pack_into("<I", image, base + 16, lvm_crc(image[base + 20:base + 512]))
    for offset in [first, second][:areas]:
        text_offset = area_size - len(text) // 2 if wrap else 512
        room = area_size - text_offset
        part = text[:room]
        image[offset + text_offset:offset + text_offset + len(part)] = part
        if len(text) > room:
            image[offset + 512:offset + 512 + len(text) - room] = text[room:]
        image[offset + 4:offset + 20] = b" LVM2 x[5A%r0N*>"
        struct.pack_into("<IQQQQII", image, offset + 20, 1, offset, area_size, text_offset, len(text),
                         lvm_crc(text), 1 if ignore and offset == first else 0)
        struct.pack_into("<I", image, offset, lvm_crc(image[offset + 4:offset + 512]))
    # The device reads whole sectors: the image ends on one.
    image += bytes(-len(image) % sector)
    return bytes(image)


def lvm_label():
    sizes = {512: 0, 4096: 1}

    def seed(name, image, sector=512, fix=0):
        write("LvmLabel", name, bytes([fix | (sizes[sector] << 3), 0]) + image)

    short = REAL_TEXT[:REAL_TEXT.index("# Generated")]
    seed("one-area", lvm_image(short))
    seed("two-areas-ignored", lvm_image(short, areas=2, ignore=True, label_sector=0), fix=7 | 0x20)
    seed("wrapped-text", lvm_image(short, wrap=True, label_sector=3))
    seed("sector-4096", lvm_image(short, sector=4096), sector=4096)
    real = lvm2_volume()
    if real:
        seed("lvm2-made", real)


def lvm2_volume():
    """The first 8 KiB of a volume that lvm2 made on a loop device, or None without the means."""
    if os.geteuid() != 0 or not shutil.which("pvcreate") or not shutil.which("losetup"):
        return None
    work = tempfile.mkdtemp(prefix="orbk-fuzz-corpus-")
    device = None
    try:
        image = os.path.join(work, "pv.img")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        device = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True,
                                check=True).stdout.strip()
        conf = os.path.join(work, "etc")
        os.makedirs(conf)
        with open(os.path.join(conf, "lvm.conf"), "w") as f:
            f.write('global { activation = 0 }\ndevices { filter = [ "a|^%s$|", "r|.*|" ] '
                    'obtain_device_list_from_udev = 0 }\nbackup { backup = 0 archive = 0 }\n' % device)
        env = dict(os.environ, LVM_SYSTEM_DIR=conf)
        for command in (["pvcreate", "-y", device], ["vgcreate", "vgfuzz", device],
                        ["lvcreate", "-an", "-Zn", "-L", "1M", "-n", "lv0", "vgfuzz"]):
            subprocess.run(command, env=env, capture_output=True, check=True)
        subprocess.run(["losetup", "-d", device], check=True)
        device = None
        with open(image, "rb") as f:
            return f.read(8192)
    except (subprocess.CalledProcessError, OSError):
        return None
    finally:
        if device:
            subprocess.run(["losetup", "-d", device], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


# ---- partition tables: [control][...] then the image ----

def made_by(tool, size, commands):
    work = tempfile.mkdtemp(prefix="orbk-fuzz-corpus-")
    try:
        image = os.path.join(work, "disk.img")
        with open(image, "wb") as f:
            f.truncate(size)
        for command, script in commands:
            subprocess.run(command + [image], input=script, capture_output=True, text=True, check=True)
        with open(image, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def partitions():
    if not shutil.which("sfdisk") or not shutil.which("sgdisk"):
        print("sfdisk and sgdisk are needed for the partition seeds", file=sys.stderr)
        return
    sfdisk = ["sfdisk", "--no-reread", "--no-tell-kernel"]
    mbr = made_by("sfdisk", 16 << 10, [(sfdisk, "label: dos\nlabel-id: 0x12345678\n"
                                        "start=2, size=6, type=83, bootable\nstart=8, size=22, type=5\n"
                                        "start=10, size=4, type=83\nstart=16, size=4, type=82\n"
                                        "start=22, size=8, type=8e\n")])
    write("Mbr", "primary-and-logicals", bytes([0, 255, 63]) + mbr)
    plain = made_by("sfdisk", 8 << 10, [(sfdisk, "label: dos\nstart=1, size=4, type=c\nstart=5, size=11, type=83\n")])
    write("Mbr", "two-primaries", bytes([4 | (3 << 3), 16, 32]) + plain)
    protective = made_by("sgdisk", 1 << 20, [(["sgdisk", "-o", "-a", "1"], "")])[:512]
    write("Mbr", "protective", bytes([0, 255, 63]) + protective)

    gpt = made_by("sgdisk", 1 << 20, [
        (["sgdisk", "-o", "-a", "1", "--resize-table=4"], ""),
        (["sgdisk", "-a", "1", "-n", "1:4:11", "-t", "1:8300", "-c", "1:root", "-n", "2:12:27", "-t", "2:8e00",
          "-c", "2:lvm"], ""),
        (["truncate", "-s", "16K"], ""),
        (["sgdisk", "-e"], ""),
    ])
    write("Gpt", "two-partitions", bytes([0]) + gpt)
    # The same disk with its CRCs to be put right after mutation.
    write("Gpt", "two-partitions-fixed", bytes([4 | 8]) + gpt)
    # Primary header broken: the backup is used.
    broken = bytearray(gpt)
    broken[512 + 16] ^= 0xFF
    write("Gpt", "backup-only", bytes([0]) + bytes(broken))


def lznt1():
    # Control bytes: destination size / 97, fragment offset / 331, engine; then the stream.
    def chunk(body, compressed=True):
        header = (0xB000 if compressed else 0x3000) | (len(body) + 2 - 3)
        return struct.pack("<H", header) + bytes(body)

    abc = chunk([0x08, ord("a"), ord("b"), ord("c"), 0x06, 0x20])
    zeros = chunk([0x02, 0x00, 0xFC, 0x0F])
    stored = chunk(bytes(range(256)) * 16, compressed=False)
    write("Lznt1", "abc", bytes([1, 0, 0]) + abc)
    write("Lznt1", "zeros-then-abc", bytes([90, 13, 1]) + zeros + abc + b"\0\0")
    write("Lznt1", "stored-short-stored", bytes([200, 5, 0]) + stored + abc + stored)
    write("Lznt1", "copy-too-far", bytes([3, 0, 0]) + chunk([0x02, ord("a"), 0x00, 0x10]))
    write("Lznt1", "text", bytes([255, 2, 1]) + (b"lorem ipsum dolor sit amet " * 200))


def md_superblock():
    # Control byte: bit 0 4096-byte sectors, bits 1 and 2 fix the 1.x checksums at 0 and 4096,
    # bits 3 and up the first sector of the inner region.
    def sb1x(offset512, max_dev=4):
        sb = bytearray(4096)
        struct.pack_into("<II", sb, 0, 0xA92B4EFC, 1)
        sb[16:32] = bytes(range(0x40, 0x50))
        struct.pack_into("<Q", sb, 144, offset512)
        struct.pack_into("<I", sb, 220, max_dev)
        return bytes(sb)

    def sb090():
        sb = bytearray(4096)
        struct.pack_into("<III", sb, 0, 0xA92B4EFC, 0, 90)
        total = sum(struct.unpack_from("<1024I", sb))
        struct.pack_into("<I", sb, 152, ((total & 0xFFFFFFFF) + (total >> 32)) & 0xFFFFFFFF)
        return bytes(sb)

    write("MdSuperBlock", "v1.2", bytes([4]) + bytes(4096) + sb1x(8) + bytes(8192))
    write("MdSuperBlock", "v1.1-4k", bytes([3]) + sb1x(0) + bytes(12288))
    image = bytearray(256 * 1024)
    image[192 * 1024:192 * 1024 + 4096] = sb090()
    write("MdSuperBlock", "v0.90", bytes([0]) + bytes(image))
    write("MdSuperBlock", "max-dev-huge", bytes([2]) + sb1x(0, 0x7FFFFFFF) + bytes(4096))


# ---- DNS replies to the query for update.orbisk.test (identifier 0x1234) ----

def dns_replies():
    def name(text):
        out = b""
        for label in text.split("."):
            out += bytes([len(label)]) + label.encode()
        return out + b"\0"

    question = name("update.orbisk.test") + struct.pack(">HH", 1, 1)

    def reply(answers, flags=0x8180, count=None):
        head = struct.pack(">HHHHHH", 0x1234, flags, 1, len(answers) if count is None else count, 0, 0)
        return head + question + b"".join(answers)

    def rr(owner, rtype, data):
        return owner + struct.pack(">HHIH", rtype, 1, 300, len(data)) + data

    pointer = b"\xc0\x0c"
    write("DnsReply", "a-record", reply([rr(pointer, 1, bytes([127, 0, 0, 1]))]))
    write("DnsReply", "cname-then-a",
          reply([rr(pointer, 5, name("cdn.orbisk.test")), rr(b"\x03cdn\xc0\x13", 1, bytes([10, 0, 0, 2]))]))
    write("DnsReply", "no-recursion", reply([], flags=0x8100))
    write("DnsReply", "name-error", reply([], flags=0x8183))
    write("DnsReply", "pointer-loop", reply([rr(b"\xc0\x1e", 1, bytes([1, 2, 3, 4]))]))
    write("DnsReply", "count-past-end", reply([rr(pointer, 1, bytes([1, 2, 3, 4]))], count=60))


def main():
    for name in ("HttpParse", "RequestPath", "Serializer2Values", "Serializer2Records", "Ini", "LvmText", "LvmLabel",
                 "Mbr", "Gpt", "DnsReply", "Lznt1", "MdSuperBlock"):
        shutil.rmtree(os.path.join(CORPUS, name), ignore_errors=True)
        os.makedirs(os.path.join(CORPUS, name))
    http()
    request_path()
    values()
    records()
    ini()
    lvm_text()
    lvm_label()
    partitions()
    dns_replies()
    lznt1()
    md_superblock()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes hostile and odd wallpaper packages for the package-import tests.

usage: krp_corpus.py OUT_DIR
Each case is OUT_DIR/<case>.krp; every archive except those that test the
manifest itself carries a valid manifest.json.
"""
import os
import struct
import sys
import zipfile
import zlib

MANIFEST = b'{"formatVersion": 1, "title": "t", "kind": "image", "width": 1, "height": 1}'


def write(path, entries, manifest=MANIFEST):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
        if manifest is not None:
            z.writestr("manifest.json", manifest)


def bomb(path, size, declared):
    """One Deflate entry of `size` zero bytes whose headers declare `declared`."""
    co = zlib.compressobj(6, zlib.DEFLATED, -15)
    chunk = b"\0" * (1 << 20)
    parts, crc = [], 0
    for _ in range(size >> 20):
        parts.append(co.compress(chunk))
        crc = zlib.crc32(chunk, crc)
    parts.append(co.flush())
    data = b"".join(parts)
    entries = []
    offset = 0
    blobs = []
    for name, payload, comp, c, declared_size, method in [
        (b"big.bin", None, data, crc, declared, 8),
        (b"manifest.json", MANIFEST, MANIFEST, zlib.crc32(MANIFEST), len(MANIFEST), 0),
    ]:
        lh = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, c, len(comp), declared_size,
                         len(name), 0) + name
        cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, c, len(comp),
                         declared_size, len(name), 0, 0, 0, 0, 0, offset) + name
        blobs.append(lh + comp)
        entries.append(cd)
        offset += len(lh) + len(comp)
    central = b"".join(entries)
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), offset, 0)
    with open(path, "wb") as f:
        f.write(b"".join(blobs) + central + eocd)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name + ".krp")
    write(p("entries201"), [("d%03d/" % i, b"") for i in range(200)])  # + manifest = 201
    write(p("entries200"), [("d%03d/" % i, b"") for i in range(199)])
    for case, name in [("dotdot", "../x"), ("dotdot_nested", "a/../../x"), ("drive_abs", "C:\\x"),
                       ("drive_rel", "C:x"), ("unc", "\\\\server\\share\\x"), ("root", "/x"),
                       ("verbatim", "//?/C:/x"), ("backslash_root", "\\x.png")]:
        write(p(case), [(name, b"x")])
    write(p("dir_dotdot"), [("../", b"")])
    write(p("dot_entry"), [(".", b"x")])
    write(p("nested_manifest"), [("sub/manifest.json", MANIFEST)], manifest=None)
    write(p("empty"), [], manifest=None)
    write(p("manifest_folder"), [("manifest.json/x", b"x")], manifest=None)
    write(p("manifest_not_utf8"), [],
          manifest=b'{"formatVersion": 1, "title": "\xff", "kind": "image", "width": 1, "height": 1}')
    write(p("bad_manifest"), [], manifest=b'{"formatVersion": 1, "title": "t"}')
    write(p("too_new"), [], manifest=b'{"formatVersion": 2, "title": "t", "kind": "image", "width": 1, "height": 1}')
    write(p("dup_key"), [], manifest=b'{"formatVersion": 1, "formatVersion": 1, "title": "t", "kind": "image", "width": 1, "height": 1}')
    write(p("bad_kind"), [], manifest=b'{"formatVersion": 1, "title": "t", "kind": "gif", "width": 1, "height": 1}')
    write(p("abs_scene_image"), [("preview.png", b"png")],
          manifest=b'{"formatVersion": 1, "title": "t", "kind": "scene", "width": 1, "height": 1, '
                   b'"previewFile": "preview.png", "scene": {"backgroundImage": "C:\\\\Users\\\\a\\\\bg.png"}}')
    # A symbolic-link entry: Unix mode lrwxrwxrwx in the external attributes.
    with zipfile.ZipFile(p("symlink"), "w") as z:
        info = zipfile.ZipInfo("media/link.mp4")
        info.create_system = 3
        info.external_attr = (0o120777 << 16)
        z.writestr(info, "/etc/passwd")
        z.writestr("manifest.json", b'{"formatVersion": 1, "title": "t", "kind": "video", "width": 1, '
                                    b'"height": 1, "entryFile": "media/link.mp4"}')
    # A flipped byte in the compressed data: the CRC no longer matches.
    write(p("crc"), [("media/a.bin", b"hello world " * 100)])
    data = bytearray(open(p("crc"), "rb").read())
    with zipfile.ZipFile(p("crc")) as z:
        info = z.getinfo("media/a.bin")
        at = info.header_offset + 30 + len(info.filename) + 2
    data[at] ^= 0x01
    open(p("crc"), "wb").write(bytes(data))
    # An entry flagged as encrypted (traditional PKWARE encryption bit).
    write(p("encrypted"), [("media/a.bin", b"secret")])
    data = bytearray(open(p("encrypted"), "rb").read())
    with zipfile.ZipFile(p("encrypted")) as z:
        info = z.getinfo("media/a.bin")
        local = info.header_offset
    first_central = data.find(b"PK\x01\x02")
    data[local + 6] |= 1
    data[first_central + 8] |= 1
    open(p("encrypted"), "wb").write(bytes(data))
    open(p("not_zip"), "wb").write(b"this is not a zip archive")
    # Headers that claim 1 KiB for an entry of 50 MiB.
    bomb(p("longer_than_declared"), 50 << 20, 1024)
    if len(sys.argv) > 2 and sys.argv[2] == "--bomb":
        bomb(p("bomb"), 600 << 20, 1000)


if __name__ == "__main__":
    main()

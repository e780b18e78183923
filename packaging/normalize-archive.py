#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Rewrites release archives so that the same inputs give the same bytes.

    normalize-archive.py EPOCH ARCHIVE...

Every .zip, .tar.gz and .deb is written again with its entries sorted by name, every time set
to EPOCH (SOURCE_DATE_EPOCH), owner and group root (0), modes 0755 for folders and programs and
0644 for other files (whatever the umask was), no extra fields and gzip headers without name or
time. In a .deb the maintainer scripts CPack writes only to run
ldconfig (postinst, postrm) are dropped: the package's ldconfig trigger does that.
"""
import gzip
import io
import sys
import tarfile
import time
import zipfile

LDCONFIG_ONLY = {"postinst", "postrm"}


def normal_mode(mode, is_folder):
    """0755 for folders and files anyone may run, 0644 for the rest: the umask is no input."""
    return 0o755 if is_folder or mode & 0o100 else 0o644


def tar_bytes(members, epoch):
    """A POSIX tar of (TarInfo, data) pairs, sorted, with fixed times and owners."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for info, data in sorted(members, key=lambda member: member[0].name):
            info.mtime = epoch
            if not info.issym():
                info.mode = normal_mode(info.mode, info.isdir())
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.pax_headers = {}
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def gzip_bytes(data, epoch):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=epoch, compresslevel=9) as packed:
        packed.write(data)
    return out.getvalue()


def read_tar(data, drop=()):
    members = []
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as tar:
        for info in tar.getmembers():
            if info.name.lstrip("./") in drop:
                continue
            content = tar.extractfile(info).read() if info.isfile() else None
            members.append((info, content))
    return members


def only_runs_ldconfig(members, name):
    for info, data in members:
        if info.name.lstrip("./") == name and data is not None:
            commands = [line.strip() for line in data.decode(errors="replace").splitlines()
                        if line.strip() and not line.lstrip().startswith("#")]
            return all(command in ("set -e", "ldconfig") or command.startswith("if ") or
                       command in ("fi", "then") or "ldconfig" in command for command in commands)
    return False


def normalize_tar_gz(path, epoch):
    with open(path, "rb") as file:
        members = read_tar(file.read())
    with open(path, "wb") as file:
        file.write(gzip_bytes(tar_bytes(members, epoch), epoch))


def normalize_zip(path, epoch):
    with zipfile.ZipFile(path) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    # The zip format keeps local time to two seconds, from 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for info, data in sorted(entries, key=lambda entry: entry[0].filename):
            fresh = zipfile.ZipInfo(info.filename, date_time=stamp)
            fresh.create_system = 3  # Unix, so that the modes below count
            kind = 0o040000 if info.is_dir() else 0o100000
            mode = kind | normal_mode(info.external_attr >> 16, info.is_dir())
            fresh.external_attr = (mode << 16) | (0x10 if info.is_dir() else 0)
            fresh.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            archive.writestr(fresh, data)


def ar_member(name, data, epoch):
    header = b"%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (name.encode(), epoch, 0, 0, 0o100644, len(data))
    return header + data + (b"\n" if len(data) % 2 else b"")


def read_ar(data):
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, offset = [], 8
    while offset < len(data):
        header = data[offset:offset + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58])
        members.append((name, data[offset + 60:offset + 60 + size]))
        offset += 60 + size + (size % 2)
    return members


def normalize_deb(path, epoch):
    with open(path, "rb") as file:
        members = read_ar(file.read())
    rewritten = []
    for name, data in members:
        if name.startswith("control.tar"):
            control = read_tar(data)
            drop = {script for script in LDCONFIG_ONLY if only_runs_ldconfig(control, script)}
            control = [member for member in control if member[0].name.lstrip("./") not in drop]
            name, data = "control.tar.gz", gzip_bytes(tar_bytes(control, epoch), epoch)
        elif name.startswith("data.tar"):
            name, data = "data.tar.gz", gzip_bytes(tar_bytes(read_tar(data), epoch), epoch)
        rewritten.append((name, data))
    with open(path, "wb") as file:
        file.write(b"!<arch>\n" + b"".join(ar_member(name, data, epoch) for name, data in rewritten))


def main(arguments):
    if len(arguments) < 2:
        sys.exit(__doc__)
    epoch = int(arguments[0])
    for path in arguments[1:]:
        if path.endswith(".zip"):
            normalize_zip(path, epoch)
        elif path.endswith(".tar.gz"):
            normalize_tar_gz(path, epoch)
        elif path.endswith(".deb"):
            normalize_deb(path, epoch)
        else:
            sys.exit("normalize-archive: no rule for " + path)


if __name__ == "__main__":
    main(sys.argv[1:])

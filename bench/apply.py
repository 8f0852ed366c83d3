#!/usr/bin/env python3
"""Helpers of bench/apply.sh.

  apply.py peer PATCH_DIR INSTALL WORK SCRIPT
      Splits every archive of the patch into one raw LZMA stream per entry (WORK/entries) and
      writes SCRIPT: the same patch done by the peers alone, one command per step (xz -dc of each
      entry, xdelta3 -d of each delta against the installed file, rm of what the patch deletes,
      mv of every staged file into INSTALL).
  apply.py watch FOLDER PATCH_DIR OUT
      Notes (epoch seconds) when each archive of the patch reaches its full size in FOLDER, as
      "name time" lines in OUT, until all have (the caller stops it when the run ends).
  apply.py timeline LOG PATCH_DIR START END [WATCH_FILE]
      Reads the updater's log and prints the phases of the run; with WATCH_FILE, when each archive
      was copied and when its entries were prepared.
"""
import os
import shlex
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from datetime import datetime


def read_description(patch_dir):
    root = ElementTree.parse(os.path.join(patch_dir, "patchinfo.xml")).getroot()
    files = root.find("FileChanges")
    dirs = root.find("DirectoryChanges")
    return {
        "diff": [(e.get("Path"), e.get("File")) for e in files.findall("diff")],
        "new": [(e.get("Path"), e.get("File")) for e in files.findall("new")],
        "deleted_files": [e.get("Path") for e in files.findall("delete")],
        "deleted_dirs": [e.get("Path") for e in dirs.findall("delete")] if dirs is not None else [],
        "new_dirs": [e.get("Path") for e in dirs.findall("new")] if dirs is not None else [],
    }


def archives_of(description):
    return sorted({archive for _, archive in description["diff"] + description["new"]})


def split_archive(path):
    """Yields (name, lzma bytes) for each entry: name length byte, name, 40-bit LE size, stream."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        length = data[at]
        name = data[at + 1:at + 1 + length].decode("utf-8")
        at += 1 + length
        size = int.from_bytes(data[at:at + 5], "little")
        at += 5
        yield name, data[at:at + size]
        at += size


def native(path):
    return path.replace("\\", "/")


def peer(patch_dir, install, work, script):
    description = read_description(patch_dir)
    entries_dir = os.path.join(work, "entries")
    staging = os.path.join(work, "patched")
    os.makedirs(entries_dir, exist_ok=True)
    entry_file = {}
    for archive in archives_of(description):
        for name, stream in split_archive(os.path.join(patch_dir, archive)):
            path = os.path.join(entries_dir, f"{len(entry_file)}.lzma")
            with open(path, "wb") as out:
                out.write(stream)
            entry_file[(archive, name)] = path

    q = shlex.quote
    delta = os.path.join(work, "diffTempFile.dz")
    staged = [native(p) for p, _ in description["diff"] + description["new"]]
    lines = ["set -e"]
    folders = sorted({os.path.dirname(os.path.join(staging, p)) for p in staged})
    lines.append("mkdir -p -- " + " ".join(q(f) for f in folders))
    for path, archive in description["diff"]:
        lines.append(f"xz -dc --format=lzma < {q(entry_file[(archive, path)])} > {q(delta)}")
        lines.append(f"xdelta3 -d -f -s {q(os.path.join(install, native(path)))} {q(delta)} "
                     f"{q(os.path.join(staging, native(path)))}")
    for path, archive in description["new"]:
        lines.append(f"xz -dc --format=lzma < {q(entry_file[(archive, path)])} > "
                     f"{q(os.path.join(staging, native(path)))}")
    if description["deleted_files"]:
        lines.append("rm -f -- " + " ".join(q(os.path.join(install, native(p))) for p in description["deleted_files"]))
    if description["deleted_dirs"]:
        lines.append("rm -rf -- " + " ".join(q(os.path.join(install, native(p))) for p in description["deleted_dirs"]))
    if description["new_dirs"]:
        lines.append("mkdir -p -- " + " ".join(q(os.path.join(install, native(p))) for p in description["new_dirs"]))
    for path in staged:
        lines.append(f"mv -f -- {q(os.path.join(staging, path))} {q(os.path.join(install, path))}")
    with open(script, "w") as out:
        out.write("\n".join(lines) + "\n")
    print(f"{len(description['diff'])} deltas, {len(description['new'])} new files, "
          f"{len(description['deleted_files'])} deleted files, {len(description['deleted_dirs'])} deleted folders, "
          f"{len(archives_of(description))} archives")


def watch(folder, patch_dir, out):
    sizes = {a: os.path.getsize(os.path.join(patch_dir, a)) for a in archives_of(read_description(patch_dir))}
    done = set()
    with open(out, "w") as f:
        with open(out + ".ready", "w"):
            pass
        while len(done) < len(sizes):
            for name, size in sizes.items():
                if name in done:
                    continue
                try:
                    if os.path.getsize(os.path.join(folder, name)) == size:
                        done.add(name)
                        f.write(f"{name} {time.time():.6f}\n")
                        f.flush()
                except OSError:
                    pass
            time.sleep(0.001)


def read_log(path):
    """(epoch seconds, unit, message) of every record; the stamps are local time."""
    records = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\r\n").split(" ", 3)
            if len(parts) < 4:
                continue
            # Milliseconds are written without leading zeros: "9:5:3.45" is 45 ms past 9:05:03.
            clock, _, millis = parts[1].partition(".")
            try:
                stamp = datetime.strptime(parts[0] + " " + clock, "%Y-%m-%d %H:%M:%S").timestamp() + int(millis) / 1000
            except ValueError:
                continue
            unit = parts[2].split("(")[0]
            message = parts[3].split(": ", 1)[1] if ": " in parts[3] else parts[3]
            records.append((stamp, unit, message))
    return records


def first(records, prefix, after=0.0):
    for stamp, _, message in records:
        if stamp >= after and message.startswith(prefix):
            return stamp
    raise SystemExit(f"no log record starting with {prefix!r}")


def timeline(log, patch_dir, start, end, watch_file=None):
    records = read_log(log)
    start, end = float(start), float(end)
    # The last run of the log is the one timed.
    run_start = [s for s, _, m in records if m in ("main Enter", "WinMain Enter")][-1]
    records = [r for r in records if r[0] >= run_start]
    patch_url = first(records, "Patch URL: ")
    prepare = first(records, "PreparePatch Start")
    apply = first(records, "ApplyPatch Start")
    print(f"phase start-up, version check, question {patch_url - start:8.3f} s")
    print(f"phase description, space check, record {prepare - patch_url:8.3f} s")
    print(f"phase PreparePatch (copy overlapped)    {apply - prepare:8.3f} s")
    print(f"phase ApplyPatch, record, clean-up, exit {end - apply:7.3f} s")
    print(f"UPDATE_SECONDS {end - patch_url:.3f}")
    print(f"PREPARE_SECONDS {apply - prepare:.3f}")
    if watch_file is None:
        return

    description = read_description(patch_dir)
    archives = archives_of(description)
    copy_start = {}
    for stamp, _, message in records:
        if message.startswith("Downloading file: "):
            name = native(message[len("Downloading file: "):]).rsplit("/", 1)[-1]
            if name in archives and name not in copy_start:
                copy_start[name] = stamp
    copy_end = {}
    with open(watch_file) as f:
        for line in f:
            name, at = line.split()
            copy_end[name] = float(at)
    if set(copy_end) != set(archives):
        raise SystemExit(f"the watcher saw {len(copy_end)} of {len(archives)} archives complete")
    # The worker copies one file after the other and may still be busy with a file that already
    # has its full size, so a file's copy ends no earlier than the next one's begins. The last
    # one has only the watcher's time, which is then the earliest its copy can have ended.
    for a, b in zip(archives, archives[1:]):
        copy_end[a] = max(copy_end[a], copy_start[b])
    archive_of = {}
    for path, archive in description["diff"] + description["new"]:
        archive_of.setdefault(path, archive)
    prepare_start = {}
    for stamp, unit, message in records:
        if message.startswith("Decoding file: "):
            archive = archive_of.get(message[len("Decoding file: "):])
            if archive is not None and archive not in prepare_start:
                prepare_start[archive] = stamp

    print("archive        copy from   copy to   prepare from   (seconds after the first copy began)")
    base = min(copy_start.values())
    for a in archives:
        print(f"{a:12} {copy_start[a] - base:10.3f} {copy_end[a] - base:9.3f} "
              f"{prepare_start.get(a, float('nan')) - base:14.3f}")
    # Overlap: the preparation of archive k begins while archive k+1 is still being copied.
    overlapped = 0
    for k in range(len(archives) - 1):
        a, b = archives[k], archives[k + 1]
        if a in prepare_start and prepare_start[a] < copy_end[b]:
            overlapped += 1
    copy_seconds = max(copy_end.values()) - base
    print(f"COPY_SECONDS {copy_seconds:.3f}")
    print(f"PREPARE_WALL_SECONDS {apply - base:.3f}")
    print(f"OVERLAPPED {overlapped} {len(archives) - 1}")


def peak(out, *command):
    """Runs command and writes its peak resident memory (KiB) to out; exits with its exit code."""
    child = subprocess.Popen(command)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    with open(out, "w") as f:
        f.write(f"{usage.ru_maxrss}\n")
    sys.exit(child.returncode & 0xFF)


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"peer": peer, "watch": watch, "timeline": timeline, "peak": peak}[command](*args)


if __name__ == "__main__":
    main()

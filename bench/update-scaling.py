#!/usr/bin/env python3
"""The cost of a fixed patch against the size of the installation it is applied to.

  bench/update-scaling.py [BUILD_DIR] [--files N] [--runs R]

For installations of N, 4 N and 16 N files (default N = 1,000, about 40 KB each: 40 MB, 160 MB
and 640 MB), publishes with BUILD_DIR's twk-mkpatch the complete build of one version and a patch
to the next that changes one 1 MB file, lets the updater verify the installation once (its first
start reads every file and keeps an index of what it verified), and then times the update itself,
R times (default 3, each from a fresh copy of the installation), with the bytes the updater read
(rchar of /proc/PID/io, read while the finished process is still there: page-cache hits count too,
so this is the work the program asked for, not the disk's). Prints per size the median time, the
bytes read and both as a ratio of the smallest size: flat (about 1) is the goal; before the index
the update read the whole installation after its moves, so bytes read grew with it (16 x).
The same work on every side: one patch, one changed file; only the untouched files grow.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def args():
    build = "build/release"
    files = 1000
    runs = 3
    rest = sys.argv[1:]
    while rest:
        a = rest.pop(0)
        if a == "--files":
            files = int(rest.pop(0))
        elif a == "--runs":
            runs = int(rest.pop(0))
        else:
            build = a
    return os.path.abspath(build), files, runs


def write_tree(root, files, seed):
    rng = random.Random(seed)
    for i in range(files):
        folder = os.path.join(root, "data", "part%d" % (i % 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file%d.dat" % i), "wb") as f:
            f.write(rng.randbytes(40 * 1024))
    os.makedirs(os.path.join(root, "bin"), exist_ok=True)
    with open(os.path.join(root, "bin", "game.dll"), "wb") as f:
        f.write(random.Random(7).randbytes(1 << 20))
    with open(os.path.join(root, "TwkMPGame.exe"), "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(os.path.join(root, "TwkMPGame.exe"), 0o755)


def run_updater(updater, env, answers):
    """Runs the updater; returns (seconds, bytes read by the process)."""
    start = time.monotonic()
    proc = subprocess.Popen([updater, "-ui", "console"], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write(answers.encode())
    proc.stdin.close()
    # Wait without reaping, so that the finished process's counters can still be read.
    os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
    seconds = time.monotonic() - start
    read = 0
    with open("/proc/%d/io" % proc.pid) as io:
        for line in io:
            if line.startswith("rchar:"):
                read = int(line.split()[1])
    proc.wait()
    return seconds, read


def measure(build, files, runs, work):
    mkpatch = os.path.join(build, "twk-mkpatch")
    tool = os.path.join(build, "twk-tool")
    old, new, pub = os.path.join(work, "old"), os.path.join(work, "new"), os.path.join(work, "pub")
    write_tree(old, files, 1)
    shutil.copytree(old, new)
    with open(os.path.join(new, "bin", "game.dll"), "r+b") as f:
        f.seek(5000)
        f.write(b"a changed run of bytes")
    os.makedirs(pub)
    subprocess.run([mkpatch, "build", "--new", old, "--version", "700100", "--out", pub], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.copy(os.path.join(build, "twk-updater"), os.path.join(pub, "twk-updater"))
    env = dict(os.environ, TWK_REGISTRY_DIR=os.path.join(work, "reg"), TMPDIR=os.path.join(work, "tmp"),
               XDG_RUNTIME_DIR=os.path.join(work, "tmp"), DISPLAY="", WAYLAND_DISPLAY="")
    os.makedirs(env["TMPDIR"], mode=0o700)
    base = os.path.join(work, "Games")
    install = os.path.join(base, "MP")
    subprocess.run([tool, "reg", "set", "HKEY_CURRENT_USER", "SOFTWARE\\Quillmark\\Tarnwick", "Install Dir", base],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "reg", "set", "HKEY_CURRENT_USER", "SOFTWARE\\Quillmark\\Tarnwick", "Language", "English"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    shutil.copytree(old, install)
    with open(os.path.join(install, "InstallationData.xml"), "w") as f:
        f.write("<?xml version=\"1.0\"?>\n<InstallationData><CurrentVersion>700100</CurrentVersion>"
                "<PatcherVersion>3</PatcherVersion><EulaVersion>0</EulaVersion><PbEulaVersion>0</PbEulaVersion>"
                "<InstalledHashes></InstalledHashes></InstallationData>\n")
    updater = os.path.join(pub, "twk-updater")
    run_updater(updater, env, "no\n")  # the first start verifies every file once
    pristine = os.path.join(work, "pristine")
    shutil.copytree(install, pristine)
    subprocess.run([mkpatch, "patch", "--old", old, "--new", new, "--version", "700200", "--out", pub], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times, reads = [], []
    for _ in range(runs):
        shutil.rmtree(install)
        shutil.copytree(pristine, install, copy_function=shutil.copy2)
        # The copy's files are new to the index (other file numbers): let one start verify them.
        with open(os.path.join(pub, "version.txt"), "w") as f:
            f.write("700100\n")
        run_updater(updater, env, "no\n")
        with open(os.path.join(pub, "version.txt"), "w") as f:
            f.write("700200\n")
        seconds, read = run_updater(updater, env, "yes\nno\n")
        times.append(seconds)
        reads.append(read)
    return statistics.median(times), statistics.median(reads)


def main():
    build, files, runs = args()
    print("A patch of one 1 MB file, applied to installations of growing size (%d runs each, medians)" % runs)
    print("%8s %10s %10s %12s %8s %8s" % ("files", "size MB", "update s", "read MB", "time x", "read x"))
    first = None
    for factor in (1, 4, 16):
        with tempfile.TemporaryDirectory(prefix="twk-bench-scaling-") as work:
            seconds, read = measure(build, files * factor, runs, work)
        if first is None:
            first = (seconds, read)
        print("%8d %10.0f %10.2f %12.1f %8.2f %8.2f" % (files * factor, files * factor * 40 / 1024.0, seconds,
                                                          read / 1e6, seconds / first[0], read / first[1]))


if __name__ == "__main__":
    main()

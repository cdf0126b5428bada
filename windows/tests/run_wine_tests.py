#!/usr/bin/env python3
"""Runs the module's script tests with the Windows build under wine: each script must end with its
"ok" line; the failure table must show its rows, error tokens and log lines in order; spooled renders
must create their spool files in the temporary folder, named qelt_<pid>_<8 characters>, and remove
them. Prints one line per check and "N passed, N failed" at the end; exits 1 on any failure."""

import argparse
import ctypes
import getpass
import os
import re
import struct
import subprocess
import sys
import tempfile

IN_CREATE, IN_DELETE = 0x100, 0x200


class DirectoryWatch:
    """Names created in and deleted from one folder, read through inotify after the run."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(), IN_CREATE | IN_DELETE) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)
        self.created, self.deleted = [], []

    def collect(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                (self.created if mask & IN_CREATE else self.deleted).append(name)
        os.close(self.fd)
        return self


class Runner:
    def __init__(self, options):
        self.bin = os.path.abspath(options.bin)
        self.root = os.path.abspath(options.source)
        self.scripts = os.path.join(self.root, "tests", "scripts")
        self.prefix = os.path.abspath(options.prefix)
        self.temp = os.path.join(self.prefix, "drive_c", "users", getpass.getuser(), "Temp")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", QEL_SOURCE_DIR=self.root,
                        QEL_TEST_TMP=os.path.abspath(options.tmp))
        self.passed, self.failed = 0, 0
        self.only = options.only

    def wine(self, program, arguments, timeout=900, env=None):
        """(exit code, output); the code is None when the program had not ended within timeout seconds.

        The output goes to a file and the program's own end is waited for, not the end of its output:
        the wine server and the services that the first program of a session starts inherit that
        program's standard handles and keep them open while the server lives."""
        with tempfile.TemporaryFile() as output_file:
            program_process = subprocess.Popen(["wine", os.path.join(self.bin, program)] + arguments,
                                               cwd=self.scripts, env=dict(self.env, **(env or {})),
                                               stdin=subprocess.DEVNULL, stdout=output_file,
                                               stderr=subprocess.STDOUT)
            try:
                status = program_process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                program_process.kill()
                program_process.wait()
                status = None
            output_file.seek(0)
            output = output_file.read().decode("utf-8", "replace").replace("\r\n", "\n")
        if status is None:
            output += "\n(still running after %d s)" % timeout
        return status, output

    def check(self, name, condition, output=""):
        if condition:
            self.passed += 1
            print("ok     " + name, flush=True)
        else:
            self.failed += 1
            print("FAILED " + name, flush=True)
            if output:
                print("  | " + "\n  | ".join(output.rstrip().split("\n")[-40:]), flush=True)

    def wanted(self, name):
        return not self.only or re.search(self.only, name)

    def script(self, script, arguments=(), watch=False, env=None):
        """Runs one script; returns (exit code, output, spool names created, deleted)."""
        os.makedirs(self.temp, exist_ok=True)
        watcher = DirectoryWatch(self.temp) if watch else None
        status, output = self.wine("qel.exe", list(arguments) + ["run", script], env=env)
        created, deleted = [], []
        if watcher:
            watcher.collect()
            # Any name of ours, so that a spool file named otherwise fails the naming check.
            created = [n for n in watcher.created if n.startswith("qel")]
            deleted = [n for n in watcher.deleted if n in created]
        return status, output, created, deleted

    def ends_ok(self, name, script, **kwargs):
        status, output, created, deleted = self.script(script, **kwargs)
        ok_line = any(line.endswith(": ok") for line in output.split("\n"))
        self.check(name, status == 0 and ok_line, "%s\n(exit status %s)" % (output.rstrip(), status))
        return output, created, deleted

    def spool_checks(self, name, created, deleted, expected_count=None):
        """At least one spool file, or at most expected_count; each named as on Linux and removed."""
        pattern = re.compile(r"^qelt_\d+_[a-z0-9]{8}$")
        count_ok = len(created) >= 1 if expected_count is None else len(created) <= expected_count
        self.check(name + ": spool files created (" + str(len(created)) + ")", count_ok, " ".join(created))
        self.check(name + ": named qelt_<pid>_<8 characters>", all(pattern.match(n) for n in created),
                   " ".join(created))
        self.check(name + ": every spool file removed", sorted(created) == sorted(deleted),
                   "created " + " ".join(created) + "; deleted " + " ".join(deleted))
        left = [n for n in os.listdir(self.temp) if n.startswith("qelt_")]
        self.check(name + ": nothing left in the temporary folder", not left, " ".join(left))


FAILURE_TABLE_ROWS = [
    "registered - Watermark plug-in", "row: no arguments", "row: top is not a table", "row: nothing to draw",
    "row: value of the wrong type", "row: name of the wrong type", "row: empty parameter table",
    "row: WI that is no LBitmap", "row: AL below 0", "row: SZ past 32 bits", "row: SZ not a number",
    "row: AV infinite", "row: IM that is no LBitmap", "row: IM of 32 bits", "row: IM of format 4",
    "row: text without face", "row: text without size", "row: no IM", "row: result cannot be allocated",
    # The result's own block is a small heap block, which a cap on address space cannot deny: here the
    # row fails on the result's rows instead, so the renderer reports too.
    "Error:##err_no_memory##", "Error:##err_no_memory##", "row: render fails", "Error:##err_no_memory##", "Error:##err_no_memory##",
    "row: success", "watermark_failure_table: ok",
]


# Every way out of a script ends qel.exe with its status: (name, script, exit code, last output).
# GDI+ is started by the host (an image file) and by the plug-in (a render) before some of them.
EXIT_SETUP = ('local logo = assert(LBitmap.load(os.getenv("QEL_SOURCE_DIR") .. "/tests/support/fixtures/alpha_logo.png"))\n'
              'assert(Watermark({ "IM", LBitmap.new(64, 48, 0, 96) }, { "WI", logo }, { "SW", "ok" }, '
              '{ "SF", "DejaVu Sans" }, { "SZ", 12 }))\n')
EXIT_CASES = [
    ("os.exit(0)", 'print("a") os.exit(0)', 0, "a"),
    ("os.exit(1)", 'print("a") os.exit(1)', 1, "a"),
    ("os.exit()", 'print("a") os.exit()', 0, "a"),
    ("os.exit(3), output unflushed", 'io.write("unflushed") os.exit(3)', 3, "unflushed"),
    ("os.exit in a coroutine", 'coroutine.wrap(function() print("a") os.exit(6) end)()', 6, "a"),
    ("os.exit through pcall", 'print("a") pcall(os.exit, 2)', 2, "a"),
    ("os.exit after GDI+ work", EXIT_SETUP + 'print("drawn") os.exit(4)', 4, "drawn"),
    ("an error", 'print("a") error("stop here")', 1, "in main chunk"),
    ("the end of the script", 'print("a")', 0, "a"),
    ("the end after GDI+ work", EXIT_SETUP + 'print("drawn")', 0, "drawn"),
]


def lines_starting(output, prefixes):
    return [line for line in output.split("\n") if any(line.startswith(p) for p in prefixes)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder of qel.exe and the DLLs")
    parser.add_argument("--source", required=True, help="the repository's root")
    parser.add_argument("--prefix", required=True, help="the WINEPREFIX to run in")
    parser.add_argument("--tmp", required=True, help="a scratch folder for the scripts")
    parser.add_argument("--only", help="run only the checks whose name matches this pattern")
    options = parser.parse_args()
    os.makedirs(options.tmp, exist_ok=True)
    run = Runner(options)

    if run.wanted("crt"):
        status, output = run.wine("crt_files_test.exe", [])
        run.check("crt: temporary names and exclusive creation", status == 0 and "crt_files_test: ok" in output,
                  output)

    if run.wanted("exit"):
        for name, text, expected, last in EXIT_CASES:
            path = os.path.join(os.path.abspath(options.tmp), "exit_case.lua")
            with open(path, "w") as script:
                script.write(text + "\n")
            status, output = run.wine("qel.exe", ["run", path], timeout=60)
            lines = [line for line in output.strip().split("\n") if line]
            run.check("exit: %s ends with %d" % (name, expected),
                      status == expected and lines and lines[-1].endswith(last), "status %s\n%s" % (status, output))
            os.remove(path)

    if run.wanted("failure"):
        output, _, _ = run.ends_ok("failure table", "watermark_failure_table.lua")
        rows = lines_starting(output, ["registered", "row: ", "Error:", "watermark_failure_table"])
        run.check("failure table: rows and error tokens in order", rows == FAILURE_TABLE_ROWS, "\n".join(rows))
        logged = lines_starting(output, ["ERROR common:"])
        run.check("failure table: each error token logged at ERROR",
                  logged == ["ERROR common: Error:##err_no_memory##"] * 4, output)
        _, quiet, _, _ = run.script("watermark_failure_table.lua", arguments=["--log-level", "OFF"])
        run.check("failure table: --log-level OFF keeps the error lines, logs nothing",
                  not lines_starting(quiet, ["ERROR common:"]) and
                  len(lines_starting(quiet, ["Error:##err_no_memory##"])) == 4, quiet)
        _, debug, _, _ = run.script("watermark_failure_table.lua", arguments=["--log-level", "DEBUG"])
        run.check("failure table: DEBUG logs the pushed bitmap",
                  "DEBUG common: pushBitmap image w,h: 21 16" in debug, debug)

    if run.wanted("first drawing"):
        # Each case in a process of its own: the platform sets its drawing up on the first drawing.
        script = os.path.join(run.root, "windows", "tests", "first_drawing_capped.lua")
        for mark in ("image", "text"):
            for room in (0, 8 << 20):
                run.ends_ok("first drawing under a cap: %s, %d MiB of room" % (mark, room >> 20), script,
                            env={"QEL_FIRST_MARK": mark, "QEL_FIRST_ROOM": str(room)})

    if run.wanted("files"):
        tmp = os.path.abspath(options.tmp)
        output, _, _ = run.ends_ok("files: GDI+ codecs", os.path.join(run.root, "windows", "tests", "gdiplus_files.lua"))
        left = [n for n in os.listdir(tmp) if n.startswith("gdiplus_files")]
        run.check("files: nothing left behind", not left, " ".join(left))

    for name, script in [("callback", "engine_callback.lua"), ("image placement and opacity", "image_placement.lua"),
                         ("WI over WF, sources", "image_sources.lua"), ("copy", "watermark_copy.lua"),
                         ("placement: gravity, margin, offset, relative sizes", "placement.lua"),
                         ("tiling: lattice, gap, bands", "tiling.lua"),
                         ("image angle: turned corners, soft edges, bands", "image_angle.lua"),
                         ("legibility: outline, shadow, alignment, line spacing, bands", "legibility.lua")]:
        if run.wanted(name):
            run.ends_ok(name, script)

    if run.wanted("font runs"):
        run.ends_ok("font runs: CJK beside a symbol, Devanagari, several lines; no empty box, the expected faces",
                    os.path.join(run.root, "windows", "tests", "font_runs.lua"))

    # A band goes through the spool only when its rows of the result cannot be had beside it, and the
    # result's rows are reserved whole when it is made: banded renders may spool nothing here.
    if run.wanted("bands"):
        _, created, deleted = run.ends_ok("bands: spooled render equals one band", "image_bands.lua", watch=True)
        run.spool_checks("bands", created, deleted, expected_count=1)
    if run.wanted("bands"):
        # Under these limits wine's GDI+ answers GenericError for the watermark image of some bands.
        output, _, _ = run.ends_ok("bands: the whole watermark on every band, or a failure, under limits near a page",
                                   os.path.join(run.root, "windows", "tests", "band_watermark_limits.lua"))
        endings = re.search(r"(\d+) equal to one band, (\d+) failed", output)
        run.check("bands: some limits render, some fail", endings and int(endings.group(1)) > 0, output)
    if run.wanted("spool failure"):
        # The result's rows are reserved whole when it is made, so under this cap the render may fail
        # before it spools: at most one spool file, and none left.
        _, created, deleted = run.ends_ok("spool failure: FAIL, no result", "watermark_spool_failure.lua", watch=True)
        run.spool_checks("spool failure", created, deleted, expected_count=1)
    if run.wanted("limits"):
        output, _, _ = run.ends_ok("text limits: a text past 65536 characters or past any page fails at once",
                                   "text_limits.lua")
        logged = lines_starting(output, ["ERROR common: Watermark: "])
        run.check("text limits: each refusal logged at ERROR with its limit",
                  [("65536 characters" in line) for line in logged] == [True] * 4 + [False] and
                  "longer than any page's side" in logged[-1], output)

    if run.wanted("text"):
        _, created, deleted = run.ends_ok("text: centred, turned, @ faces, fallback, bands", "text_watermark.lua",
                                          watch=True)
        run.spool_checks("text bands", created, deleted, expected_count=1)

    print("%d passed, %d failed" % (run.passed, run.failed))
    return 0 if run.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

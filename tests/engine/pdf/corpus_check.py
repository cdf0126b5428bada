#!/usr/bin/env python3
"""Stamps PDFs that nobody here wrote and checks each output as a reader would: it passes
`qpdf --check`, keeps its page count, every word of the original's text still extracts, and its first
pages render as the original did away from the mark (a small text centred on each page, its em 2%
of the page's shorter side).

    corpus_check.py QEL FOLDER [JOBS]

FOLDER is searched for *.pdf; files that `qpdf --check` refuses (or that need a password) are skipped,
as they are not valid input. qpdf's own test files make a good corpus: `apt-get source --download-only
qpdf` and unpack its *.pdf files (scripts/pdf-corpus.sh does both). Prints one line per failure and a
summary; exits 1 when any output fails a check (a file refused with a reason, nothing written, is
listed but is no failure)."""
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

MARK = "QelCorpusMark"


def run(*arguments, timeout=120):
    return subprocess.run(arguments, capture_output=True, timeout=timeout)


def words(path):
    """The words pdftotext gives, the mark's own taken out (it may run into a neighbouring word)."""
    result = run("pdftotext", "-q", path, "-")
    text = result.stdout.decode("utf-8", "replace").replace(MARK, " ")
    return collections.Counter(text.split()) if result.returncode == 0 else None


def pages_of(path):
    result = run("qpdf", "--show-npages", path)
    return int(result.stdout) if result.returncode == 0 else None


def render(path, page, stem):
    result = run("pdftoppm", "-q", "-cropbox", "-gray", "-r", "24", "-f", str(page), "-l", str(page), "-singlefile", path, stem)
    if result.returncode != 0 or not os.path.exists(stem + ".pgm"):
        return None
    data = open(stem + ".pgm", "rb").read()
    match = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    return int(match.group(1)), int(match.group(2)), data[match.end():]


def check(qel, path, folder):
    """None when the file is not a valid input, "" when its output passed, else the failure."""
    checked = run("qpdf", "--check", path)
    if checked.returncode != 0 or b"invalid password" in checked.stderr:
        return None
    output = os.path.join(folder, "out.pdf")
    stamped = run(qel, "watermark", "-q", "--force", "--text", MARK, "--size", "2%", path, "-o", output)
    if stamped.returncode != 0:
        return "refused: " + stamped.stderr.decode("utf-8", "replace").strip()
    if run("qpdf", "--check", output).returncode != 0:
        return "the output fails qpdf --check"
    if pages_of(output) != pages_of(path):
        return "the page count changed"
    before, after = words(path), words(output)
    if before is not None:
        if after is None:
            return "the output's text cannot be extracted"
        missing = [word for word, count in before.items() if after[word] < count]
        if missing:
            return "words of the original no longer extract: " + " ".join(missing[:5])
    for page in range(1, min(pages_of(path) or 0, 3) + 1):
        a = render(path, page, os.path.join(folder, "a"))
        b = render(output, page, os.path.join(folder, "b"))
        if a is None:
            continue
        if b is None or a[:2] != b[:2]:
            return "page %d renders differently in size" % page
        width, height, x, y = a[0], a[1], a[2], b[2]
        for row in range(height):
            for column in range(width):
                i = row * width + column
                if abs(x[i] - y[i]) > 24 and not (width * 0.2 <= column <= width * 0.8 and height * 0.3 <= row <= height * 0.7):
                    return "page %d changed away from the mark, at %d,%d of %dx%d" % (page, column, row, width, height)
    return ""


def main():
    qel, folder = sys.argv[1], sys.argv[2]
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names
                   if name.lower().endswith(".pdf"))

    def one(path):
        with tempfile.TemporaryDirectory() as scratch:
            try:
                return path, check(qel, path, scratch)
            except subprocess.TimeoutExpired:
                return path, "timed out"

    checked = failed = refused = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for path, outcome in pool.map(one, files):
            if outcome is None:
                continue
            checked += 1
            if outcome:
                # A refusal with its reason, nothing written, is an outcome; an output that fails is not.
                if outcome.startswith("refused: "):
                    refused += 1
                else:
                    failed += 1
                print("%s: %s" % (os.path.relpath(path, folder), outcome))
    print("%d valid PDFs: %d stamped and checked, %d refused with a reason, %d failed a check "
          "(%d files skipped as invalid input)" % (checked, checked - refused - failed, refused, failed, len(files) - checked))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

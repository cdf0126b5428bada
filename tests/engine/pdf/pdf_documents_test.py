#!/usr/bin/env python3
"""PDF documents stamped by `qel watermark`, checked as a reader would check them: qpdf's own check,
poppler's text extraction and rendering. Run as `pdf_documents_test.py CLASS` (one ctest per class);
QEL_BIN names the folder of the built qel, QEL_TEST_TMP a scratch folder."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
QEL = os.path.join(os.environ.get("QEL_BIN", os.path.join(HERE, "..", "..", "..", "build", "bin")), "qel")
LOGO = os.path.join(HERE, "..", "..", "..", "samples", "logo.png")


def run(*arguments, check=True):
    result = subprocess.run(arguments, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(arguments), result.returncode, result.stderr))
    return result


def make_pdf(path, *options):
    run(sys.executable, os.path.join(HERE, "make_test_pdf.py"), path, *options)
    return path


def stamp(*arguments, check=True):
    return run(QEL, "watermark", *arguments, check=check)


def page_count(path, *password):
    return int(run("qpdf", *password, "--show-npages", path).stdout)


def text_of(path, page, *password):
    return run("pdftotext", *password, "-f", str(page), "-l", str(page), path, "-").stdout


def render(path, page, folder, name):
    """The page as a reader shows it (its CropBox, its rotation), grey, 36 dpi: (width, height, bytes)."""
    stem = os.path.join(folder, name)
    run("pdftoppm", "-cropbox", "-gray", "-r", "36", "-f", str(page), "-l", str(page), "-singlefile", path, stem)
    with open(stem + ".pgm", "rb") as f:
        data = f.read()
    match = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, data[match.end():]


def changed_box(before, after):
    """The box (left, top, right, bottom) of the pixels that differ, or None."""
    width, height, a = before
    _, _, b = after
    xs, ys = [], []
    for y in range(height):
        row = y * width
        if a[row:row + width] == b[row:row + width]:
            continue
        for x in range(width):
            if abs(a[row + x] - b[row + x]) > 8:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


class Scratch(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("QEL_TEST_TMP")
        if base:
            os.makedirs(base, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="pdf-", dir=base)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def check_centred(self, source, output, pages, upright=True):
        for page in range(1, pages + 1):
            before = render(source, page, self.folder, "before%d" % page)
            after = render(output, page, self.folder, "after%d" % page)
            self.assertEqual(before[:2], after[:2], "page %d keeps its size" % page)
            width, height = before[:2]
            box = changed_box(before, after)
            self.assertIsNotNone(box, "page %d shows the mark" % page)
            left, top, right, bottom = box
            self.assertAlmostEqual((left + right) / 2, width / 2, delta=3, msg="page %d centred across" % page)
            self.assertAlmostEqual((top + bottom) / 2, height / 2, delta=3, msg="page %d centred down" % page)
            if upright:
                self.assertGreater(right - left, 3 * (bottom - top), "page %d: the mark reads across" % page)
            # The far corners (a fifth of each side) are as they were.
            self.assertGreater(left, width / 5)
            self.assertLess(right, width * 4 / 5)
            self.assertGreater(top, height / 5)
            self.assertLess(bottom, height * 4 / 5)


class Placement(Scratch):
    """The 3-page document (upright, /Rotate 90, a CropBox), resources inherited from the page tree."""

    def test_three_pages_keep_their_content_and_show_the_mark_centred(self):
        source = make_pdf(self.path("in.pdf"))
        output = self.path("out.pdf")
        stamp("--text", "CONFIDENTIAL", "--size", "30", "--color", "#c00000", source, "-o", output)
        self.assertIn("No syntax or stream encoding errors", run("qpdf", "--check", output).stdout)
        self.assertEqual(page_count(output), 3)
        for page, line in enumerate(["Page one upright", "Page two turned", "Page three cropped"], 1):
            text = text_of(output, page)
            self.assertIn(line, text)
            self.assertIn("CONFIDENTIAL", text)
        self.check_centred(source, output, 3)
        # The pages' own content streams are copied byte for byte.
        with open(source, "rb") as f:
            original = f.read()
        with open(output, "rb") as f:
            written = f.read()
        for content in re.findall(rb"stream\n(.*?)\nendstream", original, re.S):
            self.assertIn(content, written)

    def test_every_turn_of_the_page_shows_the_mark_upright_and_centred(self):
        source = make_pdf(self.path("turns.pdf"), "--turns")
        output = self.path("out.pdf")
        stamp("--text", "DRAFT COPY", "--bold", "--size", "36", source, "-o", output)
        for page in range(1, 5):
            self.assertIn("DRAFT COPY", text_of(output, page))
        self.check_centred(source, output, 4)

    def test_a_turned_mark_and_gravity(self):
        source = make_pdf(self.path("in.pdf"))
        turned = self.path("turned.pdf")
        stamp("--text", "CONFIDENTIAL", "--angle", "30", "--fit", "50%", source, "-o", turned)
        self.check_centred(source, turned, 3, upright=False)
        corner = self.path("corner.pdf")
        stamp("--text", "{pdf:Title}, {pdf:Subject}, {pdf:Keywords|no keywords}: page {page} of {pages}", "--size", "8",
              "--gravity", "southeast", "--margin", "5%", source, "-o", corner)
        for page in range(1, 4):
            # The Title from the Info dictionary, the Subject from the XMP packet, a fallback.
            self.assertIn("Quarterly report, Figures & forecasts, no keywords: page %d of 3" % page, text_of(corner, page))
            before = render(source, page, self.folder, "b")
            after = render(corner, page, self.folder, "a")
            width, height = before[:2]
            left, top, right, bottom = changed_box(before, after)
            self.assertGreater(right, width * 0.85, "page %d: at the right as seen" % page)
            self.assertLess(right, width * 0.97, "page %d: inside the margin" % page)
            self.assertGreater(top, height * 3 / 4, "page %d: at the bottom as seen" % page)

    def test_one_page_or_a_range_picked(self):
        source = make_pdf(self.path("in.pdf"))
        output = self.path("out.pdf")
        stamp("--text", "ONLY TWO", "--page", "2", source, "-o", output)
        self.assertEqual([("ONLY TWO" in text_of(output, page)) for page in (1, 2, 3)], [False, True, False])
        stamp("--text", "LAST TWO", "--page", "2-3", source, "-o", output, "--force")
        self.assertEqual([("LAST TWO" in text_of(output, page)) for page in (1, 2, 3)], [False, True, True])
        result = stamp("--text", "X", "--page", "4", source, "-o", self.path("none.pdf"), check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("has 3 pages", result.stderr)
        self.assertFalse(os.path.exists(self.path("none.pdf")))


class SharedResources(Scratch):
    def test_many_pages_share_one_font_one_state_and_one_stream(self):
        source = make_pdf(self.path("long.pdf"), "--pages", "300")
        output = self.path("out.pdf")
        stamp("--text", "CONFIDENTIAL", "--opacity", "30%", source, "-o", output)
        self.assertEqual(page_count(output), 300)
        self.assertIn("CONFIDENTIAL", text_of(output, 300))
        with open(output, "rb") as f:
            written = f.read()
        self.assertEqual(written.count(b"/FontFile2"), 1)
        self.assertEqual(written.count(b"/Type /ExtGState"), 1)
        self.assertEqual(written.count(b"/CIDFontType2"), 1)
        # Fonts of a few kilobytes, not of 300 pages.
        self.assertLess(os.path.getsize(output) - os.path.getsize(source), 40000)

    def test_text_in_other_scripts_falls_back_to_faces_that_have_it(self):
        source = make_pdf(self.path("in.pdf"))
        output = self.path("out.pdf")
        stamp("--text", "Draft 世界 नमस्ते", source, "-o", output)
        fonts = run("pdffonts", output).stdout
        self.assertIn("DejaVuSans", fonts)
        self.assertIn("WenQuanYi", fonts)
        self.assertIn("世界", text_of(output, 1))
        self.assertIn("नमस्ते", text_of(output, 1))


class Batches(Scratch):
    def test_a_folder_of_documents_and_images_in_one_run(self):
        folder = self.path("inputs")
        os.makedirs(folder)
        make_pdf(os.path.join(folder, "a.pdf"))
        make_pdf(os.path.join(folder, "b.pdf"), "--turns")
        shutil.copy(os.path.join(HERE, "..", "..", "..", "samples", "page.png"), os.path.join(folder, "c.png"))
        out = self.path("out")
        result = stamp("--text", "{name} {page}/{pages}", "--size", "12", "-j", "2", "--json", folder, "--out-dir", out)
        reports = sorted((line["input"], line["status"], line["pages"])
                         for line in map(json.loads, result.stdout.splitlines()))
        self.assertEqual([(os.path.basename(i), s, p) for i, s, p in reports],
                         [("a.pdf", "written", 3), ("b.pdf", "written", 4), ("c.png", "written", 1)])
        self.assertIn("b.pdf 4/4", text_of(os.path.join(out, "b.pdf"), 4))
        with open(os.path.join(out, "c.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        # Again with --skip-existing: nothing to do.
        again = stamp("--text", "X", "--skip-existing", folder, "--out-dir", out)
        self.assertIn("3 skipped", again.stderr)


class FileKinds(Scratch):
    def test_pdf_2_0_stays_2_0(self):
        source = make_pdf(self.path("in.pdf"))
        with open(source, "rb") as f:
            data = f.read().replace(b"%PDF-1.7", b"%PDF-2.0", 1)
        newer = self.path("newer.pdf")
        with open(newer, "wb") as f:
            f.write(data)
        output = self.path("out.pdf")
        stamp("--text", "COPY", newer, "-o", output)
        with open(output, "rb") as f:
            self.assertEqual(f.read(8), b"%PDF-2.0")
        self.assertIn("No syntax or stream encoding errors", run("qpdf", "--check", output).stdout)
        self.assertIn("COPY", text_of(output, 2))

    def test_linearised_input_is_said_to_lose_it_unless_linearize(self):
        source = make_pdf(self.path("in.pdf"))
        linear = self.path("linear.pdf")
        run("qpdf", "--linearize", source, linear)
        plain = stamp("--text", "COPY", linear, "-o", self.path("plain.pdf"))
        self.assertIn("not linearised", plain.stderr)
        self.assertNotIn("File is linearized", run("qpdf", "--check", self.path("plain.pdf")).stdout)
        kept = stamp("--text", "COPY", "--linearize", linear, "-o", self.path("kept.pdf"))
        self.assertNotIn("linearised", kept.stderr)
        self.assertIn("no linearization errors", run("qpdf", "--check-linearization", self.path("kept.pdf")).stdout)
        self.assertIn("COPY", text_of(self.path("kept.pdf"), 3))



class TextForms(Scratch):
    def test_outline_and_shadow_are_shapes_and_the_text_is_extracted_once(self):
        source = make_pdf(self.path("in.pdf"))
        output = self.path("out.pdf")
        stamp("--text", "Outlined", "--size", "48", "--stroke", "2,black", "--shadow", "4,4,#303030",
              "--color", "#ffcc00", source, "-o", output)
        for page in range(1, 4):
            self.assertEqual(text_of(output, page).count("Outlined"), 1)
        with_stroke = changed_box(render(source, 1, self.folder, "b"), render(output, 1, self.folder, "a"))
        plain = self.path("plain.pdf")
        stamp("--text", "Outlined", "--size", "48", "--color", "#ffcc00", source, "-o", plain)
        without = changed_box(render(source, 1, self.folder, "b"), render(plain, 1, self.folder, "p"))
        # The shadow reaches right and down of the text, the outline around it.
        self.assertGreater(with_stroke[2], without[2])
        self.assertGreater(with_stroke[3], without[3])
        self.assertLess(with_stroke[0], without[0])
        # The text, its outline and its shadow are centred as one.
        for page in range(1, 4):
            before = render(source, page, self.folder, "b")
            width, height = before[:2]
            left, top, right, bottom = changed_box(before, render(output, page, self.folder, "a"))
            self.assertAlmostEqual((left + right) / 2, width / 2, delta=2)
            self.assertAlmostEqual((top + bottom) / 2, height / 2, delta=2)

    def test_a_blurred_shadow_is_one_soft_masked_image_for_every_page(self):
        source = make_pdf(self.path("in.pdf"))
        output = self.path("out.pdf")
        stamp("--text", "Soft", "--size", "48", "--shadow", "3,3,5", source, "-o", output)
        rows = [line.split() for line in run("pdfimages", "-list", output).stdout.splitlines()[2:]]
        self.assertEqual({(row[0], row[2]) for row in rows},
                         {(page, kind) for page in "123" for kind in ("image", "smask")})
        self.assertEqual(len({row[10] for row in rows if row[2] == "image"}), 1)
        for page in range(1, 4):
            self.assertEqual(text_of(output, page).count("Soft"), 1)
        self.check_centred(source, output, 3, upright=False)

    def test_outline_text_draws_shapes_without_a_font(self):
        source = make_pdf(self.path("in.pdf"))
        output = self.path("out.pdf")
        stamp("--text", "Shapes only", "--outline-text", "--size", "40", source, "-o", output)
        self.assertIn("No syntax or stream encoding errors", run("qpdf", "--check", output).stdout)
        self.assertNotIn("Shapes", run("pdftotext", output, "-").stdout)
        self.assertNotIn("DejaVu", run("pdffonts", output).stdout)
        for page in range(1, 4):
            self.assertIsNotNone(changed_box(render(source, page, self.folder, "b"), render(output, page, self.folder, "a")))


class ImageMark(Scratch):
    def test_one_image_object_with_a_soft_mask_for_every_page(self):
        source = make_pdf(self.path("in.pdf"))
        output = self.path("out.pdf")
        stamp("--image", LOGO, "--image-scale", "30%", "--opacity", "80%", source, "-o", output)
        self.assertIn("No syntax or stream encoding errors", run("qpdf", "--check", output).stdout)
        rows = [line.split() for line in run("pdfimages", "-list", output).stdout.splitlines()[2:]]
        self.assertEqual(sorted({row[2] for row in rows}), ["image", "smask"])
        self.assertEqual({row[0] for row in rows}, {"1", "2", "3"})
        images = {row[10] for row in rows if row[2] == "image"}
        self.assertEqual(len(images), 1, "one image object shared by the pages")
        for page in range(1, 4):
            box = changed_box(render(source, page, self.folder, "b"), render(output, page, self.folder, "a"))
            self.assertIsNotNone(box)

    def test_a_jpeg_goes_in_as_its_own_bytes(self):
        source = make_pdf(self.path("in.pdf"))
        photo = self.path("photo.jpg")
        stamp("--text", "photo", os.path.join(HERE, "..", "..", "..", "samples", "page.png"), "-o", photo)
        output = self.path("out.pdf")
        stamp("--image", photo, "--image-scale", "40%", source, "-o", output)
        rows = [line.split() for line in run("pdfimages", "-list", output).stdout.splitlines()[2:]]
        self.assertEqual({(row[2], row[5], row[8]) for row in rows}, {("image", "rgb", "jpeg")})
        with open(photo, "rb") as f, open(output, "rb") as g:
            self.assertIn(f.read(), g.read())


class Flatten(Scratch):
    def test_pages_become_images_with_the_mark_burnt_in(self):
        source = make_pdf(self.path("in.pdf"))
        output = self.path("flat.pdf")
        stamp("--flatten", "--dpi", "100", "--text", "BURNT IN", "--size", "30", source, "-o", output)
        self.assertIn("No syntax or stream encoding errors", run("qpdf", "--check", output).stdout)
        self.assertEqual(page_count(output), 3)
        self.assertEqual(run("pdftotext", output, "-").stdout.strip(), "")
        rows = [line.split() for line in run("pdfimages", "-list", output).stdout.splitlines()[2:]]
        self.assertEqual([(row[0], row[2]) for row in rows], [("1", "image"), ("2", "image"), ("3", "image")])
        # Each page is the original's visible page as seen: Letter, Letter turned, the CropBox.
        sizes = re.findall(r"Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)", run("pdfinfo", "-f", "1", "-l", "3", output).stdout)
        self.assertEqual([(round(float(w)), round(float(h))) for w, h in sizes], [(612, 792), (792, 612), (400, 600)])
        self.assertEqual([(int(row[3]), int(row[4])) for row in rows], [(850, 1100), (1100, 850), (556, 833)])
        # The mark is in the page's pixels: the middle of each page differs from a flattening without it.
        bare = self.path("bare.pdf")
        stamp("--flatten", "--dpi", "100", "--text", "BURNT IN", "--opacity", "0", source, "-o", bare)
        for page in range(1, 4):
            width, height, _ = render(output, page, self.folder, "f")
            box = changed_box(render(bare, page, self.folder, "b"), render(output, page, self.folder, "f"))
            self.assertIsNotNone(box)
            self.assertAlmostEqual((box[0] + box[2]) / 2, width / 2, delta=4)
            self.assertAlmostEqual((box[1] + box[3]) / 2, height / 2, delta=4)

    def test_an_encrypted_document_is_not_flattened_into_a_plain_copy(self):
        plain = make_pdf(self.path("plain.pdf"))
        locked = self.path("locked.pdf")
        run("qpdf", "--encrypt", "u", "o", "256", "--", plain, locked)
        secret = self.path("secret")
        with open(secret, "w") as f:
            f.write("u\n")
        result = stamp("--flatten", "--text", "X", "--password-file", secret, locked, "-o", self.path("out.pdf"), check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("without its encryption", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.pdf")))


class Encryption(Scratch):
    def test_refused_without_the_password_and_kept_with_it(self):
        plain = make_pdf(self.path("plain.pdf"))
        locked = self.path("locked.pdf")
        run("qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--print=none", "--", plain, locked)
        output = self.path("out.pdf")
        refused = stamp("--text", "COPY", locked, "-o", output, check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("needs a password", refused.stderr)
        self.assertFalse(os.path.exists(output))
        wrong = self.path("wrong")
        with open(wrong, "w") as f:
            f.write("not-it\n")
        refused = stamp("--text", "COPY", "--password-file", wrong, locked, "-o", output, check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertFalse(os.path.exists(output))

        secret = self.path("secret")
        with open(secret, "w") as f:
            f.write("user-secret\n")
        stamp("--text", "COPY", "--password-file", secret, locked, "-o", output)
        before = run("qpdf", "--password=user-secret", "--show-encryption", locked).stdout
        after = run("qpdf", "--password=user-secret", "--show-encryption", output).stdout
        self.assertIn("R = 6", after)
        self.assertIn("print low resolution: not allowed", after)
        self.assertEqual(before.splitlines()[:2], after.splitlines()[:2])  # R and P
        self.assertIn("No syntax or stream encoding errors",
                      run("qpdf", "--password=user-secret", "--check", output).stdout)
        self.assertNotEqual(run("pdftotext", output, "-", check=False).returncode, 0)
        self.assertIn("COPY", text_of(output, 2, "-upw", "user-secret"))


class Damage(Scratch):
    def test_repaired_with_a_note_or_refused_with_nothing_written(self):
        damaged = make_pdf(self.path("damaged.pdf"), "--damaged")
        output = self.path("repaired.pdf")
        result = stamp("--text", "COPY", damaged, "-o", output)
        self.assertIn("repaired", result.stderr)
        self.assertIn("No syntax or stream encoding errors", run("qpdf", "--check", output).stdout)
        self.assertEqual(page_count(output), 3)
        self.assertIn("COPY", text_of(output, 3))

        broken = make_pdf(self.path("broken.pdf"), "--broken")
        before = sorted(os.listdir(self.folder))
        result = stamp("--text", "COPY", broken, "-o", self.path("never.pdf"), check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("damaged beyond repair", result.stderr)
        self.assertEqual(sorted(os.listdir(self.folder)), before, "nothing written, no temporary left")

    def test_strip_is_refused_rather_than_leaving_the_metadata_in(self):
        document = make_pdf(self.path("info.pdf"))
        before = sorted(os.listdir(self.folder))
        result = stamp("--text", "COPY", "--strip", document, "-o", self.path("stripped.pdf"), check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("a PDF document's Info and XMP are kept as they are", result.stderr)
        self.assertEqual(sorted(os.listdir(self.folder)), before)


class Signatures(Scratch):
    def test_a_signed_file_needs_force_and_keeps_its_signed_revision(self):
        signed = make_pdf(self.path("signed.pdf"), "--signed")
        output = self.path("out.pdf")
        refused = stamp("--text", "COPY", signed, "-o", output, check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("invalidates the signature", refused.stderr)
        self.assertFalse(os.path.exists(output))
        # The original as written by qpdf with object streams: its last section a cross-reference stream.
        streams = self.path("signed-streams.pdf")
        run("qpdf", "--object-streams=generate", signed, streams)
        for source in (signed, streams):
            forced = stamp("--text", "COPY", "--size", "30", "--force", source, "-o", output)
            self.assertIn("incremental update", forced.stderr)
            with open(source, "rb") as f:
                original = f.read()
            with open(output, "rb") as f:
                written = f.read()
            self.assertEqual(written[:len(original)], original, "the signed revision is kept byte for byte")
            self.assertIn(b"/Prev", written[len(original):])
            self.assertIn("No syntax or stream encoding errors", run("qpdf", "--check", output).stdout)
            for page, line in enumerate(["Page one upright", "Page two turned", "Page three cropped"], 1):
                self.assertIn(line, text_of(output, page))
                self.assertIn("COPY", text_of(output, page))
            self.check_centred(source, output, 3)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])

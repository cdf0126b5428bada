"""import qel in the system's python3: a file and a NumPy array watermarked, the command's checks
raised as exceptions with its messages, PIL images in and out, and drawing in threads."""
import os
import threading
import time
import unittest

import numpy as np
import qel

SOURCE = os.environ["QEL_SOURCE_DIR"]
TMP = os.environ["QEL_TEST_TMP"]
PAGE = os.path.join(SOURCE, "samples", "page.png")


def red_pixels(array):
    return int(((array[..., 0] > 150) & (array[..., 1] < 80) & (array[..., 2] < 80)).sum())


class WatermarkFile(unittest.TestCase):
    def test_writes_the_marked_file(self):
        out = os.path.join(TMP, "python-file.png")
        qel.watermark(PAGE, out, text="PYTHON", size=48, bold=True, color="#c00000", opacity="100%", force=True)
        from PIL import Image
        self.assertGreater(red_pixels(np.asarray(Image.open(out).convert("RGB"))), 100)

    def test_an_existing_output_is_kept_without_force(self):
        out = os.path.join(TMP, "python-kept.png")
        with open(out, "wb") as kept:
            kept.write(b"kept")
        with self.assertRaisesRegex(RuntimeError, "exists"):
            qel.watermark(PAGE, out, text="x")
        with open(out, "rb") as kept:
            self.assertEqual(kept.read(), b"kept")

    def test_refused_options_raise_the_commands_messages(self):
        out = os.path.join(TMP, "python-refused.png")
        cases = [
            (dict(text="x", size=0), "--size"),
            (dict(text="x", tile=True, gravity="north"), "gravity"),
            (dict(text="x", opacity="150%"), "--opacity"),
            (dict(text="x", no_such_option=1), "no-such-option"),
            (dict(mark=["text=A;size"]), "--mark"),
            (dict(), "nothing to draw"),
        ]
        for options, said in cases:
            with self.subTest(options=options):
                with self.assertRaisesRegex(ValueError, said):
                    qel.watermark(PAGE, out, **options)
                self.assertFalse(os.path.exists(out))

    def test_a_missing_input_raises(self):
        with self.assertRaisesRegex(RuntimeError, "no such file"):
            qel.watermark(os.path.join(TMP, "missing.png"), os.path.join(TMP, "never.png"), text="x")


class WatermarkArray(unittest.TestCase):
    def test_rgb_array_gets_a_new_marked_array(self):
        page = np.full((200, 400, 3), 255, np.uint8)
        drawn = qel.watermark_array(page, text="ARRAY", size=40, color="#c00000", opacity=1)
        self.assertEqual((drawn.shape, drawn.dtype), ((200, 400, 3), np.uint8))
        self.assertGreater(red_pixels(drawn), 100)
        self.assertTrue((page == 255).all(), "the given array is left alone")

    def test_rgba_array_keeps_its_alpha(self):
        page = np.zeros((100, 300, 4), np.uint8)
        page[..., :3] = 255
        page[:, :150, 3] = 255
        page[:, 150:, 3] = 40
        drawn = qel.watermark_array(page, text="ALPHA", size=30, color="#c00000", opacity=1)
        self.assertTrue((drawn[..., 3] == page[..., 3]).all())
        self.assertGreater(red_pixels(drawn[..., :3]), 50)

    def test_marks_and_placement_as_keywords(self):
        page = np.full((300, 300, 3), 255, np.uint8)
        drawn = qel.watermark_array(page, mark=["text=NW;gravity=northwest;color=#c00000;opacity=1;size=20"])
        self.assertGreater(red_pixels(drawn[:100, :100]), 10)
        self.assertEqual(red_pixels(drawn[200:, 200:]), 0)

    def test_bad_arrays_and_options_are_refused(self):
        cases = [
            (np.zeros((10, 10, 3), np.float32), TypeError),
            (np.zeros((10, 10), np.uint8), ValueError),
            (np.zeros((10, 10, 2), np.uint8), ValueError),
        ]
        for array, error in cases:
            with self.subTest(shape=array.shape, dtype=array.dtype):
                with self.assertRaises(error):
                    qel.watermark_array(array, text="x")
        with self.assertRaisesRegex(ValueError, "--angle"):
            qel.watermark_array(np.zeros((10, 10, 3), np.uint8), text="x", angle=1000)

    def test_pil_images_in_and_out(self):
        from PIL import Image
        image = Image.new("RGB", (200, 100), "white")
        drawn = qel.watermark_array(image, text="PIL", size=30, color="#c00000", opacity=1)
        self.assertIsInstance(drawn, Image.Image)
        self.assertEqual(drawn.size, (200, 100))
        self.assertGreater(red_pixels(np.asarray(drawn)), 20)

    def test_the_gil_is_released_while_drawing(self):
        # The page's script says it has started, then waits for a file that only this thread makes
        # once it has heard so: held by the drawing thread, the GIL would keep this one from it.
        started = os.path.join(TMP, "python-gil-started")
        flag = os.path.join(TMP, "python-gil-flag")
        for name in (started, flag):
            if os.path.exists(name):
                os.remove(name)
        script = os.path.join(TMP, "python-gil.lua")
        with open(script, "w") as lua:
            lua.write('function watermark(page, params, info)\n'
                      '  io.open(%r, "w"):close()\n'
                      '  local since = os.time()\n'
                      '  while not io.open(%r) do\n'
                      '    if os.time() - since > 20 then return nil, "the other thread never ran" end\n'
                      '  end\n'
                      '  return page\n'
                      'end\n' % (started, flag))
        page = np.full((40, 60, 3), 7, np.uint8)
        results = []
        worker = threading.Thread(target=lambda: results.append(qel.watermark_array(page, script=script)))
        worker.start()
        for _ in range(600):
            if os.path.exists(started):
                break
            time.sleep(0.05)
        with open(flag, "w"):
            pass
        worker.join(60)
        self.assertFalse(worker.is_alive())
        self.assertEqual(len(results), 1, "the drawing failed: the GIL was held")
        self.assertTrue((results[0] == page).all())

    def test_threads_draw_in_turn(self):
        page = np.full((120, 240, 3), 255, np.uint8)
        expected = qel.watermark_array(page, text="T", size=40, color="#c00000", opacity=1)
        results = []
        threads = [threading.Thread(target=lambda: results.append(
            qel.watermark_array(page, text="T", size=40, color="#c00000", opacity=1))) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(len(results), 4)
        for result in results:
            self.assertTrue((result == expected).all())


if __name__ == "__main__":
    unittest.main()

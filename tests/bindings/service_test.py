"""The image service through scripts/serve.sh on loopback: signed addresses, the path kept under the
root, the answers' headers and statuses, untrusted items refused, POSTed images, start-up refusals.
Every request and start has a time limit."""
import base64
import hashlib
import hmac
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

SOURCE = os.environ["QEL_SOURCE_DIR"]
TMP = os.path.join(os.environ["QEL_TEST_TMP"], "service")
QEL = os.environ["QEL_BIN"] + "/qel"
SERVE = os.path.join(SOURCE, "scripts", "serve.sh")
KEY = bytes(range(32))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def sign(rest):
    digest = hmac.new(KEY, rest.encode(), hashlib.sha256).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def start(environment, port, wait=True):
    run = dict(os.environ, QEL_SERVE_PORT=str(port), QEL_SERVE_WORKERS="2", **environment)
    with open(os.path.join(TMP, "serve-%d.log" % port), "wb") as log:
        process = subprocess.Popen([SERVE], env=run, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 15
    while wait and time.time() < deadline:
        if process.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process
        except OSError:
            time.sleep(0.1)
    return process


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Service(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(TMP, ignore_errors=True)
        cls.root = os.path.join(TMP, "root")
        os.makedirs(os.path.join(cls.root, "sub"))
        shutil.copy(os.path.join(SOURCE, "samples", "page.png"), cls.root)
        shutil.copy(os.path.join(SOURCE, "samples", "logo.png"), cls.root)
        with open(os.path.join(cls.root, "garbage.png"), "wb") as garbage:
            garbage.write(b"this is not an image at all" * 10)
        with open(os.path.join(SOURCE, "samples", "page.png"), "rb") as page:
            head = page.read(4000)
        with open(os.path.join(cls.root, "truncated.png"), "wb") as truncated:
            truncated.write(head)
        from PIL import Image
        Image.new("RGB", (1600, 1600), "white").save(os.path.join(cls.root, "big.png"))
        cls.secret = os.path.join(TMP, "secret.png")
        shutil.copy(os.path.join(SOURCE, "samples", "logo.png"), cls.secret)
        os.symlink(cls.secret, os.path.join(cls.root, "out-link.png"))
        os.symlink("../page.png", os.path.join(cls.root, "sub", "in-link.png"))
        for folder, _, files in os.walk(TMP):
            os.chmod(folder, 0o755)
        cls.key_file = os.path.join(TMP, "key")
        with open(cls.key_file, "w") as key:
            key.write(KEY.hex() + "\n")
        os.chmod(cls.key_file, 0o600)
        cls.port = free_port()
        cls.serve_dir = os.path.join(TMP, "run")
        cls.process = start(dict(QEL_SERVE_ROOT=cls.root, QEL_SERVE_KEY_FILE=cls.key_file, QEL_SERVE_DIR=cls.serve_dir,
                                 QEL_SERVE_POST="1", QEL_SERVE_MAX_PIXELS="2000000", QEL_SERVE_MAX_BODY="20m",
                                 QEL_SERVE_CACHE_CONTROL="public, max-age=600"), cls.port)
        if cls.process.poll() is not None:
            with open(os.path.join(TMP, "serve-%d.log" % cls.port)) as log:
                raise RuntimeError("serve.sh did not start: " + log.read())

    @classmethod
    def tearDownClass(cls):
        stop(cls.process)

    def request(self, method, target, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, target, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def get_signed(self, rest, headers=None):
        return self.request("GET", "/wm/" + sign(rest) + rest, headers=headers)

    def assertRefused(self, answer, status, said=None):
        code, headers, body = answer
        self.assertEqual(code, status, body[:300])
        self.assertEqual(headers.get("Content-Type"), "application/json")
        message = json.loads(body)["error"]
        if said:
            self.assertIn(said, message)

    def test_a_signed_address_is_the_commands_result_with_its_headers(self):
        code, headers, body = self.get_signed("/text=CONFIDENTIAL%3Bsize=60%3Bopacity=50%25%3Bcolor=red/page.png")
        self.assertEqual(code, 200)
        self.assertEqual(headers["Content-Type"], "image/png")
        self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertEqual(headers["Cache-Control"], "public, max-age=600")
        expected = os.path.join(TMP, "expected.png")
        subprocess.run([QEL, "watermark", "--mark", "text=CONFIDENTIAL;size=60;opacity=50%;color=red",
                        os.path.join(self.root, "page.png"), "-o", expected, "-f"], check=True, timeout=60)
        with open(expected, "rb") as command:
            self.assertEqual(body, command.read(), "the service draws what the command draws")
        tag = headers["ETag"]
        again = self.get_signed("/text=CONFIDENTIAL%3Bsize=60%3Bopacity=50%25%3Bcolor=red/page.png",
                                {"If-None-Match": tag})
        self.assertEqual(again[0], 304)
        other = self.get_signed("/text=CONFIDENTIAL%3Bsize=61%3Bopacity=50%25%3Bcolor=red/page.png")
        self.assertNotEqual(other[1]["ETag"], tag)

    def test_formats_images_fonts_and_links_inside_the_root(self):
        cases = [
            ("/text=A%3Bformat=jpeg/page.png", "image/jpeg", b"\xff\xd8"),
            ("/text=A%3Bformat=webp%3Bquality=80/page.png", "image/webp", b"RIFF"),
            ("/image=logo.png%3Bgravity=southeast/page.png", "image/png", b"\x89PNG"),
            ("/text=A%3Bfont=" + FONT.replace("/", "%2F") + "/page.png", "image/png", b"\x89PNG"),
            ("/text=A+B/sub/in-link.png", "image/png", b"\x89PNG"),
            ("/text=A%3Bformat=gif/logo.png", "image/gif", b"GIF8"),
        ]
        for rest, media, magic in cases:
            with self.subTest(rest=rest):
                code, headers, body = self.get_signed(rest)
                self.assertEqual(code, 200, body[:300])
                self.assertEqual(headers["Content-Type"], media)
                self.assertTrue(body.startswith(magic))

    def test_wrong_or_missing_signatures_are_403(self):
        rest = "/text=x/page.png"
        self.assertRefused(self.request("GET", "/wm/" + sign("/text=y/page.png") + rest), 403, "signature")
        self.assertRefused(self.request("GET", "/wm/" + sign(rest)[:-1] + "A" + rest), 403, "signature")
        self.assertRefused(self.request("GET", "/wm/" + rest.lstrip("/")), 403)
        self.assertRefused(self.request("GET", "/wm/" + sign(rest.upper()) + rest), 403)

    def test_signed_paths_never_leave_the_root(self):
        with open(self.secret, "rb") as secret:
            secret_bytes = secret.read()
        for rest in ["/text=x/../secret.png", "/text=x/%2e%2e/secret.png", "/text=x/sub/%2E%2E%2F..%2Fsecret.png",
                     "/text=x/%2F" + self.secret.lstrip("/").replace("/", "%2F"), "/text=x/out-link.png",
                     "/text=x/page.png%00.png", "/text=x/sub/..%2F..%2Fsecret.png"]:
            with self.subTest(rest=rest):
                code, _, body = self.get_signed(rest)
                self.assertIn(code, (400, 403, 404), body[:200])
                self.assertNotIn(secret_bytes[:64], body)

    def test_bad_files_and_items(self):
        cases = [
            ("/text=x/missing.png", 404, "no such file"),
            ("/text=x/garbage.png", 415, None),
            ("/text=x/truncated.png", 422, None),
            ("/text=x/big.png", 413, None),
            ("/nope=1/page.png", 400, "unknown key 'nope'"),
            ("/text=x%3Bsize=abc/page.png", 400, "size"),
            ("/text=x%3B%3Bsize=3/page.png", 400, None),
            ("/text=x%3Bformat=tga/page.png", 400, "format"),
            ("/text=x%3Btile%3Bgravity=north/page.png", 400, None),
        ]
        for rest, status, said in cases:
            with self.subTest(rest=rest):
                self.assertRefused(self.get_signed(rest), status, said)

    def test_untrusted_items_cannot_reach_the_environment_files_or_unbounded_work(self):
        cases = [
            ("/text=%7Benv:HOME%7D/page.png", 400, "template fields"),
            ("/text=%7Bname%7D/page.png", 400, "template fields"),
            ("/image=" + self.secret.replace("/", "%2F") + "/page.png", 403, "image"),
            ("/image=..%2Fsecret.png/page.png", 403, "image"),
            ("/image=out-link.png/page.png", 403, "image"),
            ("/text=x%3Bfont=%2Fetc%2Fpasswd.ttf/page.png", 400, "font"),
            ("/text=x%3Bfont=..%2F..%2Fsecret.ttf/page.png", 400, "font"),
            ("/text=" + "A" * 300 + "/page.png", 400, "text"),
            ("/text=x%3Bsize=10000/page.png", 400, "size"),
            ("/text=x%3Bsize=1%3Btile/page.png", 400, "tile"),
        ]
        for rest, status, said in cases:
            with self.subTest(rest=rest[:60]):
                self.assertRefused(self.get_signed(rest), status, said)

    def test_posted_images(self):
        with open(os.path.join(self.root, "page.png"), "rb") as page:
            png = page.read()
        code, headers, body = self.request("POST", "/watermark?text=POSTED&size=40&bold", png)
        self.assertEqual(code, 200, body[:300])
        self.assertEqual(headers["Content-Type"], "image/png")
        self.assertTrue(body.startswith(b"\x89PNG"))
        self.assertRefused(self.request("POST", "/watermark?text=x", b"not an image" * 20), 415)
        self.assertRefused(self.request("POST", "/watermark?text=x", b""), 400)
        self.assertRefused(self.request("POST", "/watermark?text=%7Benv:HOME%7D", png), 400, "template fields")
        self.assertRefused(self.request("POST", "/watermark?text=a&text=b", png), 400, "more than once")
        self.assertRefused(self.request("POST", "/watermark?image=%2Fetc%2Fpasswd", png), 403)

    def test_a_300_megabyte_body_is_413_before_it_is_sent(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.putrequest("POST", "/watermark?text=x")
            connection.putheader("Content-Length", str(300 * 1024 * 1024))
            connection.endheaders()
            connection.send(b"\0" * 65536)
            response = connection.getresponse()
            self.assertEqual(response.status, 413)
        finally:
            connection.close()

    def test_status_and_access_log(self):
        code, _, body = self.request("GET", "/status")
        self.assertEqual(code, 200)
        self.assertIn(b"Active connections", body)
        self.get_signed("/text=logged/page.png")
        with open(os.path.join(self.serve_dir, "access.log")) as log:
            self.assertRegex(log.read(), r"render_ms=[0-9.]+")

    def test_zz_workers_survived_every_request(self):
        self.assertIsNone(self.process.poll())
        code, _, _ = self.get_signed("/text=still%20here/page.png")
        self.assertEqual(code, 200)
        with open(os.path.join(self.serve_dir, "error.log")) as log:
            self.assertNotIn("exited on signal", log.read())
        self.assertEqual(os.listdir(os.path.join(self.serve_dir, "scratch")), [], "no answer is left behind")


class StartUp(unittest.TestCase):
    def run_serve(self, environment):
        folder = os.path.join(TMP, "start-" + str(len(environment)))
        os.makedirs(folder, exist_ok=True)
        port = free_port()
        process = start(dict(QEL_SERVE_ROOT=os.path.join(SOURCE, "samples"), QEL_SERVE_DIR=folder, **environment), port)
        return process, port

    def test_without_a_key_it_refuses_to_start(self):
        environment = {name: value for name, value in os.environ.items() if not name.startswith("QEL_SERVE")}
        process = subprocess.run([SERVE], env=dict(environment, QEL_SERVE_ROOT=SOURCE), capture_output=True, timeout=30)
        self.assertEqual(process.returncode, 2)
        self.assertIn(b"no key", process.stderr)

    def test_a_bad_key_stops_nginx_from_starting(self):
        bad = os.path.join(TMP, "bad-key")
        with open(bad, "w") as key:
            key.write("not hex at all")
        process, _ = self.run_serve(dict(QEL_SERVE_KEY_FILE=bad))
        try:
            self.assertIsNotNone(process.wait(15))
            self.assertNotEqual(process.returncode, 0)
        finally:
            stop(process)

    def test_unsigned_only_when_asked(self):
        process, port = self.run_serve(dict(QEL_SERVE_UNSIGNED="1"))
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            connection.request("GET", "/wm/-/text=trial/page.png")
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
        finally:
            stop(process)


if __name__ == "__main__":
    unittest.main()

"""The image service's Kubernetes manifest and Dockerfile agree with each other and with the
service: the names the objects refer to, the port, the probe's location, the key's mount, the
workers against the CPU asked for. kubectl checks it too where it can reach a cluster."""
import os
import re
import subprocess
import unittest

import yaml

SOURCE = os.environ["QEL_SOURCE_DIR"]
MANIFEST = os.path.join(SOURCE, "docs", "kubernetes", "watermark-service.yaml")
DOCKERFILE = os.path.join(SOURCE, "docs", "kubernetes", "Dockerfile.service")
NGINX = os.path.join(SOURCE, "serve", "nginx.conf.in")


class Manifest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(MANIFEST) as manifest:
            cls.objects = {item["kind"]: item for item in yaml.safe_load_all(manifest)}
        with open(DOCKERFILE) as dockerfile:
            cls.dockerfile = dockerfile.read()

    def test_the_objects_refer_to_each_other(self):
        self.assertEqual(set(self.objects), {"Deployment", "Service", "HorizontalPodAutoscaler"})
        deployment = self.objects["Deployment"]
        labels = deployment["spec"]["template"]["metadata"]["labels"]
        self.assertEqual(deployment["spec"]["selector"]["matchLabels"], labels)
        self.assertEqual(self.objects["Service"]["spec"]["selector"], labels)
        target = self.objects["HorizontalPodAutoscaler"]["spec"]["scaleTargetRef"]
        self.assertEqual((target["kind"], target["name"]), ("Deployment", deployment["metadata"]["name"]))

    def test_the_container_matches_the_image_and_the_service(self):
        pod = self.objects["Deployment"]["spec"]["template"]["spec"]
        container = pod["containers"][0]
        environment = {item["name"]: item["value"] for item in container["env"]}
        port = container["ports"][0]["containerPort"]
        self.assertIn("EXPOSE %d" % port, self.dockerfile)
        self.assertIn("QEL_SERVE_PORT=%d" % port, self.dockerfile)
        self.assertIn("QEL_SERVE_LISTEN=0.0.0.0", self.dockerfile)
        with open(NGINX) as nginx:
            locations = re.findall(r"location = (\S+)", nginx.read())
        for probe in ("readinessProbe", "livenessProbe"):
            self.assertIn(container[probe]["httpGet"]["path"], locations)
        mounts = {mount["name"]: mount["mountPath"] for mount in container["volumeMounts"]}
        volumes = {volume["name"]: volume for volume in pod["volumes"]}
        key_folder = os.path.dirname(environment["QEL_SERVE_KEY_FILE"])
        self.assertEqual(mounts["key"], key_folder)
        self.assertIn("secret", volumes["key"])
        root = re.search(r"QEL_SERVE_ROOT=(\S+)", self.dockerfile).group(1)
        dir_ = re.search(r"QEL_SERVE_DIR=(\S+)", self.dockerfile).group(1)
        self.assertEqual(mounts["images"], root)
        self.assertEqual(mounts["run"], dir_)
        self.assertIn("emptyDir", volumes["run"])
        self.assertEqual(environment["QEL_SERVE_WORKERS"], str(container["resources"]["requests"]["cpu"]))
        self.assertTrue(pod["securityContext"]["runAsNonRoot"])

    def test_kubectl_accepts_it(self):
        try:
            reachable = subprocess.run(["kubectl", "version", "--request-timeout=5s"], capture_output=True,
                                       timeout=30).returncode == 0
        except (OSError, subprocess.TimeoutExpired):
            reachable = False
        if not reachable:
            self.skipTest("kubectl is missing or cannot reach a cluster to check the manifest against")
        checked = subprocess.run(["kubectl", "create", "--dry-run=client", "-o", "name", "-f", MANIFEST],
                                 capture_output=True, timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stderr.decode())


if __name__ == "__main__":
    unittest.main()

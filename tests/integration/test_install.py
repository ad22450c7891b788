"""cmake --install into a temporary prefix: the four programs and their two modules, the five
manual pages (each rendered by man and groff without a warning), the systemd unit (accepted by
systemd-analyze verify where systemd is installed) naming the installed korvod, and the sample
environment file; the installed programs answer --help."""

import os
import shutil
import subprocess
import tempfile
import unittest

BIN_DIR = os.environ.get("KORVO_BIN_DIR", "")
BUILD_DIR = os.path.dirname(BIN_DIR)

PAGES = ["share/man/man1/korvo1.1", "share/man/man5/korvo.ini.5", "share/man/man8/korvod.8",
         "share/man/man8/korvod1.8", "share/man/man8/korvocfg.8",
         "share/man/man8/korvo-sendmail.8"]
PROGRAMS = ["bin/korvod", "bin/korvod1", "bin/korvo1", "bin/korvocfg", "sbin/korvo-sendmail"]
MODULES = ["lib/korvo/korvo-gui.so", "lib/korvo/korvo-tls.so",  # opened beside bin on first use
           "lib/korvo/korvo-https.so"]
UNIT = "lib/systemd/system/korvod.service"


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="korvo-install-")
        done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_programs_pages_unit_and_environment_file_are_installed(self):
        for relative in PROGRAMS + MODULES + PAGES + [UNIT, "share/doc/korvo/korvod.env.sample"]:
            self.assertTrue(os.path.isfile(self.path(relative)), relative)
        for program in PROGRAMS:
            self.assertTrue(os.access(self.path(program), os.X_OK), program)
            helped = subprocess.run([self.path(program), "--help"], capture_output=True,
                                    timeout=30, env={"PATH": "/usr/bin:/bin", "HOME": self.prefix})
            self.assertEqual(helped.returncode, 0, program)
        # Never the machine's sendmail unasked (KORVO_SENDMAIL_LINKS is off).
        for name in ("sbin/sendmail", "bin/mailq"):
            self.assertFalse(os.path.lexists(self.path(name)), name)
        with open(self.path(UNIT)) as f:
            unit = f.read()
        self.assertIn("ExecStart=%s\n" % self.path("bin/korvod"), unit)
        self.assertIn("EnvironmentFile=%s\n" % self.path("etc/default/korvod"), unit)
        self.assertIn("KORVO_CONSOLE=stdout", unit)
        for line in ("Type=notify", "ExecReload=/bin/kill -HUP $MAINPID", "UMask=0077",
                     "ProtectHome=yes", "CapabilityBoundingSet=CAP_NET_BIND_SERVICE",
                     "StateDirectory=korvo"):
            self.assertIn("\n" + line + "\n", unit)
        with open(self.path("share/doc/korvo/korvod.env.sample")) as f:
            self.assertIn("KORVO_WINDIR=", f.read())

    def test_each_page_renders_without_warnings(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        for page in PAGES:
            rendered = subprocess.run(["man", "--warnings", "-l", self.path(page)], env=env,
                                      capture_output=True, text=True, timeout=60)
            self.assertEqual((rendered.returncode, rendered.stderr), (0, ""), page)
            self.assertIn("NAME", rendered.stdout, page)
            self.assertIn("SEE ALSO", rendered.stdout, page)
            strict = subprocess.run(["groff", "-ww", "-z", "-man", self.path(page)],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual((strict.returncode, strict.stderr), (0, ""), page)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd is not installed")
    def test_systemd_accepts_the_unit(self):
        env = dict(os.environ, MANPATH=self.path("share/man"))
        verified = subprocess.run(["systemd-analyze", "verify", self.path(UNIT)], env=env,
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)


if __name__ == "__main__":
    unittest.main()

"""korvod with SMTP clients no one here wrote: Python's smtplib (EHLO, no STARTTLS offered)
with a plain message and with many recipients, and swaks. Accepted messages reach the local
mailboxes through the korvod1 that korvod starts, and parse with Python's mailbox module."""

import datetime
import email
import email.utils
import mailbox
import os
import shutil
import smtplib
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from server_harness import ServerTree, wait_until  # noqa: E402

USERS = tuple("user%02d" % i for i in range(50))


class ClientsTest(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree(users=USERS + ("alice",), smtp={"QUEUEMAIL": "0"})
        self.tree.start()

    def tearDown(self):
        self.tree.stop()

    def delivered(self, user, marker):
        return wait_until(lambda: marker in self.tree.mailbox(user), 30)

    def messages(self, user):
        folder = os.path.join(self.tree.users, user)
        [name] = [n for n in os.listdir(folder) if n.lower().endswith(".mbx")]
        box = mailbox.mbox(os.path.join(folder, name), create=False)
        try:
            return list(box)
        finally:
            box.close()

    def test_smtplib_plain_message(self):
        msg = email.message.EmailMessage()
        msg["From"] = "sender@client.test"
        msg["To"] = "alice@korvo.test"
        msg["Subject"] = "plain smtplib"
        msg.set_content("Hello Alice.\nFrom the start of a line.\n.a dot line\n")
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=20) as s:
            code, _ = s.ehlo()
            self.assertEqual(code, 250)
            self.assertFalse(s.has_extn("starttls"))
            refused = s.send_message(msg)
        self.assertEqual(refused, {})
        self.assertTrue(self.delivered("alice", "plain smtplib"), self.tree.syslog()[-3000:])
        [parsed] = self.messages("alice")
        self.assertEqual(parsed["Subject"], "plain smtplib")
        self.assertTrue(parsed["Received"].startswith("from localhost [127.0.0.1] by korvo.test"))
        # Its date is one a reader takes: the full year and the machine's offset (no TZ key).
        stamp = email.utils.parsedate_to_datetime(parsed["Received"].split(";")[-1].strip())
        self.assertGreaterEqual(stamp.year, 2024)
        self.assertEqual(stamp.utcoffset(), datetime.datetime.now().astimezone().utcoffset())
        payload = parsed.get_payload()
        self.assertIn("Hello Alice.", payload)
        self.assertIn(".a dot line", payload)

    def test_smtplib_many_recipients(self):
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=20) as s:
            refused = s.sendmail("sender@client.test", [u + "@korvo.test" for u in USERS],
                                 "Subject: to fifty\r\n\r\nfor everyone\r\n")
        self.assertEqual(refused, {})
        for user in USERS:
            self.assertTrue(self.delivered(user, "to fifty"), user)
            self.assertEqual(len(self.messages(user)), 1)

    @unittest.skipUnless(shutil.which("swaks"), "swaks is not installed")
    def test_swaks(self):
        result = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.tree.port),
             "--from", "swaks@client.test", "--to", "alice@korvo.test",
             "--header", "Subject: from swaks", "--body", "swaks body", "--timeout", "20"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("250 2.0.0 Ok, message saved", result.stdout)
        self.assertTrue(self.delivered("alice", "from swaks"))
        [parsed] = self.messages("alice")
        self.assertEqual(parsed["Subject"], "from swaks")
        self.assertIn("swaks body", parsed.get_payload())


if __name__ == "__main__":
    unittest.main()

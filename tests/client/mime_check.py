"""Checks a client message body file with Python's email module.

Usage: mime_check.py BODY TEXT PART... [--sig SIGFILE]
  PART is "content-type|name|path|exact" or "...|lf": the attachment's content type, its
  name, the original file and how its decoded bytes compare (unchanged, or CR LF as LF).
Exit status 0 when the message is multipart/mixed with the fixed boundary, its first part
is the text, the attachments follow in the given order and the signature is the last part.
"""
import email
import email.policy
import sys

BOUNDARY = "==============_korvo_1_0_==="


def fail(text):
    print("mime_check: " + text)
    sys.exit(1)


def main(argv):
    args = argv[1:]
    sig = None
    if "--sig" in args:
        at = args.index("--sig")
        sig = args[at + 1]
        args = args[:at]
    body_path, text, parts = args[0], args[1], args[2:]
    with open(body_path, "rb") as f:
        raw = f.read()
    if b"\n" in raw.replace(b"\r\n", b""):
        fail("a line does not end with CR LF")
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    if msg.get_content_type() != "multipart/mixed":
        fail("content type " + msg.get_content_type())
    if msg.get_boundary() != BOUNDARY:
        fail("boundary " + str(msg.get_boundary()))
    if msg.get("Bcc") is not None:
        fail("Bcc header present")
    payload = msg.get_payload()
    expected = 1 + len(parts) + (1 if sig else 0)
    if len(payload) != expected:
        fail("%d parts, expected %d" % (len(payload), expected))
    first = payload[0]
    if first.get_content_type() != "text/plain":
        fail("first part " + first.get_content_type())
    if first.get_payload(decode=True).replace(b"\r\n", b"\n").rstrip(b"\n") != text.encode():
        fail("text part %r" % first.get_payload(decode=True))
    for part, want in zip(payload[1:], parts):
        ctype, name, path, mode = want.split("|")
        if part.get_content_type() != ctype:
            fail("part %s has type %s" % (name, part.get_content_type()))
        if part.get_param("name") != name:
            fail("part name %s, expected %s" % (part.get_param("name"), name))
        with open(path, "rb") as f:
            original = f.read()
        if mode == "lf":
            original = original.replace(b"\r\n", b"\n")
        got = part.get_payload(decode=True)
        if part.get("Content-Transfer-Encoding") != "base64":
            got = got.replace(b"\r\n", b"\n")
            original = original.replace(b"\r\n", b"\n")
            got = got[: len(original)]
        if got != original:
            fail("part %s decodes to %r, expected %r" % (name, got[:80], original[:80]))
    if sig:
        last = payload[-1]
        with open(sig, "rb") as f:
            want = f.read().replace(b"\r\n", b"\n").rstrip(b"\n")
        got = last.get_payload(decode=True).replace(b"\r\n", b"\n").rstrip(b"\n")
        if last.get_content_type() != "text/plain" or got != want:
            fail("signature part %r" % got)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

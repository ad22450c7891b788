"""New DKIM keys for the tests and benchmarks that sign as an outside domain: each maker
returns the private key in the form dkimpy's sign() takes and the p= value of its record."""

import base64
import subprocess


def rsa_key(bits=2048):
    """An RSA key: its PEM and the base64 of its SubjectPublicKeyInfo."""
    pem = subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                          "rsa_keygen_bits:%d" % bits], check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubout", "-outform", "DER"], input=pem,
                         check=True, capture_output=True).stdout
    return pem, base64.b64encode(der).decode()


def ed25519_key():
    """An Ed25519 key: the base64 of its seed and of its raw public key."""
    import nacl.signing
    key = nacl.signing.SigningKey.generate()
    return base64.b64encode(bytes(key)), base64.b64encode(bytes(key.verify_key)).decode()

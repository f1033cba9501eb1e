"""One device of the transfer protocol written from the protocol alone, with Python's own
cryptography package: an X25519 key pair, the per-chunk key (HKDF-SHA256 over the shared
secret, with the protocol's label and the chunk's associated data) and ChaCha20-Poly1305
chunks laid out as nonce | tag | ciphertext. End-to-end tests use it to check Ferlox against
an independent implementation.
"""

import base64
import os

try:
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
    from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF
    AVAILABLE = True
except ImportError:
    AVAILABLE = False

AAD_PREFIX = b"ferlox-file-chunk-v1:"
KDF_LABEL = b"ferlox-v1"
NONCE = 12
TAG = 16


def aad(transfer_id, offset):
    return AAD_PREFIX + transfer_id.encode() + b":" + str(offset).encode()


class Peer:
    def __init__(self):
        self.private = X25519PrivateKey.generate()
        raw = self.private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        self.public_text = base64.b64encode(raw).decode()

    def chunk_key(self, peer_key_text, transfer_id, offset):
        peer = X25519PublicKey.from_public_bytes(base64.b64decode(peer_key_text, validate=True))
        return HKDF(algorithm=hashes.SHA256(), length=32, salt=KDF_LABEL,
                    info=aad(transfer_id, offset)).derive(self.private.exchange(peer))

    def seal(self, receiver_key_text, transfer_id, offset, clear):
        nonce = os.urandom(NONCE)
        sealed = ChaCha20Poly1305(self.chunk_key(receiver_key_text, transfer_id, offset)).encrypt(
            nonce, clear, aad(transfer_id, offset))  # ciphertext | tag
        return nonce + sealed[-TAG:] + sealed[:-TAG]

    def open(self, sender_key_text, transfer_id, offset, sealed):
        """The clear bytes; raises cryptography's InvalidTag when the chunk does not open."""
        nonce, tag, ciphertext = sealed[:NONCE], sealed[NONCE:NONCE + TAG], sealed[NONCE + TAG:]
        return ChaCha20Poly1305(self.chunk_key(sender_key_text, transfer_id, offset)).decrypt(
            nonce, ciphertext + tag, aad(transfer_id, offset))

"""The bank server's side of the session-key protocol, for tests and the
latency benchmark: it holds the deployment's bank/ keys (agent public key,
server encryption and signing private keys) and builds and checks what the
page relays. Cryptography from Debian's python3-cryptography (OpenSSL).
"""
import hashlib
import os
import pathlib

from cryptography.hazmat.primitives import hashes, padding as sympadding, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def _load_private(path):
    return serialization.load_pem_private_key(pathlib.Path(path).read_bytes(), password=None)


def _load_public(path):
    return serialization.load_pem_public_key(pathlib.Path(path).read_bytes())


def tdea_cbc(key, data, encrypt=True):
    """TDEA-CBC, zero IV, PKCS#7 padding; key of 8 (single DES), 16 or 24 bytes."""
    cipher = Cipher(algorithms.TripleDES(key), modes.CBC(bytes(8)))
    if encrypt:
        padder = sympadding.PKCS7(64).padder()
        data = padder.update(data) + padder.finalize()
        ctx = cipher.encryptor()
        return ctx.update(data) + ctx.finalize()
    ctx = cipher.decryptor()
    plain = ctx.update(data) + ctx.finalize()
    unpadder = sympadding.PKCS7(64).unpadder()
    return unpadder.update(plain) + unpadder.finalize()


def sha1_hex(data):
    return hashlib.sha1(data).hexdigest().upper()


class BankRole:
    def __init__(self, bank_dir):
        bank_dir = pathlib.Path(bank_dir)
        self.agent_public = _load_public(bank_dir / "agent-public.pem")
        self.encryption_private = _load_private(bank_dir / "server-encryption-private.pem")
        self.signing_private = _load_private(bank_dir / "server-signing-private.pem")

    @staticmethod
    def new_rn1(first_byte=None):
        rn1 = os.urandom(8)
        return rn1 if first_byte is None else bytes([first_byte]) + rn1[1:]

    def encipher_for_agent(self, data):
        """Hex text of data enciphered under the agent key (PKCS#1 v1.5)."""
        return self.agent_public.encrypt(data, padding.PKCS1v15()).hex().upper()

    def sign(self, data):
        return self.signing_private.sign(data, padding.PKCS1v15(), hashes.SHA1()).hex().upper()

    def rn1_request(self, rn1):
        """(CpukEncryptedRN1, SprkSignRN1) as the page sends them."""
        return self.encipher_for_agent(rn1), self.sign(rn1)

    def recover_rn2(self, encrypt_rn2_hex):
        return self.encryption_private.decrypt(bytes.fromhex(encrypt_rn2_hex), padding.PKCS1v15())

    def rn2_signature_valid(self, rn2, encrypt_hash_rn2_hex):
        try:
            self.agent_public.verify(bytes.fromhex(encrypt_hash_rn2_hex), rn2, padding.PKCS1v15(), hashes.SHA1())
            return True
        except Exception:  # cryptography raises InvalidSignature
            return False

    @staticmethod
    def encipher_pin(session_key, pin):
        """A PIN as the bank server sends it enciphered under the session key
        (the record write with a10 "1"): hex of its 8-bit text."""
        return tdea_cbc(session_key, pin.encode()).hex().upper()

    def session_key_request(self, session_key):
        """(SessionKey, SessionKeyHash) as later requests carry them."""
        return self.encipher_for_agent(session_key), sha1_hex(session_key)

    def exchange(self, agent):
        """Runs one VerifyRN1andGenerateRN2 through the agent; returns
        (rc text, session key or None)."""
        rn1 = self.new_rn1()
        enc, sign = self.rn1_request(rn1)
        rc = agent.call("mth", "VerifyRN1andGenerateRN2", len(enc) // 2, enc, len(sign) // 2, sign)
        if rc != "0":
            return rc, None
        rn2 = self.recover_rn2(agent.call("get", "GetEncryptRN2"))
        assert self.rn2_signature_valid(rn2, agent.call("get", "GetEncryptHashRN2"))
        assert agent.call("get", "GetSessionKeyHash") == sha1_hex(rn1 + rn2)
        return rc, rn1 + rn2

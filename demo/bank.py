"""The bank server's side of ZynKolvar, as a bank's own server would play it:
the session-key exchange with the agent (through the page), form descriptions
for the PIN pad, deciphering what the PIN pad returns, checking the card's
TAC, and deciphering uploaded files. Cryptography from Debian's
python3-cryptography (OpenSSL).

Keys: a deployment's bank/ folder (agent-public.pem,
server-encryption-private.pem, server-signing-private.pem) and the TAC keys
of the bank's cards.
"""
import base64
import hashlib
import hmac
import os
import pathlib
import re

from cryptography.hazmat.primitives import hashes, padding as sympadding, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # where cryptography keeps TDEA since it counts as a legacy cipher
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older python3-cryptography
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES


class BankError(Exception):
    """Something the agent or the page sent does not check out."""


# ---- ciphers -----------------------------------------------------------------

def tdea_cbc_encrypt(key, data, pad=True):
    """TDEA-CBC, zero IV; PKCS#7 padding unless pad is False. Key of 8, 16 or 24 bytes."""
    if pad:
        padder = sympadding.PKCS7(64).padder()
        data = padder.update(data) + padder.finalize()
    ctx = Cipher(TripleDES(key), modes.CBC(bytes(8))).encryptor()
    return ctx.update(data) + ctx.finalize()


def tdea_cbc_decrypt(key, data, unpad=True):
    if len(data) == 0 or len(data) % 8:
        raise BankError("cipher text is not a whole number of 8-byte blocks")
    ctx = Cipher(TripleDES(key), modes.CBC(bytes(8))).decryptor()
    plain = ctx.update(data) + ctx.finalize()
    if not unpad:
        return plain
    try:
        unpadder = sympadding.PKCS7(64).unpadder()
        return unpadder.update(plain) + unpadder.finalize()
    except ValueError as e:
        raise BankError("the cipher text does not decipher under the session key (bad padding)") from e


def _des_ecb(key8, block, decrypt=False):
    c = Cipher(TripleDES(key8), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(block) + op.finalize()


def retail_mac(key16, data):
    """ISO/IEC 9797-1 MAC algorithm 3 with DES, padding method 2, zero IV."""
    d = data + b"\x80"
    d += b"\x00" * (-len(d) % 8)
    h = bytes(8)
    for i in range(0, len(d), 8):
        h = _des_ecb(key16[:8], bytes(a ^ b for a, b in zip(h, d[i:i + 8])))
    return _des_ecb(key16[:8], _des_ecb(key16[8:16], h, decrypt=True))


def card_tac(key16, snum, record):
    """The TAC a card computes over its SNUM (8 ASCII digits) and the record as written."""
    if not re.fullmatch(r"[0-9]{8}", snum or ""):
        raise BankError(f"SNUM {snum!r} is not 8 digits")
    return retail_mac(key16, snum.encode("ascii") + record)


def sha1_hex(data):
    return hashlib.sha1(data).hexdigest().upper()


def hex_bytes(text, what):
    if not isinstance(text, str) or len(text) % 2 or not re.fullmatch(r"[0-9A-Fa-f]*", text):
        raise BankError(f"{what} is not hex text")
    return bytes.fromhex(text)


# ---- form descriptions ---------------------------------------------------------

def form_description(rows, caption=None, title=None, timeout=120, timeout_message=None, confirm=None, cancel=None,
                     chip=False, session_key=None):
    """The PIN pad's form description. rows: dicts with label, type (0..7) and
    optionally items (drop-down), ciphered (the list is enciphered under
    session_key), max_length, min_length, read_only, default."""
    if not 1 <= len(rows) <= 7:
        raise BankError("a form description has 1 to 7 rows")

    def tag(name, value):
        if value is None:
            return ""
        value = str(value)
        if "<" in value or ">" in value:
            raise BankError(f"{name} may not contain < or >")
        return f"<{name}>{value}</{name}>"

    text = (tag("Capital", caption) + tag("Title", title) + tag("TimeOut", timeout) + tag("OutMsg", timeout_message)
            + tag("Confirm", confirm) + tag("Cancel", cancel) + tag("ChipFlag", 1 if chip else 0))
    for row in rows:
        kind = str(row["type"])
        label = str(row["label"]).replace("\n", "%%")
        default = row.get("default", 0 if kind == "0" else "")
        for v in (label, str(default)):
            if any(c in v for c in '"<>'):
                raise BankError('labels and defaults may not contain ", < or >')
        ciphered = bool(row.get("ciphered"))
        attrs = (f'Name="{label}" Type="{kind}" Ciph="{1 if ciphered else 0}" Len="{row.get("max_length", 0)}" '
                 f'minL="{row.get("min_length", 0)}" ReadOnly="{1 if row.get("read_only") else 0}" Default="{default}"')
        if kind == "0":
            items = row.get("items", [])
            if any((";" in i) or ("<" in i) or not i for i in items):
                raise BankError("drop-down items may not be empty or contain ; or <")
            listing = ";".join(items) + ";;"
            if ciphered:
                if session_key is None:
                    raise BankError("an enciphered list needs the session key")
                listing = tdea_cbc_encrypt(session_key[:16], listing.encode("utf-16-le")).hex().upper()
            text += f"<WebNode {attrs}>{listing}</WebNode>"
        else:
            text += f"<WebNode {attrs}/>"
    return text


# ---- the PIN pad's results -------------------------------------------------------

def decode_clear_record(record, mapping):
    """The rows of the clear-data record, with keypad rows mapped back to the
    characters typed: [(type, value)]. mapping: the 36 keys' characters."""
    rows = []
    for piece in record.split(";;"):
        if piece == "":
            continue
        kind, sep, value = piece.partition(":")
        if not sep:
            raise BankError(f"clear-data record piece {piece!r} has no type")
        if kind in ("1", "4", "5", "7"):
            if not value.isdigit():
                raise BankError(f"keypad row {piece!r} holds something other than key numbers")
            chars = "".join(mapping[int(k)] for k in value)
        elif kind == "2":
            if len(value) % 3 or not value.isdigit():
                raise BankError(f"keypad row {piece!r} is not in groups of three digits")
            chars = ""
            for i in range(0, len(value), 3):
                upper, key = value[i] == "1", int(value[i + 1:i + 3])
                if key > 35:
                    raise BankError(f"key number {key} is not on the keypad")
                c = mapping[key]
                chars += c if key < 10 or upper else c.lower()
        else:
            chars = value
        rows.append((kind, chars))
    return rows


def decipher_pin_pad(session_key, enc_rsp_data_hex, enc_pwd_hex=""):
    """What the PIN pad returned: (mapping text, clear-data record, rows, password).
    The enciphered result is one TDEA-CBC chain from a zero IV: 80 bytes of
    the keypad mapping text (UTF-16), then the clear-data record (UTF-16, padded)."""
    key = session_key[:16]
    data = hex_bytes(enc_rsp_data_hex, "encRspData")
    if len(data) <= 80:
        raise BankError("encRspData is shorter than the keypad mapping")
    plain = tdea_cbc_decrypt(key, data, unpad=False)
    mapping_text = plain[:80].decode("utf-16-le", "replace")
    if not mapping_text.endswith("  ;;") or sorted(mapping_text[:10]) != list("0123456789") \
            or sorted(mapping_text[10:36]) != [chr(c) for c in range(65, 91)]:
        raise BankError("the keypad mapping does not decipher under the session key")
    tail = plain[80:]
    pad = tail[-1] if tail else 0
    if not 1 <= pad <= 8 or tail[-pad:] != bytes([pad]) * pad:
        raise BankError("the clear-data record does not decipher under the session key")
    record = tail[:-pad].decode("utf-16-le", "replace")
    rows = decode_clear_record(record, mapping_text[:36])
    password = None
    if enc_pwd_hex:
        try:
            password = tdea_cbc_decrypt(key, hex_bytes(enc_pwd_hex, "encPwd")).decode("utf-16-le")
        except UnicodeDecodeError as e:
            raise BankError("encPwd does not decipher to a password") from e
    return mapping_text, record, rows, password


# ---- the bank ----------------------------------------------------------------------

def _load_private(path):
    return serialization.load_pem_private_key(pathlib.Path(path).read_bytes(), password=None)


def _load_public(path):
    return serialization.load_pem_public_key(pathlib.Path(path).read_bytes())


class Bank:
    def __init__(self, bank_dir, card_keys):
        bank_dir = pathlib.Path(bank_dir)
        self.agent_public = _load_public(bank_dir / "agent-public.pem")
        self.encryption_private = _load_private(bank_dir / "server-encryption-private.pem")
        self.signing_private = _load_private(bank_dir / "server-signing-private.pem")
        self.card_keys = dict(card_keys)  # card serial number (or "*") -> 16-byte TAC key

    # -- session key ------------------------------------------------------------
    def start_exchange(self):
        """(RN1, what the page hands the agent)."""
        rn1 = os.urandom(8)
        enc = self.agent_public.encrypt(rn1, padding.PKCS1v15()).hex().upper()
        sig = self.signing_private.sign(rn1, padding.PKCS1v15(), hashes.SHA1()).hex().upper()
        return rn1, {"encryptedRn1": enc, "signature": sig}

    def finish_exchange(self, rn1, encrypt_rn2, encrypt_hash_rn2, session_key_hash):
        """Checks what the agent answered; returns (session key, checks, values for later requests)."""
        checks = []
        try:
            rn2 = self.encryption_private.decrypt(hex_bytes(encrypt_rn2, "EncryptRN2"), padding.PKCS1v15())
        except ValueError as e:
            raise BankError("EncryptRN2 does not decipher under the bank's encryption key") from e
        if len(rn2) != 8:
            raise BankError(f"RN2 has {len(rn2)} bytes, not 8")
        checks.append("RN2 deciphered with the bank's encryption key (8 bytes)")
        try:
            self.agent_public.verify(hex_bytes(encrypt_hash_rn2, "EncryptHashRN2"), rn2, padding.PKCS1v15(), hashes.SHA1())
        except Exception as e:  # InvalidSignature
            raise BankError("the agent's signature over RN2 does not verify") from e
        checks.append("the agent's signature over RN2 verifies with the agent's public key")
        session_key = rn1 + rn2
        if not hmac.compare_digest(sha1_hex(session_key), str(session_key_hash).upper()):
            raise BankError("SessionKeyHash is not the SHA-1 of RN1 followed by RN2")
        checks.append("SessionKeyHash = SHA-1(RN1 || RN2)")
        return session_key, checks, self.session_values(session_key)

    def session_values(self, session_key):
        """SessionKey (enciphered under the agent key) and SessionKeyHash, as later requests carry them."""
        return {
            "sessionKey": self.agent_public.encrypt(session_key, padding.PKCS1v15()).hex().upper(),
            "sessionKeyHash": sha1_hex(session_key),
        }

    # -- transactions ---------------------------------------------------------------
    def tac_key(self, serial):
        key = self.card_keys.get(serial) or self.card_keys.get("*")
        if key is None:
            raise BankError(f"no TAC key for card {serial}")
        return key

    def check_tac(self, serial, record, snum, tac_hex, enc_tac_hex, session_key):
        checks = []
        expected = card_tac(self.tac_key(serial), snum, record)
        tac = hex_bytes(tac_hex, "TAC")
        if not hmac.compare_digest(tac, expected):
            raise BankError(f"TAC {tac_hex} is not the card's MAC over SNUM {snum} and the record "
                            f"(expected {expected.hex().upper()})")
        checks.append(f"TAC = MAC(card key, SNUM {snum} || record of {len(record)} bytes)")
        if enc_tac_hex is not None:
            clear = tdea_cbc_decrypt(session_key, hex_bytes(enc_tac_hex, "enciphered TAC"))
            if not hmac.compare_digest(clear, tac):
                raise BankError("the enciphered TAC does not decipher to the TAC")
            checks.append("the enciphered TAC deciphers under the session key to the same TAC")
        return checks

    # -- file upload -------------------------------------------------------------------
    @staticmethod
    def decipher_upload(session_key, enc_data_b64, enc_name_b64):
        """(file bytes, file name) of a FileTransfer (TDEA-CBC under the session key's first 16 bytes, base64)."""
        key = session_key[:16]
        try:
            data = tdea_cbc_decrypt(key, base64.b64decode(enc_data_b64, validate=True))
            name = tdea_cbc_decrypt(key, base64.b64decode(enc_name_b64, validate=True)).decode("utf-16-le")
        except (ValueError, UnicodeDecodeError) as e:
            raise BankError(f"the upload does not decipher: {e}") from e
        return data, name


def card_keys_from_profile(path):
    """{"*": TAC key} from a ZynVirtualCard profile (the demo card's test key)."""
    text = pathlib.Path(path).read_text(encoding="utf-8")
    m = re.search(r"^\s*tac_key\s*=\s*([0-9A-Fa-f ]+)$", text, re.M)
    if not m:
        raise BankError(f"{path}: no transaction.tac_key")
    key = bytes.fromhex(m.group(1).replace(" ", ""))
    if len(key) != 16:
        raise BankError(f"{path}: the TAC key has {len(key)} bytes, not 16")
    return {"*": key}

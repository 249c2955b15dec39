"""Session-key protocol end to end: the bank role (deployment's bank/ keys)
against the real agent over HTTPS, and the failure codes a bank integrator
meets."""
import os

import pytest

from bank_role import BankRole, sha1_hex, tdea_cbc

VERIFY_RN1 = "VerifyRN1andGenerateRN2"


@pytest.fixture(scope="module")
def bank(deployment):
    return BankRole(deployment.bank)


def session_values(agent):
    return [agent.call("get", g) for g in ("GetEncryptRN2", "GetEncryptHashRN2", "GetSessionKeyHash")]


@pytest.mark.parametrize("first_byte", [None, 0])
def test_exchange_then_session_ciphers(agent, bank, first_byte):
    rn1 = bank.new_rn1(first_byte)
    enc, sign = bank.rn1_request(rn1)
    assert agent.call("mth", VERIFY_RN1, len(enc) // 2, enc, len(sign) // 2, sign) == "0"
    encrypt_rn2, encrypt_hash_rn2, key_hash = session_values(agent)
    assert len(encrypt_rn2) == 256 and encrypt_rn2 == encrypt_rn2.upper()
    rn2 = bank.recover_rn2(encrypt_rn2)
    assert len(rn2) == 8
    assert bank.rn2_signature_valid(rn2, encrypt_hash_rn2)
    assert key_hash == sha1_hex(rn1 + rn2) and len(key_hash) == 40

    session_key = rn1 + rn2
    key_text, hash_text = bank.session_key_request(session_key)
    assert agent.call("mth", "VerifySessionKeyHash", key_text, hash_text) == "0"

    data = os.urandom(37)
    assert agent.call("mth", "DESEncipher", hash_text, key_text, len(data), data.hex()) == "0"
    enc_data = agent.call("get", "GetRespData")
    assert enc_data == tdea_cbc(session_key, data).hex().upper()
    assert agent.call("get", "GetRespData") == enc_data  # readable again

    cipher = tdea_cbc(session_key, b"transfer 1000 to 0123")
    assert agent.call("mth", "DESDecipher", hash_text, key_text, len(cipher), cipher.hex()) == "0"
    assert bytes.fromhex(agent.call("get", "GetRespData")) == b"transfer 1000 to 0123"


@pytest.mark.parametrize("key_length", [8, 24])
def test_other_session_key_lengths(agent, bank, key_length):
    key = os.urandom(key_length)
    key_text, hash_text = bank.session_key_request(key)
    data = os.urandom(16)
    assert agent.call("mth", "DESEncipher", hash_text, key_text, 16, data.hex()) == "0"
    assert agent.call("get", "GetRespData") == tdea_cbc(key, data).hex().upper()


def test_bad_signature_keeps_previous_session(agent, bank):
    rc, session_key = bank.exchange(agent)
    assert rc == "0"
    before = session_values(agent)
    rn1 = bank.new_rn1()
    enc, _ = bank.rn1_request(rn1)
    wrong_sign = bank.sign(bytes([rn1[0]]) + bytes(b ^ 0x55 for b in rn1[1:]))
    assert agent.call("mth", VERIFY_RN1, 128, enc, 128, wrong_sign) == str(0x1304)
    assert session_values(agent) == before
    # The earlier session key still works.
    key_text, hash_text = bank.session_key_request(session_key)
    assert agent.call("mth", "VerifySessionKeyHash", key_text, hash_text) == "0"


def test_integrator_failure_codes(agent, bank):
    rn1 = bank.new_rn1()
    enc, sign = bank.rn1_request(rn1)
    key = os.urandom(16)
    key_text, hash_text = bank.session_key_request(key)
    other_hash = sha1_hex(os.urandom(16))
    bad_char = enc[:100] + "#" + enc[101:]
    cases = [
        ("missing argument", ("mth", VERIFY_RN1, 128, enc, 128), 0x1001),
        ("EncLen", ("mth", VERIFY_RN1, 127, enc, 128, sign), 0x1004),
        ("SignLen", ("mth", VERIFY_RN1, 128, enc, 64, sign), 0x1005),
        ("hex length", ("mth", VERIFY_RN1, 126, enc[:252], 128, sign), 0x1002),
        ("hex character", ("mth", VERIFY_RN1, 128, bad_char, 128, sign), 0x1006),
        ("not for the agent key", ("mth", VERIFY_RN1, 128, sign, 128, sign), 0x1301),
        ("session key hash", ("mth", "DESEncipher", other_hash, key_text, 8, "00" * 8), 0x1306),
        ("data length", ("mth", "DESEncipher", hash_text, key_text, 9, "00" * 8), 0x1001),
        ("data over 2048", ("mth", "DESDecipher", hash_text, key_text, 1025, "00" * 1025), 0x1001),
        ("data hex", ("mth", "DESEncipher", hash_text, key_text, 2, "0-11"), 0x1006),
        ("verify hash mismatch", ("mth", "VerifySessionKeyHash", key_text, other_hash), -1),
        ("verify lengths", ("mth", "VerifySessionKeyHash", key_text, hash_text[:38]), 0x01001002),
    ]
    for name, call, code in cases:
        assert agent.call(*call) == str(code), name


def test_log_lines_keep_plain_data_out(agent, bank):
    (agent.documents / "loginfo.ini").write_text('{ "debug" : "YES" }')
    rc, session_key = bank.exchange(agent)
    assert rc == "0"
    key_text, hash_text = bank.session_key_request(session_key)
    data = os.urandom(24)
    assert agent.call("mth", "DESEncipher", hash_text, key_text, len(data), data.hex()) == "0"
    enc_data = agent.call("get", "GetRespData")
    assert agent.call("mth", "DESDecipher", hash_text, key_text, len(enc_data) // 2, enc_data) == "0"
    log = agent.log_text()
    assert "  [subVerifyRN1andGenerateRN2 success]" in log
    assert "    EncData=" + enc_data in log
    assert "  [subDESDecipher]" in log and "    Data=" + enc_data in log
    assert data.hex().upper() not in log.upper()  # neither the input nor the DecData

"""The demo bank's own checks, without the agent: the card's TAC, the PIN
pad's enciphered result taken apart as the agent builds it, enciphered
drop-down lists, and the HTTP layer's refusals."""
import http.client
import json
import os
import pathlib
import random
import subprocess
import sys
import threading

import pytest

DEMO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(DEMO))

import bank  # noqa: E402
import bank_server  # noqa: E402

DEMO_TAC_KEY = bytes.fromhex("0123456789ABCDEFFEDCBA9876543210")
KEY = bytes.fromhex("00112233445566778899AABBCCDDEEFF")


def test_card_tac_matches_the_documented_example():
    assert bank.card_tac(DEMO_TAC_KEY, "00000001", bytes.fromhex("1122334455")).hex().upper() == "F0DB338D2F9E2DED"
    with pytest.raises(bank.BankError):
        bank.card_tac(DEMO_TAC_KEY, "1", b"x")


def pin_pad_result(key, mapping, record, password=None):
    """The agent's enciphered result, built step by step: the mapping text
    under CBC without padding from a zero IV, then the record under CBC with
    padding continuing from the mapping's last cipher block."""
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    from cryptography.hazmat.primitives import padding

    def cbc(iv, data):
        ctx = Cipher(bank.TripleDES(key), modes.CBC(iv)).encryptor()
        return ctx.update(data) + ctx.finalize()

    head = cbc(bytes(8), (mapping + "  ;;").encode("utf-16-le"))
    padder = padding.PKCS7(64).padder()
    tail = cbc(head[-8:], padder.update(record.encode("utf-16-le")) + padder.finalize())
    enc_pwd = bank.tdea_cbc_encrypt(key, password.encode("utf-16-le")).hex().upper() if password else ""
    return (head + tail).hex().upper(), enc_pwd


def keypad_mapping(seed):
    rng = random.Random(seed)
    digits = list("0123456789")
    letters = [chr(c) for c in range(65, 91)]
    rng.shuffle(digits)
    rng.shuffle(letters)
    return "".join(digits + letters)


def key_of(mapping, ch):
    return mapping.index(ch.upper())


def test_pin_pad_result_is_mapped_back_to_what_was_typed():
    mapping = keypad_mapping(7)
    pin = "123456"
    pin_keys = "".join(str(key_of(mapping, c)) for c in pin)
    # a type 2 row: "aZ3" -> lower-case a is "0" + the key of A, capital Z "1" + key, digit "0" + key
    mixed = "0%02d" % key_of(mapping, "a") + "1%02d" % key_of(mapping, "Z") + "0%02d" % key_of(mapping, "3")
    record = f"0:;;1:{pin_keys};;2:{mixed};;3:memo text;;5:{pin_keys};;0:0000012010012345;;"
    enc, enc_pwd = pin_pad_result(KEY, mapping, record, password=pin)
    mapping_text, clear, rows, password = bank.decipher_pin_pad(KEY, enc, enc_pwd)
    assert mapping_text == mapping + "  ;;"
    assert clear == record
    assert rows == [("0", ""), ("1", pin), ("2", "aZ3"), ("3", "memo text"), ("5", pin), ("0", "0000012010012345")]
    assert password == pin


@pytest.mark.parametrize("damage", ["wrong key", "flipped byte", "mapping only"])
def test_a_pin_pad_result_that_does_not_decipher_is_refused(damage):
    mapping = keypad_mapping(3)
    enc, _ = pin_pad_result(KEY, mapping, "1:0123;;")
    key = KEY
    if damage == "wrong key":
        key = os.urandom(16)
    elif damage == "flipped byte":
        enc = enc[:-2] + ("00" if enc[-2:] != "00" else "11")
    else:
        enc = enc[:160]
    with pytest.raises(bank.BankError):
        bank.decipher_pin_pad(key, enc)


def test_enciphered_drop_down_list_deciphers_as_utf16_and_labels_are_checked():
    form = bank.form_description([
        {"label": "帳號\nAccount", "type": 0, "items": ["0000012010012345", "0000013010098765"], "ciphered": True},
        {"label": "PIN", "type": 5, "min_length": 6, "max_length": 12},
    ], title="T", session_key=KEY)
    assert form.startswith("<Title>T</Title><TimeOut>120</TimeOut><ChipFlag>0</ChipFlag>")
    assert 'Name="帳號%%Account" Type="0" Ciph="1"' in form
    listing = form.split('Default="0">')[1].split("</WebNode>")[0]
    assert len(listing) % 16 == 0
    assert bank.tdea_cbc_decrypt(KEY, bytes.fromhex(listing)).decode("utf-16-le") == \
        "0000012010012345;0000013010098765;;"
    assert form.endswith('<WebNode Name="PIN" Type="5" Ciph="0" Len="12" minL="6" ReadOnly="0" Default=""/>')
    for bad in ({"label": 'a"b', "type": 1}, {"label": "x", "type": 0, "items": ["a;b"]}):
        with pytest.raises(bank.BankError):
            bank.form_description([bad])


def test_upload_deciphers_content_and_utf16_name():
    import base64
    data = os.urandom(1000)
    name = "/home/客戶/報表.pdf"
    enc = base64.b64encode(bank.tdea_cbc_encrypt(KEY, data)).decode()
    enc_name = base64.b64encode(bank.tdea_cbc_encrypt(KEY, name.encode("utf-16-le"))).decode()
    assert bank.Bank.decipher_upload(KEY, enc, enc_name) == (data, name)
    with pytest.raises(bank.BankError):
        bank.Bank.decipher_upload(KEY, "not base64!", enc_name)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    deploy_tool = pathlib.Path(os.environ.get("ZK_BIN_DIR", DEMO.parent / "build" / "bin")) / "ZynKolvarDeploy"
    if not deploy_tool.exists():
        pytest.skip("ZynKolvarDeploy not built")
    deployment = tmp_path_factory.mktemp("deploy") / "d"
    subprocess.run([str(deploy_tool), "init", str(deployment)], check=True, stdout=subprocess.DEVNULL)
    keys = bank.card_keys_from_profile(DEMO.parent / "tools" / "virtual_card" / "profiles" / "demo.ini")
    demo = bank_server.DemoBank(bank.Bank(deployment / "bank", keys))
    httpd = bank_server.http.server.ThreadingHTTPServer(("127.0.0.1", 0), bank_server.make_handler(demo, quiet=True))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    yield httpd.server_address[1]
    httpd.shutdown()


def request(port, method, path, headers=None, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path, body=body, headers={"Host": f"www.zyn-demo.localhost:{port}", **(headers or {})})
    r = c.getresponse()
    return r.status, r.read(), r.getheader("Set-Cookie")


def test_http_layer_serves_pages_and_client_and_refuses_the_rest(server):
    assert request(server, "GET", "/")[0] == 200
    assert request(server, "GET", "/js/zynkolvar.js")[0] == 200
    for path in ("/../bank.py", "/js/../../demo/bank.py", "/%2e%2e/bank.py", "/js/test/client.test.js.map"):
        assert request(server, "GET", path)[0] == 404, path
    status, body, _ = request(server, "POST", "/api/key/start", {"Origin": "http://evil.localhost:1"}, b"{}")
    assert status == 403
    status, body, cookie = request(server, "POST", "/api/key/start", {"Origin": f"http://www.zyn-demo.localhost:{server}"},
                                   b"{}")
    answer = json.loads(body)
    assert status == 200 and answer["ok"] and len(answer["encryptedRn1"]) == 256
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
    status, body, _ = request(server, "POST", "/api/signin", {}, b"[1]")
    assert status == 400
    status, body, _ = request(server, "POST", "/api/signin", {}, b"{}")
    assert json.loads(body) == {"ok": False, "error": "no session key yet: sign in first"}


def test_pin_pad_answer_checked_against_the_form_the_bank_issued():
    demo = bank_server.DemoBank(bank=None)
    s = bank_server.Session()
    s.session_key = KEY
    s.card = {"accounts": ["0000012010012345"], "serial": "9980012345678901", "reader": "r"}
    s.values = {"sessionKey": "0" * 256, "sessionKeyHash": "0" * 40}
    form = demo.api_pinpad_form(s, {"purpose": "confirm"})["form"]
    assert form.count("<WebNode") == 3 and 'Ciph="1"' in form
    mapping = keypad_mapping(11)
    keys = lambda text: "".join(str(key_of(mapping, c)) for c in text)  # noqa: E731
    record = f"0:;;1:{keys('2500')};;5:{keys('123456')};;"
    enc, enc_pwd = pin_pad_result(KEY, mapping, record, password="123456")
    # The agent leaves the PIN row empty in the clear result.
    answer = {"respData": "0000012010012345;;2500;;;;", "encRspData": enc, "encPwd": enc_pwd}
    result = demo.api_pinpad_verify(s, dict(answer))
    assert result["values"] == ["0000012010012345", "2500", "••••••"]
    assert "123456" not in str(result)
    assert result["transportPin"]["sessionKey"] == "010203040506"  # "123456" XOR "000000"
    assert result["transportPin"]["serial"] == bytes(a ^ b for a, b in zip(b"123456", b"998001")).hex().upper()
    # A page that claims other values than the keypad produced is caught, and a result is used once.
    demo.api_pinpad_form(s, {"purpose": "confirm"})
    with pytest.raises(bank.BankError, match="do not match"):
        demo.api_pinpad_verify(s, dict(answer, respData="0000012010012345;;9999;;;;"))
    with pytest.raises(bank.BankError, match="no PIN-pad form"):
        demo.api_pinpad_verify(s, dict(answer))

"""The demo bank's own checks, without the agent: the card's TAC, the PIN
pad's enciphered result taken apart as the agent builds it, enciphered
drop-down lists, and the HTTP layer's refusals."""
import http.client
import json
import os
import pathlib
import random
import re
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
    handler = bank_server.make_handler(demo, ACCESS_KEY, quiet=True)
    httpd = bank_server.http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    yield httpd.server_address[1]
    httpd.shutdown()


ACCESS_KEY = "k" * 43
KEYED = {"Cookie": f"{bank_server.KEY_COOKIE}={ACCESS_KEY}"}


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
    status, body, _ = request(server, "POST", "/api/key/start", {"Origin": "http://evil.localhost:1", **KEYED}, b"{}")
    assert status == 403
    status, body, cookie = request(server, "POST", "/api/key/start",
                                   {"Origin": f"http://www.zyn-demo.localhost:{server}", **KEYED}, b"{}")
    answer = json.loads(body)
    assert status == 200 and answer["ok"] and len(answer["encryptedRn1"]) == 256
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
    status, body, _ = request(server, "POST", "/api/signin", KEYED, b"[1]")
    assert status == 400
    status, body, _ = request(server, "POST", "/api/signin", KEYED, b"{}")
    assert json.loads(body) == {"ok": False, "error": "no session key yet: sign in first"}


def test_the_api_answers_only_with_this_runs_key(server):
    unkeyed = [("GET", "/api/state", {}), ("POST", "/api/key/start", {}), ("POST", "/api/pinpad/verify", {}),
               ("POST", "/api/key/start", {"Cookie": f"{bank_server.KEY_COOKIE}={'x' * 43}"}),
               ("POST", "/api/key/start", {"Cookie": f"zkdemo=whatever; {bank_server.KEY_COOKIE}="})]
    for method, path, headers in unkeyed:
        status, body, cookie = request(server, method, path, headers, b"{}" if method == "POST" else None)
        assert status == 403 and json.loads(body)["needsKey"] is True, (method, path, headers)
        assert cookie is None  # not even a bank session is opened
    # The pages are served to anyone and hold no key.
    status, page, _ = request(server, "GET", "/index.html")
    assert status == 200 and ACCESS_KEY.encode() not in page

    # The link with a wrong key gives nothing; with this run's key it leaves
    # the key in a cookie that scripts cannot read and moves on without it.
    for wrong in ("/enter", "/enter?key=", f"/enter?key={'x' * 43}", f"/enter?key={ACCESS_KEY}x"):
        status, _, cookie = request(server, "GET", wrong)
        assert status == 403 and cookie is None, wrong
    c = http.client.HTTPConnection("127.0.0.1", server, timeout=10)
    c.request("GET", f"/enter?key={ACCESS_KEY}", headers={"Host": f"www.zyn-demo.localhost:{server}"})
    r = c.getresponse()
    assert r.status == 303 and r.getheader("Location") == "/"
    cookie = r.getheader("Set-Cookie")
    assert cookie == f"{bank_server.KEY_COOKIE}={ACCESS_KEY}; Path=/; HttpOnly; SameSite=Strict"
    status, body, _ = request(server, "GET", "/api/state", {"Cookie": cookie.split(";")[0]})
    assert status == 200 and json.loads(body)["session"] is None


def test_another_users_process_cannot_use_a_running_demo_bank(tmp_path_factory):
    """The real server process: the key is on its output only, so another
    user's process, which can connect to the port and read the process's
    command line, is refused; the customer's link works."""
    deploy_tool = pathlib.Path(os.environ.get("ZK_BIN_DIR", DEMO.parent / "build" / "bin")) / "ZynKolvarDeploy"
    if not deploy_tool.exists():
        pytest.skip("ZynKolvarDeploy not built")
    deployment = tmp_path_factory.mktemp("deploy-process") / "d"
    subprocess.run([str(deploy_tool), "init", str(deployment)], check=True, stdout=subprocess.DEVNULL)
    server = subprocess.Popen([sys.executable, str(DEMO / "bank_server.py"), "--deployment", str(deployment),
                               "--port", "0", "--quiet"], stdout=subprocess.PIPE, text=True)
    try:
        lines = [server.stdout.readline() for _ in range(3)]
        port = int(re.search(r"localhost:(\d+)/", lines[0]).group(1))
        link = re.search(r"(/enter\?key=[A-Za-z0-9_-]{43})$", lines[2].strip()).group(1)
        key = link.split("=", 1)[1]
        other = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        probe = subprocess.run(other + [sys.executable, "-c", PROBE, str(port), str(server.pid)], capture_output=True,
                               text=True, timeout=60, cwd="/")
        assert probe.returncode == 0, probe.stderr
        seen = json.loads(probe.stdout)
        assert key not in seen["cmdline"] and key not in seen["environ"]
        assert seen["api"] == [403, 403, 403] and seen["pages"] == 200
        status, _, cookie = request(port, "GET", link)
        assert status == 303
        status, body, _ = request(port, "POST", "/api/key/start", {"Cookie": cookie.split(";")[0]}, b"{}")
        assert status == 200 and json.loads(body)["ok"]
    finally:
        server.terminate()
        server.wait(timeout=10)


# What another local process can learn and do: the server's command line
# and environment (the latter only for its own processes), the pages, and
# the API without the key.
PROBE = r"""
import http.client, json, sys
port, pid = int(sys.argv[1]), sys.argv[2]
def read(name):
    try:
        return open(f"/proc/{pid}/{name}", "rb").read().decode("utf-8", "replace")
    except OSError:
        return ""
def status(method, path, headers={}):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path, body=b"{}" if method == "POST" else None,
              headers={"Host": f"www.zyn-demo.localhost:{port}", "Origin": f"http://www.zyn-demo.localhost:{port}", **headers})
    return c.getresponse().status
print(json.dumps({"cmdline": read("cmdline"), "environ": read("environ"), "pages": status("GET", "/"),
                  "api": [status("GET", "/api/state"), status("POST", "/api/key/start"), status("GET", "/enter")]}))
"""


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


@pytest.mark.parametrize("new_pin, confirm, refused", [
    ("246810", "246810", None),
    ("123456789012", "123456789012", None),
    ("24681", "24681", "6 to 12 digits"),
    ("24681a", "24681a", "6 to 12 digits"),
    ("246810", "246811", "differ"),
    ("111111", "111111", "repeat one digit"),
])
def test_new_pin_rules(new_pin, confirm, refused):
    demo = bank_server.DemoBank(bank=None)
    s = bank_server.Session()
    s.card = {"accounts": ["0000012010012345"], "serial": "9980012345678901", "reader": "r"}
    if refused:
        with pytest.raises(bank.BankError, match=refused):
            demo.api_pin_rules(s, {"newPin": new_pin, "confirmPin": confirm})
    else:
        assert demo.api_pin_rules(s, {"newPin": new_pin, "confirmPin": confirm})["verified"]


def test_chip_mode_form_leaves_readers_and_accounts_to_the_agent():
    demo = bank_server.DemoBank(bank=None)
    s = bank_server.Session()
    s.session_key = KEY
    s.card = {"accounts": ["0000012010012345"], "serial": "9980012345678901", "reader": "r"}
    form = demo.api_pinpad_form(s, {"purpose": "chip"})["form"]
    assert "<ChipFlag>1</ChipFlag>" in form
    assert re.findall(r'Type="(\d)"', form) == ["0", "0", "4"]
    assert "0000012010012345" not in form

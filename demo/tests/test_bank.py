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
import urllib.parse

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


HOST = "testbank" + bank_server.HOST_SUFFIX


def deployment_folder(tmp_path_factory, name):
    deploy_tool = pathlib.Path(os.environ.get("ZK_BIN_DIR", DEMO.parent / "build" / "bin")) / "ZynKolvarDeploy"
    if not deploy_tool.exists():
        pytest.skip("ZynKolvarDeploy not built")
    deployment = tmp_path_factory.mktemp(name) / "d"
    subprocess.run([str(deploy_tool), "init", str(deployment)], check=True, stdout=subprocess.DEVNULL)
    return deployment


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """A bank in this process: (port, its EntryGate)."""
    deployment = deployment_folder(tmp_path_factory, "deploy")
    keys = bank.card_keys_from_profile(DEMO.parent / "tools" / "virtual_card" / "profiles" / "demo.ini")
    demo = bank_server.DemoBank(bank.Bank(deployment / "bank", keys))
    gate = bank_server.EntryGate(HOST)
    httpd = bank_server.http.server.ThreadingHTTPServer(("127.0.0.1", 0), bank_server.make_handler(demo, gate, quiet=True))
    gate.port = httpd.server_address[1]
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    yield gate.port, gate
    httpd.shutdown()


@pytest.fixture
def server(served):
    return served[0]


def request(port, method, path, headers=None, body=None, host=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path, body=body, headers={"Host": f"{HOST}:{port}" if host is None else host, **(headers or {})})
    r = c.getresponse()
    return r.status, r.read(), r.getheader("Set-Cookie")


def enter(port, link, host=None):
    """Opens an entry link as a browser does: (status, the key cookie 'name=value' or None)."""
    status, _, cookie = request(port, "GET", urllib.parse.urlsplit(link)._replace(scheme="", netloc="").geturl(),
                                host=host)
    return status, cookie.split(";")[0] if cookie else None


@pytest.fixture
def keyed(served):
    port, gate = served
    status, cookie = enter(port, gate.new_link())
    assert status == 303
    return {"Cookie": cookie}


def test_http_layer_serves_pages_and_client_and_refuses_the_rest(server, keyed):
    assert request(server, "GET", "/")[0] == 200
    assert request(server, "GET", "/js/zynkolvar.js")[0] == 200
    for path in ("/../bank.py", "/js/../../demo/bank.py", "/%2e%2e/bank.py", "/js/test/client.test.js.map"):
        assert request(server, "GET", path)[0] == 404, path
    status, body, _ = request(server, "POST", "/api/key/start", {"Origin": "http://evil.localhost:1", **keyed}, b"{}")
    assert status == 403
    status, body, cookie = request(server, "POST", "/api/key/start", {"Origin": f"http://{HOST}:{server}", **keyed},
                                   b"{}")
    answer = json.loads(body)
    assert status == 200 and answer["ok"] and len(answer["encryptedRn1"]) == 256
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
    status, body, _ = request(server, "POST", "/api/signin", keyed, b"[1]")
    assert status == 400
    status, body, _ = request(server, "POST", "/api/signin", keyed, b"{}")
    assert json.loads(body) == {"ok": False, "error": "no session key yet: sign in first"}


@pytest.mark.parametrize("host", [
    "www.zyn-demo.localhost:{port}",      # the name every earlier demo bank used
    "other.zyn-demo.localhost:{port}",    # a sibling: another user's bank, say
    HOST + ":1",                          # this name on another port
    HOST,                                 # no port
    HOST.upper() + "x:{port}",
    "127.0.0.1:{port}",
    "",
])
def test_a_request_for_another_host_is_refused(served, host):
    port, gate = served
    link = gate.new_link()
    host = host.format(port=port)
    for method, path in (("GET", "/"), ("GET", "/js/zynkolvar.js"), ("GET", "/api/state"),
                         ("POST", "/api/key/start")):
        status, body, cookie = request(port, method, path, {}, b"{}" if method == "POST" else None, host=host)
        assert (status, cookie) == (421, None), (host, path)
    assert enter(port, link, host=host) == (421, None)
    # The link was not spent by the misdirected request.
    assert enter(port, link)[0] == 303
    assert request(port, "GET", "/", host=HOST.upper() + f":{port}")[0] == 200  # host names ignore case


def test_the_api_answers_only_with_a_key_that_an_entry_link_handed_out(served):
    port, gate = served
    unkeyed = [("GET", "/api/state", {}), ("POST", "/api/key/start", {}), ("POST", "/api/pinpad/verify", {}),
               ("POST", "/api/key/start", {"Cookie": f"{bank_server.KEY_COOKIE}={'x' * 43}"}),
               ("POST", "/api/key/start", {"Cookie": f"zkdemo=whatever; {bank_server.KEY_COOKIE}="})]
    for method, path, headers in unkeyed:
        status, body, cookie = request(port, method, path, headers, b"{}" if method == "POST" else None)
        assert status == 403 and json.loads(body)["needsKey"] is True, (method, path, headers)
        assert cookie is None  # not even a bank session is opened
    # The pages are served to anyone who names the host, and hold no token.
    link = gate.new_link()
    token = link.split("token=", 1)[1]
    status, page, _ = request(port, "GET", "/index.html")
    assert status == 200 and token.encode() not in page

    # A wrong token gives nothing; the link's token, once, gives a key of
    # its own (not the token) in a cookie that scripts cannot read, and moves
    # on without it.
    for wrong in ("/enter", "/enter?token=", f"/enter?token={token}x", f"/enter?key={token}", f"/enter?token={token[:-1]}"):
        status, _, cookie = request(port, "GET", wrong)
        assert status == 403 and cookie is None, wrong
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", f"/enter?token={token}", headers={"Host": f"{HOST}:{port}"})
    r = c.getresponse()
    assert r.status == 303 and r.getheader("Location") == "/"
    cookie = r.getheader("Set-Cookie")
    assert re.fullmatch(rf"{bank_server.KEY_COOKIE}=[\w-]{{43}}; Path=/; HttpOnly; SameSite=Strict", cookie), cookie
    assert token not in cookie
    first = {"Cookie": cookie.split(";")[0]}
    status, body, _ = request(port, "GET", "/api/state", first)
    assert status == 200 and json.loads(body)["session"] is None

    # A second browser with its own link has a key of its own.
    second = {"Cookie": enter(port, gate.new_link())[1]}
    assert second != first and request(port, "GET", "/api/state", second)[0] == 200

    # The link used again: refused, and the key it handed out stops working,
    # whoever used it first; the other browser's key is untouched.
    assert enter(port, link) == (403, None)
    assert enter(port, link) == (403, None)
    assert request(port, "GET", "/api/state", first)[0] == 403
    assert request(port, "POST", "/api/key/start", first, b"{}")[0] == 403
    assert request(port, "GET", "/api/state", second)[0] == 200


def test_each_run_draws_a_host_name_of_its_own_under_the_demo_suffix():
    names = {bank_server.new_host_name() for _ in range(50)}
    assert len(names) == 50
    for name in names:
        # What the demo deployment's agent takes as a page under its origin suffix .zyn-demo.localhost.
        assert re.fullmatch(r"[a-z2-7]{16}\.zyn-demo\.localhost", name), name
        assert bank_server.valid_host_name(name)
    for bad in ("zyn-demo.localhost", ".zyn-demo.localhost", "a.b.zyn-demo.localhost", "a_b.zyn-demo.localhost",
                "www.zyn-demo.localhost.evil.example", "-a.zyn-demo.localhost", "evil.example"):
        assert not bank_server.valid_host_name(bad), bad
        with pytest.raises(ValueError):
            bank_server.EntryGate(bad)


def start_server_process(deployment, *extra):
    """The real server process: (process, its first three output lines)."""
    server = subprocess.Popen([sys.executable, str(DEMO / "bank_server.py"), "--deployment", str(deployment),
                               "--port", "0", "--quiet", *extra], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    return server, [server.stdout.readline() for _ in range(4)]


LINK = re.compile(r"^  (http://([a-z2-7]{16}\.zyn-demo\.localhost):(\d+))(/enter\?token=[A-Za-z0-9_-]{43})$")


def test_another_users_process_cannot_use_a_running_demo_bank(tmp_path_factory):
    """The real server process: the entry token is on its output only, so
    another user's process, which can connect to the port and read the
    process's command line, is refused; the customer's link works once, and
    a line on the server's input prints another."""
    deployment = deployment_folder(tmp_path_factory, "deploy-process")
    server, lines = start_server_process(deployment)
    try:
        m = LINK.match(lines[2].rstrip("\n"))
        assert m, lines
        site, host, port, link = m.group(1), m.group(2), int(m.group(3)), m.group(4)
        assert lines[0].strip() == f"Norvale demo bank on {site}/"
        token = link.split("=", 1)[1]
        other = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        probe = subprocess.run(other + [sys.executable, "-c", PROBE, str(port), str(server.pid), host],
                               capture_output=True, text=True, timeout=60, cwd="/")
        assert probe.returncode == 0, probe.stderr
        seen = json.loads(probe.stdout)
        assert token not in seen["cmdline"] and token not in seen["environ"] and host not in seen["cmdline"]
        # Under the names it can know, nothing at all; even under the bank's own name, no API.
        assert seen["guessed"] == [421, 421, 421, 421]
        assert seen["api"] == [403, 403, 403] and seen["pages"] == 200
        status, cookie = enter(port, link, host=f"{host}:{port}")
        assert status == 303
        status, body, _ = request(port, "POST", "/api/key/start", {"Cookie": cookie}, b"{}", host=f"{host}:{port}")
        assert status == 200 and json.loads(body)["ok"]
        assert enter(port, link, host=f"{host}:{port}") == (403, None)

        server.stdin.write("\n")
        server.stdin.flush()
        again = server.stdout.readline().rstrip("\n")
        warning = None
        if not LINK.match(again):  # the second use above was reported first
            warning, again = again, server.stdout.readline().rstrip("\n")
        assert warning is None or "used a second time" in warning
        m2 = LINK.match(again)
        assert m2 and m2.group(1) == site and m2.group(4) != link, again
        assert enter(port, m2.group(4), host=f"{host}:{port}")[0] == 303
    finally:
        server.terminate()
        server.wait(timeout=10)


def test_a_second_run_serves_under_another_name(tmp_path_factory):
    deployment = deployment_folder(tmp_path_factory, "deploy-twice")
    first, a = start_server_process(deployment)
    second, b = start_server_process(deployment)
    try:
        ma, mb = LINK.match(a[2].rstrip("\n")), LINK.match(b[2].rstrip("\n"))
        assert ma and mb and ma.group(2) != mb.group(2)
        # One run's link, taken to the other run, opens nothing there.
        assert enter(int(mb.group(3)), ma.group(4), host=f"{mb.group(2)}:{mb.group(3)}") == (403, None)
        assert enter(int(mb.group(3)), ma.group(4), host=f"{ma.group(2)}:{mb.group(3)}") == (421, None)
    finally:
        for p in (first, second):
            p.terminate()
            p.wait(timeout=10)


# What another local process can learn and do: the server's command line
# and environment (the latter only for its own processes), the pages, and
# the API without the key, under the names it can know and under the
# bank's own (as if it had learnt it).
PROBE = r"""
import http.client, json, sys
port, pid, host = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def read(name):
    try:
        return open(f"/proc/{pid}/{name}", "rb").read().decode("utf-8", "replace")
    except OSError:
        return ""
def status(method, path, name=host):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path, body=b"{}" if method == "POST" else None,
              headers={"Host": f"{name}:{port}", "Origin": f"http://{name}:{port}"})
    return c.getresponse().status
print(json.dumps({"cmdline": read("cmdline"), "environ": read("environ"), "pages": status("GET", "/"),
                  "guessed": [status("GET", "/", n) for n in ("www.zyn-demo.localhost", "localhost", "127.0.0.1")]
                             + [status("POST", "/api/key/start", "www.zyn-demo.localhost")],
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

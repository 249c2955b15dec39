#!/usr/bin/python3
"""The Norvale demo bank: serves the demo pages and plays the bank server's
part for them (session key, PIN-pad forms and results, TAC checks, file
uploads). Standard library HTTP server, one process, state in memory.

    bank_server.py [--deployment DIR] [--card-profile FILE] [--host H] [--port P] [--host-name NAME]

DIR is a ZynKolvar deployment (its bank/ folder holds the keys); the default
is the per-user demo deployment that scripts/run-agent.sh creates. The card
profile supplies the TAC key of the demo card. The pages are at
http://LABEL.zyn-demo.localhost:PORT/, LABEL new and random on every start
(browsers resolve *.localhost to the loopback; the demo deployment's agent
accepts pages under *.zyn-demo.localhost).

Any local process can connect to the port, another user's included, and a
browser sends a host's cookies to every port of that host. So the bank
answers only under its own host name, which no other user can know
(any other Host header gets 421), and its API only the customer's browser:
at every start the server prints a link with a one-time entry token
(ENTRY_PATH?token=TOKEN) on its own standard output, never on a command line
or in a page, and one more link for every line read on its standard input.
The link hands the browser a new access key in an HttpOnly, SameSite=Strict
cookie and sends it on to the pages without the token in their address; every
/api/ request without a current key is refused. A link works once: used
again, it is refused and the key it handed out stops working, so a link that
someone else read and used first is noticed and locks both out. The pages
themselves hold no secret and are served to anyone who names the host.
"""
import argparse
import datetime
import hashlib
import http.server
import json
import os
import pathlib
import re
import secrets
import signal
import sys
import threading
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import bank as bankmod  # noqa: E402
from bank import Bank, BankError  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent
SITE = HERE / "site"
CLIENT = REPO / "clients" / "js"
MAX_BODY = 4 * 1024 * 1024
HOME_ISSUER = "99800000"

# The entry link with its one-time token, and the cookie with the access key it hands out.
ENTRY_PATH = "/enter"
KEY_COOKIE = "zkdemo_key"
# Every run serves under a host name of its own below this suffix.
HOST_SUFFIX = ".zyn-demo.localhost"
LABEL_ALPHABET = "abcdefghijklmnopqrstuvwxyz234567"  # 16 of them: 80 bits
LABEL_LENGTH = 16
NO_KEY = {"ok": False, "needsKey": True,
          "error": "this browser has not opened the demo bank through a link that demo/run.sh printed "
                   "(http://LABEL.zyn-demo.localhost:PORT/enter?token=...; each link works once, press Enter "
                   "where the demo bank runs for another)"}
NO_KEY_PAGE = ("<!doctype html><meta charset=utf-8><title>Norvale銀行</title><p>這個連結無效或已使用過。"
               "每個連結只能使用一次：請在示範銀行執行的終端機按 Enter 取得新連結。<br>This link is not valid or was "
               "used already. Each link works once: press Enter where the demo bank runs for a new one.</p>"
               ).encode("utf-8")
MISDIRECTED = b"this demo bank serves only its own host name\n"

CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8", ".ts": "text/plain; charset=utf-8", ".png": "image/png",
                 ".svg": "image/svg+xml"}


def now_text():
    return datetime.datetime.now().strftime("%Y%m%d%H%M%S")


def transport_pin(pin, mask):
    """A PIN as the transaction commands carry it: each character XOR the mask character, as hex."""
    if not re.fullmatch(r"[0-9]{6,12}", pin or "") or len(mask) < len(pin):
        return ""
    return "".join(f"{ord(p) ^ ord(m):02X}" for p, m in zip(pin, mask))


def digits(value, length, what):
    text = str(value or "").strip()
    if not re.fullmatch(r"[0-9]{1,%d}" % length, text):
        raise BankError(f"{what}: 1 to {length} digits")
    return text.zfill(length)


class Session:
    """What the bank keeps for one browser (demo: in memory)."""

    def __init__(self):
        self.rn1 = None
        self.session_key = None
        self.values = None  # {"sessionKey", "sessionKeyHash"} for requests to the agent
        self.card = None  # {"reader", "serial", "accounts", "issuer", "holder"}
        self.des_challenge = None
        self.pending = {}  # transaction id -> (kind, record bytes)
        self.pin_pad = None  # row types of the PIN-pad form issued last


class DemoBank:
    def __init__(self, bank, home_issuer=HOME_ISSUER):
        self.bank = bank
        self.home_issuer = home_issuer
        self.sessions = {}
        self.lock = threading.Lock()

    def session(self, token):
        with self.lock:
            if token not in self.sessions:
                token = secrets.token_hex(16)
                self.sessions[token] = Session()
            return token, self.sessions[token]

    # Every handler takes the session and the request's JSON and returns JSON.
    def api_state(self, s, _):
        return {"session": s.values, "card": s.card, "homeIssuer": self.home_issuer}

    def api_key_start(self, s, _):
        s.rn1, request = self.bank.start_exchange()
        return request

    def api_key_finish(self, s, body):
        if s.rn1 is None:
            raise BankError("no key exchange was started")
        rn1, s.rn1 = s.rn1, None
        s.session_key, checks, s.values = self.bank.finish_exchange(
            rn1, body.get("encryptRN2", ""), body.get("encryptHashRN2", ""), body.get("sessionKeyHash", ""))
        return {"verified": checks, "session": s.values}

    def _key(self, s):
        if s.session_key is None:
            raise BankError("no session key yet: sign in first")
        return s.session_key

    def api_des_challenge(self, s, _):
        key = self._key(s)
        to_encipher = "ZynKolvar demo 轉帳 {}".format(now_text()).encode("utf-8")
        to_decipher = os.urandom(24)
        s.des_challenge = (to_encipher, to_decipher)
        return {"plainHex": to_encipher.hex().upper(),
                "cipherHex": bankmod.tdea_cbc_encrypt(key, to_decipher).hex().upper()}

    def api_des_check(self, s, body):
        key = self._key(s)
        if s.des_challenge is None:
            raise BankError("no DES challenge was issued")
        to_encipher, to_decipher = s.des_challenge
        s.des_challenge = None
        enciphered = bankmod.hex_bytes(body.get("enciphered", ""), "enciphered")
        if bankmod.tdea_cbc_decrypt(key, enciphered) != to_encipher:
            raise BankError("what the agent enciphered does not decipher to the bank's text")
        if bankmod.hex_bytes(body.get("deciphered", ""), "deciphered") != to_decipher:
            raise BankError("what the agent deciphered differs from the bank's bytes")
        return {"verified": ["DESEncipher: the bank deciphers the agent's cipher text to its own text",
                             "DESDecipher: the agent recovered the bank's 24 random bytes"]}

    def api_signin(self, s, body):
        self._key(s)
        serial = str(body.get("serial", ""))
        if not re.fullmatch(r"[0-9A-F]{16}", serial):
            raise BankError(f"card serial number {serial!r} is not 16 hex characters")
        accounts = [a for a in body.get("accounts", []) if re.fullmatch(r"[0-9]{16}", str(a))]
        if not accounts:
            raise BankError("the card lists no account")
        issuer = str(body.get("issuer", ""))
        checks = [f"card {serial} read from {body.get('reader', '')}", f"{len(accounts)} account(s) on the card"]
        if issuer != self.home_issuer:
            raise BankError(f"the card's issuer {issuer} is not this bank ({self.home_issuer})")
        checks.append(f"issuer {issuer} is this bank")
        self.bank.tac_key(serial)
        checks.append("the bank holds this card's TAC key")
        s.card = {"reader": str(body.get("reader", "")), "serial": serial, "accounts": accounts, "issuer": issuer,
                  "holder": body.get("holder") or {}}
        return {"verified": checks, "card": s.card}

    def _card(self, s):
        if s.card is None:
            raise BankError("no card signed in")
        return s.card

    def api_pinpad_form(self, s, body):
        key = self._key(s)
        card = self._card(s)
        purpose = body.get("purpose", "confirm")
        rows = [
            {"label": "轉出帳號 From account", "type": 0, "items": card["accounts"], "ciphered": True},
            {"label": "金額 Amount (NT$)", "type": 1, "min_length": 1, "max_length": 9},
            {"label": "晶片卡密碼 Card PIN", "type": 5, "min_length": 6, "max_length": 12},
        ]
        if purpose == "pin":
            rows = [{"label": "晶片卡密碼 Card PIN", "type": 5, "min_length": 6, "max_length": 12}]
        chip = purpose == "chip"
        if chip:
            # Chip mode: the agent fills row 0 with the readers and row 1 with the accounts of the
            # card in the chosen reader, and checks the type-4 PIN row against that card.
            rows = [
                {"label": "讀卡機 Reader", "type": 0},
                {"label": "轉出帳號 From account", "type": 0},
                {"label": "晶片卡密碼 Card PIN", "type": 4, "min_length": 6, "max_length": 12},
            ]
        form = bankmod.form_description(rows, caption="Norvale銀行 交易確認", title="請確認交易 Please confirm",
                                        timeout=int(body.get("timeout", 120)), confirm="確定 / Confirm",
                                        cancel="取消 / Cancel", chip=chip, session_key=key)
        s.pin_pad = [r["type"] for r in rows]
        return {"form": form, "rows": [r["label"] for r in rows]}

    def api_pinpad_verify(self, s, body):
        key = self._key(s)
        types, s.pin_pad = s.pin_pad, None  # one answer per form, whatever its outcome
        if types is None:
            raise BankError("no PIN-pad form was issued")
        mapping, record, rows, password = bankmod.decipher_pin_pad(key, body.get("encRspData", ""),
                                                                   body.get("encPwd", ""))
        checks = ["the keypad mapping deciphers under the session key: " + mapping[:36],
                  "the clear-data record deciphers in the same chain: " + re.sub(r"[0-9]", "•", record)]
        clear = str(body.get("respData", "")).split(";;")[:len(types)]
        clear += [""] * (len(types) - len(clear))
        keyed = [v for (kind, v) in rows if kind in ("1", "2", "4", "5", "7")]
        pin_rows = {"4", "5", "6"}
        # Keypad rows come back mapped through the keypad order; the clear
        # result carries the same values except for PIN rows, which the agent
        # leaves empty there: those are checked against the enciphered password.
        expected = [c if str(kind) not in pin_rows else password
                    for kind, c in zip(types, clear) if str(kind) in ("1", "2", "4", "5", "7")]
        if password is None and any(str(k) in pin_rows for k in types):
            raise BankError("the PIN row came back without its enciphered password")
        if keyed != expected:
            raise BankError("the mapped keypad rows do not match the clear result and the enciphered password")
        checks.append(f"{len(keyed)} keypad row(s) mapped back through the keypad order match the clear result")
        answer = {"verified": checks, "mapping": mapping[:36], "values": [
            (v if str(kind) not in pin_rows else "•" * len(password or "")) for kind, v in zip(types, clear)]}
        if password is not None:
            checks.append(f"the enciphered password deciphers to a {len(password)}-digit PIN matching its keypad row")
            # What the transaction commands carry (each digit XOR the mask):
            # the SessionKey text for transfers, payments and record writes,
            # the card serial number for inquiries. The clear PIN stays here.
            answer["transportPin"] = {"sessionKey": transport_pin(password, s.values["sessionKey"]),
                                      "serial": transport_pin(password, (s.card or {}).get("serial", ""))}
        return answer

    # -- transactions ------------------------------------------------------------------
    def api_tx_prepare(self, s, body):
        card = self._card(s)
        self._key(s)
        kind = body.get("kind")
        from_account = str(body.get("fromAccount") or card["accounts"][0])
        if from_account not in card["accounts"]:
            raise BankError("the account to debit is not on the card")
        amount = digits(body.get("amount", "0"), 14, "amount")
        time = now_text()
        bank_code = self.home_issuer
        if kind == "transfer":
            to = digits(body.get("toAccount"), 16, "to account")
            rec = {"a4": "2521", "a5": bank_code, "a6": digits(body.get("toBank", bank_code), 8, "to bank"),
                   "a7": amount, "a8": from_account, "a9": to}
            order = ["a4", "a7", "a5", "a6", "time", "a8", "a9"]
        elif kind == "payment":
            rec = {"a4": "2541", "a5": bank_code, "a6": digits(body.get("payee", "1"), 8, "payee code"), "a7": amount,
                   "a8": digits(body.get("paymentType", "1"), 5, "payment type"),
                   "a9": digits(body.get("billNumber"), 16, "bill number"), "a10": from_account}
            order = ["a4", "a7", "a5", "a6", "time", "a8", "a10", "a9"]
        elif kind == "payTax":
            rec = {"a4": "2561", "a5": bank_code, "a6": digits(body.get("taxOffice", "1"), 8, "tax office"),
                   "a7": amount, "a8": from_account}
            order = ["a4", "a7", "a5", "a6", "time", "a8"]
        elif kind == "inquiry":
            rec = {"a4": "2501", "a5": bank_code, "a6": from_account}
            order = ["a4", "a5", "a6"]
            time = ""
        else:
            raise BankError(f"unknown transaction kind {kind!r}")
        fields = dict(rec, time=time)
        record = "".join(fields[k] for k in order).encode("ascii")
        tx_id = secrets.token_hex(8)
        s.pending[tx_id] = (kind, record)
        return {"id": tx_id, "record": rec, "time": time, "recordText": record.decode(), "reader": card["reader"],
                "expectedSerial": card["serial"]}

    def api_record_prepare(self, s, body):
        card = self._card(s)
        key = self._key(s)
        memo = re.sub(r"[^0-9A-Za-z ]", "", str(body.get("memo", "")))[:20]
        record = f"ZKDEMO{now_text()}{card['accounts'][0]}{memo:<20}".encode("ascii")
        tx_id = secrets.token_hex(8)
        s.pending[tx_id] = ("record", record)
        return {"id": tx_id, "encryptedRecord": bankmod.tdea_cbc_encrypt(key, record).hex().upper(),
                "recordText": record.decode(), "reader": card["reader"], "expectedSerial": card["serial"]}

    def api_tx_verify(self, s, body):
        card = self._card(s)
        key = self._key(s)
        pending = s.pending.pop(str(body.get("id", "")), None)
        if pending is None:
            raise BankError("unknown or already verified transaction")
        kind, record = pending
        enc_tac = body.get("encTac")
        checks = self.bank.check_tac(card["serial"], record, str(body.get("snum", "")), str(body.get("tac", "")),
                                     enc_tac if kind != "inquiry" or enc_tac else None, key)
        if kind != "record" and body.get("account") and body.get("account") != card["accounts"][0]:
            raise BankError("the account trailer differs from the card's first account")
        return {"verified": [f"{kind}: record {record.decode()}"] + checks}

    def api_file_verify(self, s, body):
        key = self._key(s)
        data, name = self.bank.decipher_upload(key, body.get("encData", ""), body.get("encFileName", ""))
        checks = [f"content deciphers under the session key: {len(data)} bytes",
                  f"file name deciphers: {name}"]
        if int(body.get("length", -1)) != len(data):
            raise BankError(f"the agent reported {body.get('length')} bytes, the content has {len(data)}")
        checks.append("the length the agent reported matches")
        if body.get("clearFileName") not in (None, name):
            raise BankError("the clear file name differs from the enciphered one")
        preview = data[:200].decode("utf-8", "replace")
        return {"verified": checks, "sha256": hashlib.sha256(data).hexdigest(), "preview": preview, "name": name}

    def api_pin_rules(self, s, body):
        """The bank's rules for a new PIN, checked before the page asks the card to change it."""
        card = self._card(s)
        new_pin = str(body.get("newPin", ""))
        if not re.fullmatch(r"[0-9]{6,12}", new_pin):
            raise BankError("the new PIN must have 6 to 12 digits")
        if new_pin != str(body.get("confirmPin", "")):
            raise BankError("the two new PINs differ")
        if len(set(new_pin)) == 1:
            raise BankError("the new PIN must not repeat one digit")
        return {"verified": [f"new PIN for card {card['serial']}: {len(new_pin)} digits, confirmed",
                             "not one repeated digit"]}


ROUTES = {
    "/api/state": "api_state",
    "/api/key/start": "api_key_start",
    "/api/key/finish": "api_key_finish",
    "/api/des/challenge": "api_des_challenge",
    "/api/des/check": "api_des_check",
    "/api/signin": "api_signin",
    "/api/pinpad/form": "api_pinpad_form",
    "/api/pinpad/verify": "api_pinpad_verify",
    "/api/tx/prepare": "api_tx_prepare",
    "/api/record/prepare": "api_record_prepare",
    "/api/tx/verify": "api_tx_verify",
    "/api/file/verify": "api_file_verify",
    "/api/pin/rules": "api_pin_rules",
}


def new_host_name():
    """A host name no other user can guess: a random label under the demo suffix."""
    return "".join(secrets.choice(LABEL_ALPHABET) for _ in range(LABEL_LENGTH)) + HOST_SUFFIX


def valid_host_name(name):
    label = name[:-len(HOST_SUFFIX)] if name.endswith(HOST_SUFFIX) else ""
    return re.fullmatch(r"[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?", label) is not None


def _digest(secret):
    return hashlib.sha256((secret or "").encode("utf-8", "replace")).digest()


class EntryGate:
    """The host this run answers under, the one-time entry tokens it printed
    and the access keys they handed out. Tokens and keys are kept as hashes,
    so looking one up takes no time that depends on how much of it matched."""

    def __init__(self, host_name):
        if not valid_host_name(host_name):
            raise ValueError(f"{host_name!r} is not a name under {HOST_SUFFIX}")
        self.host_name = host_name
        self.port = None  # known once the socket is bound
        self._tokens = {}  # digest of a token -> digest of the key it handed out, or None while unused
        self._keys = set()
        self._lock = threading.Lock()

    @property
    def site(self):
        return f"http://{self.host_name}:{self.port}"

    def host_allowed(self, host_header):
        return (host_header or "").lower() == f"{self.host_name}:{self.port}"

    def new_link(self):
        token = secrets.token_urlsafe(32)
        with self._lock:
            self._tokens[_digest(token)] = None
        return f"{self.site}{ENTRY_PATH}?token={token}"

    def redeem(self, token):
        """The new access key for an unused token; None for an unknown one.
        A token used before is refused and the key it handed out revoked:
        (None, True)."""
        digest = _digest(token)
        with self._lock:
            if digest not in self._tokens:
                return None, False
            issued = self._tokens[digest]
            if issued is not None:
                self._keys.discard(issued)
                return None, True
            key = secrets.token_urlsafe(32)
            self._tokens[digest] = _digest(key)
            self._keys.add(self._tokens[digest])
            return key, False

    def key_valid(self, key):
        if not key:
            return False
        with self._lock:
            return _digest(key) in self._keys


def make_handler(demo, gate, quiet=False):
    """gate: the EntryGate of this run; every request must name its host,
    every API request carry a key it handed out."""

    class Handler(http.server.BaseHTTPRequestHandler):
        server_version = "NorvaleDemoBank/1"

        def log_message(self, fmt, *args):
            if not quiet:  # the entry link's token stays out of the log
                sys.stderr.write("demo bank: " + re.sub(r"token=[^&\s\"]*", "token=…", fmt % args) + "\n")

        def _cookie(self, wanted):
            for part in self.headers.get("Cookie", "").split(";"):
                name, _, value = part.strip().partition("=")
                if name == wanted:
                    return value
            return None

        def _token(self):
            return self._cookie("zkdemo")

        def _send(self, status, body, content_type, token=None, headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("X-Content-Type-Options", "nosniff")
            if token:
                self.send_header("Set-Cookie", f"zkdemo={token}; Path=/; HttpOnly; SameSite=Strict")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def _enter(self):
            """An entry link: its token is exchanged, once, for a new access
            key in a cookie only scripts cannot read; then on to the pages."""
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            key, replayed = gate.redeem(query.get("token", [""])[0])
            if replayed:
                print("An entry link was used a second time: refused, and the key it handed out no longer works "
                      "(the browser that used it first must enter again). Press Enter for a new link.", flush=True)
            if key is None:
                return self._send(403, NO_KEY_PAGE, "text/html; charset=utf-8", headers=[
                    ("Referrer-Policy", "no-referrer")])
            self._send(303, b"", "text/plain; charset=utf-8", headers=[
                ("Location", "/"), ("Referrer-Policy", "no-referrer"),
                ("Set-Cookie", f"{KEY_COOKIE}={key}; Path=/; HttpOnly; SameSite=Strict")])

        def _misdirected(self):
            """Only requests for this run's own host name: a browser sends a
            host's cookies to every port of it, so the name is what keeps
            them from other servers, and a request for another name was not
            meant for this bank."""
            if gate.host_allowed(self.headers.get("Host")):
                return False
            self._send(421, MISDIRECTED, "text/plain; charset=utf-8")
            return True

        def do_GET(self):
            if self._misdirected():
                return
            path = urllib.parse.urlsplit(self.path).path
            if path == ENTRY_PATH:
                return self._enter()
            if path == "/api/state":
                return self._api(path, {})
            if path == "/":
                path = "/index.html"
            if path.startswith("/js/"):
                base, rel = CLIENT, path[len("/js/"):]
            else:
                base, rel = SITE, path.lstrip("/")
            target = (base / rel).resolve()
            if base.resolve() not in target.parents or not target.is_file() or target.suffix not in CONTENT_TYPES:
                return self._send(404, b"not found", "text/plain; charset=utf-8")
            self._send(200, target.read_bytes(), CONTENT_TYPES[target.suffix])

        def _keyed(self):
            """Only a browser that came through one of this run's links."""
            return gate.key_valid(self._cookie(KEY_COOKIE))

        def _refuse_unkeyed(self):
            self._send(403, json.dumps(NO_KEY).encode("utf-8"), "application/json; charset=utf-8")

        def do_POST(self):
            if self._misdirected():
                return
            if not self._keyed():
                return self._refuse_unkeyed()
            path = urllib.parse.urlsplit(self.path).path
            length = int(self.headers.get("Content-Length") or 0)
            if length > MAX_BODY:
                return self._send(413, b"too large", "text/plain")
            try:
                body = json.loads(self.rfile.read(length) or b"{}")
                if not isinstance(body, dict):
                    raise ValueError("not an object")
            except ValueError:
                return self._send(400, b'{"error":"the request is not a JSON object"}', "application/json")
            self._api(path, body)

        def _api(self, path, body):
            if not self._keyed():
                return self._refuse_unkeyed()
            name = ROUTES.get(path)
            if name is None:
                return self._send(404, b'{"error":"no such API"}', "application/json")
            # Same-origin pages only: a cross-site form cannot drive the bank.
            origin = self.headers.get("Origin")
            if origin and urllib.parse.urlsplit(origin).netloc != self.headers.get("Host"):
                return self._send(403, b'{"error":"cross-origin request refused"}', "application/json")
            old = self._token()
            token, session = demo.session(old)
            try:
                answer = {"ok": True, **getattr(demo, name)(session, body)}
                status = 200
            except BankError as e:
                answer, status = {"ok": False, "error": str(e)}, 200
            except (KeyError, TypeError, ValueError) as e:
                answer, status = {"ok": False, "error": f"bad request: {e}"}, 400
            self._send(status, json.dumps(answer, ensure_ascii=False).encode("utf-8"), "application/json; charset=utf-8",
                       token if token != old else None)

    return Handler


def print_links_on_request(gate, lines):
    """One more entry link for every line read (Enter on the terminal)."""
    if lines is None:  # started with its standard input closed
        return
    try:
        for _ in lines:
            print(f"  {gate.new_link()}", flush=True)
    except (OSError, ValueError):
        pass  # no standard input: the first link is the only one


def default_deployment():
    base = os.environ.get("XDG_CONFIG_HOME") or str(pathlib.Path.home() / ".config")
    return pathlib.Path(base) / "ZynKolvar" / "demo"


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--deployment", type=pathlib.Path, default=default_deployment())
    p.add_argument("--card-profile", type=pathlib.Path,
                   default=REPO / "tools" / "virtual_card" / "profiles" / "demo.ini")
    p.add_argument("--home-issuer", default=HOME_ISSUER)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8080)
    p.add_argument("--host-name", help=f"the host name to serve under, below {HOST_SUFFIX} (default: a new random "
                                       "one on every start; a name that others can guess lets their servers "
                                       "receive this bank's cookies)")
    p.add_argument("--quiet", action="store_true")
    args = p.parse_args(argv)
    bank_dir = args.deployment / "bank"
    if not (bank_dir / "agent-public.pem").is_file():
        p.error(f"{bank_dir}: no bank keys (make them with ZynKolvarDeploy bank-settings DIR/agent.conf "
                f"--bank-keys DIR/bank, or ZynKolvarDeploy init DIR)")
    host_name = (args.host_name or new_host_name()).lower()
    if not valid_host_name(host_name):
        p.error(f"--host-name {args.host_name}: not a host name under {HOST_SUFFIX}")
    demo = DemoBank(Bank(bank_dir, bankmod.card_keys_from_profile(args.card_profile)), args.home_issuer)
    gate = EntryGate(host_name)
    server = http.server.ThreadingHTTPServer((args.host, args.port), make_handler(demo, gate, args.quiet))
    gate.port = server.server_address[1]
    print(f"Norvale demo bank on {gate.site}/\n"
          f"Open it through this link, pasted into the address bar of a browser that runs already; it works once:\n"
          f"  {gate.new_link()}\n"
          f"Press Enter here for another link.", flush=True)
    # Started in the background from an interactive shell, a read of the
    # terminal would stop the whole server (SIGTTIN): it fails instead.
    signal.signal(signal.SIGTTIN, signal.SIG_IGN)
    threading.Thread(target=print_links_on_request, args=(gate, sys.stdin), daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""A deployment's private files, made by the real ZynKolvarDeploy: init,
bank-settings and identity create their folders 0700 (or refuse one that is
not the user's own and private) and the secrets readable by their owner
only; the agent's demo deployment is private; the agent refuses to start on
a deployment whose agent.conf or TLS key other accounts can read, or whose
agent.conf or its folder they can change, with one line naming the file."""
import datetime
import ipaddress
import os
import pathlib
import re
import signal
import stat
import subprocess

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID

from conftest import BIN, agent_command, agent_env, launch, linux_paths, wait_for_port, write_conf

DEPLOY = BIN / "ZynKolvarDeploy"
PRIVATE = ["agent.conf", "tls/agent-key.pem", "bank/server-encryption-private.pem",
           "bank/server-signing-private.pem"]
PUBLIC = ["tls/ca.pem", "tls/agent-cert.pem", "bank/agent-public.pem"]
NOBODY = 65534


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def deploy(*args):
    return subprocess.run([str(DEPLOY), *map(str, args)], capture_output=True, text=True, timeout=60)


def fingerprint(pem_path):
    cert = x509.load_pem_x509_certificate(pathlib.Path(pem_path).read_bytes())
    return ":".join(f"{b:02X}" for b in cert.fingerprint(hashes.SHA256()))


def assert_private_layout(root):
    assert mode(root) == 0o700, oct(mode(root))
    for name in PRIVATE:
        assert mode(root / name) == 0o600, (name, oct(mode(root / name)))


def test_deploy_creates_private_files_under_a_permissive_umask(tmp_path):
    old = os.umask(0)  # the creator's umask must not matter for the secrets
    try:
        result = deploy("init", tmp_path / "d")
    finally:
        os.umask(old)
    assert result.returncode == 0, result.stderr
    root = tmp_path / "d"
    assert_private_layout(root)
    assert mode(root / "tls") == mode(root / "bank") == 0o700
    for name in PUBLIC:
        assert mode(root / name) == 0o644  # exactly: neither the umask nor more
    # The CA's fingerprint beside its path, so it can be compared before it is trusted.
    assert f"{root / 'tls' / 'ca.pem'}\n  its SHA-256 fingerprint: {fingerprint(root / 'tls' / 'ca.pem')}\n" \
        in result.stdout, result.stdout


def own_private(path):
    path.mkdir(mode=0o700)
    os.chmod(path, 0o700)


def others_folder(path):
    own_private(path)
    os.chown(path, NOBODY, NOBODY)


def group_writable(path):
    own_private(path)
    os.chmod(path, 0o770)


def others_can_enter(path):
    own_private(path)
    os.chmod(path, 0o705)


def linked(path):
    own_private(path.parent / (path.name + "-target"))
    path.symlink_to(path.parent / (path.name + "-target"))


COMMANDS = {
    "init": lambda d: ["init", d],
    "identity": lambda d: ["identity", d],
    "bank-settings": lambda d: ["bank-settings", d / "bank.conf", "--bank-keys", d.parent / "keys"],
}


@pytest.mark.parametrize("command", sorted(COMMANDS))
@pytest.mark.parametrize("prepare,why", [
    (others_folder, "belongs to another user"),
    (group_writable, "is open to other users"),
    (others_can_enter, "is open to other users"),
    (linked, "is a symbolic link"),
])
def test_the_kit_refuses_a_folder_another_user_could_change(tmp_path, command, prepare, why):
    if prepare is others_folder and os.geteuid() != 0:
        pytest.skip("needs root to make a folder of another user")
    if command == "bank-settings" and prepare is others_can_enter:
        pytest.skip("the bank's settings may lie in a folder others can read")
    folder = tmp_path / "target"
    prepare(folder)
    result = deploy(*COMMANDS[command](folder))
    assert result.returncode == 1, result.stdout + result.stderr
    assert f"{folder} {why}" in result.stderr, result.stderr
    assert result.stdout == ""
    target = folder.resolve()
    assert list(target.iterdir()) == [] if os.access(target, os.R_OK) else True
    assert not (tmp_path / "keys").exists()


def test_the_kit_refuses_sub_folders_that_are_not_private(tmp_path):
    root = tmp_path / "d"
    own_private(root)
    (root / "tls").mkdir(mode=0o755)
    os.chmod(root / "tls", 0o755)
    result = deploy("init", root)
    assert result.returncode == 1 and f"{root / 'tls'} is open to other users" in result.stderr
    assert not (root / "agent.conf").exists()


def test_bank_settings_folder_rules(tmp_path):
    # A bank's work folder that others may read is fine; the file itself is private.
    work = tmp_path / "work"
    work.mkdir(mode=0o755)
    os.chmod(work, 0o755)
    result = deploy("bank-settings", work / "bank.conf", "--bank-keys", work / "keys")
    assert result.returncode == 0, result.stderr
    assert mode(work / "bank.conf") == 0o600 and mode(work / "keys") == 0o700
    assert mode(work / "keys" / "server-encryption-private.pem") == 0o600
    # Keys made here need a place for the bank server's side of them.
    result = deploy("bank-settings", work / "other.conf")
    assert result.returncode == 1 and "--bank-keys DIR" in result.stderr
    assert not (work / "other.conf").exists()


def settings_of(path):
    values = {}
    for line in pathlib.Path(path).read_text().splitlines():
        m = re.match(r"([a-z_0-9]+) = (.*)$", line)
        if m:
            values[m.group(1)] = m.group(2)
    return values


def open_blob(blob_hex, key_hex):
    blob = bytes.fromhex(blob_hex)
    length = int.from_bytes(blob[:4], "big")
    key = bytes.fromhex(key_hex)
    decryptor = Cipher(algorithms.TripleDES(key + key[:8]), modes.CBC(bytes(8))).decryptor()
    plain = decryptor.update(blob[4:4 + length]) + decryptor.finalize()
    return plain[:-plain[-1]]


def write_pem(path, data):
    path.write_bytes(data)
    return path


def test_bank_settings_carry_the_banks_own_keys(tmp_path):
    agent_key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    encryption = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    verification = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    pkcs8 = serialization.PrivateFormat.PKCS8
    agent_pem = write_pem(tmp_path / "agent.pem", agent_key.private_bytes(
        serialization.Encoding.PEM, pkcs8, serialization.NoEncryption()))
    encryption_pem = write_pem(tmp_path / "enc.pem", encryption.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    verification_pem = write_pem(tmp_path / "ver.pem", verification.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    out = tmp_path / "bank.conf"
    result = deploy("bank-settings", out, "--origin-suffix", ".bank-norvale.tw.ex", "--home-issuer", "12345678",
                    "--agent-key", agent_pem, "--server-encryption-key", encryption_pem,
                    "--server-verification-key", verification_pem)
    assert result.returncode == 0, result.stderr
    values = settings_of(out)
    assert values["origin_suffix"] == ".bank-norvale.tw.ex" and values["home_issuer"] == "12345678"
    assert not any(k.startswith("tls_") for k in values)
    pkcs1 = serialization.PrivateFormat.TraditionalOpenSSL
    assert open_blob(values["agent_private_key_blob"], values["blob_key"]) == agent_key.private_bytes(
        serialization.Encoding.DER, pkcs1, serialization.NoEncryption())
    assert open_blob(values["server_encryption_key_blob"], values["blob_key"]) == encryption.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
    assert open_blob(values["server_verification_key_blob"], values["blob_key"]) == \
        verification.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)

    big = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    big_pem = write_pem(tmp_path / "big.pem", big.private_bytes(serialization.Encoding.PEM, pkcs8,
                                                               serialization.NoEncryption()))
    result = deploy("bank-settings", tmp_path / "x.conf", "--agent-key", big_pem, "--bank-keys", tmp_path / "k")
    assert result.returncode == 1 and "no 1024-bit RSA private key" in result.stderr


# --- the user's TLS identity -------------------------------------------------

def identity_line(result):
    assert result.returncode == 0, result.stderr
    m = re.fullmatch(r"(created|renewed|current) ([0-9A-F]{2}(?::[0-9A-F]{2}){31})\n", result.stdout)
    assert m, result.stdout
    return m.group(1), m.group(2)


def foreign_ca_certificate(folder, constrained):
    """A certificate for 127.0.0.1 under a CA of someone else's making (the
    name is ours), with or without our name constraints."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "ZynKolvar local agent CA")])
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
               .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(hours=1))
               .not_valid_after(now + datetime.timedelta(days=300))
               .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True))
    if constrained:
        builder = builder.add_extension(x509.NameConstraints(
            permitted_subtrees=[x509.IPAddress(ipaddress.ip_network("127.0.0.0/8")), x509.DNSName("localhost")],
            excluded_subtrees=None), critical=True)
    ca = builder.sign(key, hashes.SHA256())
    agent_key = serialization.load_pem_private_key((folder / "agent-key.pem").read_bytes(), None)
    cert = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(name).public_key(agent_key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=300))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .sign(key, hashes.SHA256()))
    (folder / "ca.pem").write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    (folder / "agent-cert.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))


def made_identity(folder, days=300, common_name="ZynKolvar local agent CA", constrained=True):
    """An identity as the kit lays it out, made here: by default as earlier
    versions made it (every CA had the subject O=ZynKolvar deployment,
    CN=ZynKolvar local agent CA); days sets the validity of both
    certificates, so one within the renewal margin can be had."""
    folder.mkdir(parents=True, exist_ok=True, mode=0o700)
    os.chmod(folder, 0o700)
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    agent_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "ZynKolvar deployment"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = now - datetime.timedelta(hours=1), now + datetime.timedelta(days=days)
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(ca_key.public_key())
               .serial_number(x509.random_serial_number()).not_valid_before(start).not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
               .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                            key_encipherment=False, data_encipherment=False, key_agreement=False,
                                            key_cert_sign=True, crl_sign=True, encipher_only=False,
                                            decipher_only=False), critical=True))
    if constrained:
        builder = builder.add_extension(x509.NameConstraints(
            permitted_subtrees=[x509.IPAddress(ipaddress.ip_network("127.0.0.1/32")), x509.DNSName("localhost")],
            excluded_subtrees=None), critical=True)
    ca = builder.sign(ca_key, hashes.SHA256())
    cert = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(name).public_key(agent_key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(end)
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                                                        x509.DNSName("localhost")]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    (folder / "ca.pem").write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    (folder / "agent-cert.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key = folder / "agent-key.pem"
    key.touch(mode=0o600)
    key.write_bytes(agent_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                            serialization.NoEncryption()))
    return fingerprint(folder / "ca.pem")


def other_identity_key(folder, tmp_path):
    other = tmp_path / "other"
    identity_line(deploy("identity", other))
    (folder / "agent-key.pem").write_bytes((other / "agent-key.pem").read_bytes())


DAMAGE = {
    "ca missing": lambda f, t: (f / "ca.pem").unlink(),
    "key missing": lambda f, t: (f / "agent-key.pem").unlink(),
    "ca not PEM": lambda f, t: (f / "ca.pem").write_text("garbage\n"),
    "certificate cut short": lambda f, t: (f / "agent-cert.pem").write_text((f / "agent-cert.pem").read_text()[:300]),
    "key of another identity": other_identity_key,
    "key open to others": lambda f, t: os.chmod(f / "agent-key.pem", 0o644),
    "CA without name constraints": lambda f, t: foreign_ca_certificate(f, constrained=False),
    "CA with wider name constraints": lambda f, t: foreign_ca_certificate(f, constrained=True),
}


def test_identity_is_made_once_then_kept(tmp_path):
    folder = tmp_path / "config" / "ZynKolvar" / "identity"
    outcome, first = identity_line(deploy("identity", folder))
    assert outcome == "created" and first == fingerprint(folder / "ca.pem")
    assert mode(folder) == 0o700 and mode(folder / "agent-key.pem") == 0o600
    assert mode(folder / "ca.pem") == mode(folder / "agent-cert.pem") == 0o644
    files = {p.name: p.read_bytes() for p in folder.iterdir()}
    assert sorted(files) == [".lock", "agent-cert.pem", "agent-key.pem", "ca.pem"]
    assert identity_line(deploy("identity", folder)) == ("current", first)
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == files
    # The CA vouches for 127.0.0.1 and localhost only, and signed the agent's certificate.
    ca = x509.load_pem_x509_certificate(files["ca.pem"])
    constraints = ca.extensions.get_extension_for_class(x509.NameConstraints)
    assert constraints.critical and constraints.value.excluded_subtrees is None
    assert sorted(map(str, constraints.value.permitted_subtrees)) == sorted(
        ["<IPAddress(value=127.0.0.1/32)>", "<DNSName(value='localhost')>"])
    cert = x509.load_pem_x509_certificate(files["agent-cert.pem"])
    ca.public_key().verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(),
                           cert.signature_hash_algorithm)


def test_identity_near_expiry_is_renewed(tmp_path):
    folder = tmp_path / "identity"
    made = deploy("identity", folder, "--days", "10")
    outcome, short = identity_line(made)
    assert outcome == "created"
    # Made as asked, and the maker is told that it does not last.
    assert "an identity valid for 10 days is within the renewal margin of 30 days" in made.stderr, made.stderr
    cert = x509.load_pem_x509_certificate((folder / "agent-cert.pem").read_bytes())
    assert cert.not_valid_after - datetime.datetime.utcnow() < datetime.timedelta(days=11)
    result = deploy("identity", folder)
    outcome, renewed = identity_line(result)
    assert outcome == "renewed" and renewed != short and "expires within 30 days" in result.stderr
    assert identity_line(deploy("identity", folder)) == ("current", renewed)
    for days in ("0", "3651", "x"):
        assert deploy("identity", folder, "--days", days).returncode == 2


def test_every_identity_has_a_ca_subject_of_its_own_and_an_earlier_ones_is_kept(tmp_path):
    subjects = set()
    for name in ("one", "two"):
        identity_line(deploy("identity", tmp_path / name))
        ca = x509.load_pem_x509_certificate((tmp_path / name / "ca.pem").read_bytes())
        cert = x509.load_pem_x509_certificate((tmp_path / name / "agent-cert.pem").read_bytes())
        assert cert.issuer == ca.subject
        cn = ca.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value
        assert re.fullmatch(r"ZynKolvar local agent CA [0-9a-f]{16}", cn), cn
        subjects.add(ca.subject)
    assert len(subjects) == 2
    # An identity made by an earlier version (every CA of one subject) is sound, and kept.
    earlier = made_identity(tmp_path / "earlier")
    assert identity_line(deploy("identity", tmp_path / "earlier")) == ("current", earlier)


def test_identities_made_at_the_same_moment_are_one(tmp_path):
    """Agents of one user starting together: each identity run judges and
    writes under the folder's lock, so one makes the identity and the
    others find it whole."""
    folder = tmp_path / "identity"
    runs = [subprocess.Popen([str(DEPLOY), "identity", str(folder)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True) for _ in range(4)]
    lines = []
    for run in runs:
        out, err = run.communicate(timeout=120)
        lines.append(identity_line(subprocess.CompletedProcess(run.args, run.returncode, out, err)))
    assert sorted(outcome for outcome, _ in lines) == ["created", "current", "current", "current"], lines
    assert {fp for _, fp in lines} == {fingerprint(folder / "ca.pem")}
    assert identity_line(deploy("identity", folder)) == ("current", lines[0][1])


def world_writable(path):
    path.mkdir(mode=0o777)
    os.chmod(path, 0o777)


def sticky(path):
    path.mkdir(mode=0o777)
    os.chmod(path, 0o1777)


def of_nobody(path):
    path.mkdir(mode=0o755)
    os.chown(path, NOBODY, NOBODY)


@pytest.mark.parametrize("command", sorted(COMMANDS))
@pytest.mark.parametrize("prepare,why", [
    (world_writable, "may be changed by other users (mode 0777)"),
    (of_nobody, f"belongs to another user (uid {NOBODY})"),
    (sticky, None),
])
def test_the_kit_refuses_a_folder_below_one_another_user_could_change(tmp_path, command, prepare, why):
    """Whoever may change a folder above can swap the kit's folder for one
    of theirs between two runs: refused however deep below it lies, and the
    target is not made. A sticky folder (as /tmp) is fine."""
    if prepare is of_nobody and os.geteuid() != 0:
        pytest.skip("needs root to make a folder of another user")
    above = tmp_path / "above"
    prepare(above)
    folder = above / "deeper" / "target"
    if prepare is of_nobody:
        (above / "deeper").mkdir(mode=0o700)  # the user's own, below another user's folder
    result = deploy(*COMMANDS[command](folder))
    if why is None:
        assert result.returncode == 0, result.stderr
        return
    assert result.returncode == 1, result.stdout + result.stderr
    assert f"{above} {why}, above {folder}" in result.stderr, result.stderr
    assert not folder.exists() and not (above / "deeper" / "keys").exists()


@pytest.mark.parametrize("damage", sorted(DAMAGE))
def test_damaged_identity_is_replaced(tmp_path, damage):
    folder = tmp_path / "identity"
    _, before = identity_line(deploy("identity", folder))
    DAMAGE[damage](folder, tmp_path)
    outcome, after = identity_line(deploy("identity", folder))
    assert outcome == "renewed" and after != before and after == fingerprint(folder / "ca.pem")
    assert identity_line(deploy("identity", folder)) == ("current", after)
    assert mode(folder / "agent-key.pem") == 0o600


# --- the agent on its deployments -------------------------------------------

@pytest.mark.linux_only("its folders are the XDG ones and its checks unix file modes")
def test_demo_deployment_made_by_the_agent_is_private(tmp_path):
    home = tmp_path / "home"
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_DOCUMENTS_DIR=str(home / "Documents"))
    process = subprocess.Popen([str(BIN / "ZynKolvarAgent"), "--demo"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, text=True)
    try:
        wait_for_port(process)
    finally:
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=10)
    root = home / ".config" / "ZynKolvar" / "demo"
    assert mode(root) == mode(root / "bank") == mode(root.parent) == 0o700
    for name in ("agent.conf", "bank/server-encryption-private.pem", "bank/server-signing-private.pem"):
        assert mode(root / name) == 0o600, name
    assert settings_of(root / "agent.conf")["origin_suffix"] == ".zyn-demo.localhost"
    assert mode(root.parent / "identity" / "agent-key.pem") == 0o600  # its TLS identity is the user's own


GROUP_ONLY = pytest.mark.linux_only("Wine keeps no group in an access list: the group's bits stand for no account")


@pytest.mark.parametrize("which,exposed", [
    pytest.param("conf", 0o640, marks=GROUP_ONLY), ("conf", 0o604), pytest.param("key", 0o640, marks=GROUP_ONLY),
    ("key", 0o644),
])
def test_agent_refuses_files_others_can_read(deployment, tmp_path, which, exposed):
    key = tmp_path / "agent-key.pem"
    key.write_bytes((deployment.dir / "tls" / "agent-key.pem").read_bytes())
    os.chmod(key, 0o600)
    conf = write_conf(deployment, tmp_path, {"tls_private_key_file": str(key),
                                             "documents_dir": str(tmp_path / "docs")})
    target = conf if which == "conf" else key
    os.chmod(target, exposed)
    result = subprocess.run(agent_command("--config", conf), capture_output=True, text=True, timeout=60,
                            env=agent_env())
    assert result.returncode != 0
    assert "listening" not in result.stdout
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and str(target) in lines[0] and "readable by other users" in lines[0], result.stderr

    os.chmod(target, 0o600)  # made private again, the same deployment serves
    process = launch(conf)
    try:
        assert wait_for_port(process)
    finally:
        process.kill()
        process.wait(timeout=10)


@pytest.mark.parametrize("which,changeable", [
    pytest.param("conf", 0o620, marks=GROUP_ONLY), ("conf", 0o602), pytest.param("folder", 0o770, marks=GROUP_ONLY),
    ("folder", 0o703),
])
def test_agent_refuses_settings_others_can_change(deployment, tmp_path, which, changeable):
    """Whoever may change agent.conf or its folder could point the agent at
    their own origin and keys: refused as the bank's settings are."""
    folder = tmp_path / "settings"
    folder.mkdir(mode=0o700)
    os.chmod(folder, 0o700)
    conf = write_conf(deployment, folder, {"documents_dir": str(tmp_path / "docs")})
    target = conf if which == "conf" else folder
    os.chmod(target, changeable)
    result = subprocess.run(agent_command("--config", conf), capture_output=True, text=True, timeout=60,
                            env=agent_env())
    assert result.returncode == 1
    assert "listening" not in result.stdout
    lines = linux_paths(result.stderr).strip().splitlines()
    assert lines == [f"ZynKolvarAgent: config: {target} may be changed by other users; it must be your own and "
                     "writable by you only (chmod go-w)"], result.stderr

    os.chmod(target, 0o600 if which == "conf" else 0o700)  # closed again, the same settings serve
    process = launch(conf)
    try:
        assert wait_for_port(process)
    finally:
        process.kill()
        process.wait(timeout=10)

"""Terraform installs the release from a filesystem mirror and from a
registry that serves it: `terraform providers lock` records both platforms'
hashes, a fresh `terraform init` with that lock file installs and verifies
the package, and the complete template plans with it."""
import base64
import hashlib
import http.server
import json
import os
import pathlib
import re
import shutil
import ssl
import subprocess
import sys
import threading
import zipfile

import pytest

from terraform_cli import HOSTS
from test_examples import EXAMPLES, load

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402  (the e2e suite's certificate maker)
PLATFORMS = ("linux_amd64", "linux_arm64")


def h1(package):
    """Terraform's hash of a package's contents (Go's dirhash.Hash1 over the zip's files)."""
    summary = hashlib.sha256()
    with zipfile.ZipFile(package) as z:
        for name in sorted(z.namelist()):
            summary.update(f"{hashlib.sha256(z.read(name)).hexdigest()}  {name}\n".encode())
    return "h1:" + base64.b64encode(summary.digest()).decode()


def locked_hashes(lock_file, provider="registry.terraform.io/quern/quern"):
    text = lock_file.read_text()
    block = re.search(rf'provider "{re.escape(provider)}" \{{(.*?)\n\}}', text, re.S).group(1)
    return set(re.findall(r'"((?:h1|zh):[^"]+)"', re.search(r"hashes = \[(.*?)\]", block, re.S).group(1)))


DIST = pathlib.Path(os.environ.get("QUERN_RELEASE_DIST", ROOT / "build-release" / "dist"))


@pytest.fixture
def release():
    dist = DIST
    packages = sorted(dist.glob("terraform-provider-quern_*_linux_*.zip"))
    if not packages:
        if "QUERN_RELEASE_DIST" in os.environ:
            pytest.fail(f"no release package in {dist}: run scripts/release.sh")
        pytest.skip("no release built: run scripts/release.sh")
    version = re.match(r"terraform-provider-quern_([0-9.]+)_", packages[0].name).group(1)
    by_platform = {re.search(r"_(linux_\w+)\.zip$", p.name).group(1): p for p in packages}
    assert sorted(by_platform) == list(PLATFORMS)
    return version, by_platform


def use_mirror(ws, mirror):
    sources = ", ".join(f'"{h}/quern/quern"' for h in HOSTS)
    pathlib.Path(ws.env["TF_CLI_CONFIG_FILE"]).write_text(
        'provider_installation {\n'
        f'  filesystem_mirror {{\n    path = "{mirror}"\n  }}\n'
        f'  direct {{\n    exclude = [{sources}]\n  }}\n'
        '}\n')


def test_terraform_installs_the_release_from_a_mirror_locked_and_verified(workspace, terraform, tmp_path, release):
    version, packages = release
    # The packed mirror layout: HOSTNAME/NAMESPACE/TYPE/<the release zips>.
    mirror = tmp_path / "release-mirror"
    for host in HOSTS:
        target = mirror / host / "quern" / "quern"
        target.mkdir(parents=True)
        for package in packages.values():
            shutil.copy(package, target / package.name)
    # Lock files came with Terraform 0.14.
    locking = terraform.since(0, 14)

    if locking:
        locker = workspace("", name="locker")
        use_mirror(locker, mirror)
        locker.run("providers", "lock", f"-fs-mirror={mirror}", *(f"-platform={p}" for p in PLATFORMS),
                   "-no-color")
        lock_file = locker.dir / ".terraform.lock.hcl"
        # A mirror vouches for no archive: Terraform locks what it hashed itself,
        # the h1: of each platform's contents (zh: comes with a registry's signed SHA256SUMS).
        expected = {h1(p) for p in packages.values()}
        assert locked_hashes(lock_file) == expected

    ws = load(workspace, EXAMPLES / "template")
    # The full address, as the lock file has it: the same under Terraform and OpenTofu.
    main = ws.dir / "main.tf"
    main.write_text(main.read_text().replace('source = "quern/quern"', 'source = "registry.terraform.io/quern/quern"'))
    assert "registry.terraform.io/quern/quern" in main.read_text()
    use_mirror(ws, mirror)
    if locking:
        shutil.copy(lock_file, ws.dir / ".terraform.lock.hcl")
    init = ws.run("init", "-input=false", "-no-color")
    # OpenTofu names a provider of another registry than its own in full.
    assert re.search(rf"Installed (registry\.terraform\.io/)?quern/quern v{re.escape(version)} ", init.stdout), \
        init.stdout
    if locking:
        assert locked_hashes(ws.dir / ".terraform.lock.hcl") == expected
    plan = ws.run("plan", "-input=false", "-no-color")
    assert "Plan: 9 to add" in plan.stdout, plan.stdout
    if not locking:
        return

    # The lock file is checked, not only written: a package that matches none of its hashes is refused.
    other = workspace("", name="tampered")
    use_mirror(other, mirror)
    (other.dir / ".terraform.lock.hcl").write_text(
        lock_file.read_text().replace(h1(packages["linux_amd64"]), "h1:" + "A" * 43 + "="))
    refused = other.run("init", "-input=false", "-no-color", check=False)
    assert refused.returncode != 0
    assert "checksums" in refused.stderr + refused.stdout, refused.stderr


class Registry(http.server.ThreadingHTTPServer):
    """The provider registry protocol for quern/quern, over HTTPS on the loopback, serving the release files."""

    def __init__(self, dist, version, packages, key_id):
        super().__init__(("127.0.0.1", 0), RegistryHandler)
        self.dist, self.version, self.packages, self.key_id = dist, version, packages, key_id
        self.host = f"localhost:{self.server_address[1]}"
        self.altered_sums = False


class RegistryHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        registry, path = self.server, self.path
        prefix = f"terraform-provider-quern_{registry.version}"
        base = f"https://{registry.host}"
        platforms = [p.split("_") for p in sorted(registry.packages)]
        body = None
        if path == "/.well-known/terraform.json":
            body = {"providers.v1": "/v1/providers/"}
        elif path == "/v1/providers/quern/quern/versions":
            body = {"versions": [{"version": registry.version, "protocols": ["5.0"],
                                  "platforms": [{"os": o, "arch": a} for o, a in platforms]}]}
        elif match := re.fullmatch(rf"/v1/providers/quern/quern/{re.escape(registry.version)}/download/(\w+)/(\w+)",
                                   path):
            package = registry.packages.get(f"{match[1]}_{match[2]}")
            if package:
                body = {"protocols": ["5.0"], "os": match[1], "arch": match[2], "filename": package.name,
                        "download_url": f"{base}/files/{package.name}",
                        "shasums_url": f"{base}/files/{prefix}_SHA256SUMS",
                        "shasums_signature_url": f"{base}/files/{prefix}_SHA256SUMS.sig",
                        "shasum": hashlib.sha256(package.read_bytes()).hexdigest(),
                        "signing_keys": {"gpg_public_keys": [{
                            "key_id": registry.key_id,
                            "ascii_armor": (registry.dist / f"{prefix}_signing_key.asc").read_text()}]}}
        elif path.startswith("/files/") and (registry.dist / path[len("/files/"):]).is_file():
            data = (registry.dist / path[len("/files/"):]).read_bytes()
            if registry.altered_sums and path.endswith("_SHA256SUMS"):
                data += b"\n"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        data = json.dumps(body).encode() if body is not None else b'{"errors":["not found"]}'
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


@pytest.fixture
def registry(release, tmp_path):
    version, packages = release
    prefix = f"terraform-provider-quern_{version}"
    if not (DIST / f"{prefix}_SHA256SUMS.sig").exists():
        if os.environ.get("QUERN_RELEASE_SIGNED"):
            pytest.fail("the release was meant to be signed")
        pytest.skip("release built without a signing key: a registry takes only signed releases")
    home = tmp_path / "gnupg"
    home.mkdir(mode=0o700)
    shown = subprocess.run(["gpg", "--batch", "--with-colons", "--import-options", "show-only", "--import",
                            str(DIST / f"{prefix}_signing_key.asc")], env={**os.environ, "GNUPGHOME": str(home)},
                           capture_output=True, text=True, check=True).stdout
    key_id = re.search(r"^pub:[^:]*:[^:]*:[^:]*:([0-9A-F]{16}):", shown, re.M).group(1)
    cert_pem, key_pem = harness.make_certificate()
    (tmp_path / "registry.pem").write_bytes(cert_pem)
    (tmp_path / "registry.key").write_bytes(key_pem)
    server = Registry(DIST, version, packages, key_id)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tmp_path / "registry.pem", tmp_path / "registry.key")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    server.ca_file = tmp_path / "registry.pem"
    yield server
    server.shutdown()
    server.server_close()
    subprocess.run(["gpgconf", "--kill", "all"], env={**os.environ, "GNUPGHOME": str(home)}, capture_output=True)


def from_registry(ws, registry):
    """A workspace that takes quern/quern from the registry, trusting its certificate."""
    (ws.dir / "main.tf").write_text(
        (ws.dir / "main.tf").read_text().replace("registry.terraform.io/quern/quern", f"{registry.host}/quern/quern"))
    pathlib.Path(ws.env["TF_CLI_CONFIG_FILE"]).write_text("provider_installation {\n  direct {}\n}\n")
    ws.env["SSL_CERT_FILE"] = str(registry.ca_file)
    return ws


def test_terraform_installs_the_signed_release_from_a_registry_and_locks_both_platforms(
        workspace, terraform, registry, release):
    if not terraform.since(0, 14):
        pytest.skip("lock files came with Terraform 0.14")
    version, packages = release
    locker = from_registry(workspace("", name="locker"), registry)
    locker.run("providers", "lock", *(f"-platform={p}" for p in PLATFORMS), "-no-color")
    # The registry's signed SHA256SUMS vouches for every zip it lists: their zh: hashes are locked beside
    # the h1: that Terraform computed from each platform's package it fetched.
    sums = (DIST / f"terraform-provider-quern_{version}_SHA256SUMS").read_text().split()[::2]
    expected = {h1(p) for p in packages.values()} | {"zh:" + s for s in sums}
    address = f"{registry.host}/quern/quern"
    assert locked_hashes(locker.dir / ".terraform.lock.hcl", address) == expected
    assert {"zh:" + hashlib.sha256(p.read_bytes()).hexdigest() for p in packages.values()} <= expected

    ws = from_registry(workspace("", name="installer"), registry)
    shutil.copy(locker.dir / ".terraform.lock.hcl", ws.dir / ".terraform.lock.hcl")
    init = ws.run("init", "-input=false", "-no-color")
    # Terraform calls a key that no partner program vouches for self-signed; OpenTofu says signed.
    assert re.search(rf"Installed {re.escape(registry.host)}/quern/quern v{re.escape(version)} "
                     rf"\((self-)?signed, key ID {registry.key_id}\)", init.stdout), init.stdout
    assert locked_hashes(ws.dir / ".terraform.lock.hcl", address) == expected

    # The signature is checked: the same sums with one byte more are refused.
    registry.altered_sums = True
    refused = from_registry(workspace("", name="altered"), registry)
    failed = refused.run("providers", "lock", "-platform=linux_amd64", "-no-color", check=False)
    assert failed.returncode != 0
    assert "signature" in failed.stderr.lower(), failed.stderr

"""The release package of scripts/release.sh: its layout, checksums,
signature and manifest, stripped binaries for linux_amd64 and linux_arm64
that need nothing but glibc, each binary serving Terraform (the arm64 one
under qemu-user), and the same bytes from a second build of the commit.

The package is looked for in $QUERN_RELEASE_DIST (scripts/test.sh sets it),
else build-release/dist; without either the tests are skipped."""
import hashlib
import json
import os
import pathlib
import re
import shutil
import stat
import subprocess
import zipfile

import pytest

import harness
import schema_record as record
from test_agent import TEMPLATE, Agents

VERSION = re.search(r"project\(terraform-provider-quern VERSION ([0-9.]+)",
                    (harness.REPO / "CMakeLists.txt").read_text()).group(1)
PREFIX = f"terraform-provider-quern_{VERSION}"
BINARY = f"terraform-provider-quern_v{VERSION}"
# glibc's own shared objects, and the kernel's vDSO that ldd lists too.
GLIBC = re.compile(r"^(linux-vdso|linux-gate|ld-linux[-\w]*|libc|libm|libdl|librt|libpthread|libresolv|libutil"
                   r"|libanl|libnsl|libnss_\w+|libBrokenLocale|libmvec)\.so(\.\d+)*$")
# Per platform: the ELF machine, how to run a binary of it here, and its loader.
PLATFORMS = {
    "linux_amd64": ("Advanced Micro Devices X86-64", (), None),
    "linux_arm64": ("AArch64", ("qemu-aarch64-static", "-L", "/usr/aarch64-linux-gnu"),
                    "/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1"),
}
CONFIGURED = "QUERN_RELEASE_DIST" in os.environ


def missing(reason):
    """Fails where scripts/test.sh asked for the release, else skips."""
    if CONFIGURED:
        pytest.fail(reason)
    pytest.skip(reason)


@pytest.fixture(scope="module")
def dist():
    configured = os.environ.get("QUERN_RELEASE_DIST")
    path = pathlib.Path(configured) if configured else harness.REPO / "build-release" / "dist"
    if not path.is_dir():
        missing(f"no release in {path}: run scripts/release.sh")
    return path


@pytest.fixture(scope="module")
def packages(dist):
    zips = {z.name: z for z in dist.glob(f"{PREFIX}_*.zip")}
    assert sorted(zips) == [f"{PREFIX}_{p}.zip" for p in sorted(PLATFORMS)]
    return {p: zips[f"{PREFIX}_{p}.zip"] for p in PLATFORMS}


@pytest.fixture(scope="module", params=sorted(PLATFORMS))
def platform(request):
    return request.param


@pytest.fixture(scope="module")
def binary(packages, platform, tmp_path_factory):
    out = tmp_path_factory.mktemp(platform)
    with zipfile.ZipFile(packages[platform]) as z:
        z.extractall(out)
        mode = (z.getinfo(BINARY).external_attr >> 16) & 0o777
    path = out / BINARY
    os.chmod(path, mode)
    return path


@pytest.fixture(scope="module")
def launcher(platform):
    command = PLATFORMS[platform][1]
    if command and not shutil.which(command[0]):
        missing(f"{command[0]} is not installed (Debian's qemu-user-static): scripts/setup.sh installs it")
    if command and not os.path.exists(command[2]):
        missing(f"no arm64 C library at {command[2]}: scripts/setup.sh installs g++-aarch64-linux-gnu")
    return command


def test_each_package_holds_the_binary_alone_executable(packages):
    for package in packages.values():
        with zipfile.ZipFile(package) as z:
            assert z.namelist() == [BINARY]
            mode = z.getinfo(BINARY).external_attr >> 16
        assert stat.S_ISREG(mode) and mode & 0o111 == 0o111


def test_checksums_cover_every_package_and_the_manifest(dist, packages):
    lines = (dist / f"{PREFIX}_SHA256SUMS").read_text().splitlines()
    listed = dict(reversed(line.split(None, 1)) for line in lines)
    files = [*packages.values(), dist / f"{PREFIX}_manifest.json"]
    assert set(listed) == {f.name for f in files}
    for path in files:
        assert listed[path.name] == hashlib.sha256(path.read_bytes()).hexdigest()


def test_manifest_declares_protocol_5(dist):
    manifest = json.loads((dist / f"{PREFIX}_manifest.json").read_text())
    assert manifest == {"version": 1, "metadata": {"protocol_versions": ["5.0"]}}
    assert manifest == json.loads((harness.REPO / "terraform-registry-manifest.json").read_text())


def test_binary_is_for_its_platform_stripped_and_needs_only_glibc(binary, platform, launcher):
    machine, _, loader = PLATFORMS[platform]
    header = subprocess.run(["readelf", "-h", "-W", str(binary)], capture_output=True, text=True,
                            check=True).stdout
    assert re.search(rf"Machine:\s+{re.escape(machine)}$", header, re.M), header
    sections = subprocess.run(["readelf", "-S", "-W", str(binary)], capture_output=True, text=True,
                              check=True).stdout
    assert ".symtab" not in sections and ".debug_info" not in sections

    dynamic = subprocess.run(["readelf", "-d", "-W", str(binary)], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    assert needed and all(GLIBC.match(n) for n in needed), needed

    # What the loader resolves at run time, transitive needs included.
    ldd = [*launcher, loader, "--list"] if loader else ["ldd"]
    listed = subprocess.run([*ldd, str(binary)], capture_output=True, text=True, check=True).stdout
    # The vDSO comes first, nameless under qemu-user.
    names = [line.split()[0].rsplit("/", 1)[-1] for line in listed.splitlines()
             if line.strip() and not line.split()[0].startswith("(")]
    assert names and [n for n in names if not GLIBC.match(n)] == [], listed
    assert "not found" not in listed


def test_released_binary_serves_a_data_source_and_a_resource(start_provider, pb, binary, platform, launcher):
    process = start_provider(binary=str(binary), launcher=launcher,
                             env={"QUERN_AGENT_SCRIPT_linux_amd64": TEMPLATE})
    # Emulation starts slower than a native run: the handshake gets longer.
    hs = process.handshake(timeout=60)
    assert (hs.core, hs.app, hs.network, hs.protocol) == ("1", "5", "unix", "grpc")
    assert hs.cert, "no server certificate: the handshake is not mTLS"
    process.stub = process.provider_stub(process.channel())
    t = pb.tfplugin5
    schema = process.stub.GetSchema(t.GetProviderSchema.Request(), timeout=60)
    assert not [d for d in schema.diagnostics if d.severity == t.Diagnostic.ERROR]
    assert sorted(schema.data_source_schemas) == record.documented("data-sources")
    assert sorted(schema.resource_schemas) == record.documented("resources")
    assert "url" in {a.name for a in schema.provider.block.attributes}

    agents = Agents(process, pb)  # configures the provider
    block = schema.data_source_schemas["quern_provisioner"].block
    read = process.stub.ReadDataSource(t.ReadDataSource.Request(
        type_name="quern_provisioner", config=harness.dynamic(pb, {a.name: None for a in block.attributes})),
        timeout=60)
    assert list(read.diagnostics) == []
    provisioner = harness.decode(read.state.msgpack)
    assert (provisioner["os"], provisioner["arch"]) == tuple(platform.split("_"))

    config = agents.config(arch="amd64", os="linux")
    answer, planned = agents.plan(config)
    assert agents.errors(answer) == [] and planned["token"] == harness.UNKNOWN
    state = agents.apply(config, answer)
    assert state["init_script"] == "curl https://dev.example.com:8443/bin/agent | QUERN_AUTH=token sh"
    assert state["token"] and state["token"] != state["id"]


def gpg_verify(public_key, signature, signed, home):
    """gpg --verify in a keyring that holds the given public key alone."""
    home.mkdir(mode=0o700)
    env = {**os.environ, "GNUPGHOME": str(home)}
    try:
        subprocess.run(["gpg", "--batch", "--import", str(public_key)], env=env, check=True, capture_output=True)
        return subprocess.run(["gpg", "--batch", "--status-fd", "1", "--verify", str(signature), str(signed)],
                              env=env, capture_output=True, text=True)
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True)


def test_signature_verifies_with_the_released_public_key(dist, tmp_path):
    sums = dist / f"{PREFIX}_SHA256SUMS"
    signature = dist / f"{PREFIX}_SHA256SUMS.sig"
    public_key = dist / f"{PREFIX}_signing_key.asc"
    if not signature.exists():
        assert not public_key.exists()
        if os.environ.get("QUERN_RELEASE_SIGNED"):
            pytest.fail(f"no {signature.name}: the release was meant to be signed")
        pytest.skip("release built without a signing key")
    verify = gpg_verify(public_key, signature, sums, tmp_path / "checker")
    assert verify.returncode == 0 and "[GNUPG:] VALIDSIG" in verify.stdout, verify.stderr
    # A binary signature, as registries take it, not an armoured one.
    assert not signature.read_bytes().startswith(b"-----BEGIN")


def test_a_second_build_from_a_fresh_clone_gives_the_same_zips(dist, packages, tmp_path):
    if not os.environ.get("QUERN_RELEASE_REBUILD"):
        pytest.skip("set QUERN_RELEASE_REBUILD=1 to build the release a second time")
    dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=harness.REPO,
                           capture_output=True, text=True, check=True).stdout
    if dirty:
        pytest.skip("the tree differs from its commit")
    clone = tmp_path / "elsewhere"
    head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=harness.REPO, capture_output=True, text=True,
                          check=True).stdout.strip()
    subprocess.run(["git", "clone", "-q", "--shared", "--no-checkout", str(harness.REPO), str(clone)], check=True)
    subprocess.run(["git", "checkout", "-q", head], cwd=clone, check=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUERN_")}
    sysroot = dist.parent / "sysroot-arm64"
    if sysroot.is_dir():
        env["QUERN_ARM64_SYSROOT"] = str(sysroot)
    build = subprocess.run(["scripts/release.sh"], cwd=clone, env=env, capture_output=True, text=True,
                           timeout=3600)
    assert build.returncode == 0, build.stdout[-4000:] + build.stderr[-4000:]
    for platform, package in packages.items():
        again = clone / "build-release" / "dist" / package.name
        assert again.read_bytes() == package.read_bytes(), f"{platform}: the zips differ"


PASSPHRASE = "correct horse battery staple"


@pytest.fixture(scope="module")
def signing_key(tmp_path_factory):
    """A throwaway RSA key with a passphrase: its GNUPGHOME, fingerprint and armoured secret key."""
    home = tmp_path_factory.mktemp("signer")
    home.chmod(0o700)
    env = {**os.environ, "GNUPGHOME": str(home)}
    gpg = ["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase-fd", "0"]
    subprocess.run([*gpg, "--quick-gen-key", "Quern release test <release-test@quern.invalid>", "rsa3072",
                    "sign", "1d"], input=PASSPHRASE, env=env, check=True, capture_output=True, text=True)
    secret = subprocess.run([*gpg, "--armor", "--export-secret-keys"], input=PASSPHRASE, env=env, check=True,
                            capture_output=True, text=True).stdout
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--fingerprint"], env=env, check=True,
                             capture_output=True, text=True).stdout
    fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listing, re.M).group(1)
    yield home, fingerprint, secret
    subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True)


@pytest.mark.parametrize("given, signed", [
    ("nothing", False),
    ("armoured key and passphrase", True),
    ("armoured key and passphrase file", True),
    ("key id in GNUPGHOME and passphrase", True),
    ("armoured key and a wrong passphrase", None),
    ("no armoured key", None),
])
def test_sign_release_signs_with_the_key_the_environment_gives(signing_key, tmp_path, given, signed):
    home, fingerprint, secret = signing_key
    sums = tmp_path / "terraform-provider-quern_1.2.3_SHA256SUMS"
    sums.write_text("0" * 64 + "  terraform-provider-quern_1.2.3_linux_amd64.zip\n")
    passphrase_file = tmp_path / "passphrase"
    passphrase_file.write_text(PASSPHRASE + "\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUERN_GPG_", "GNUPGHOME"))}
    env["GNUPGHOME"] = str(tmp_path / "unused-home")  # the armoured key needs no keyring of the caller's
    env.update({
        "nothing": {},
        "armoured key and passphrase": {"QUERN_GPG_PRIVATE_KEY": secret, "QUERN_GPG_PASSPHRASE": PASSPHRASE},
        "armoured key and passphrase file": {"QUERN_GPG_PRIVATE_KEY": secret,
                                             "QUERN_GPG_PASSPHRASE_FILE": str(passphrase_file)},
        "key id in GNUPGHOME and passphrase": {"GNUPGHOME": str(home), "QUERN_GPG_KEY_ID": fingerprint,
                                               "QUERN_GPG_PASSPHRASE": PASSPHRASE},
        "armoured key and a wrong passphrase": {"QUERN_GPG_PRIVATE_KEY": secret, "QUERN_GPG_PASSPHRASE": "wrong"},
        "no armoured key": {"QUERN_GPG_PRIVATE_KEY": "not a key", "QUERN_GPG_PASSPHRASE": PASSPHRASE},
    }[given])
    run = subprocess.run([str(harness.REPO / "scripts" / "sign-release.sh"), str(sums)], env=env,
                         capture_output=True, text=True, timeout=60)
    output = run.stdout + run.stderr
    assert PASSPHRASE not in output and "PRIVATE KEY" not in output
    signature = tmp_path / (sums.name + ".sig")
    public_key = tmp_path / "terraform-provider-quern_1.2.3_signing_key.asc"
    if signed is None:
        assert run.returncode != 0 and "sign-release.sh:" in run.stderr
        assert not signature.exists() and not public_key.exists()
        return
    assert run.returncode == 0, output
    if not signed:
        assert "stays unsigned" in run.stdout
        assert not signature.exists() and not public_key.exists()
        return
    assert fingerprint in run.stdout
    verify = gpg_verify(public_key, signature, sums, tmp_path / "checker")
    assert f"[GNUPG:] VALIDSIG {fingerprint}" in verify.stdout, verify.stderr
    assert "PRIVATE KEY" not in public_key.read_text()

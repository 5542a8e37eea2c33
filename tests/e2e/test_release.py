"""The release package of scripts/release.sh: its layout, checksums and
manifest, a stripped binary that needs nothing but glibc, and that binary
serving Terraform.

The package is looked for in $QUERN_RELEASE_DIST (scripts/test.sh sets it),
else build-release/dist; without either the tests are skipped."""
import hashlib
import json
import os
import pathlib
import re
import stat
import subprocess
import zipfile

import pytest

import harness
import workload as wl

VERSION = re.search(r"project\(terraform-provider-quern VERSION ([0-9.]+)",
                    (harness.REPO / "CMakeLists.txt").read_text()).group(1)
PREFIX = f"terraform-provider-quern_{VERSION}"
BINARY = f"terraform-provider-quern_v{VERSION}"
# glibc's own shared objects, and the kernel's vDSO that ldd lists too.
GLIBC = re.compile(r"^(linux-vdso|linux-gate|ld-linux[-\w]*|libc|libm|libdl|librt|libpthread|libresolv|libutil"
                   r"|libanl|libnsl|libnss_\w+|libBrokenLocale|libmvec)\.so(\.\d+)*$")


@pytest.fixture(scope="module")
def dist():
    configured = os.environ.get("QUERN_RELEASE_DIST")
    path = pathlib.Path(configured) if configured else harness.REPO / "build-release" / "dist"
    if not path.is_dir():
        if configured:
            pytest.fail(f"no release in {path}: run scripts/release.sh")
        pytest.skip("no release built: run scripts/release.sh")
    return path


@pytest.fixture(scope="module")
def package(dist):
    zips = sorted(dist.glob(f"{PREFIX}_linux_*.zip"))
    assert [z.name for z in zips] in ([f"{PREFIX}_linux_amd64.zip"], [f"{PREFIX}_linux_arm64.zip"])
    return zips[0]


@pytest.fixture(scope="module")
def binary(package, tmp_path_factory):
    out = tmp_path_factory.mktemp("release")
    with zipfile.ZipFile(package) as z:
        z.extractall(out)
    path = out / BINARY
    mode = (zipfile.ZipFile(package).getinfo(BINARY).external_attr >> 16) & 0o777
    os.chmod(path, mode)
    return path


def test_package_holds_the_binary_alone_executable(package):
    with zipfile.ZipFile(package) as z:
        assert z.namelist() == [BINARY]
        mode = z.getinfo(BINARY).external_attr >> 16
    assert stat.S_ISREG(mode) and mode & 0o111 == 0o111


def test_checksums_cover_package_and_manifest(dist, package):
    lines = (dist / f"{PREFIX}_SHA256SUMS").read_text().splitlines()
    listed = dict(reversed(line.split(None, 1)) for line in lines)
    manifest = dist / f"{PREFIX}_manifest.json"
    assert set(listed) == {package.name, manifest.name}
    for path in (package, manifest):
        assert listed[path.name] == hashlib.sha256(path.read_bytes()).hexdigest()


def test_manifest_declares_protocol_5(dist):
    manifest = json.loads((dist / f"{PREFIX}_manifest.json").read_text())
    assert manifest == {"version": 1, "metadata": {"protocol_versions": ["5.0"]}}
    assert manifest == json.loads((harness.REPO / "terraform-registry-manifest.json").read_text())


def test_binary_is_stripped_and_needs_only_glibc(binary):
    sections = subprocess.run(["readelf", "-S", "-W", str(binary)], capture_output=True, text=True,
                              check=True).stdout
    assert ".symtab" not in sections and ".debug_info" not in sections

    dynamic = subprocess.run(["readelf", "-d", "-W", str(binary)], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    assert needed and all(GLIBC.match(n) for n in needed), needed

    ldd = subprocess.run(["ldd", str(binary)], capture_output=True, text=True, check=True).stdout
    names = [line.split()[0].rsplit("/", 1)[-1] for line in ldd.splitlines() if line.strip()]
    assert names and [n for n in names if not GLIBC.match(n)] == [], ldd
    assert "not found" not in ldd


def test_released_binary_handshakes_and_serves_every_type(start_provider, pb, binary):
    process = start_provider(binary=str(binary))
    hs = process.handshake()
    assert (hs.core, hs.app, hs.network, hs.protocol) == ("1", "5", "unix", "grpc")
    stub = process.provider_stub(process.channel())
    schema = stub.GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=10)
    assert not [d for d in schema.diagnostics if d.severity == pb.tfplugin5.Diagnostic.ERROR]
    assert sorted(schema.data_source_schemas) == wl.documented("data-sources")
    assert sorted(schema.resource_schemas) == wl.documented("resources")
    assert "url" in {a.name for a in schema.provider.block.attributes}

"""Terraform installs the release from a filesystem mirror, as a registry
would serve it: `terraform providers lock` records both platforms' hashes,
a fresh `terraform init` with that lock file installs and verifies the
package, and the complete template plans with it."""
import base64
import hashlib
import os
import pathlib
import re
import shutil
import zipfile

import pytest

from test_examples import EXAMPLES, load

ROOT = pathlib.Path(__file__).resolve().parents[2]
PLATFORMS = ("linux_amd64", "linux_arm64")


def h1(package):
    """Terraform's hash of a package's contents (Go's dirhash.Hash1 over the zip's files)."""
    summary = hashlib.sha256()
    with zipfile.ZipFile(package) as z:
        for name in sorted(z.namelist()):
            summary.update(f"{hashlib.sha256(z.read(name)).hexdigest()}  {name}\n".encode())
    return "h1:" + base64.b64encode(summary.digest()).decode()


def locked_hashes(lock_file):
    text = lock_file.read_text()
    block = re.search(r'provider "registry.terraform.io/quern/quern" \{(.*?)\n\}', text, re.S).group(1)
    return set(re.findall(r'"((?:h1|zh):[^"]+)"', re.search(r"hashes = \[(.*?)\]", block, re.S).group(1)))


@pytest.fixture
def release():
    dist = pathlib.Path(os.environ.get("QUERN_RELEASE_DIST", ROOT / "build-release" / "dist"))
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
    pathlib.Path(ws.env["TF_CLI_CONFIG_FILE"]).write_text(
        'provider_installation {\n'
        f'  filesystem_mirror {{\n    path = "{mirror}"\n  }}\n'
        '  direct {\n    exclude = ["registry.terraform.io/quern/quern"]\n  }\n'
        '}\n')


def test_terraform_locks_both_platforms_installs_verified_and_plans(workspace, tmp_path, release):
    version, packages = release
    # The packed mirror layout: HOSTNAME/NAMESPACE/TYPE/<the release zips>.
    mirror = tmp_path / "mirror"
    target = mirror / "registry.terraform.io" / "quern" / "quern"
    target.mkdir(parents=True)
    for package in packages.values():
        shutil.copy(package, target / package.name)

    locker = workspace("", name="locker")
    use_mirror(locker, mirror)
    locker.run("providers", "lock", f"-fs-mirror={mirror}", *(f"-platform={p}" for p in PLATFORMS), "-no-color")
    lock_file = locker.dir / ".terraform.lock.hcl"
    # A mirror vouches for no archive: Terraform locks what it hashed itself,
    # the h1: of each platform's contents (zh: comes with a registry's signed SHA256SUMS).
    expected = {h1(p) for p in packages.values()}
    assert locked_hashes(lock_file) == expected

    ws = load(workspace, EXAMPLES / "template")
    use_mirror(ws, mirror)
    shutil.copy(lock_file, ws.dir / ".terraform.lock.hcl")
    init = ws.run("init", "-input=false", "-no-color")
    assert f"Installed quern/quern v{version}" in init.stdout
    assert locked_hashes(ws.dir / ".terraform.lock.hcl") == expected
    plan = ws.run("plan", "-input=false", "-no-color")
    assert "Plan: 9 to add" in plan.stdout, plan.stdout

    # The lock file is checked, not only written: a package that matches none of its hashes is refused.
    other = workspace("", name="tampered")
    use_mirror(other, mirror)
    (other.dir / ".terraform.lock.hcl").write_text(
        lock_file.read_text().replace(h1(packages["linux_amd64"]), "h1:" + "A" * 43 + "="))
    refused = other.run("init", "-input=false", "-no-color", check=False)
    assert refused.returncode != 0
    assert "checksums" in refused.stderr + refused.stdout, refused.stderr

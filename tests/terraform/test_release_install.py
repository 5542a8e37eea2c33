"""Terraform installs the release package from a filesystem mirror, as a
registry would serve it, and plans the complete template with it."""
import os
import pathlib
import re
import shutil

import pytest

from terraform_cli import HOSTS
from test_examples import EXAMPLES, load

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_terraform_installs_the_release_zip_and_plans_the_template(workspace, tmp_path):
    dist = pathlib.Path(os.environ.get("QUERN_RELEASE_DIST", ROOT / "build-release" / "dist"))
    packages = sorted(dist.glob("terraform-provider-quern_*_linux_*.zip"))
    if not packages:
        if "QUERN_RELEASE_DIST" in os.environ:
            pytest.fail(f"no release package in {dist}: run scripts/release.sh")
        pytest.skip("no release built: run scripts/release.sh")
    package = packages[0]
    version = re.match(r"terraform-provider-quern_([0-9.]+)_", package.name).group(1)

    # The packed mirror layout: HOSTNAME/NAMESPACE/TYPE/<the release zip>.
    mirror = tmp_path / "mirror"
    for host in HOSTS:
        target = mirror / host / "quern" / "quern"
        target.mkdir(parents=True)
        shutil.copy(package, target / package.name)

    ws = load(workspace, EXAMPLES / "template")
    sources = ", ".join(f'"{h}/quern/quern"' for h in HOSTS)
    pathlib.Path(ws.env["TF_CLI_CONFIG_FILE"]).write_text(
        'provider_installation {\n'
        f'  filesystem_mirror {{\n    path = "{mirror}"\n  }}\n'
        f'  direct {{\n    exclude = [{sources}]\n  }}\n'
        '}\n')
    init = ws.run("init", "-input=false", "-no-color")
    assert f"Installed quern/quern v{version}" in init.stdout
    plan = ws.run("plan", "-input=false", "-no-color")
    assert "Plan: 9 to add" in plan.stdout, plan.stdout

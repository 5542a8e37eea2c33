"""Drives the real Terraform CLI against the freshly built provider.

Each case gets its own directory with a main.tf, a CLI configuration whose
dev_overrides point at the build directory, and an environment holding only
what Terraform needs plus the case's QUERN_ variables.
"""
import json
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROVIDER_BINARY = pathlib.Path(
    os.environ.get("QUERN_PROVIDER_BINARY", ROOT / "build" / "terraform-provider-quern"))
TERRAFORM = pathlib.Path(
    os.environ.get("QUERN_TERRAFORM", ROOT / "build" / "tools" / "bin" / "terraform"))

REQUIRED_PROVIDERS = """
terraform {
  required_providers {
    quern = {
      source = "registry.terraform.io/quern/quern"
    }
  }
}
"""


class Workspace:
    def __init__(self, directory, env):
        self.dir = directory
        self.env = env
        self.log = directory / "terraform.log"

    def run(self, *args, check=True):
        proc = subprocess.run(
            [str(TERRAFORM), *args], cwd=self.dir, env=self.env,
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        if check and proc.returncode != 0:
            raise AssertionError(
                f"terraform {' '.join(args)} exited {proc.returncode}\n"
                f"stdout:\n{proc.stdout}\nstderr:\n{proc.stderr}")
        return proc

    def json_lines(self, *args, check=True):
        """Runs a command with -json and returns (process, parsed messages)."""
        proc = self.run(*args, "-json", check=check)
        messages = [json.loads(l) for l in proc.stdout.splitlines() if l.startswith("{")]
        return proc, messages

    def diagnostics(self, messages, severity=None):
        found = []
        for m in messages:
            if m.get("type") == "diagnostic":
                found.append(m["diagnostic"])
            found.extend(m.get("diagnostics", []))
        return [d for d in found if severity is None or d.get("severity") == severity]

    def validate(self):
        proc = self.run("validate", "-json", check=False)
        return proc, json.loads(proc.stdout)

    def show(self):
        return json.loads(self.run("show", "-json").stdout)

    def schema(self):
        return json.loads(self.run("providers", "schema", "-json").stdout)

    def resources(self):
        state = self.show()
        found = {}
        module = state.get("values", {}).get("root_module", {})
        for r in module.get("resources", []):
            found[r["address"]] = r
        return found

    def lifecycle(self):
        """validate, plan, apply, refresh, an empty second plan, destroy.

        Returns `terraform show -json` of the state after apply."""
        proc, result = self.validate()
        assert result["valid"], result
        self.run("plan", "-input=false")
        self.run("apply", "-input=false", "-auto-approve")
        applied = self.show()
        self.run("apply", "-refresh-only", "-input=false", "-auto-approve")
        second = self.run("plan", "-input=false", "-detailed-exitcode", check=False)
        assert second.returncode == 0, f"second plan is not empty:\n{second.stdout}\n{second.stderr}"
        self.run("destroy", "-input=false", "-auto-approve")
        self.assert_consistent()
        return applied

    def assert_consistent(self):
        text = self.log.read_text() if self.log.exists() else ""
        for needle in ("inconsistent", "tolerating it"):
            assert needle not in text, f"{needle!r} in the Terraform log:\n{text[-4000:]}"


@pytest.fixture
def workspace(tmp_path):
    """Returns a factory: workspace(main_tf, env={...}) -> Workspace."""
    if not TERRAFORM.exists():
        pytest.fail(f"Terraform not found at {TERRAFORM}: run scripts/install-terraform.sh")
    if not PROVIDER_BINARY.exists():
        pytest.fail(f"provider not built at {PROVIDER_BINARY}")

    def make(main_tf, env=None, name="case"):
        directory = tmp_path / name
        directory.mkdir()
        (directory / "main.tf").write_text(REQUIRED_PROVIDERS + main_tf)
        cli_config = directory / "terraform.rc"
        cli_config.write_text(
            'provider_installation {\n'
            '  dev_overrides {\n'
            f'    "registry.terraform.io/quern/quern" = "{PROVIDER_BINARY.parent}"\n'
            '  }\n'
            '  direct {}\n'
            '}\n')
        home = directory / "home"
        home.mkdir()
        run_env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": str(home),
            "TF_CLI_CONFIG_FILE": str(cli_config),
            "TF_IN_AUTOMATION": "1",
            "CHECKPOINT_DISABLE": "1",
            "TF_LOG": "WARN",
            "TF_LOG_PATH": str(directory / "terraform.log"),
        }
        run_env.update(env or {})
        return Workspace(directory, run_env)

    return make

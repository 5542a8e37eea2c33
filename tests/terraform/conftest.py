"""Drives the real Terraform CLI against the freshly built provider.

Each case gets its own directory with a main.tf, a CLI configuration whose
dev_overrides point at the build directory, and an environment holding only
what Terraform needs plus the case's QUERN_ variables.
"""
import json
import os
import pathlib
import re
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

    def errors(self, *args):
        """Runs a command that must fail with -json; returns its error diagnostics."""
        proc, messages = self.json_lines(*args, check=False)
        assert proc.returncode != 0, f"terraform {' '.join(args)} succeeded:\n{proc.stdout}"
        return self.diagnostics(messages, "error")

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

    @staticmethod
    def values(state):
        """Maps each address in `terraform show -json` output to its values."""
        module = state.get("values", {}).get("root_module", {})
        return {r["address"]: r["values"] for r in module.get("resources", [])}

    def lifecycle(self, drift=None):
        """validate, plan, apply, refresh, an empty second plan, destroy.

        `drift` maps a resource address to the attribute paths (".token") that
        its read is meant to change; see assert_consistent.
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
        self.assert_consistent(drift)
        return applied

    # Terraform logs every difference that a refresh brings as "an unexpected
    # new value ... during refresh": for a value that the read recomputes on
    # purpose (an agent's token) that is drift, not a fault.
    REFRESH_DRIFT = re.compile(
        r'produced an unexpected new value for (\S+) during refresh\.\n((?:\s+- .*\n?)*)')
    LOG_ENTRY = re.compile(r'^(?=\d{4}-\d\d-\d\dT)', re.M)

    def assert_consistent(self, drift=None):
        """Fails on "inconsistent" or "tolerating it" in the Terraform log,
        except refresh drift confined to the attributes that `drift` names."""
        text = self.log.read_text() if self.log.exists() else ""
        drift = drift or {}
        kept = []
        for entry in self.LOG_ENTRY.split(text):
            found = self.REFRESH_DRIFT.search(entry)
            if found and found.group(2):
                paths = {line.strip()[2:].split(": ", 1)[0]
                         for line in found.group(2).splitlines() if line.strip()}
                if paths <= set(drift.get(found.group(1), ())):
                    continue
            kept.append(entry)
        text = "".join(kept)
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

"""Drives the real Terraform CLI against the freshly built provider, on
every CLI of the matrix (terraform_cli.matrix): each test runs once per
version, with the version in its id.

Each case gets its own directory with a main.tf, a CLI configuration that
points Terraform at the build directory (dev_overrides, or a filesystem
mirror and `init` on versions without them), and an environment holding only
what Terraform needs plus the case's QUERN_ variables.
"""
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import terraform_cli
from terraform_cli import HOSTS

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The suites here read the checked-in record of the schema through the e2e
# suite's reader (schema_record.py).
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
PROVIDER_BINARY = pathlib.Path(
    os.environ.get("QUERN_PROVIDER_BINARY", ROOT / "build" / "terraform-provider-quern"))

REQUIRED_PROVIDERS = """
terraform {
  required_providers {
    quern = {
      source = "registry.terraform.io/quern/quern"
    }
  }
}
"""
MATRIX = terraform_cli.matrix()


class Workspace:
    def __init__(self, directory, env, terraform):
        self.dir = directory
        self.env = env
        self.tf = terraform
        self.log = directory / "terraform.log"

    def run(self, *args, check=True):
        # Without dev_overrides the provider comes from the mirror, installed by init.
        if not self.tf.dev_overrides and args[0] != "init" and not (self.dir / ".terraform").exists():
            self.run("init", "-input=false", "-no-color")
        proc = subprocess.run(
            [str(self.tf.path), *args], cwd=self.dir, env=self.env,
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        if check and proc.returncode != 0:
            raise AssertionError(
                f"{self.tf.name} {' '.join(args)} exited {proc.returncode}\n"
                f"stdout:\n{proc.stdout}\nstderr:\n{proc.stderr}")
        return proc

    def json_lines(self, *args, check=True):
        """Runs a command with -json and returns (process, parsed messages).
        On versions whose plan and apply print no JSON, the messages are the
        diagnostics of the text output."""
        if self.tf.json_ui:
            proc = self.run(*args, "-json", check=check)
            return proc, terraform_cli.json_messages(proc.stdout)
        proc = self.run(*args, "-no-color", check=check)
        # Errors go to standard error, warnings to standard output.
        found = (terraform_cli.text_diagnostics(proc.stdout, paragraphs=False) +
                 terraform_cli.text_diagnostics(proc.stderr))
        return proc, [{"type": "diagnostic", "diagnostic": d} for d in found]

    def planned(self, check=True):
        """Plans into a file; returns the sorted (address, action) of the
        planned changes and the plan's messages, as json_lines."""
        proc, messages = self.json_lines("plan", "-input=false", "-out=tfplan", check=check)
        plan = json.loads(self.run("show", "-json", "tfplan").stdout)
        return terraform_cli.plan_actions(plan), messages

    def refresh(self):
        if self.tf.refresh_only:
            return self.run("apply", "-refresh-only", "-input=false", "-auto-approve")
        return self.run("refresh", "-input=false")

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
        result = json.loads(proc.stdout)
        terraform_cli.with_snippets(result["diagnostics"], self.dir)
        return proc, result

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
        self.refresh()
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
    LOG_ENTRY = re.compile(r'^(?=\d{4}[-/]\d\d[-/]\d\d[T ])', re.M)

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


@pytest.fixture(scope="session", params=MATRIX, ids=[t.name for t in MATRIX])
def terraform(request):
    """The CLI that a test runs on."""
    tf = request.param
    if not tf.path.exists():
        pytest.fail(f"{tf.product} not found at {tf.path}: run scripts/install-terraform.sh")
    if tf.pinned:
        found = terraform_cli.Terraform.probe(tf.path)
        if (found.product, found.version) != (tf.product, tf.version):
            pytest.fail(f"{tf.path} is {found.name}, not {tf.name}: run scripts/install-terraform.sh")
    return tf


@pytest.fixture(scope="session")
def mirror(tmp_path_factory):
    """A filesystem mirror that holds the built provider under each host."""
    if not PROVIDER_BINARY.exists():
        pytest.fail(f"provider not built at {PROVIDER_BINARY}")
    text = (ROOT / "CMakeLists.txt").read_text()
    version = re.search(r"project\(terraform-provider-quern VERSION ([0-9.]+)", text).group(1)
    arch = {"x86_64": "amd64", "aarch64": "arm64"}.get(os.uname().machine, os.uname().machine)
    path = tmp_path_factory.mktemp("mirror")
    for host in HOSTS:
        target = path / host / "quern" / "quern" / version / f"linux_{arch}"
        target.mkdir(parents=True)
        (target / f"terraform-provider-quern_v{version}").symlink_to(PROVIDER_BINARY.resolve())
    return path


def cli_config(terraform, mirror):
    if terraform.dev_overrides:
        overrides = "".join(f'    "{h}/quern/quern" = "{PROVIDER_BINARY.parent}"\n' for h in HOSTS)
        return f"provider_installation {{\n  dev_overrides {{\n{overrides}  }}\n  direct {{}}\n}}\n"
    sources = ", ".join(f'"{h}/quern/quern"' for h in HOSTS)
    return (f'provider_installation {{\n  filesystem_mirror {{\n    path    = "{mirror}"\n'
            f'    include = [{sources}]\n  }}\n  direct {{\n    exclude = [{sources}]\n  }}\n}}\n')


@pytest.fixture
def workspace(tmp_path, terraform, mirror):
    """Returns a factory: workspace(main_tf, env={...}) -> Workspace."""
    config = cli_config(terraform, mirror)

    def make(main_tf, env=None, name="case"):
        directory = tmp_path / name
        directory.mkdir()
        (directory / "main.tf").write_text(REQUIRED_PROVIDERS + main_tf)
        cli_config_file = directory / "terraform.rc"
        cli_config_file.write_text(config)
        home = directory / "home"
        home.mkdir()
        run_env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": str(home),
            "TF_CLI_CONFIG_FILE": str(cli_config_file),
            "TF_IN_AUTOMATION": "1",
            "CHECKPOINT_DISABLE": "1",
            "TF_LOG": "WARN",
            "TF_LOG_PATH": str(directory / "terraform.log"),
        }
        run_env.update(env or {})
        return Workspace(directory, run_env, terraform)

    return make

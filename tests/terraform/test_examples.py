"""Every example under examples/ passes validate and plan with the sample
QUERN_ environment, and the complete template applies with the outputs that
the README promises."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def sample_env():
    env = {}
    for line in (EXAMPLES / "sample.env").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, _, value = line.partition("=")
        assert re.fullmatch(r"QUERN_[A-Za-z0-9_]+", name), line
        assert len(value) >= 2 and value[0] == value[-1] == "'", line
        env[name] = value[1:-1]
    return env


def example_dirs():
    return sorted(p.parent for p in EXAMPLES.rglob("*.tf"))


def load(workspace, directory):
    files = sorted(directory.glob("*.tf"))
    text = "\n".join(f.read_text() for f in files)
    ws = workspace(text, env=sample_env(), name=directory.relative_to(EXAMPLES).as_posix().replace("/", "-"))
    if "required_providers" in text:
        # The example names the provider itself; the fixture's block would be a duplicate.
        (ws.dir / "main.tf").write_text(text)
    return ws


def complaints(diagnostics):
    # dev_overrides always warns that it is in use; nothing else may.
    return [d for d in diagnostics if "overrides" not in d["summary"].lower()]


def test_every_type_has_an_example():
    types = {p.relative_to(EXAMPLES).as_posix() for p in example_dirs()}
    for kind, names in {
        "data-sources": ["workspace", "workspace_owner", "provisioner", "task", "external_auth",
                         "workspace_tags", "parameter", "workspace_preset"],
        "resources": ["agent", "agent_instance", "devcontainer", "external_agent", "script", "env", "app",
                      "ai_task", "metadata"],
    }.items():
        for name in names:
            assert f"{kind}/{name}" in types
    assert {"provider", "template"} <= types


@pytest.mark.parametrize("directory", example_dirs(), ids=lambda p: p.relative_to(EXAMPLES).as_posix())
def test_example_validates_and_plans_cleanly(workspace, directory):
    ws = load(workspace, directory)
    proc, result = ws.validate()
    assert result["valid"], result
    assert complaints(result["diagnostics"]) == []
    proc, messages = ws.json_lines("plan", "-input=false", check=False)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert complaints(ws.diagnostics(messages)) == []


def test_template_applies_with_resolved_parameters_init_script_and_apps(workspace):
    ws = load(workspace, EXAMPLES / "template")
    ws.run("apply", "-input=false", "-auto-approve")
    outputs = {k: v["value"] for k, v in ws.show()["values"]["outputs"].items()}

    assert outputs["parameters"] == {
        "region": "us-east", "cpu_cores": 8, "ides": ["vscode", "jetbrains"],
        "dotfiles_uri": "https://github.com/example/dotfiles"}
    assert outputs["init_script"] == (
        "curl -fsSL https://quern.example.com/bin/quern-agent-linux-amd64 -o /tmp/quern-agent && "
        "chmod +x /tmp/quern-agent && QUERN_AGENT_AUTH=token exec /tmp/quern-agent")
    assert [a["slug"] for a in outputs["apps"]] == ["code-server", "jetbrains-gateway", "chat"]
    assert outputs["apps"][1]["external"] is True
    assert outputs["task"] == "(not a task build)"

    resources = ws.resources()
    assert "quern_script.dotfiles[0]" in resources
    metadata = resources["quern_metadata.size"]["values"]
    assert metadata["daily_cost"] == 80
    assert metadata["resource_id"] == resources["quern_agent.dev"]["values"]["id"]
    ws.assert_consistent()
    # A refresh gives the agent a new token, which Terraform logs as a change.
    ws.run("destroy", "-refresh=false", "-input=false", "-auto-approve")
    assert ws.resources() == {}

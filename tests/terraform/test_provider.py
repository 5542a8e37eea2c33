"""The provider block: schema, url and its default, as Terraform sees them."""

import pathlib

# The generated documentation is the record of which types there are.
DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"

WORKSPACE_OUTPUTS = """
data "quern_workspace" "me" {}
output "access_url" { value = data.quern_workspace.me.access_url }
output "access_port" { value = data.quern_workspace.me.access_port }
"""


def documented(kind):
    return sorted("quern_" + page.stem for page in (DOCS / kind).glob("*.md"))


def outputs(state):
    return {k: v["value"] for k, v in state["values"].get("outputs", {}).items()}


def test_schema_publishes_url_and_every_type(workspace):
    ws = workspace(WORKSPACE_OUTPUTS)
    schema = ws.schema()["provider_schemas"]["registry.terraform.io/quern/quern"]
    url = schema["provider"]["block"]["attributes"]["url"]
    assert url["type"] == "string" and url.get("optional") and not url.get("required")
    assert sorted(schema["data_source_schemas"]) == documented("data-sources") != []
    assert sorted(schema["resource_schemas"]) == documented("resources") != []


def test_url_defaults_to_the_agent_url_variable(workspace):
    ws = workspace(WORKSPACE_OUTPUTS, env={"QUERN_AGENT_URL": "https://quern.example.net:8080"})
    got = outputs(ws.lifecycle())
    assert got == {"access_url": "https://quern.example.net:8080", "access_port": 8080}


def test_configured_url_wins_over_the_variable(workspace):
    ws = workspace('provider "quern" {\n  url = "http://configured.example"\n}\n' + WORKSPACE_OUTPUTS,
                   env={"QUERN_AGENT_URL": "https://quern.example.net:8080"})
    got = outputs(ws.lifecycle())
    assert got == {"access_url": "http://configured.example", "access_port": 80}


def test_url_that_is_not_a_url_fails_validation_on_the_attribute(workspace):
    ws = workspace('provider "quern" {\n  url = ":nope"\n}\n' + WORKSPACE_OUTPUTS)
    proc, messages = ws.json_lines("plan", "-input=false", check=False)
    assert proc.returncode != 0
    errors = ws.diagnostics(messages, "error")
    assert [e["summary"] for e in errors] == ['parse ":nope": missing protocol scheme']

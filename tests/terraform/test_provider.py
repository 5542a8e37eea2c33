"""The provider block: schema, url and its default, as Terraform sees them."""

import schema_record as record

WORKSPACE_OUTPUTS = """
data "quern_workspace" "me" {}
output "access_url" { value = data.quern_workspace.me.access_url }
output "access_port" { value = data.quern_workspace.me.access_port }
"""


def outputs(state):
    return {k: v["value"] for k, v in state["values"].get("outputs", {}).items()}


def test_schema_terraform_shows_is_the_recorded_one(workspace):
    ws = workspace(WORKSPACE_OUTPUTS)
    schema = ws.schema()["provider_schemas"]["registry.terraform.io/quern/quern"]
    assert sorted(schema["data_source_schemas"]) == record.documented("data-sources") != []
    assert sorted(schema["resource_schemas"]) == record.documented("resources") != []
    shown = [*schema["data_source_schemas"].items(), *schema["resource_schemas"].items(),
             (None, schema["provider"])]
    for name, s in shown:
        documented, seen = record.documented_schema(name), record.terraform_schema(s["block"])
        for part in ("attributes", "fields", "blocks"):
            assert seen[part] == documented[part], (name, part)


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

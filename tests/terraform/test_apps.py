"""Apps, AI tasks and resource metadata under Terraform: the whole lifecycle,
and the diagnostics Terraform prints for broken configurations."""
import re

import pytest

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
TASK_ID = "0a1b2c3d-4e5f-6789-abcd-ef0123456789"
ENV = {
    "QUERN_AGENT_URL": "https://quern.example.net",
    "QUERN_TASK_ID": TASK_ID.upper().replace("-", ""),
    "QUERN_TASK_PROMPT": "Make the tests pass",
}

APPS_TASKS_AND_METADATA = """
resource "quern_agent" "dev" {
  arch = "amd64"
  os   = "linux"
}

resource "quern_app" "code" {
  agent_id     = quern_agent.dev.id
  slug         = "code-server"
  display_name = "VS Code"
  url          = "http://localhost:13337/?folder=/home/quern"
  icon         = "/icon/code.svg"
  subdomain    = false
  share        = "authenticated"
  group        = "Editors"
  order        = 1
  open_in      = "tab"
  tooltip      = "Open **VS Code** in the browser"
  healthcheck {
    url       = "http://localhost:13337/healthz"
    interval  = 5
    threshold = 6
  }
}

resource "quern_app" "top" {
  agent_id     = quern_agent.dev.id
  slug         = "top"
  command      = "htop"
  hidden       = true
  display_name = "Top"
}

resource "quern_app" "docs" {
  agent_id = quern_agent.dev.id
  slug     = "docs"
  external = true
  url      = "https://example.com/docs"
}

resource "quern_ai_task" "task" {
  app_id = quern_app.code.id
}

resource "quern_ai_task" "legacy" {
  sidebar_app {
    id = quern_app.top.id
  }
}

resource "quern_metadata" "vm" {
  resource_id = quern_agent.dev.id
  daily_cost  = 42
  hide        = false
  icon        = "/icon/vm.svg"
  item {
    key   = "region"
    value = "eu-west-1"
  }
  item {
    key   = "empty"
    value = ""
  }
  item {
    key = "absent"
  }
  item {
    key       = "token"
    value     = "not-a-secret"
    sensitive = true
  }
}

resource "quern_metadata" "bare" {
  resource_id = quern_agent.dev.id
}
"""


def resource_values(state):
    return {r["address"]: r["values"] for r in state["values"]["root_module"]["resources"]}


def test_apps_tasks_and_metadata_through_the_whole_lifecycle(workspace):
    ws = workspace(APPS_TASKS_AND_METADATA, env=ENV)
    # The agent's read issues a new token on purpose.
    values = resource_values(ws.lifecycle(drift={"quern_agent.dev": [".token"]}))
    agent_id = values["quern_agent.dev"]["id"]

    code = values["quern_app.code"]
    assert UUID.match(code["id"]) and code["agent_id"] == agent_id
    assert (code["share"], code["open_in"], code["external"], code["hidden"]) == (
        "authenticated", "tab", False, False)
    assert code["healthcheck"] == [{"url": "http://localhost:13337/healthz", "interval": 5, "threshold": 6}]
    top = values["quern_app.top"]
    assert (top["share"], top["open_in"], top["hidden"], top["url"]) == ("owner", "slim-window", True, None)
    assert values["quern_app.docs"]["external"] is True
    assert len({code["id"], top["id"], values["quern_app.docs"]["id"]}) == 3

    for address, app in (("quern_ai_task.task", code), ("quern_ai_task.legacy", top)):
        task = values[address]
        assert (task["id"], task["app_id"], task["prompt"], task["enabled"]) == (
            TASK_ID, app["id"], "Make the tests pass", True), address

    vm = values["quern_metadata.vm"]
    assert UUID.match(vm["id"]) and vm["resource_id"] == agent_id
    assert (vm["daily_cost"], vm["hide"], vm["icon"]) == (42, False, "/icon/vm.svg")
    assert [(i["key"], i["value"], i["sensitive"], i["is_null"]) for i in vm["item"]] == [
        ("region", "eu-west-1", False, False), ("empty", "", False, False), ("absent", None, False, True),
        ("token", "not-a-secret", True, False)]
    assert values["quern_metadata.bare"]["item"] == []


def test_hidden_app_warnings_and_deprecated_sidebar_app(workspace):
    ws = workspace(APPS_TASKS_AND_METADATA, env=ENV)
    proc, messages = ws.json_lines("apply", "-input=false", "-auto-approve")
    warnings = [(w["summary"], w.get("detail", "")) for w in ws.diagnostics(messages, "warning")]
    assert ("`display_name` set when app is hidden", "") in warnings
    assert ("Argument is deprecated", "This field has been deprecated in favor of the `app_id` field.") in warnings
    assert ws.diagnostics(messages, "error") == []
    ws.assert_consistent({"quern_agent.dev": [".token"]})


def test_without_a_task_the_identifier_is_random(workspace):
    main_tf = 'resource "quern_ai_task" "t" {\n  app_id = "5f8a3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b"\n}\n'
    ws = workspace(main_tf, env={"QUERN_TASK_ID": "00000000-0000-0000-0000-000000000000"})
    task = resource_values(ws.lifecycle())["quern_ai_task.t"]
    assert UUID.match(task["id"]) and task["id"] != "00000000-0000-0000-0000-000000000000"
    assert (task["enabled"], task["prompt"]) == (False, None)


FAILING = [
    ("quern_app", "plan", """
resource "quern_app" "a" {
  agent_id = "agent"
  slug     = "My App"
}
""", 'invalid "quern_app" slug, must be a valid hostname ("^[a-z0-9](-?[a-z0-9])*$", cannot contain two '
     'consecutive hyphens or start/end with a hyphen): "My App"'),
    ("quern_app", "plan", """
resource "quern_app" "a" {
  agent_id = "agent"
  slug     = "ssh"
  command  = "ssh host"
  external = false
}
""", "Conflicting configuration arguments"),
    ("quern_ai_task", "apply", """
resource "quern_ai_task" "t" {}
""", "'app_id' must be set"),
    ("quern_ai_task", "plan", """
resource "quern_ai_task" "t" {
  app_id = "5f8a3c1e2b4d4e6f8a9b0c1d2e3f4a5b"
}
""", 'expected "app_id" to be a valid UUID, got 5f8a3c1e2b4d4e6f8a9b0c1d2e3f4a5b'),
    ("quern_metadata", "plan", """
resource "quern_metadata" "m" {
  resource_id = "vm"
  item {
    key   = "x"
    value = "1"
  }
  item {
    key   = "y"
  }
  item {
    key   = "x"
    value = "2"
  }
}
""", 'duplicate resource metadata key "x"'),
]


@pytest.mark.parametrize("type_name,command,main_tf,summary", FAILING,
                         ids=[f"{t}-{i}" for i, (t, _, _, _) in enumerate(FAILING)])
def test_broken_configurations_fail_with_their_diagnostic(workspace, type_name, command, main_tf, summary):
    ws = workspace(main_tf, env=ENV)
    args = ["-input=false"] + (["-auto-approve"] if command == "apply" else [])
    proc, messages = ws.json_lines(command, *args, check=False)
    assert proc.returncode != 0
    errors = ws.diagnostics(messages, "error")
    assert [e["summary"] for e in errors] == [summary], errors
    ws.assert_consistent()

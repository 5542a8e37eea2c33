"""Agents and what attaches to them, under Terraform: the whole lifecycle, and
the diagnostics Terraform prints for broken configurations."""
import re

import pytest

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
DEFAULT_APPS = [{"vscode": True, "vscode_insiders": False, "web_terminal": True,
                 "port_forwarding_helper": True, "ssh_helper": True}]
ENV = {
    "QUERN_AGENT_URL": "https://quern.example.net:8443/deep/path?x=1",
    "QUERN_AGENT_SCRIPT_linux_amd64": "curl -fsSL ${ACCESS_URL}bin/agent | QUERN_AUTH=${AUTH_TYPE} sh",
}

AGENT_AND_ATTACHMENTS = """
resource "quern_agent" "dev" {
  arch = "amd64"
  os   = "linux"
  env  = { EDITOR = "vim" }
  metadata {
    key      = "load"
    script   = "cat /proc/loadavg"
    interval = 10
  }
  metadata {
    key      = "Load"
    script   = "uptime"
    interval = 60
  }
}

resource "quern_agent" "monitored" {
  arch = "arm64"
  os   = "darwin"
  auth = "aws-instance-identity"
  display_apps {
    vscode = false
  }
  resources_monitoring {
    memory {
      enabled   = true
      threshold = 90
    }
    volume {
      path      = "/"
      enabled   = true
      threshold = 80
    }
    volume {
      path      = "/home"
      enabled   = false
      threshold = 100
    }
  }
}

resource "quern_agent_instance" "vm" {
  agent_id    = quern_agent.dev.id
  instance_id = "i-0123456789"
}

resource "quern_devcontainer" "app" {
  agent_id         = quern_agent.dev.id
  workspace_folder = "/workspaces/app"
}

resource "quern_external_agent" "ext" {
  agent_id = quern_agent.dev.id
}

resource "quern_env" "editor" {
  agent_id = quern_agent.dev.id
  name     = "GIT_EDITOR"
  value    = "vim"
}
"""


def resource_values(state):
    return {r["address"]: r["values"] for r in state["values"]["root_module"]["resources"]}


def test_agents_and_attachments_through_the_whole_lifecycle(workspace):
    ws = workspace(AGENT_AND_ATTACHMENTS, env=ENV)
    # Without a running-agent token each read stores a fresh one: that drift is by design.
    values = resource_values(ws.lifecycle(drift={"quern_agent.dev": {".token"},
                                                 "quern_agent.monitored": {".token"}}))

    dev = values["quern_agent.dev"]
    assert UUID.match(dev["id"]) and UUID.match(dev["token"])
    assert dev["init_script"] == "curl -fsSL https://quern.example.net:8443/bin/agent | QUERN_AUTH=token sh"
    assert dev["display_apps"] == DEFAULT_APPS
    assert (dev["auth"], dev["api_key_scope"], dev["startup_script_behavior"], dev["connection_timeout"]) == (
        "token", "all", "non-blocking", 120)
    assert [m["key"] for m in dev["metadata"]] == ["load", "Load"]

    monitored = values["quern_agent.monitored"]
    assert monitored["init_script"] == ""  # no template for darwin/arm64
    assert monitored["display_apps"] == [dict(DEFAULT_APPS[0], vscode=False)]
    assert sorted(v["path"] for v in monitored["resources_monitoring"][0]["volume"]) == ["/", "/home"]

    for address in ("quern_agent_instance.vm", "quern_devcontainer.app", "quern_external_agent.ext",
                    "quern_env.editor"):
        assert UUID.match(values[address]["id"]), address
        assert values[address]["agent_id"] == dev["id"], address


def test_each_refresh_stores_a_new_token_and_keeps_the_identifier(workspace):
    ws = workspace('resource "quern_agent" "a" {\n  arch = "amd64"\n  os = "linux"\n}\n', env=ENV)
    ws.run("apply", "-input=false", "-auto-approve")
    first = resource_values(ws.show())["quern_agent.a"]
    ws.run("apply", "-refresh-only", "-input=false", "-auto-approve")
    second = resource_values(ws.show())["quern_agent.a"]
    assert second["id"] == first["id"]
    assert UUID.match(second["token"]) and second["token"] != first["token"]
    ws.assert_consistent(drift={"quern_agent.a": {".token"}})


def test_changing_an_argument_replaces_the_agent(workspace):
    ws = workspace('resource "quern_agent" "a" {\n  arch = "amd64"\n  os = "linux"\n}\n', env=ENV)
    ws.run("apply", "-input=false", "-auto-approve")
    (ws.dir / "main.tf").write_text((ws.dir / "main.tf").read_text().replace('"amd64"', '"armv7"'))
    proc, messages = ws.json_lines("plan", "-input=false")
    changes = [m["change"] for m in messages if m.get("type") == "planned_change"]
    assert [(c["resource"]["addr"], c["action"]) for c in changes] == [("quern_agent.a", "replace")]


FAILING = [
    ("quern_agent", """
resource "quern_agent" "a" {
  arch = "amd64"
  os   = "linux"
  metadata {
    key      = "load"
    script   = "uptime"
    interval = 10
  }
  metadata {
    key      = "load"
    script   = "cat /proc/loadavg"
    interval = 10
  }
}
""", 'duplicate agent metadata key "load"'),
    ("quern_agent", """
resource "quern_agent" "a" {
  arch = "x86_64"
  os   = "linux"
}
""", 'expected arch to be one of ["amd64" "armv7" "arm64"], got x86_64'),
    ("quern_agent", """
resource "quern_agent" "a" {
  arch = "amd64"
  os   = "windows"
  resources_monitoring {
    volume {
      path      = "C:\\\\"
      enabled   = true
      threshold = 80
    }
  }
}
""", "volume path must be an absolute path"),
    ("quern_agent", """
resource "quern_agent" "a" {
  arch = "amd64"
  os   = "linux"
  resources_monitoring {}
}
""", "resources_monitoring must define at least one monitor"),
    ("quern_agent", """
resource "quern_agent" "a" {
  arch = "amd64"
  os   = "linux"
  resources_monitoring {
    volume {
      path      = "/data"
      enabled   = true
      threshold = 80
    }
    volume {
      path      = "/data"
      enabled   = true
      threshold = 90
    }
  }
}
""", 'duplicate volume path "/data"'),
    ("quern_agent_instance", """
resource "quern_agent_instance" "i" {
  agent_id = "a"
}
""", "Missing required argument"),
    ("quern_devcontainer", """
resource "quern_devcontainer" "d" {
  agent_id         = "a"
  workspace_folder = ""
}
""", 'expected "workspace_folder" to not be an empty string, got '),
    ("quern_external_agent", """
resource "quern_external_agent" "e" {
  agent_id = "a"
  name     = "extra"
}
""", "Unsupported argument"),
    ("quern_env", """
resource "quern_env" "e" {
  agent_id = "a"
  name     = "1VAR"
}
""", "invalid value for name (must be a valid environment variable name)"),
]


@pytest.mark.parametrize("type_name,main_tf,summary", FAILING,
                         ids=[f"{t}-{i}" for i, (t, _, _) in enumerate(FAILING)])
def test_broken_configurations_fail_with_their_diagnostic(workspace, type_name, main_tf, summary):
    ws = workspace(main_tf, env=ENV)
    proc, messages = ws.json_lines("plan", "-input=false", check=False)
    assert proc.returncode != 0
    errors = ws.diagnostics(messages, "error")
    assert [e["summary"] for e in errors] == [summary], errors
    ws.assert_consistent()

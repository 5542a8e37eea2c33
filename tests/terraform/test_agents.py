"""Agents and what attaches to them, under Terraform: the whole lifecycle,
the token as the platform hands it over or as a fresh one per read, the init
script from the current environment, the secrecy of the token, replacement at
every level, stored state of an older schema, import, and the diagnostics
Terraform prints for broken agent and attachment configurations."""
import json
import re

import pytest

import schema_record as record
from terraform_cli import counted, own, versioned

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
# The agent resource looks its token up under the digest of the empty identifier.
RUNNING_TOKEN = ("QUERN_RUNNING_WORKSPACE_AGENT_TOKEN_"
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
PROVIDED_TOKEN = "prebuilt-7f3c0e2a-token"
# The built-in apps as their defaults, in the record of the schema, give them.
DEFAULT_APPS = {k.split(".", 1)[1]: v for k, v in record.documented_schema("quern_agent")["defaults"].items()
                if k.startswith("display_apps.")}
# A deployment with one init script template.
ENV = {
    "QUERN_AGENT_URL": "https://quern.example.net:8443/deep/path?x=1",
    "QUERN_AGENT_SCRIPT_linux_amd64": "curl -fsSL ${ACCESS_URL}bin/agent | QUERN_AUTH=${AUTH_TYPE} sh",
}
# One with two, and a URL with user information and a fragment.
TEMPLATES = {
    "QUERN_AGENT_URL": "https://ci:pw@quern.example.net:8443/deep/path?x=1#top",
    "QUERN_AGENT_SCRIPT_linux_amd64":
        "curl ${ACCESS_URL}bin/agent -o agent && AUTH=${AUTH_TYPE} URL=${ACCESS_URL} ./agent # ${access_url}",
    "QUERN_AGENT_SCRIPT_windows_arm64": "iwr ${ACCESS_URL}bin/agent.exe; $env:AUTH='${AUTH_TYPE}'",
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


def test_agents_and_attachments_through_the_whole_lifecycle(workspace):
    ws = workspace(AGENT_AND_ATTACHMENTS, env=ENV)
    # Without a running-agent token each read stores a fresh one: that drift is by design.
    values = ws.values(ws.lifecycle(drift={"quern_agent.dev": {".token"},
                                           "quern_agent.monitored": {".token"}}))

    dev = values["quern_agent.dev"]
    assert UUID.match(dev["id"]) and UUID.match(dev["token"])
    assert dev["init_script"] == "curl -fsSL https://quern.example.net:8443/bin/agent | QUERN_AUTH=token sh"
    assert dev["display_apps"] == [DEFAULT_APPS]
    assert (dev["auth"], dev["api_key_scope"], dev["startup_script_behavior"], dev["connection_timeout"]) == (
        "token", "all", "non-blocking", 120)
    assert [m["key"] for m in dev["metadata"]] == ["load", "Load"]

    monitored = values["quern_agent.monitored"]
    assert monitored["init_script"] == ""  # no template for darwin/arm64
    assert monitored["display_apps"] == [dict(DEFAULT_APPS, vscode=False)]
    assert sorted(v["path"] for v in monitored["resources_monitoring"][0]["volume"]) == ["/", "/home"]

    for address in ("quern_agent_instance.vm", "quern_devcontainer.app", "quern_external_agent.ext",
                    "quern_env.editor"):
        assert UUID.match(values[address]["id"]), address
        assert values[address]["agent_id"] == dev["id"], address


TWO_AGENTS = """
resource "quern_agent" "linux" {
  arch = "amd64"
  os   = "linux"
}

resource "quern_agent" "windows" {
  arch                    = "arm64"
  os                      = "windows"
  auth                    = "google-instance-identity"
  api_key_scope           = "no_user_data"
  startup_script_behavior = "blocking"
  connection_timeout      = 0
  display_apps {
    vscode                 = false
    vscode_insiders        = false
    web_terminal           = false
    port_forwarding_helper = false
    ssh_helper             = false
  }
}
"""


def test_provided_token_and_init_scripts_through_the_lifecycle(workspace):
    """With the platform's token in the environment every read agrees with
    the last one, so a refresh brings no drift at all."""
    ws = workspace(TWO_AGENTS, env=dict(TEMPLATES, **{RUNNING_TOKEN: PROVIDED_TOKEN}))
    values = ws.values(ws.lifecycle())
    linux, windows = values["quern_agent.linux"], values["quern_agent.windows"]

    assert UUID.match(linux["id"]) and UUID.match(windows["id"]) and linux["id"] != windows["id"]
    assert linux["token"] == windows["token"] == PROVIDED_TOKEN
    base = "https://ci:pw@quern.example.net:8443/"
    assert linux["init_script"] == (
        f"curl {base}bin/agent -o agent && AUTH=token URL={base} ./agent # ${{access_url}}")
    assert windows["init_script"] == f"iwr {base}bin/agent.exe; $env:AUTH='google-instance-identity'"

    assert linux["display_apps"] == [DEFAULT_APPS]
    assert windows["display_apps"] == [{k: False for k in DEFAULT_APPS}]
    assert [linux[k] for k in ("auth", "api_key_scope", "startup_script_behavior", "connection_timeout")] == [
        "token", "all", "non-blocking", 120]
    assert [windows[k] for k in ("api_key_scope", "startup_script_behavior", "connection_timeout")] == [
        "no_user_data", "blocking", 0]


def test_fresh_token_on_every_read_is_the_only_drift(workspace):
    ws = workspace(TWO_AGENTS, env=TEMPLATES)
    applied = ws.values(ws.lifecycle(drift={"quern_agent.linux": {".token"},
                                            "quern_agent.windows": {".token"}}))
    assert UUID.match(applied["quern_agent.linux"]["token"])
    assert applied["quern_agent.linux"]["token"] != applied["quern_agent.windows"]["token"]
    if not ws.tf.logs_refresh_drift:
        return
    # The drift is really there: declared for one agent only, the other's fails the check.
    with pytest.raises(AssertionError, match=r"quern_agent\.windows during refresh"):
        ws.assert_consistent({"quern_agent.linux": {".token"}})


def test_each_refresh_stores_a_new_token_and_keeps_the_identifier(workspace):
    ws = workspace('resource "quern_agent" "a" {\n  arch = "amd64"\n  os = "linux"\n}\n', env=ENV)
    ws.run("apply", "-input=false", "-auto-approve")
    first = ws.values(ws.show())["quern_agent.a"]
    ws.refresh()
    second = ws.values(ws.show())["quern_agent.a"]
    assert second["id"] == first["id"]
    assert UUID.match(second["token"]) and second["token"] != first["token"]
    ws.assert_consistent(drift={"quern_agent.a": {".token"}})


def test_token_never_shows_in_output_or_log(workspace):
    """The provider logs that it used the platform's token, naming the agent
    identifier it looked up, never the token."""
    ws = workspace(TWO_AGENTS + """
output "token" {
  value     = quern_agent.linux.token
  sensitive = true
}
""", env=dict(TEMPLATES, **{RUNNING_TOKEN: PROVIDED_TOKEN}))
    # Versions without a level of the provider's own log take it from Terraform's.
    ws.env["TF_LOG_PROVIDER" if ws.tf.provider_log_level else "TF_LOG"] = "INFO"
    texts = {
        "plan": ws.run("plan", "-input=false").stdout,
        "apply": ws.run("apply", "-input=false", "-auto-approve").stdout,
        "show": ws.run("show").stdout if ws.tf.tracks_sensitivity else "",
        "refresh": ws.refresh().stdout,
    }
    assert "token" in texts["plan"] and "(sensitive value)" in texts["plan"]
    if ws.tf.tracks_sensitivity:
        sensitive = {a: r["sensitive_values"] for a, r in ws.resources().items()}
        assert sensitive["quern_agent.linux"].get("token") is True
    texts["log"] = ws.log.read_text()
    assert "using provided agent token for prebuild" in texts["log"]
    assert re.search(r'using provided agent token for prebuild.*agent_id=(""|\s|$)', texts["log"]), \
        texts["log"][-3000:]
    for where, text in texts.items():
        assert PROVIDED_TOKEN not in text, f"the token shows in the {where} output"
    assert ws.values(ws.show())["quern_agent.linux"]["token"] == PROVIDED_TOKEN


def test_refresh_takes_a_new_template_without_replacing_the_agent(workspace):
    ws = workspace('resource "quern_agent" "a" {\n  arch = "amd64"\n  os   = "linux"\n}\n',
                   env=dict(TEMPLATES, **{RUNNING_TOKEN: PROVIDED_TOKEN}))
    ws.run("apply", "-input=false", "-auto-approve")
    before = ws.values(ws.show())["quern_agent.a"]
    ws.env["QUERN_AGENT_SCRIPT_linux_amd64"] = "agent --url ${ACCESS_URL}"
    ws.env["QUERN_AGENT_URL"] = "http://other.example"
    ws.refresh()
    after = ws.values(ws.show())["quern_agent.a"]
    assert after["init_script"] == "agent --url http://other.example/"
    assert after["id"] == before["id"]
    plan = ws.run("plan", "-input=false", "-detailed-exitcode", check=False)
    assert plan.returncode == 0, plan.stdout
    ws.assert_consistent(drift={"quern_agent.a": {".init_script"}})


def test_changing_an_argument_replaces_the_agent(workspace):
    ws = workspace('resource "quern_agent" "a" {\n  arch = "amd64"\n  os = "linux"\n}\n', env=ENV)
    ws.run("apply", "-input=false", "-auto-approve")
    (ws.dir / "main.tf").write_text((ws.dir / "main.tf").read_text().replace('"amd64"', '"armv7"'))
    assert ws.planned()[0] == [("quern_agent.a", "replace")]


BASE_AGENT = """
resource "quern_agent" "a" {
  arch = "amd64"
  os   = "linux"
  metadata {
    key      = "load"
    script   = "cat /proc/loadavg"
    interval = 10
  }
  display_apps {
    vscode = true
  }
  resources_monitoring {
    memory {
      enabled   = true
      threshold = 80
    }
    volume {
      path      = "/home"
      enabled   = true
      threshold = 90
    }
  }
}

resource "quern_agent_instance" "vm" {
  agent_id    = quern_agent.a.id
  instance_id = "i-1"
}
"""

EDITS = [
    ("metadata-interval", "interval = 10", "interval = 11", ["quern_agent.a", "quern_agent_instance.vm"]),
    ("display-apps-field", "vscode = true", "vscode = false", ["quern_agent.a", "quern_agent_instance.vm"]),
    ("volume-threshold", "threshold = 90", "threshold = 91", ["quern_agent.a", "quern_agent_instance.vm"]),
    ("instance-id", '"i-1"', '"i-2"', ["quern_agent_instance.vm"]),
]


@pytest.mark.parametrize("before,after,replaced", [e[1:] for e in EDITS], ids=[e[0] for e in EDITS])
def test_a_change_at_any_level_replaces(workspace, before, after, replaced):
    ws = workspace(BASE_AGENT, env={RUNNING_TOKEN: PROVIDED_TOKEN})
    ws.run("apply", "-input=false", "-auto-approve")
    old = {a: v["id"] for a, v in ws.values(ws.show()).items()}
    main_tf = ws.dir / "main.tf"
    assert before in main_tf.read_text()
    main_tf.write_text(main_tf.read_text().replace(before, after))
    assert ws.planned()[0] == [(a, "replace") for a in replaced]
    ws.run("apply", "-input=false", "-auto-approve")
    new = {a: v["id"] for a, v in ws.values(ws.show()).items()}
    assert all(new[a] != old[a] for a in replaced)
    ws.assert_consistent()


def agent(body):
    return 'resource "quern_agent" "a" {\n  arch = "amd64"\n  os   = "linux"\n' + body + "}\n"


FAILING = [
    ("agent-arch", 'resource "quern_agent" "a" {\n  arch = "x86_64"\n  os   = "linux"\n}\n',
     'expected arch to be one of ["amd64" "armv7" "arm64"], got x86_64', "", "quern_agent.a"),
    ("agent-os-case", 'resource "quern_agent" "a" {\n  arch = "amd64"\n  os   = "Linux"\n}\n',
     'expected os to be one of ["linux" "darwin" "windows"], got Linux', "", "quern_agent.a"),
    ("agent-connection-timeout", agent("  connection_timeout = -1\n"),
     "expected connection_timeout to be at least (0), got -1", "", "quern_agent.a"),
    ("agent-memory-threshold",
     agent("  resources_monitoring {\n    memory {\n      enabled = true\n      threshold = 101\n    }\n  }\n"),
     "expected resources_monitoring.0.memory.0.threshold to be in the range (0 - 100), got 101", "",
     "quern_agent.a"),
    ("agent-empty-volume-path",
     agent('  resources_monitoring {\n    volume {\n      path = ""\n      enabled = true\n'
           '      threshold = 1\n    }\n  }\n'),
     "volume path must not be empty", "", "quern_agent.a"),
    ("agent-relative-volume-path",
     agent('  resources_monitoring {\n    volume {\n      path = "home"\n      enabled = true\n'
           '      threshold = 1\n    }\n  }\n'),
     "volume path must be an absolute path", "", "quern_agent.a"),
    ("agent-windows-drive-volume-path", """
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
""", "volume path must be an absolute path", "", "quern_agent.a"),
    ("agent-empty-monitoring", agent("  resources_monitoring {}\n"),
     "resources_monitoring must define at least one monitor", "", "quern_agent.a"),
    ("agent-duplicate-volume-path", """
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
""", 'duplicate volume path "/data"', "", "quern_agent.a"),
    ("agent-duplicate-metadata-load", """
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
""", 'duplicate agent metadata key "load"', "", "quern_agent.a"),
    ("agent-duplicate-metadata",
     agent('  metadata {\n    key = "k"\n    script = "a"\n    interval = 1\n  }\n'
           '  metadata {\n    key = "k"\n    script = "b"\n    interval = 2\n  }\n'),
     'duplicate agent metadata key "k"', "", "quern_agent.a"),
    ("agent-token-written", agent('  token = "mine"\n'),
     "Value for unconfigurable attribute",
     "Can't configure a value for \"token\": its value will be decided automatically based on the "
     "result of applying this configuration.", "quern_agent.a"),
    # Unlike, so that no set makes one of them.
    ("agent-two-display-apps", agent("  display_apps {\n    vscode = false\n  }\n  display_apps {}\n"),
     counted("Too many display_apps blocks", "Too many list items"),
     counted('No more than 1 "display_apps" blocks are allowed',
             "Attribute display_apps supports 1 item maximum, but config has 2 declared."),
     counted(None, "quern_agent.a")),
    ("agent-instance-missing-instance", 'resource "quern_agent_instance" "i" {\n  agent_id = "a"\n}\n',
     "Missing required argument",
     'The argument "instance_id" is required, but no definition was found.', own("quern_agent_instance.i")),
    ("devcontainer-empty-folder",
     'resource "quern_devcontainer" "d" {\n  agent_id = "a"\n  workspace_folder = ""\n}\n',
     'expected "workspace_folder" to not be an empty string, got ', "", "quern_devcontainer.d"),
    ("external-agent-unknown-argument",
     'resource "quern_external_agent" "e" {\n  agent_id = "a"\n  config_path = "x"\n}\n',
     "Unsupported argument", 'An argument named "config_path" is not expected here.', own("quern_external_agent.e")),
    ("external-agent-name", 'resource "quern_external_agent" "e" {\n  agent_id = "a"\n  name     = "extra"\n}\n',
     "Unsupported argument", 'An argument named "name" is not expected here.', own("quern_external_agent.e")),
    ("env-hyphen", 'resource "quern_env" "e" {\n  agent_id = "a"\n  name = "MY-VAR"\n}\n',
     "invalid value for name (must be a valid environment variable name)", "", "quern_env.e"),
    ("env-leading-digit", 'resource "quern_env" "e" {\n  agent_id = "a"\n  name     = "1VAR"\n}\n',
     "invalid value for name (must be a valid environment variable name)", "", "quern_env.e"),
]


@pytest.mark.parametrize("main_tf,summary,detail,address", [c[1:] for c in FAILING],
                         ids=[c[0] for c in FAILING])
def test_broken_configuration_and_its_diagnostic(workspace, main_tf, summary, detail, address):
    ws = workspace(main_tf, env=ENV)
    errors = ws.errors("plan", "-input=false")
    assert [(e["summary"], e.get("detail", ""), e.get("address")) for e in errors] == [
        tuple(versioned(ws.tf, x) for x in (summary, detail, address))], errors
    ws.assert_consistent()


def test_state_from_an_older_schema_is_taken_over(workspace):
    """An object stored under schema version 0 is read unchanged, minus the
    attributes the schema no longer has, and then stamped with today's version."""
    ws = workspace("""
resource "quern_agent" "a" {
  arch = "amd64"
  os   = "linux"
}
resource "quern_devcontainer" "d" {
  agent_id         = quern_agent.a.id
  workspace_folder = "/workspaces/app"
}
resource "quern_agent_instance" "vm" {
  agent_id    = quern_agent.a.id
  instance_id = "i-1"
}
""", env={RUNNING_TOKEN: PROVIDED_TOKEN})
    ws.run("apply", "-input=false", "-auto-approve")
    state_file = ws.dir / "terraform.tfstate"
    state = json.loads(state_file.read_text())
    before = {}
    for r in state["resources"]:
        instance = r["instances"][0]
        before[r["type"]] = dict(instance["attributes"])
        instance["schema_version"] = 0
        instance["attributes"]["retired_attribute"] = "from an old release"
    state["serial"] += 1
    state_file.write_text(json.dumps(state))

    plan = ws.run("plan", "-input=false", "-detailed-exitcode", check=False)
    assert plan.returncode == 0, plan.stdout
    ws.refresh()
    after = json.loads(state_file.read_text())
    versions = {r["type"]: r["instances"][0]["schema_version"] for r in after["resources"]}
    assert versions == {"quern_agent": 1, "quern_devcontainer": 1, "quern_agent_instance": 0}
    for r in after["resources"]:
        assert r["instances"][0]["attributes"] == before[r["type"]], r["type"]
    ws.assert_consistent()


def test_import_is_refused_with_a_reason(workspace):
    ws = workspace('resource "quern_agent" "a" {\n  arch = "amd64"\n  os   = "linux"\n}\n')
    proc = ws.run("import", "-input=false", "-no-color", "quern_agent.a",
                  "5b0c3c1e-8f4a-4d2e-9b7a-1c2d3e4f5a6b", check=False)
    assert proc.returncode != 0
    text = " ".join((proc.stdout + proc.stderr).split())
    assert "Error: Resource import not supported" in text, text
    assert 'The resource type "quern_agent" cannot be imported' in text, text
    assert not (ws.dir / "terraform.tfstate").exists() or "quern_agent" not in (
        ws.dir / "terraform.tfstate").read_text()

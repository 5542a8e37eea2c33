"""The framework's configuration checks, defaults and unknown values as
Terraform 1.5 meets them: the diagnostics it prints, where it places them, and
the plans and state it builds."""
import json

import pytest

APP_ID = "5f8a3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b"
OVERRIDES = "Provider development overrides are in effect"


def placed(ws, messages):
    """The provider's diagnostics as (severity, summary, detail, address, source line they point at)."""
    return placed_diagnostics(ws.diagnostics(messages))


def placed_diagnostics(diagnostics):
    out = []
    for d in diagnostics:
        if d["summary"] == OVERRIDES:
            continue
        code = d.get("snippet", {}).get("code", "").strip() or None
        out.append((d["severity"], d["summary"], d.get("detail", ""), d.get("address"), code))
    return sorted(out)


UNCONFIGURABLE = ("Can't configure a value for {}: its value will be decided automatically based on the "
                  "result of applying this configuration.")

# Checks that Terraform itself does not make: the provider's validation is all there is.
CHECKED = [
    ("conflict-both-directions", """
resource "quern_app" "a" {
  agent_id = "agent"
  slug     = "ssh"
  command  = "ssh host"
  url      = "http://localhost:22"
}
""", [("error", "Conflicting configuration arguments", '"command": conflicts with url', "quern_app.a",
       'command  = "ssh host"'),
      ("error", "Conflicting configuration arguments", '"url": conflicts with command', "quern_app.a",
       'url      = "http://localhost:22"')]),
    # A set block has no element paths: Terraform places its diagnostics on the resource.
    ("conflict-with-a-block", f"""
resource "quern_ai_task" "t" {{
  app_id = "{APP_ID}"
  sidebar_app {{
    id = "{APP_ID}"
  }}
}}
""", [("error", "Conflicting configuration arguments", '"app_id": conflicts with sidebar_app', "quern_ai_task.t",
       f'app_id = "{APP_ID}"'),
      ("error", "Conflicting configuration arguments", '"sidebar_app": conflicts with app_id', "quern_ai_task.t",
       'resource "quern_ai_task" "t" {')]),
    ("deprecated-block", f"""
resource "quern_ai_task" "t" {{
  sidebar_app {{
    id = "{APP_ID}"
  }}
}}
""", [("warning", "Argument is deprecated", "This field has been deprecated in favor of the `app_id` field.",
       "quern_ai_task.t", 'resource "quern_ai_task" "t" {')]),
    # Terraform lets a required argument be written as null.
    ("required-written-as-null", """
resource "quern_app" "a" {
  agent_id = "agent"
  slug     = null
}
""", [("error", "Missing required argument", 'The argument "slug" is required, but no definition was found.',
       "quern_app.a", "slug     = null")]),
    # Terraform lets a computed-only argument be written; the path leads to the second block.
    ("computed-only-in-a-list-block", """
resource "quern_metadata" "m" {
  resource_id = "vm"
  item {
    key = "a"
  }
  item {
    key     = "b"
    is_null = true
  }
}
""", [("error", "Value for unconfigurable attribute", UNCONFIGURABLE.format('"item.1.is_null"'),
       "quern_metadata.m", "is_null = true")]),
    ("conflict-inside-a-list-block", """
data "quern_parameter" "p" {
  name = "size"
  validation {
    regex = "^[0-9]+$"
    error = "digits"
    max   = 9
  }
}
""", [("error", "Conflicting configuration arguments", '"validation.0.regex": conflicts with validation.0.max',
       "data.quern_parameter.p", 'regex = "^[0-9]+$"')]),
]


@pytest.mark.parametrize("main_tf,expected", [c[1:] for c in CHECKED], ids=[c[0] for c in CHECKED])
def test_configuration_checks_as_terraform_prints_them(workspace, main_tf, expected):
    ws = workspace(main_tf)
    fails = any(e[0] == "error" for e in expected)
    proc, result = ws.validate()
    assert result["valid"] == (not fails)
    assert [d[:3] + d[4:] for d in placed_diagnostics(result["diagnostics"])] == sorted(
        e[:3] + e[4:] for e in expected)
    # Plan validates once more in its own walk, and Terraform prints a warning of each walk.
    proc, messages = ws.json_lines("plan", "-input=false", check=not fails)
    assert sorted(set(placed(ws, messages))) == sorted(expected)
    ws.assert_consistent()


def planned_changes(ws):
    ws.run("plan", "-input=false", "-out=tfplan")
    plan = json.loads(ws.run("show", "-json", "tfplan").stdout)
    return {c["address"]: c for c in plan.get("resource_changes", [])}


def test_defaults_fill_the_state_and_a_change_against_them_replaces(workspace):
    written = 'resource "quern_app" "a" {\n  agent_id = "agent"\n  slug     = "docs"\n%s}\n'
    ws = workspace(written % '  share    = "authenticated"\n')
    ws.run("apply", "-input=false", "-auto-approve")
    first = ws.values(ws.show())["quern_app.a"]
    assert (first["share"], first["open_in"], first["external"], first["hidden"]) == (
        "authenticated", "slim-window", False, False)

    main_tf = ws.dir / "main.tf"
    base = main_tf.read_text()
    # Leaving the argument out plans its default, which differs from the state.
    main_tf.write_text(base.replace('  share    = "authenticated"\n', ""))
    change = planned_changes(ws)["quern_app.a"]["change"]
    assert change["actions"] == ["delete", "create"]
    assert change.get("replace_paths") == ([["share"]] if ws.tf.replace_paths else None)
    assert change["after"]["share"] == "owner"
    ws.run("apply", "-input=false", "-auto-approve")
    second = ws.values(ws.show())["quern_app.a"]
    assert second["share"] == "owner" and second["id"] != first["id"]

    # Writing out the values the defaults gave changes nothing.
    main_tf.write_text(base.replace('"authenticated"', '"owner"').replace(
        '  slug     = "docs"\n', '  slug     = "docs"\n  open_in  = "slim-window"\n  hidden   = false\n'))
    plan = ws.run("plan", "-input=false", "-detailed-exitcode", check=False)
    assert plan.returncode == 0, plan.stdout
    # Writing out another value replaces once more.
    main_tf.write_text(main_tf.read_text().replace('"slim-window"', '"tab"'))
    change = planned_changes(ws)["quern_app.a"]["change"]
    assert (change["actions"], change.get("replace_paths")) == (
        ["delete", "create"], [["open_in"]] if ws.tf.replace_paths else None)
    ws.assert_consistent()


def test_values_unknown_while_planning_are_checked_once_known(workspace):
    """A value taken from another resource's identifier is unknown during plan:
    it is not validated and raises no conflict on either side. Once known, at
    apply, the checks run and fail."""
    ws = workspace("""
resource "quern_env" "e" {
  agent_id = "agent"
  name     = "X"
}
resource "quern_app" "a" {
  agent_id = "agent"
  slug     = "ssh"
  command  = quern_env.e.id
  url      = "http://localhost:8080"
}
data "quern_workspace_preset" "p" {
  name = substr(quern_env.e.id, 0, 0)
}
""")
    proc, result = ws.validate()
    assert result["valid"], result
    planned, messages = ws.planned()
    assert placed(ws, messages) == []
    assert planned == [("data.quern_workspace_preset.p", "read"), ("quern_app.a", "create"),
                       ("quern_env.e", "create")]

    proc, messages = ws.json_lines("apply", "-input=false", "-auto-approve", check=False)
    assert proc.returncode != 0
    assert placed(ws, messages) == sorted([
        ("error", "Conflicting configuration arguments", '"command": conflicts with url', "quern_app.a",
         "command  = quern_env.e.id"),
        ("error", "Conflicting configuration arguments", '"url": conflicts with command', "quern_app.a",
         'url      = "http://localhost:8080"'),
        ("error", 'expected "name" to not be an empty string, got ', "", "data.quern_workspace_preset.p",
         "name = substr(quern_env.e.id, 0, 0)"),
    ])
    assert list(ws.resources()) == ["quern_env.e"]
    ws.assert_consistent()


def test_agent_url_from_the_environment_is_validated_without_a_provider_block_argument(workspace):
    """Terraform from 0.15 on skips PrepareProviderConfig for a provider block
    without arguments, so the default is checked when the provider is
    configured; before, its validation finds it, with no place in the source."""
    main_tf = 'provider "quern" {}\nresource "quern_env" "e" {\n  agent_id = "agent"\n  name     = "X"\n}\n'
    ws = workspace(main_tf, env={"QUERN_AGENT_URL": ":bad"})
    proc, result = ws.validate()
    error = ("error", 'parse ":bad": missing protocol scheme', "")
    if ws.tf.validates_empty_provider_block:
        assert [e[:3] for e in placed_diagnostics(result["diagnostics"])] == [error]
    else:
        assert result["valid"], result
    proc, messages = ws.json_lines("plan", "-input=false", check=False)
    assert proc.returncode != 0
    where = (None, None) if ws.tf.validates_empty_provider_block else (
        'provider["registry.terraform.io/quern/quern"]', 'provider "quern" {}')
    assert placed(ws, messages) == [error + where]

    # Without any provider block Terraform from 0.15 on adds its own error after ours.
    ws = workspace(main_tf.replace('provider "quern" {}\n', ""), env={"QUERN_AGENT_URL": ":bad"}, name="implicit")
    errors = ws.errors("plan", "-input=false")
    assert [e["summary"] for e in errors] == ['parse ":bad": missing protocol scheme'] + (
        ["Invalid provider configuration"] if ws.tf.since(0, 15) else [])
    ws.assert_consistent()


@pytest.mark.parametrize("order,reason", [("1.5", "a whole number is required"),
                                          ("1e30", "the number does not fit a 64-bit integer"),
                                          ("-9223372036854775809", "the number does not fit a 64-bit integer")])
def test_integer_arguments_refuse_what_no_integer_holds(workspace, order, reason):
    # The configuration language has one number type; the provider's integers end here.
    ws = workspace(f'resource "quern_app" "a" {{\n  agent_id = "agent"\n  slug     = "docs"\n  order    = {order}\n}}\n')
    errors = ws.errors("plan", "-input=false")
    assert len(errors) == 1 and errors[0]["address"] == "quern_app.a", errors
    text = errors[0]["summary"] + " " + errors[0].get("detail", "")
    assert "order" in text and reason in text, errors
    # An error of the value written, shown on its line.
    assert placed_diagnostics(errors) == [("error", "Incorrect attribute value type",
                                           f'Inappropriate value for attribute "order": {reason}.', "quern_app.a",
                                           f"order    = {order}")]
    ws.assert_consistent()


def test_integer_arguments_take_integral_numbers_in_any_notation(workspace):
    ws = workspace('resource "quern_app" "a" {\n  agent_id = "agent"\n  slug     = "docs"\n  order    = "7"\n}\n'
                   'resource "quern_app" "b" {\n  agent_id = "agent"\n  slug     = "b"\n  order    = 2.0e3\n}\n'
                   'resource "quern_app" "c" {\n  agent_id = "agent"\n  slug     = "c"\n'
                   '  order    = -9223372036854775808\n}\n')
    values = ws.values(ws.lifecycle())
    assert [values[f"quern_app.{n}"]["order"] for n in "abc"] == [7, 2000, -9223372036854775808]


def test_blocks_whose_number_is_known_only_at_apply(workspace):
    """A dynamic block whose for_each waits for another resource is unknown as
    a whole while planning: no count, conflict or default is decided on it
    until apply, and the result plans no change afterwards."""
    ws = workspace("""
resource "quern_env" "e" {
  agent_id = "agent"
  name     = "X"
}
locals {
  later = quern_env.e.id == "" ? [] : ["k"]
}
resource "quern_app" "a" {
  agent_id = "agent"
  slug     = "web"
  url      = "http://localhost:8080"
  dynamic "healthcheck" {
    for_each = local.later
    content {
      url       = "http://localhost:8080/${healthcheck.value}"
      interval  = 5
      threshold = 6
    }
  }
}
resource "quern_agent" "g" {
  arch = "amd64"
  os   = "linux"
  dynamic "display_apps" {
    for_each = local.later
    content {
      vscode = false
    }
  }
}
resource "quern_metadata" "m" {
  resource_id = "vm"
  dynamic "item" {
    for_each = local.later
    content {
      key   = item.value
      value = quern_env.e.id
    }
  }
}
""")
    values = ws.values(ws.lifecycle(drift={"quern_agent.g": [".token"]}))
    assert values["quern_app.a"]["healthcheck"] == [
        {"url": "http://localhost:8080/k", "interval": 5, "threshold": 6}]
    assert values["quern_agent.g"]["display_apps"] == [{
        "vscode": False, "vscode_insiders": False, "web_terminal": True, "port_forwarding_helper": True,
        "ssh_helper": True}]
    env_id = values["quern_env.e"]["id"]
    assert values["quern_metadata.m"]["item"] == [
        {"key": "k", "value": env_id, "sensitive": False, "is_null": False}]


def test_ignored_changes_plan_nothing(workspace):
    # Terraform puts the stored values into the configuration it sends; the plan keeps the state.
    ws = workspace('resource "quern_app" "a" {\n  agent_id = "agent"\n  slug     = "web"\n'
                   '  share    = "authenticated"\n  lifecycle {\n    ignore_changes = [share, healthcheck]\n  }\n}\n')
    ws.run("apply", "-input=false", "-auto-approve")
    main_tf = ws.dir / "main.tf"
    base = main_tf.read_text()
    for edit in ('  share    = "public"\n', '  share    = "authenticated"\n  healthcheck {\n    url       = '
                 '"http://localhost/h"\n    interval  = 1\n    threshold = 1\n  }\n'):
        changed = base.replace('  share    = "authenticated"\n', edit)
        assert changed != base
        main_tf.write_text(changed)
        plan = ws.run("plan", "-input=false", "-detailed-exitcode", check=False)
        assert plan.returncode == 0, plan.stdout
    assert ws.values(ws.show())["quern_app.a"]["share"] == "authenticated"
    ws.assert_consistent()

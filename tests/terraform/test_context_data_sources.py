"""The workspace context data sources under Terraform: what each one reads
from the QUERN_ environment into the state, and the diagnostic Terraform
prints when a read or a configuration fails."""
import platform
import re

import pytest

from terraform_cli import own, versioned

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def read(ws, address):
    """Runs the whole lifecycle and returns the values of one data source."""
    return ws.values(ws.lifecycle())[address]


WORKSPACE = 'data "quern_workspace" "me" {}\n'

WORKSPACE_CASES = [
    ("outside-a-build", {}, {
        "transition": "start", "start_count": 1, "prebuild_count": 0, "is_prebuild": False,
        "is_prebuild_claim": False, "name": "default", "template_id": "", "template_name": "",
        "template_version": "", "access_url": "https://mydeployment.quern.com", "access_port": 443}),
    ("stopping-prebuild", {
        "QUERN_AGENT_URL": "http://[fd00::1]:8443/quern",
        "QUERN_WORKSPACE_BUILD_ID": "build-1",
        "QUERN_WORKSPACE_TRANSITION": "stop",
        "QUERN_WORKSPACE_IS_PREBUILD": "TRUE",
        "QUERN_WORKSPACE_ID": "not-a-uuid",
        "QUERN_WORKSPACE_NAME": "dev",
        "QUERN_WORKSPACE_TEMPLATE_ID": "tpl-1",
        "QUERN_WORKSPACE_TEMPLATE_NAME": "docker",
        "QUERN_WORKSPACE_TEMPLATE_VERSION": "v7",
    }, {
        "id": "not-a-uuid", "transition": "stop", "start_count": 0, "prebuild_count": 1,
        "is_prebuild": True, "is_prebuild_claim": False, "name": "dev", "template_id": "tpl-1",
        "template_name": "docker", "template_version": "v7",
        "access_url": "http://[fd00::1]:8443/quern", "access_port": 8443}),
    ("claim-wins-over-prebuild", {
        "QUERN_AGENT_URL": "HTTP://quern.example:",
        "QUERN_WORKSPACE_TRANSITION": "Start",
        "QUERN_WORKSPACE_IS_PREBUILD": "true",
        "QUERN_WORKSPACE_IS_PREBUILD_CLAIM": "True",
    }, {
        "transition": "Start", "start_count": 0, "prebuild_count": 0, "is_prebuild": False,
        "is_prebuild_claim": True, "access_url": "http://quern.example:", "access_port": 80}),
]


@pytest.mark.parametrize("env,expected", [c[1:] for c in WORKSPACE_CASES],
                         ids=[c[0] for c in WORKSPACE_CASES])
def test_workspace_reads_the_build_from_the_environment(workspace, env, expected):
    got = read(workspace(WORKSPACE, env=env), "data.quern_workspace.me")
    assert {k: got[k] for k in expected} == expected
    if "QUERN_WORKSPACE_ID" not in env:
        assert UUID.match(got["id"]), got["id"]


def test_workspace_start_count_drives_count(workspace):
    """start_count is what templates put in `count`: a stop builds nothing."""
    main_tf = WORKSPACE + """
resource "quern_env" "only_while_running" {
  count    = data.quern_workspace.me.start_count
  agent_id = "agent"
  name     = "RUNNING"
}
"""
    started = workspace(main_tf, name="start")
    stopped = workspace(main_tf, env={"QUERN_WORKSPACE_TRANSITION": "stop"}, name="stop")
    assert "quern_env.only_while_running[0]" in started.values(started.lifecycle())
    assert not [a for a in stopped.values(stopped.lifecycle()) if a.startswith("quern_env.")]


OWNER = 'data "quern_workspace_owner" "me" {}\n'
OWNER_SECRETS = {
    "QUERN_WORKSPACE_OWNER_SSH_PRIVATE_KEY": "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAA\n",
    "QUERN_WORKSPACE_OWNER_SESSION_TOKEN": "session-f6d1c2a9",
    "QUERN_WORKSPACE_OWNER_OIDC_ACCESS_TOKEN": "oidc-77e0b4c1",
}
OWNER_ENV = dict(OWNER_SECRETS, **{
    "QUERN_WORKSPACE_OWNER_ID": "5b0c3c1e-8f4a-4d2e-9b7a-1c2d3e4f5a6b",
    "QUERN_WORKSPACE_OWNER": "ada",
    "QUERN_WORKSPACE_OWNER_NAME": "Ada Lovelace",
    "QUERN_WORKSPACE_OWNER_EMAIL": "ada@quern.example",
    "QUERN_WORKSPACE_OWNER_SSH_PUBLIC_KEY": "ssh-ed25519 AAAAC3Nza ada",
    "QUERN_WORKSPACE_OWNER_GROUPS": ' ["developers", "admins"] trailing text',
    "QUERN_WORKSPACE_OWNER_LOGIN_TYPE": "oidc",
    "QUERN_WORKSPACE_OWNER_RBAC_ROLES": '[{"name": "owner", "org_id": "org-1"}, {"name": "auditor"}]',
})


def test_owner_reads_identity_groups_roles_and_credentials(workspace):
    got = read(workspace(OWNER, env=OWNER_ENV), "data.quern_workspace_owner.me")
    assert got == {
        "id": "5b0c3c1e-8f4a-4d2e-9b7a-1c2d3e4f5a6b", "name": "ada", "full_name": "Ada Lovelace",
        "email": "ada@quern.example", "ssh_public_key": "ssh-ed25519 AAAAC3Nza ada",
        "ssh_private_key": OWNER_SECRETS["QUERN_WORKSPACE_OWNER_SSH_PRIVATE_KEY"],
        "groups": ["developers", "admins"],
        "session_token": "session-f6d1c2a9", "oidc_access_token": "oidc-77e0b4c1",
        "login_type": "oidc",
        "rbac_roles": [{"name": "owner", "org_id": "org-1"}, {"name": "auditor", "org_id": ""}],
    }


def test_owner_without_variables(workspace):
    got = read(workspace(OWNER, env={"QUERN_WORKSPACE_OWNER_LOGIN_TYPE": ""}),
               "data.quern_workspace_owner.me")
    assert UUID.match(got.pop("id"))
    assert re.match(r"^[^@\s]+@example\.(com|org|net)$", got.pop("email"))
    assert got == {
        "name": "default", "full_name": "default", "ssh_public_key": "", "ssh_private_key": "",
        "groups": [], "session_token": "", "oidc_access_token": "", "login_type": None,
        "rbac_roles": []}


def test_owner_credentials_are_sensitive_to_terraform(workspace):
    """The key and tokens reach the state but never the plan or the log."""
    ws = workspace(OWNER + """
resource "quern_env" "token" {
  agent_id = "agent"
  name     = "QUERN_SESSION_TOKEN"
  value    = data.quern_workspace_owner.me.session_token
}
resource "quern_env" "oidc" {
  agent_id = "agent"
  name     = "OIDC_TOKEN"
  value    = data.quern_workspace_owner.me.oidc_access_token
}
output "key" {
  value     = data.quern_workspace_owner.me.ssh_private_key
  sensitive = true
}
""", env=OWNER_ENV)
    plan = ws.run("plan", "-input=false").stdout
    applied = ws.lifecycle()
    shown = ws.run("show").stdout
    owner = [r for r in applied["values"]["root_module"]["resources"]
             if r["address"] == "data.quern_workspace_owner.me"][0]
    texts = {"log": ws.log.read_text() if ws.log.exists() else ""}
    # Before, Terraform shows what the quern_env values take from them in the clear.
    if ws.tf.tracks_sensitivity:
        assert plan.count("(sensitive value)") >= 2, plan
        assert owner["sensitive_values"] == {
            "ssh_private_key": True, "session_token": True, "oidc_access_token": True,
            "groups": [False, False], "rbac_roles": [{}, {}]}
        texts.update(plan=plan, show=shown)
    for secret in OWNER_SECRETS.values():
        for line in secret.splitlines():
            for where, text in texts.items():
                assert line not in text, f"{line!r} in the {where} output"


TASK = 'data "quern_task" "t" {}\n'
TASK_CASES = [
    ("no-task", {}, None, False, ""),
    ("nil-uuid", {"QUERN_TASK_ID": "00000000-0000-0000-0000-000000000000"}, None, False, ""),
    ("upper-case-kept", {"QUERN_TASK_ID": "6BA7B810-9DAD-41D1-80B4-00C04FD430C8",
                         "QUERN_TASK_PROMPT": "fix the build\nplease"},
     "6BA7B810-9DAD-41D1-80B4-00C04FD430C8", True, "fix the build\nplease"),
    ("braced", {"QUERN_TASK_ID": "{6ba7b810-9dad-41d1-80b4-00c04fd430c8}"},
     "{6ba7b810-9dad-41d1-80b4-00c04fd430c8}", True, ""),
    ("urn", {"QUERN_TASK_ID": "URN:uuid:6ba7b810-9dad-41d1-80b4-00c04fd430c8"},
     "URN:uuid:6ba7b810-9dad-41d1-80b4-00c04fd430c8", True, ""),
    ("hex-only", {"QUERN_TASK_ID": "6ba7b8109dad41d180b400c04fd430c8"},
     "6ba7b8109dad41d180b400c04fd430c8", True, ""),
]


@pytest.mark.parametrize("env,task_id,enabled,prompt", [c[1:] for c in TASK_CASES],
                         ids=[c[0] for c in TASK_CASES])
def test_task_context(workspace, env, task_id, enabled, prompt):
    got = read(workspace(TASK, env=env), "data.quern_task.t")
    assert (got["enabled"], got["prompt"]) == (enabled, prompt)
    if task_id is None:
        assert UUID.match(got["id"]), got["id"]
    else:
        assert got["id"] == task_id


def host_platform():
    arch = {"x86_64": "amd64", "aarch64": "arm64", "arm64": "arm64", "i686": "386",
            "armv7l": "arm"}[platform.machine()]
    return platform.system().lower(), arch


def test_provisioner_reports_the_build_host(workspace):
    got = read(workspace('data "quern_provisioner" "host" {}\n'), "data.quern_provisioner.host")
    assert (got["os"], got["arch"]) == host_platform()
    assert UUID.match(got["id"])


def test_external_auth_hands_over_the_token_of_its_identifier(workspace):
    ws = workspace("""
data "quern_external_auth" "github" {
  id       = "GitHub-Enterprise"
  optional = true
}
data "quern_external_auth" "gitlab" {
  id = "gitlab"
}
resource "quern_env" "gh" {
  agent_id = "agent"
  name     = "GH_TOKEN"
  value    = data.quern_external_auth.github.access_token
}
""", env={
        "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_GitHub-Enterprise": "ghp-token-91c3",
        "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_GITHUB-ENTERPRISE": "wrong-case",
    })
    plan = ws.run("plan", "-input=false").stdout
    if ws.tf.tracks_sensitivity:
        assert "ghp-token-91c3" not in plan and "(sensitive value)" in plan, plan
    values = ws.values(ws.lifecycle())
    assert values["data.quern_external_auth.github"] == {
        "id": "GitHub-Enterprise", "access_token": "ghp-token-91c3", "optional": True}
    assert values["data.quern_external_auth.gitlab"] == {
        "id": "gitlab", "access_token": "", "optional": None}
    assert values["quern_env.gh"]["value"] == "ghp-token-91c3"


def test_workspace_tags_are_recorded_unchanged(workspace):
    ws = workspace("""
data "quern_workspace_tags" "t" {
  tags = {
    "cluster" = "eu-west"
    "gpu"     = ""
  }
}
""")
    got = ws.values(ws.lifecycle())["data.quern_workspace_tags.t"]
    assert got["tags"] == {"cluster": "eu-west", "gpu": ""}
    assert UUID.match(got["id"])


def test_configuration_known_only_at_apply_is_read_during_apply(workspace):
    ws = workspace("""
resource "quern_env" "later" {
  agent_id = "agent"
  name     = "X"
}
locals {
  later = "${substr(quern_env.later.id, 0, 0)}gitlab"
}
data "quern_external_auth" "late" {
  id = local.later
}
data "quern_workspace_tags" "late" {
  tags = { provider = local.later }
}
""", env={"QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_gitlab": "glpat-5e1"})
    assert ws.planned()[0] == [("data.quern_external_auth.late", "read"),
                               ("data.quern_workspace_tags.late", "read"), ("quern_env.later", "create")]
    values = ws.values(ws.lifecycle())
    assert values["data.quern_external_auth.late"]["access_token"] == "glpat-5e1"
    assert values["data.quern_workspace_tags.late"]["tags"] == {"provider": "gitlab"}


FAILING = [
    ("workspace-template-name", WORKSPACE, {
        "QUERN_WORKSPACE_BUILD_ID": "build-1", "QUERN_WORKSPACE_TEMPLATE_ID": "tpl-1"},
     "template name is missing: QUERN_WORKSPACE_TEMPLATE_NAME is required", "",
     "data.quern_workspace.me"),
    ("workspace-port", WORKSPACE, {"QUERN_AGENT_URL": "https://quern.example:1234567890123456789012345"},
     'couldn\'t parse port "1234567890123456789012345"', "", "data.quern_workspace.me"),
    ("owner-empty-groups", OWNER, {"QUERN_WORKSPACE_OWNER_GROUPS": "", "QUERN_WORKSPACE_OWNER_RBAC_ROLES": ""},
     "invalid user groups: EOF", "", "data.quern_workspace_owner.me"),
    ("owner-empty-roles", OWNER, {"QUERN_WORKSPACE_OWNER_RBAC_ROLES": "  "},
     "invalid user rbac roles: EOF", "", "data.quern_workspace_owner.me"),
    ("task-length", TASK, {"QUERN_TASK_ID": "0123456789"},
     "invalid UUID length: 10", "", "data.quern_task.t"),
    ("task-urn-prefix", TASK, {"QUERN_TASK_ID": "urn:uuix:6ba7b810-9dad-41d1-80b4-00c04fd430c8"},
     'invalid urn prefix: "urn:uuix:"', "", "data.quern_task.t"),
    ("task-format", TASK, {"QUERN_TASK_ID": "6ba7b810-9dad-41d1-80b4-00c04fd430cg"},
     "invalid UUID format", "", "data.quern_task.t"),
    ("external-auth-empty-id", 'data "quern_external_auth" "x" {\n  id = ""\n}\n', {},
     "id is required", "", "data.quern_external_auth.x"),
    ("provisioner-computed-os", 'data "quern_provisioner" "p" {\n  os = "plan9"\n}\n', {},
     "Value for unconfigurable attribute",
     "Can't configure a value for \"os\": its value will be decided automatically based on the "
     "result of applying this configuration.", "data.quern_provisioner.p"),
    ("workspace-tags-not-a-map", 'data "quern_workspace_tags" "t" {\n  tags = ["a"]\n}\n', {},
     "Incorrect attribute value type",
     'Inappropriate value for attribute "tags": map of string required.', own("data.quern_workspace_tags.t")),
]


@pytest.mark.parametrize("main_tf,env,summary,detail,address", [c[1:] for c in FAILING],
                         ids=[c[0] for c in FAILING])
def test_failing_read_or_configuration(workspace, main_tf, env, summary, detail, address):
    """Exactly the provider's own error, on every version: a failed read
    answers no state, which Terraform 0.13 would otherwise decode and print
    as an "EOF" error beside it."""
    ws = workspace(main_tf, env=env)
    errors = ws.errors("plan", "-input=false")
    assert [(e["summary"], e.get("detail", ""), e.get("address")) for e in errors] == [
        (summary, detail, versioned(ws.tf, address))], errors
    ws.assert_consistent()

"""The workspace context data sources through the binary, as Terraform reads
them: schema answer, configure, then ReadDataSource with msgpack values."""

import re

import pytest

import harness

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

ENV = {
    "QUERN_WORKSPACE_TRANSITION": "stop",
    "QUERN_WORKSPACE_IS_PREBUILD": "true",
    "QUERN_WORKSPACE_IS_PREBUILD_CLAIM": "TRUE",
    "QUERN_WORKSPACE_NAME": "dev",
    "QUERN_WORKSPACE_ID": "0b3c4d5e-6f70-4182-93a4-b5c6d7e8f901",
    "QUERN_WORKSPACE_BUILD_ID": "build-1",
    "QUERN_WORKSPACE_TEMPLATE_ID": "tmpl-1",
    "QUERN_WORKSPACE_TEMPLATE_NAME": "docker",
    "QUERN_WORKSPACE_TEMPLATE_VERSION": "v7",
    "QUERN_WORKSPACE_OWNER_ID": "1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d",
    "QUERN_WORKSPACE_OWNER": "ada",
    "QUERN_WORKSPACE_OWNER_NAME": "Ada Lovelace",
    "QUERN_WORKSPACE_OWNER_EMAIL": "ada@example.org",
    "QUERN_WORKSPACE_OWNER_SSH_PUBLIC_KEY": "ssh-ed25519 AAAAPUBLIC",
    "QUERN_WORKSPACE_OWNER_SSH_PRIVATE_KEY": "PRIVATE-KEY-SECRET",
    "QUERN_WORKSPACE_OWNER_GROUPS": '["developers", "admins"] trailing',
    "QUERN_WORKSPACE_OWNER_SESSION_TOKEN": "SESSION-TOKEN-SECRET",
    "QUERN_WORKSPACE_OWNER_OIDC_ACCESS_TOKEN": "OIDC-TOKEN-SECRET",
    "QUERN_WORKSPACE_OWNER_LOGIN_TYPE": "",
    "QUERN_WORKSPACE_OWNER_RBAC_ROLES": '[{"name":"member","org_id":"org-1"},{"name":"auditor"}]',
    "QUERN_TASK_ID": "{7C0A6F3E-2B1D-4C5E-8F9A-0B1C2D3E4F5A}",
    "QUERN_TASK_PROMPT": "fix the flaky test",
    "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_GitHub": "gho_SECRET",
    "TF_LOG_PROVIDER_QUERN": "trace",
}


@pytest.fixture
def quern(start_provider):
    process = start_provider(env=ENV)
    process.handshake()
    process.connection = process.channel()
    process.stub = process.provider_stub(process.connection)
    return process


def errors(pb, diagnostics):
    return [d.summary for d in diagnostics if d.severity == pb.tfplugin5.Diagnostic.ERROR]


def schemas(quern, pb):
    answer = quern.stub.GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=10)
    assert not errors(pb, answer.diagnostics)
    return answer


def configure(quern, pb, url):
    answer = quern.stub.Configure(
        pb.tfplugin5.Configure.Request(terraform_version="1.5.7", config=harness.dynamic(pb, {"url": url})),
        timeout=10)
    assert not errors(pb, answer.diagnostics)


def read(quern, pb, type_name, schema, given=None):
    """ReadDataSource with a configuration in which only `given` is set."""
    config = {a.name: None for a in schema.block.attributes}
    config.update(given or {})
    answer = quern.stub.ReadDataSource(
        pb.tfplugin5.ReadDataSource.Request(type_name=type_name, config=harness.dynamic(pb, config)), timeout=10)
    state = harness.decode(answer.state.msgpack) if answer.state.msgpack else None
    return state, errors(pb, answer.diagnostics)


def test_read_each_data_source(quern, pb):
    answer = schemas(quern, pb)
    configure(quern, pb, "HTTPS://dev.example.com:8443/quern")
    ds = answer.data_source_schemas

    state, errs = read(quern, pb, "quern_workspace", ds["quern_workspace"])
    assert not errs
    assert state == {
        "id": "0b3c4d5e-6f70-4182-93a4-b5c6d7e8f901", "name": "dev", "transition": "stop", "start_count": 0,
        "prebuild_count": 0, "is_prebuild": False, "is_prebuild_claim": True, "template_id": "tmpl-1",
        "template_name": "docker", "template_version": "v7", "access_url": "https://dev.example.com:8443/quern",
        "access_port": 8443,
    }

    state, errs = read(quern, pb, "quern_workspace_owner", ds["quern_workspace_owner"])
    assert not errs
    assert state == {
        "id": "1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d", "name": "ada", "full_name": "Ada Lovelace",
        "email": "ada@example.org", "ssh_public_key": "ssh-ed25519 AAAAPUBLIC",
        "ssh_private_key": "PRIVATE-KEY-SECRET", "groups": ["developers", "admins"],
        "session_token": "SESSION-TOKEN-SECRET", "oidc_access_token": "OIDC-TOKEN-SECRET", "login_type": None,
        "rbac_roles": [{"name": "member", "org_id": "org-1"}, {"name": "auditor", "org_id": ""}],
    }

    state, errs = read(quern, pb, "quern_provisioner", ds["quern_provisioner"])
    assert not errs
    assert state["os"] in {"linux", "darwin", "windows", "freebsd"} and state["arch"] in {"amd64", "arm64", "386",
                                                                                         "arm"}
    assert UUID.match(state["id"])

    state, errs = read(quern, pb, "quern_task", ds["quern_task"])
    assert not errs
    assert state == {"id": "{7C0A6F3E-2B1D-4C5E-8F9A-0B1C2D3E4F5A}", "enabled": True,
                     "prompt": "fix the flaky test"}

    state, errs = read(quern, pb, "quern_external_auth", ds["quern_external_auth"], {"id": "GitHub"})
    assert not errs
    assert state == {"id": "GitHub", "access_token": "gho_SECRET", "optional": None}
    state, errs = read(quern, pb, "quern_external_auth", ds["quern_external_auth"], {"id": "github"})
    assert not errs and state["access_token"] == ""

    tags = {"cluster": "eu-west", "gpu": "true"}
    first, errs = read(quern, pb, "quern_workspace_tags", ds["quern_workspace_tags"], {"tags": tags})
    assert not errs
    second, _ = read(quern, pb, "quern_workspace_tags", ds["quern_workspace_tags"], {"tags": tags})
    assert first["tags"] == tags and UUID.match(first["id"]) and first["id"] != second["id"]

    # Secrets read above never reach the provider's log.
    log = quern.stderr_text()
    for secret in ("PRIVATE-KEY-SECRET", "SESSION-TOKEN-SECRET", "OIDC-TOKEN-SECRET", "gho_SECRET"):
        assert secret not in log


def test_a_built_variable_name_with_equals_or_nul_is_never_found(start_provider, pb):
    """As Go's environment lookup: the entry QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_gh=b=secret is the variable
    ..._gh and no other, so the id "gh=b" finds nothing; nor does "gh\\0b", which the C library reads as "gh"."""
    process = start_provider(env={"QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_gh": "b=secret"})
    process.handshake()
    process.connection = process.channel()
    process.stub = process.provider_stub(process.connection)
    schema = schemas(process, pb).data_source_schemas["quern_external_auth"]
    configure(process, pb, "https://dev.example.com")
    for id_ in ("gh=b", "gh\0b", "gh\0", "gh="):
        state, errs = read(process, pb, "quern_external_auth", schema, {"id": id_})
        assert (errs, state) == ([], {"id": id_, "access_token": "", "optional": None}), repr(id_)
    state, errs = read(process, pb, "quern_external_auth", schema, {"id": "gh"})
    assert (errs, state["access_token"]) == ([], "b=secret")


def test_failures_come_back_as_one_error_and_no_state(start_provider, pb):
    process = start_provider(env={
        "QUERN_WORKSPACE_BUILD_ID": "build-1",
        "QUERN_WORKSPACE_TEMPLATE_ID": "tmpl-1",
        "QUERN_WORKSPACE_OWNER_GROUPS": "",
        "QUERN_TASK_ID": "0123456789",
    })
    process.handshake()
    process.connection = process.channel()
    process.stub = process.provider_stub(process.connection)
    ds = schemas(process, pb).data_source_schemas
    configure(process, pb, "https://dev.example.com")
    cases = [
        ("quern_workspace", None, "template name is missing: QUERN_WORKSPACE_TEMPLATE_NAME is required"),
        ("quern_workspace_owner", None, "invalid user groups: EOF"),
        ("quern_task", None, "invalid UUID length: 10"),
        ("quern_external_auth", {"id": ""}, "id is required"),
    ]
    for type_name, given, message in cases:
        state, errs = read(process, pb, type_name, ds[type_name], given)
        assert errs == [message], type_name
        assert state is None, type_name

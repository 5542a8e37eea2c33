"""Secrets never reach a log: every type is validated, planned, applied and
read (or read, for data sources) by a provider logging at trace level, with
distinctive values in every variable that carries a secret; none of them, nor
the agent tokens the provider makes, appears on stderr or on the stdio
stream, in any form a log line could carry them (as written, line by line,
JSON-escaped).

The context data source tests check the owner's and external-auth values
on their own; this test covers every type at once, at trace level, the
running-agent token and the stdio stream.
"""

import hashlib
import json
import threading

import pytest

import harness
import schema_record as record
import workload as wl

PRIVATE_KEY = ("-----BEGIN OPENSSH PRIVATE KEY-----\n"
               "b3BlbnNzaC1rZXktdjEAAAAAQUINQUERNSECRETKEYLINEONE0000000000000001\n"
               "QUERNSECRETKEYLINETWO\"quoted\"\\backslash\t0000000000000000002\n"
               "-----END OPENSSH PRIVATE KEY-----\n")
RUNNING_TOKEN_VARIABLE = "QUERN_RUNNING_WORKSPACE_AGENT_TOKEN_" + hashlib.sha256(b"").hexdigest()
SECRETS = {
    "QUERN_WORKSPACE_OWNER_SSH_PRIVATE_KEY": PRIVATE_KEY,
    "QUERN_WORKSPACE_OWNER_SESSION_TOKEN": "quern-session-Zq81mXv0secret",
    "QUERN_WORKSPACE_OWNER_OIDC_ACCESS_TOKEN": "eyJhbGciOiJRVUVSTiJ9.oidc-Yt5wq2secret.sig",
    "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_github": "gho_QuernExternalAuthSecret7731",
    "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_gitlab": "glpat-QuernSecondSecret9920",
    RUNNING_TOKEN_VARIABLE: "prebuilt-agent-token-Kp3secret",
}
# Lines of a multi-line secret that are too generic to look for.
GENERIC = {"-----BEGIN OPENSSH PRIVATE KEY-----", "-----END OPENSSH PRIVATE KEY-----"}


def forms(secret):
    """The texts whose presence in a log would give the secret away."""
    found = {secret, json.dumps(secret)[1:-1]}
    found.update(line for line in secret.splitlines() if len(line) >= 8 and line not in GENERIC)
    return found


def collect_stdio(process, pb, channel):
    """Everything the process writes to its stdio stream, until the stream is cancelled."""
    stub = pb.grpc_stdio_grpc.GRPCStdioStub(channel)
    stream = stub.StreamStdio(pb.grpc_stdio.google_dot_protobuf_dot_empty__pb2.Empty())
    received = []

    def read():
        try:
            for message in stream:
                received.append(message.data)
        except Exception:  # the cancel at the end ends the stream with an error
            pass

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return stream, reader, received


@pytest.fixture(params=["provided agent token", "generated agent tokens"])
def quern(start_provider, request):
    secrets = dict(SECRETS)
    if request.param == "generated agent tokens":
        secrets[RUNNING_TOKEN_VARIABLE] = None
    process = start_provider(env={**wl.ENV, **secrets, "TF_LOG_PROVIDER_QUERN": "trace", "TF_LOG": "trace",
                                  "QUERN_WORKSPACE_BUILD_ID": "b", "QUERN_WORKSPACE_TEMPLATE_ID": "t",
                                  "QUERN_WORKSPACE_TEMPLATE_NAME": "docker", "QUERN_WORKSPACE_TEMPLATE_VERSION": "v1",
                                  "QUERN_TASK_ID": "7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5a"})
    process.handshake()
    process.connection = process.channel()
    process.stub = process.provider_stub(process.connection)
    process.token_provided = request.param == "provided agent token"
    return process


def test_no_secret_reaches_stderr_or_the_stdio_stream(quern, pb):
    t = pb.tfplugin5
    stream, reader, stdio = collect_stdio(quern, pb, quern.connection)
    wl.Workload(pb, quern.stub)  # configures the provider and runs its calls once
    schema = quern.stub.GetSchema(t.GetProviderSchema.Request(), timeout=10)
    assert sorted(schema.resource_schemas) == record.documented("resources")
    assert sorted(schema.data_source_schemas) == record.documented("data-sources")
    dyn = lambda v: harness.dynamic(pb, v)  # noqa: E731
    provided = quern.token_provided
    made = []  # secrets the provider made: the agent tokens it generated

    def no_errors(answer, what):
        assert [d.summary for d in answer.diagnostics if d.severity == t.Diagnostic.ERROR] == [], what

    for name, s in sorted(schema.resource_schemas.items()):
        config = wl.null_config(s.block, **wl.minimal(name, s.block))
        no_errors(quern.stub.ValidateResourceTypeConfig(
            t.ValidateResourceTypeConfig.Request(type_name=name, config=dyn(config)), timeout=10), name)
        plan = quern.stub.PlanResourceChange(t.PlanResourceChange.Request(
            type_name=name, prior_state=dyn(None), proposed_new_state=dyn(config), config=dyn(config)), timeout=10)
        no_errors(plan, name)
        applied = quern.stub.ApplyResourceChange(t.ApplyResourceChange.Request(
            type_name=name, prior_state=dyn(None), planned_state=plan.planned_state,
            planned_private=plan.planned_private, config=dyn(config)), timeout=10)
        no_errors(applied, name)
        read = quern.stub.ReadResource(t.ReadResource.Request(type_name=name, current_state=applied.new_state),
                                       timeout=10)
        no_errors(read, name)
        replan = quern.stub.PlanResourceChange(t.PlanResourceChange.Request(
            type_name=name, prior_state=read.new_state, proposed_new_state=read.new_state, config=dyn(config)),
            timeout=10)
        no_errors(replan, name)
        if name == "quern_agent":
            tokens = [harness.decode(a.msgpack)["token"] for a in (applied.new_state, read.new_state)]
            if provided:
                assert tokens == [SECRETS[RUNNING_TOKEN_VARIABLE]] * 2
            else:
                assert all(wl.UUID.match(token) for token in tokens) and tokens[0] != tokens[1]
                made.extend(tokens)
        # A failing call too: the messages of errors are logged as well.
        bad = dict(config, **{a.name: 12345 for a in s.block.attributes if a.type == b'"string"' and a.optional})
        quern.stub.ValidateResourceTypeConfig(
            t.ValidateResourceTypeConfig.Request(type_name=name, config=dyn(bad)), timeout=10)

    for name, s in sorted(schema.data_source_schemas.items()):
        config = wl.null_config(s.block, **wl.minimal(name, s.block))
        no_errors(quern.stub.ValidateDataSourceConfig(
            t.ValidateDataSourceConfig.Request(type_name=name, config=dyn(config)), timeout=10), name)
        answer = quern.stub.ReadDataSource(t.ReadDataSource.Request(type_name=name, config=dyn(config)), timeout=10)
        no_errors(answer, name)
        state = harness.decode(answer.state.msgpack)
        if name == "quern_workspace_owner":
            assert (state["ssh_private_key"], state["session_token"], state["oidc_access_token"]) == (
                PRIVATE_KEY, SECRETS["QUERN_WORKSPACE_OWNER_SESSION_TOKEN"],
                SECRETS["QUERN_WORKSPACE_OWNER_OIDC_ACCESS_TOKEN"])
        if name == "quern_external_auth":
            assert state["access_token"] == SECRETS["QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_github"]

    # Everything logged so far, once the process has flushed it.
    quern.wait_for_log("plugin address")
    quern.shutdown(quern.connection)
    quern._reader.join(timeout=10)
    stream.cancel()
    reader.join(timeout=10)
    stderr = quern.stderr_text()
    # The log was on: the serving layer's debug entries and, where it applies, the provider's own.
    messages = {e["@message"] for e in quern.log_entries()}
    assert "plugin address" in messages
    assert ("using provided agent token for prebuild" in messages) == provided
    stdio_text = b"".join(stdio).decode("utf-8", "replace")
    secrets = {k: v for k, v in SECRETS.items() if provided or k != RUNNING_TOKEN_VARIABLE}
    for variable, secret in [*secrets.items(), *(("generated token", m) for m in made)]:
        for form in forms(secret):
            assert form not in stderr, (variable, form)
            assert form not in stdio_text, (variable, form)

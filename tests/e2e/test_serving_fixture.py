"""The serving layer with the fixture provider behind it: every record field
crosses the wire both ways, and a provider that cannot be built fails its
calls instead of the process.

The fixture binary is $QUERN_FIXTURE_BINARY, else $QUERN_PROVIDER_BINARY when
that is the fixture, else tests/plugin_fixture_server in the provider binary's
build directory."""

import os
import pathlib
import time

import grpc
import pytest

import harness


def fixture_binary():
    explicit = os.environ.get("QUERN_FIXTURE_BINARY")
    if explicit:
        return explicit
    given = pathlib.Path(harness.provider_binary()).resolve()
    if given.name == "plugin_fixture_server":
        return str(given)
    for candidate in (given.parent / "tests" / "plugin_fixture_server",
                      harness.REPO / "build" / "tests" / "plugin_fixture_server"):
        if candidate.exists():
            return str(candidate)
    pytest.skip("no fixture server binary")


@pytest.fixture
def fixture(start_provider):
    process = start_provider(binary=fixture_binary())
    process.handshake()
    process.connection = process.channel()
    process.stub = process.provider_stub(process.connection)
    return process


def test_schema_and_metadata_cross_unchanged(fixture, pb):
    t = pb.tfplugin5
    schema = fixture.stub.GetSchema(t.GetProviderSchema.Request(), timeout=5)
    thing = schema.resource_schemas["fixture_thing"]
    assert thing.version == 1
    assert [(a.name, a.type, a.required, a.optional, a.computed) for a in thing.block.attributes] == [
        ("id", b'"string"', False, False, True), ("name", b'"string"', True, False, False)]
    item = thing.block.block_types[0]
    assert (item.type_name, item.nesting, item.max_items) == ("item", t.Schema.NestedBlock.LIST, 3)
    assert item.block.attributes[0].type == b'["list","string"]'
    assert set(schema.data_source_schemas) == {"fixture_echo"}
    assert schema.server_capabilities.plan_destroy
    metadata = fixture.stub.GetMetadata(t.GetProviderMetadata.Request(), timeout=5)
    assert [r.type_name for r in metadata.resources] == ["fixture_thing"]


def test_requests_and_answers_keep_every_field(fixture, pb):
    t = pb.tfplugin5
    config = harness.dynamic(pb, {"name": "x", "item": [{"tags": ["a", None]}], "id": harness.UNKNOWN})
    validated = fixture.stub.ValidateResourceTypeConfig(
        t.ValidateResourceTypeConfig.Request(type_name="fixture_thing", config=config), timeout=5)
    [diag] = validated.diagnostics
    assert (diag.severity, diag.summary, diag.detail) == (t.Diagnostic.WARNING, "checked",
                                                          f"config bytes: {len(config.msgpack)}")
    steps = [s.WhichOneof("selector") for s in diag.attribute.steps]
    assert steps == ["attribute_name", "element_key_int", "attribute_name", "element_key_string"]
    assert diag.attribute.steps[1].element_key_int == 2 and diag.attribute.steps[3].element_key_string == "k"

    planned = fixture.stub.PlanResourceChange(t.PlanResourceChange.Request(
        type_name="fixture_thing", proposed_new_state=config, prior_private=b"p"), timeout=5)
    assert harness.decode(planned.planned_state.msgpack) == {"name": "x", "item": [{"tags": ["a", None]}],
                                                            "id": harness.UNKNOWN}
    assert [[s.attribute_name for s in p.steps] for p in planned.requires_replace] == [["name"]]
    assert planned.planned_private == b"planned"

    applied = fixture.stub.ApplyResourceChange(t.ApplyResourceChange.Request(
        type_name="fixture_thing", planned_state=config, planned_private=b"\x00\xffbytes"), timeout=5)
    assert applied.new_state.msgpack == config.msgpack and getattr(applied, "private") == b"\x00\xffbytes"

    read = fixture.stub.ReadResource(t.ReadResource.Request(
        type_name="fixture_thing", current_state=config, **{"private": b"kept"}), timeout=5)
    assert read.new_state.msgpack == config.msgpack and getattr(read, "private") == b"kept"

    upgraded = fixture.stub.UpgradeResourceState(t.UpgradeResourceState.Request(
        type_name="fixture_thing", version=0, raw_state=t.RawState(json=b'{"id":"1"}')), timeout=5)
    assert upgraded.upgraded_state.json == b'{"id":"1"}'

    prepared = fixture.stub.PrepareProviderConfig(t.PrepareProviderConfig.Request(config=config), timeout=5)
    assert prepared.prepared_config.msgpack == config.msgpack

    imported = fixture.stub.ImportResourceState(t.ImportResourceState.Request(type_name="fixture_thing", id="1"),
                                                timeout=5)
    assert [d.summary for d in imported.diagnostics] == ["Resource Import Not Implemented"]
    assert fixture.stub.Stop(t.Stop.Request(), timeout=5).Error == ""


def test_provider_output_reaches_the_stdio_stream(fixture, pb):
    stream = pb.grpc_stdio_grpc.GRPCStdioStub(fixture.connection).StreamStdio(
        pb.grpc_stdio.google_dot_protobuf_dot_empty__pb2.Empty(), timeout=10)
    fixture.stub.Configure(pb.tfplugin5.Configure.Request(terraform_version="1.5.7"), timeout=5)
    seen = {}
    for message in stream:
        seen[message.channel] = seen.get(message.channel, b"") + message.data
        if len(seen) == 2:
            break
    stream.cancel()
    assert seen == {pb.grpc_stdio.StdioData.STDOUT: b"configured by terraform 1.5.7\n",
                    pb.grpc_stdio.StdioData.STDERR: b"stderr after handshake\n"}


def test_a_provider_that_cannot_be_built_fails_its_calls_not_the_process(start_provider, pb):
    process = start_provider(binary=fixture_binary(), env={"FIXTURE_PROVIDER_FAILS": "1"})
    process.handshake()
    channel = process.channel()
    with pytest.raises(grpc.RpcError) as err:
        process.provider_stub(channel).GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=5)
    assert err.value.code() == grpc.StatusCode.UNAVAILABLE
    entry = process.wait_for_log("provider construction failed")
    assert entry["@level"] == "error" and entry["error"] == "the fixture was told to fail"
    assert process.health(channel) == pb.health.HealthCheckResponse.SERVING
    assert process.shutdown(channel) == 0

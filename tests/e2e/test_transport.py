"""Hostile transport: the largest messages Terraform sends, clients that are
not TLS at all or stop half way, and calls abandoned in flight. The process
answers each or drops it, and goes on serving the real client.

(Plaintext and wrong-certificate clients under mutual TLS are refused in
test_serving.py.)
"""

import json
import socket
import ssl
import threading
import time

import grpc
import pytest

import harness
import workload as wl

ITEMS = 100_000


@pytest.fixture
def quern(start_provider, pb):
    process = start_provider(env=wl.ENV)
    process.handshake()
    process.connection = process.channel()
    process.stub = process.provider_stub(process.connection)
    process.work = wl.Workload(pb, process.stub)
    return process


def serving(process, pb):
    """The process is alive and answers a real call over the real client's channel."""
    assert process.proc.poll() is None, process.stderr_text()[-2000:]
    assert process.health(process.connection) == pb.health.HealthCheckResponse.SERVING
    answer = process.work.call("validate agent")
    assert answer == ([],)
    return True


def errors(pb, diagnostics):
    return [d.summary for d in diagnostics if d.severity == pb.tfplugin5.Diagnostic.ERROR]


# --- the largest messages ----------------------------------------------------------------------


def test_agent_with_a_100000_entry_env_map_plans_applies_refreshes_and_upgrades(quern, pb):
    t = pb.tfplugin5
    env = {f"VARIABLE_{i:06d}": f"value {i} " + "x" * 40 for i in range(ITEMS)}
    config = dict(quern.work.agent_config, env=env)
    dyn = lambda v: harness.dynamic(pb, v)  # noqa: E731
    assert len(harness.encode(config)) > 6 << 20

    validated = quern.stub.ValidateResourceTypeConfig(
        t.ValidateResourceTypeConfig.Request(type_name="quern_agent", config=dyn(config)), timeout=120)
    assert errors(pb, validated.diagnostics) == []
    plan = quern.stub.PlanResourceChange(t.PlanResourceChange.Request(
        type_name="quern_agent", prior_state=dyn(None), proposed_new_state=dyn(config), config=dyn(config)),
        timeout=120)
    assert errors(pb, plan.diagnostics) == []
    assert harness.decode(plan.planned_state.msgpack)["env"] == env
    applied = quern.stub.ApplyResourceChange(t.ApplyResourceChange.Request(
        type_name="quern_agent", prior_state=dyn(None), planned_state=plan.planned_state,
        planned_private=plan.planned_private, config=dyn(config)), timeout=120)
    assert errors(pb, applied.diagnostics) == []
    state = harness.decode(applied.new_state.msgpack)
    assert state["env"] == env

    read = quern.stub.ReadResource(t.ReadResource.Request(type_name="quern_agent", current_state=applied.new_state),
                                   timeout=120)
    assert errors(pb, read.diagnostics) == []
    refreshed = harness.decode(read.new_state.msgpack)
    assert refreshed["env"] == env and refreshed["id"] == state["id"]

    # The same state as Terraform stores it, as JSON, read back by the upgrade call.
    upgraded = quern.stub.UpgradeResourceState(t.UpgradeResourceState.Request(
        type_name="quern_agent", version=1, raw_state=t.RawState(json=json.dumps(refreshed).encode())),
        timeout=120)
    assert errors(pb, upgraded.diagnostics) == []
    assert harness.decode(upgraded.upgraded_state.msgpack) == refreshed
    assert serving(quern, pb)


def test_parameter_with_100000_options(quern, pb):
    t = pb.tfplugin5
    block = quern.stub.GetSchema(t.GetProviderSchema.Request(), timeout=10).data_source_schemas["quern_parameter"].block
    option_block = next(b for b in block.block_types if b.type_name == "option").block
    options = [wl.null_config(option_block, name=f"Region {i}", value=f"region-{i}") for i in range(ITEMS)]
    config = wl.null_config(block, name=wl.PARAMETER, type="string", default="region-99999", option=options)
    # The user's value for this parameter is "eu-west", which is no option: the read says so.
    answer = quern.stub.ReadDataSource(t.ReadDataSource.Request(
        type_name="quern_parameter", config=harness.dynamic(pb, config)), timeout=120)
    assert errors(pb, answer.diagnostics) == ["Value must be a valid option"]

    config = dict(config, option=options + [wl.null_config(option_block, name="EU", value="eu-west")])
    answer = quern.stub.ReadDataSource(t.ReadDataSource.Request(
        type_name="quern_parameter", config=harness.dynamic(pb, config)), timeout=120)
    assert errors(pb, answer.diagnostics) == []
    state = harness.decode(answer.state.msgpack)
    assert state["value"] == "eu-west" and len(state["option"]) == ITEMS + 1
    assert state["option"][ITEMS - 1]["value"] == f"region-{ITEMS - 1}"
    assert serving(quern, pb)


def test_a_64_mebibyte_value_passes_both_ways(quern, pb):
    t = pb.tfplugin5
    big = "s" * (64 << 20)
    config = dict(quern.work.agent_config, startup_script=big)
    plan = quern.stub.PlanResourceChange(t.PlanResourceChange.Request(
        type_name="quern_agent", prior_state=harness.dynamic(pb, None), proposed_new_state=harness.dynamic(pb, config),
        config=harness.dynamic(pb, config)), timeout=120)
    assert errors(pb, plan.diagnostics) == []
    assert len(plan.planned_state.msgpack) > 64 << 20
    assert harness.decode(plan.planned_state.msgpack)["startup_script"] == big
    assert serving(quern, pb)


# --- clients that break the conversation -------------------------------------------------------


def raw_connect(process):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(5)
    sock.connect(process.hs.address)
    return sock


def tls_context(process, tmp_path):
    cert_file, key_file = tmp_path / "client.pem", tmp_path / "client.key"
    cert_file.write_bytes(process.client_cert[0])
    key_file.write_bytes(process.client_cert[1])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(cadata=process.hs.server_cert_pem().decode())
    ctx.load_cert_chain(str(cert_file), str(key_file))
    ctx.set_alpn_protocols(["h2"])
    return ctx


def test_clients_that_are_not_tls_or_stop_half_way_leave_the_server_serving(quern, pb, tmp_path):
    ctx = tls_context(quern, tmp_path)
    behaviours = {
        "connect and close": lambda s: None,
        "garbage bytes": lambda s: s.sendall(bytes(range(256)) * 64),
        "HTTP/2 without TLS": lambda s: s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00" * 64),
        "half a TLS hello": lambda s: s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 20),
    }
    for name, behave in behaviours.items():
        with raw_connect(quern) as s:
            behave(s)
        assert serving(quern, pb), name

    # Through TLS, then a half-sent HTTP/2 request: preface and a HEADERS frame that never ends.
    for cut in (0, 9, 30):
        with ctx.wrap_socket(raw_connect(quern), server_hostname="localhost") as conn:
            frames = (b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"
                      + b"\x00\x10\x00\x01\x04\x00\x00\x00\x01" + b"\x00" * 16)
            conn.sendall(frames[:len(frames) - cut])
        assert serving(quern, pb), cut


@pytest.mark.parametrize("size", [3, 100 << 10])  # parsed on the queue's thread, and on a thread of its own
@pytest.mark.parametrize("method", ["GetSchema", "ReadDataSource", "PlanResourceChange", "ListResource"])
def test_a_request_that_does_not_parse_is_refused_as_grpc_refuses_it(quern, pb, method, size):
    # A field tag with no end, then filler up to the size.
    body = (b"\x0a\xff\xff\xff\xff\x0f" + b"x" * size)[:max(size, 3)]
    path = f"/tfplugin5.Provider/{method}"
    with pytest.raises(grpc.RpcError) as err:
        if method == "ListResource":
            list(quern.connection.unary_stream(path)(body, timeout=10))
        else:
            quern.connection.unary_unary(path)(body, timeout=10)
    assert (err.value.code(), err.value.details()) == (grpc.StatusCode.INTERNAL, "Unable to parse request")
    assert serving(quern, pb)


def test_calls_abandoned_in_flight_leave_the_server_serving(quern, pb):
    t = pb.tfplugin5
    env = {f"V{i}": "x" * 100 for i in range(ITEMS)}
    config = dict(quern.work.agent_config, env=env)
    request = t.PlanResourceChange.Request(
        type_name="quern_agent", prior_state=harness.dynamic(pb, None), proposed_new_state=harness.dynamic(pb, config),
        config=harness.dynamic(pb, config))
    for delay in (0.0, 0.005, 0.02, 0.1):
        # A client of its own that starts a large call and goes away while it is under way.
        channel = quern.channel()
        future = quern.provider_stub(channel).PlanResourceChange.future(request, timeout=60)
        time.sleep(delay)
        future.cancel()
        channel.close()
        assert serving(quern, pb), delay

    # Deadlines that expire while the call runs, from many clients at once.
    def impatient():
        channel = quern.channel()
        try:
            quern.provider_stub(channel).PlanResourceChange(request, timeout=0.01)
        except grpc.RpcError as err:
            assert err.code() in (grpc.StatusCode.DEADLINE_EXCEEDED, grpc.StatusCode.CANCELLED)
        finally:
            channel.close()

    threads = [threading.Thread(target=impatient) for _ in range(16)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert serving(quern, pb)
    # And the full workload still gets its usual answers.
    for name in quern.work.calls:
        quern.work.call(name)

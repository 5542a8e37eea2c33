"""The process under conditions Terraform does not promise to avoid: a stop
while slow calls run, standard descriptors closed at start, a low limit on
open files, many streams held open, and a reader of its log that went away."""

import os
import resource
import subprocess
import threading
import time

import grpc
import pytest

import harness
import workload as wl

SLOW_OPTIONS = 200_000


def threads(proc):
    return len(os.listdir(f"/proc/{proc.pid}/task"))


def serves(process, pb):
    channel = process.channel()
    assert process.health(channel) == pb.health.HealthCheckResponse.SERVING
    schema = process.provider_stub(channel).GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=10)
    assert "quern_parameter" in schema.data_source_schemas
    return True


def one_cpu():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def parameter_read(pb, stub, options, name=wl.PARAMETER, default="region-1"):
    t = pb.tfplugin5
    block = stub.GetSchema(t.GetProviderSchema.Request(), timeout=10).data_source_schemas["quern_parameter"].block
    option_block = next(b for b in block.block_types if b.type_name == "option").block
    rows = [wl.null_config(option_block, name=f"Region {i}", value=f"region-{i}") for i in range(options)]
    config = wl.null_config(block, name=name, type="string", default=default, option=rows)
    return t.ReadDataSource.Request(type_name="quern_parameter", config=harness.dynamic(pb, config))


def test_shutdown_with_slow_calls_in_flight_ends_the_process_at_once(start_provider, pb):
    process = start_provider(env=wl.ENV)
    process.handshake()
    channel = process.channel()
    request = parameter_read(pb, process.provider_stub(channel), SLOW_OPTIONS)
    calls = [process.provider_stub(process.channel()).ReadDataSource.future(request, timeout=60) for _ in range(8)]
    time.sleep(0.3)
    # Two at most run at once: the first may have been answered already.
    running = [call for call in calls if not call.done()]
    assert len(running) >= len(calls) // 2, "the calls should still be running at Shutdown"

    pb.grpc_controller_grpc.GRPCControllerStub(channel).Shutdown(pb.grpc_controller.Empty(), timeout=5)
    answered = time.monotonic()
    assert process.proc.wait(timeout=10) == 0
    # Terraform kills a plugin that has not ended 2 s after Shutdown.
    assert time.monotonic() - answered < 1.0
    assert not os.path.exists(process.hs.address)
    # Every call ends. Those waiting for a thread get an error; the two that
    # may be running can still finish within the grace.
    finished = [call for call in running if call.exception(timeout=10) is None]
    assert len(finished) <= 2, "calls waiting at Shutdown should get an error"


def test_large_calls_beyond_one_per_cpu_wait_and_get_their_own_answers(start_provider, pb):
    # With one CPU to use, one large call runs at a time and the others wait for it.
    process = start_provider(preexec_fn=one_cpu)
    process.handshake()
    channel = process.channel()
    stub = process.provider_stub(channel)
    options = 5_000
    requests = [parameter_read(pb, stub, options, name=f"p{i}", default=f"region-{i}") for i in range(6)]
    assert all(len(r.SerializeToString()) > 128 << 10 for r in requests), "each request should be large"
    calls = [stub.ReadDataSource.future(request, timeout=60) for request in requests]
    # A small call does not wait behind them.
    assert serves(process, pb)
    for i, call in enumerate(calls):
        answer = call.result(timeout=60)
        assert list(answer.diagnostics) == []
        state = harness.decode(answer.state.msgpack)
        assert state["value"] == f"region-{i}" and len(state["option"]) == options


def test_shutdown_with_large_calls_waiting_for_a_cpu_ends_the_process(start_provider, pb):
    process = start_provider(env=wl.ENV, preexec_fn=one_cpu)
    process.handshake()
    channel = process.channel()
    request = parameter_read(pb, process.provider_stub(channel), SLOW_OPTIONS)
    calls = [process.provider_stub(channel).ReadDataSource.future(request, timeout=60) for _ in range(8)]
    time.sleep(0.3)
    # One runs at a time, so of those not yet answered all but one are waiting.
    unanswered = [call for call in calls if not call.done()]
    assert len(unanswered) >= 2, "calls should still be waiting at Shutdown"

    pb.grpc_controller_grpc.GRPCControllerStub(channel).Shutdown(pb.grpc_controller.Empty(), timeout=5)
    assert process.proc.wait(timeout=10) == 0
    assert not os.path.exists(process.hs.address)
    # The one running may still finish within the grace; the waiting get an error.
    finished = [call for call in unanswered if call.exception(timeout=10) is None]
    assert len(finished) <= 1, "calls waiting at Shutdown should get an error"


def started_on_one_cpu(start_provider):
    process = start_provider(preexec_fn=one_cpu)
    process.handshake()
    channel = process.channel()
    return process, channel, process.provider_stub(channel)


def assert_reads_the_default(answer):
    assert list(answer.diagnostics) == [] and harness.decode(answer.state.msgpack)["value"] == "region-1"


def peak_rss(proc):
    with open(f"/proc/{proc.pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return int(fields["VmHWM"].split()[0]) << 10


def sanitized(proc):
    """The sanitizers hold freed memory back and shadow the rest: what the process holds then is their own."""
    with open(f"/proc/{proc.pid}/maps") as f:
        return any("libasan" in line or "libtsan" in line for line in f)


def test_large_calls_waiting_for_a_cpu_leave_their_requests_in_the_client(start_provider, pb):
    process, _, stub = started_on_one_cpu(start_provider)
    if sanitized(process.proc):
        pytest.skip("memory of a sanitizer build")
    request = parameter_read(pb, stub, 50_000)
    size = len(request.SerializeToString())
    before = peak_rss(process.proc)
    calls = [stub.ReadDataSource.future(request, timeout=120) for _ in range(24)]
    for call in calls:
        answer = call.result(timeout=120)
        assert_reads_the_default(answer)
    # Read as they arrived, all 24 requests would have been held at once
    # while the first calls ran.
    grown = peak_rss(process.proc) - before
    assert grown < 12 * size, f"grew by {grown >> 20} MB for requests of {size >> 20} MB"


def unsent_requests(done):
    """A request stream that stays open and sends nothing until done is set."""
    done.wait()
    return
    yield


def test_calls_whose_requests_never_come_hold_back_no_other_call(start_provider, pb):
    _, channel, stub = started_on_one_cpu(start_provider)
    request = parameter_read(pb, stub, 10)
    done = threading.Event()
    stalled_method = channel.stream_stream("/tfplugin5.Provider/ReadDataSource")
    stalled = [stalled_method(unsent_requests(done), timeout=60) for _ in range(3)]
    try:
        answer = stub.ReadDataSource(request, timeout=20)
        assert_reads_the_default(answer)
    finally:
        done.set()
        for call in stalled:
            call.cancel()


@pytest.mark.parametrize("closed", [(0,), (2,), (0, 2)])
def test_closed_standard_descriptors_are_taken_by_dev_null(start_provider, pb, closed):
    def close():
        for fd in closed:
            os.close(fd)

    for _ in range(3):
        process = start_provider(preexec_fn=close)
        process.handshake()
        assert serves(process, pb)
        # Standard input is never replaced later: whatever took its number was opened at start.
        assert os.readlink(f"/proc/{process.proc.pid}/fd/0") == "/dev/null"
        process.stop()


@pytest.mark.parametrize("limit", [8, 16])
def test_too_low_a_limit_on_open_files_fails_before_the_handshake(start_provider, limit):
    process = start_provider(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    assert process.proc.wait(timeout=10) != 0
    assert process.read_stdout(timeout=2) == ""
    entry = process.wait_for_log("plugin init error")
    assert entry["@level"] == "error" and "too many open files" in entry["error"]
    assert os.listdir(process.socket_dir) == []


def test_a_low_soft_limit_on_open_files_is_raised_to_serve(start_provider, pb):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    process = start_provider(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (16, hard)))
    process.handshake()
    assert serves(process, pb)


def test_streams_held_open_cost_no_thread_each(provider, pb):
    before = threads(provider.proc)
    stdio = pb.grpc_stdio_grpc.GRPCStdioStub(provider.connection)
    health = pb.health_grpc.HealthStub(provider.connection)
    streams = [stdio.StreamStdio(pb.grpc_stdio.google_dot_protobuf_dot_empty__pb2.Empty()) for _ in range(50)]
    watches = [health.Watch(pb.health.HealthCheckRequest(service="plugin")) for _ in range(200)]
    # Each watch has been answered once, so each is under way on the server's side.
    assert {next(watch).status for watch in watches} == {pb.health.HealthCheckResponse.SERVING}
    assert threads(provider.proc) < before + 20
    assert serves(provider, pb)
    for stream in streams + watches:
        stream.cancel()


def test_a_log_reader_that_went_away_does_not_end_the_process(pb, tmp_path):
    if not os.path.exists(harness.provider_binary()):
        pytest.skip(f"no provider binary at {harness.provider_binary()}")
    read_end, write_end = os.pipe()
    # gRPC's API trace writes a log entry for each call.
    env = harness.plugin_env(tmp_path, GRPC_VERBOSITY="DEBUG", GRPC_TRACE="api")
    proc = subprocess.Popen([harness.provider_binary()], env=env, cwd=tmp_path, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=write_end)
    os.close(write_end)
    try:
        hs = harness.Handshake(proc.stdout.readline().decode())
        os.close(read_end)
        with grpc.insecure_channel("unix:" + hs.address) as channel:
            health = pb.health_grpc.HealthStub(channel)
            for _ in range(3):
                request = pb.health.HealthCheckRequest(service="plugin")
                assert health.Check(request, timeout=5).status == pb.health.HealthCheckResponse.SERVING
        assert proc.poll() is None
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()

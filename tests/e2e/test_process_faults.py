"""The process under conditions Terraform does not promise to avoid:
standard descriptors closed at start, a low limit on open files, and a
reader of its log that went away."""

import os
import resource
import subprocess

import grpc
import pytest

import harness


def serves(process, pb):
    channel = process.channel()
    assert process.health(channel) == pb.health.HealthCheckResponse.SERVING
    schema = process.provider_stub(channel).GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=10)
    assert "quern_parameter" in schema.data_source_schemas
    return True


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


def test_a_low_soft_limit_on_open_files_is_raised_to_serve(start_provider, pb):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    process = start_provider(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (16, hard)))
    process.handshake()
    assert serves(process, pb)


def test_a_log_reader_that_went_away_does_not_end_the_process(pb, tmp_path):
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

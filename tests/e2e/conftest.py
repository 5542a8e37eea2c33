"""Fixtures for driving a provider binary as Terraform does.

    pb              generated protocol modules: pb.tfplugin5, pb.tfplugin5_grpc,
                    pb.health, pb.reflection, pb.grpc_controller, pb.grpc_stdio, ...
    client_cert     (cert_pem, key_pem) of a P-521 client certificate, as go-plugin makes
    start_provider  start_provider(args=(), env=None, tls=True, socket_dir=None, cwd=None,
                    binary=None, preexec_fn=None, launcher=()) -> harness.ProviderProcess (not yet
                    handshaken; preexec_fn runs in the child before the binary starts);
                    env entries are added to Terraform's usual environment (None removes one);
                    launcher is a command to run the binary with (an emulator)
    provider        a started provider after the handshake, connected over mTLS:
                    provider.stub (tfplugin5 Provider stub), provider.connection (its
                    gRPC channel), provider.proc; more channels: provider.channel()

The binary is $QUERN_PROVIDER_BINARY (default build/terraform-provider-quern).
Each process runs in a fresh working directory, so that ../.quern lands in a
temporary directory.
"""

import os
import pathlib
import tempfile

import pytest

import harness


@pytest.fixture(scope="session")
def pb():
    with tempfile.TemporaryDirectory(prefix="quern-stubs-") as out:
        yield harness.generate_stubs(out)


@pytest.fixture(scope="session")
def client_cert():
    return harness.make_certificate()


@pytest.fixture
def start_provider(pb, client_cert, tmp_path):
    started = []

    def start(args=(), env=None, tls=True, socket_dir=None, cwd=None, binary=None, preexec_fn=None, launcher=()):
        binary = binary or harness.provider_binary()
        if not os.path.exists(binary):
            pytest.skip(f"no provider binary at {binary}")
        index = len(started)
        if cwd is None:
            cwd = tmp_path / f"run{index}" / "work"
            cwd.mkdir(parents=True)
        if socket_dir is None:
            socket_dir = tmp_path / f"sockets{index}"
            socket_dir.mkdir()
        full_env = harness.plugin_env(socket_dir, client_cert[0] if tls else None, **(env or {}))
        process = harness.ProviderProcess(pb, args=args, env=full_env, cwd=cwd, client_cert=client_cert,
                                          binary=binary, preexec_fn=preexec_fn, launcher=launcher)
        process.socket_dir = pathlib.Path(socket_dir)
        started.append(process)
        return process

    yield start
    for process in started:
        process.stop()


@pytest.fixture
def provider(start_provider):
    process = start_provider()
    process.handshake()
    process.connection = process.channel()
    process.stub = process.provider_stub(process.connection)
    return process

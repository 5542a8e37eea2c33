"""The plugin serving layer as Terraform meets it: handshake, mutual TLS,
the auxiliary services, shutdown, debug mode and the failure paths."""

import base64
import grp
import json
import os
import re
import select
import signal
import socket
import ssl
import stat
import subprocess
import threading
import time

import grpc
import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

import harness


def wait_exit(proc, timeout=5):
    return proc.wait(timeout=timeout)


# --- normal mode: handshake and mutual TLS -------------------------------------------------------


def test_handshake_line_names_a_listening_socket_and_a_go_readable_certificate(provider):
    hs = provider.hs
    assert (hs.core, hs.app, hs.network, hs.protocol) == ("1", "5", "unix", "grpc")
    assert len(hs.fields) == 6, "no seventh field unless PLUGIN_MULTIPLEX_GRPC is set"
    assert hs.line.endswith("\n") and hs.line.count("\n") == 1
    path = os.path.basename(hs.address)
    assert path.startswith("plugin") and os.path.dirname(hs.address) == str(provider.socket_dir)
    assert stat.S_ISSOCK(os.stat(hs.address).st_mode)
    # Go decodes the sixth field with RawStdEncoding: standard alphabet, no padding.
    assert re.fullmatch(r"[A-Za-z0-9+/]{51,}", hs.cert), hs.cert
    cert = x509.load_der_x509_certificate(hs.server_cert_der())
    san = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert san.get_values_for_type(x509.DNSName) == ["localhost"]
    eku = cert.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
    assert x509.oid.ExtendedKeyUsageOID.SERVER_AUTH in list(eku)
    now = time.time()
    assert cert.not_valid_before.timestamp() < now - 5  # tolerant of a client clock a little behind
    assert cert.not_valid_after.timestamp() > now + 10 * 365 * 86400


def test_health_reports_plugin_and_empty_service_serving(provider, pb):
    serving = pb.health.HealthCheckResponse.SERVING
    assert provider.health(provider.connection, "plugin") == serving
    assert provider.health(provider.connection, "") == serving
    with pytest.raises(grpc.RpcError) as err:
        provider.health(provider.connection, "no-such-service")
    assert err.value.code() == grpc.StatusCode.NOT_FOUND


def test_reflection_lists_the_services(provider, pb):
    stub = pb.reflection_grpc.ServerReflectionStub(provider.connection)
    request = pb.reflection.ServerReflectionRequest(list_services="")
    responses = list(stub.ServerReflectionInfo(iter([request]), timeout=5))
    names = {s.name for s in responses[0].list_services_response.service}
    assert {"tfplugin5.Provider", "grpc.health.v1.Health", "plugin.GRPCBroker", "plugin.GRPCController",
            "plugin.GRPCStdio"} <= names


def test_reflection_hands_out_descriptors(provider, pb):
    from google.protobuf import descriptor_pb2

    r = pb.reflection
    stub = pb.reflection_grpc.ServerReflectionStub(provider.connection)
    requests = [r.ServerReflectionRequest(file_containing_symbol="tfplugin5.Provider"),
                r.ServerReflectionRequest(file_by_filename="grpc_stdio.proto"),
                r.ServerReflectionRequest(file_containing_symbol="no.such.Symbol")]
    found, stdio, missing = list(stub.ServerReflectionInfo(iter(requests), timeout=5))
    files = [descriptor_pb2.FileDescriptorProto.FromString(b)
             for b in found.file_descriptor_response.file_descriptor_proto]
    assert files[0].package == "tfplugin5" and "Provider" in [s.name for s in files[0].service]
    assert {f.name for f in files[1:]} == set(files[0].dependency)
    assert [s.name for s in descriptor_pb2.FileDescriptorProto.FromString(
        stdio.file_descriptor_response.file_descriptor_proto[0]).service] == ["GRPCStdio"]
    assert missing.error_response.error_code == grpc.StatusCode.NOT_FOUND.value[0]


def test_provider_service_answers_schema_and_metadata(provider, pb):
    schema = provider.stub.GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=10)
    assert not [d for d in schema.diagnostics if d.severity == pb.tfplugin5.Diagnostic.ERROR]
    assert schema.HasField("provider")
    metadata = provider.stub.GetMetadata(pb.tfplugin5.GetProviderMetadata.Request(), timeout=10)
    assert {d.type_name for d in metadata.data_sources} == set(schema.data_source_schemas)
    assert {r.type_name for r in metadata.resources} == set(schema.resource_schemas)


def test_calls_for_absent_features_get_empty_answers_or_errors(provider, pb):
    t = pb.tfplugin5
    stub = provider.stub
    assert len(stub.GetResourceIdentitySchemas(t.GetResourceIdentitySchemas.Request(), timeout=5).identity_schemas) == 0
    assert len(stub.GetFunctions(t.GetFunctions.Request(), timeout=5).functions) == 0
    call = stub.CallFunction(t.CallFunction.Request(name="nothing"), timeout=5)
    assert '"nothing"' in call.error.text
    error = t.Diagnostic.ERROR
    answers = [
        stub.MoveResourceState(t.MoveResourceState.Request(source_type_name="a", target_type_name="b"), timeout=5),
        stub.OpenEphemeralResource(t.OpenEphemeralResource.Request(type_name="x"), timeout=5),
        stub.ValidateEphemeralResourceConfig(t.ValidateEphemeralResourceConfig.Request(type_name="x"), timeout=5),
        stub.UpgradeResourceIdentity(t.UpgradeResourceIdentity.Request(type_name="x"), timeout=5),
        stub.ValidateListResourceConfig(t.ValidateListResourceConfig.Request(type_name="x"), timeout=5),
        stub.PlanAction(t.PlanAction.Request(action_type="x"), timeout=5),
    ]
    for answer in answers:
        assert [d.severity for d in answer.diagnostics] == [error], answer
    events = list(stub.ListResource(t.ListResource.Request(type_name="x"), timeout=5))
    assert [d.severity for e in events for d in e.diagnostic] == [error]
    events = list(stub.InvokeAction(t.InvokeAction.Request(action_type="x"), timeout=5))
    assert [d.severity for e in events for d in e.completed.diagnostics] == [error]


def test_messages_beyond_four_mebibytes_pass_both_ways(provider, pb):
    big = pb.tfplugin5.DynamicValue(msgpack=b"\xc0" * (6 << 20))
    # Whatever the provider makes of it, the call is not refused for its size.
    answer = provider.stub.PrepareProviderConfig(pb.tfplugin5.PrepareProviderConfig.Request(config=big), timeout=20)
    assert isinstance(answer, pb.tfplugin5.PrepareProviderConfig.Response)


@pytest.mark.parametrize("which", ["none", "other"])
def test_clients_without_the_announced_certificate_are_refused(provider, pb, which):
    if which == "none":
        creds = grpc.ssl_channel_credentials(root_certificates=provider.hs.server_cert_pem())
    else:
        cert_pem, key_pem = harness.make_certificate()
        creds = grpc.ssl_channel_credentials(root_certificates=provider.hs.server_cert_pem(),
                                             private_key=key_pem, certificate_chain=cert_pem)
    channel = grpc.secure_channel("unix:" + provider.hs.address, creds, options=harness.CHANNEL_OPTIONS)
    provider.channels.append(channel)
    with pytest.raises(grpc.RpcError) as err:
        provider.health(channel, timeout=3)
    assert err.value.code() == grpc.StatusCode.UNAVAILABLE
    plaintext = provider.channel(plaintext=True)
    with pytest.raises(grpc.RpcError):
        provider.health(plaintext, timeout=3)
    # The refusals leave the server serving the real client.
    assert provider.health(provider.connection) == pb.health.HealthCheckResponse.SERVING


def raw_tls(process, context):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(5)
    sock.connect(process.hs.address)
    return context.wrap_socket(sock, server_hostname="localhost")


def client_context(process, cert, tmp_path, version):
    cert_file, key_file = tmp_path / "client.pem", tmp_path / "client.key"
    cert_file.write_bytes(cert[0])
    key_file.write_bytes(cert[1])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(cadata=process.hs.server_cert_pem().decode())
    ctx.load_cert_chain(str(cert_file), str(key_file))
    ctx.set_alpn_protocols(["h2"])
    ctx.minimum_version = ctx.maximum_version = version
    return ctx


def exchange_settings(conn):
    """Sends the HTTP/2 preface and reads the server's first frame: proof that the client was let in."""
    conn.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00")
    header = conn.recv(9)
    return len(header) == 9 and header[3] == 0x4  # a SETTINGS frame


# Go's client negotiates TLS 1.3 with us, where a P-521 certificate verifies.
# gRPC pins the server's curve list to P-256, and TLS 1.2 holds a client's
# certificate key to that list, so there the client needs a P-256 key.
@pytest.mark.parametrize("version,curve", [
    (ssl.TLSVersion.TLSv1_3, ec.SECP521R1()),
    (ssl.TLSVersion.TLSv1_3, ec.SECP256R1()),
    (ssl.TLSVersion.TLSv1_2, ec.SECP256R1()),
])
def test_tls_versions_alpn_and_client_curves(start_provider, tmp_path, version, curve):
    cert = harness.make_certificate(curve)
    process = start_provider(env={"PLUGIN_CLIENT_CERT": cert[0].decode()})
    process.handshake()
    with raw_tls(process, client_context(process, cert, tmp_path, version)) as conn:
        assert conn.selected_alpn_protocol() == "h2"
        assert conn.version() == {ssl.TLSVersion.TLSv1_2: "TLSv1.2", ssl.TLSVersion.TLSv1_3: "TLSv1.3"}[version]
        assert exchange_settings(conn)


# Each cipher suite a client may get from us, and a client key of each kind
# that go-plugin or a TLS library may hold, completes the handshake.
@pytest.mark.parametrize("version,suite", [
    (ssl.TLSVersion.TLSv1_2, "ECDHE-ECDSA-AES128-GCM-SHA256"),
    (ssl.TLSVersion.TLSv1_2, "ECDHE-ECDSA-AES256-GCM-SHA384"),
])
def test_tls_1_2_cipher_suites(start_provider, tmp_path, version, suite):
    cert = harness.make_certificate(ec.SECP256R1())
    process = start_provider(env={"PLUGIN_CLIENT_CERT": cert[0].decode()})
    process.handshake()
    ctx = client_context(process, cert, tmp_path, version)
    ctx.set_ciphers(suite)
    with raw_tls(process, ctx) as conn:
        assert conn.cipher()[0] == suite
        assert exchange_settings(conn)


@pytest.mark.parametrize("suite", ["TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"])
def test_tls_1_3_cipher_suites(provider, client_cert, tmp_path, suite):
    files = {}
    for name, text in (("cert", client_cert[0]), ("key", client_cert[1]), ("ca", provider.hs.server_cert_pem())):
        files[name] = tmp_path / (name + ".pem")
        files[name].write_bytes(text)
    client = subprocess.Popen(
        ["openssl", "s_client", "-quiet", "-unix", provider.hs.address, "-tls1_3", "-ciphersuites", suite,
         "-alpn", "h2", "-servername", "localhost", "-verify_return_error", "-CAfile", str(files["ca"]),
         "-cert", str(files["cert"]), "-key", str(files["key"])],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        client.stdin.write(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00")
        client.stdin.flush()
        ready, _, _ = select.select([client.stdout], [], [], 10)
        header = os.read(client.stdout.fileno(), 9) if ready else b""
    finally:
        client.kill()
        client.wait()
    assert len(header) == 9 and header[3] == 0x4, "no SETTINGS frame: the handshake failed"


@pytest.mark.parametrize("key", [
    pytest.param(lambda: ec.generate_private_key(ec.SECP384R1()), id="P-384"),
    pytest.param(lambda: rsa.generate_private_key(public_exponent=65537, key_size=2048), id="RSA-2048"),
])
def test_tls_1_3_client_keys(start_provider, tmp_path, key):
    cert = harness.make_certificate(key=key())
    process = start_provider(env={"PLUGIN_CLIENT_CERT": cert[0].decode()})
    process.handshake()
    with raw_tls(process, client_context(process, cert, tmp_path, ssl.TLSVersion.TLSv1_3)) as conn:
        assert exchange_settings(conn)


# Terraform's client keeps no sessions, so the server offers none to resume:
# the tickets would arrive before the first answer and never be used.
def test_tls_1_3_offers_no_session_tickets(provider, client_cert, tmp_path):
    with raw_tls(provider, client_context(provider, client_cert, tmp_path, ssl.TLSVersion.TLSv1_3)) as conn:
        assert exchange_settings(conn)
        assert not conn.session.has_ticket


def der(tag, content):
    n = len(content)
    length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + content


def sec1_key_pem(scalar, public_point):
    """A P-521 key whose private scalar and public point need not belong together (OpenSSL loads it as it is)."""
    body = der(0x30, der(0x02, b"\x01") + der(0x04, scalar.to_bytes(66, "big")) +
               der(0xa0, b"\x06\x05\x2b\x81\x04\x00\x23") + der(0xa1, der(0x03, b"\x00" + public_point)))
    text = base64.encodebytes(body).decode().replace("\n", "")
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return ("-----BEGIN EC PRIVATE KEY-----\n" + "\n".join(lines) + "\n-----END EC PRIVATE KEY-----\n").encode()


# The client's signature over the handshake is what proves it holds the
# announced certificate's key: the certificate alone must not let it in.
@pytest.mark.parametrize("signer,let_in", [("its own key", True), ("another key", False)])
def test_clients_are_let_in_only_with_the_certificate_key(start_provider, client_cert, tmp_path, signer, let_in):
    process = start_provider()
    process.handshake()
    own = serialization.load_pem_private_key(client_cert[1], None)
    other = ec.generate_private_key(ec.SECP521R1())
    point = own.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    scalar = (own if signer == "its own key" else other).private_numbers().private_value
    ctx = client_context(process, (client_cert[0], sec1_key_pem(scalar, point)), tmp_path, ssl.TLSVersion.TLSv1_3)
    try:
        with raw_tls(process, ctx) as conn:
            admitted = exchange_settings(conn)
    except (ssl.SSLError, OSError):
        admitted = False
    assert admitted == let_in


def test_tls_below_1_2_is_refused(provider, client_cert, tmp_path):
    ctx = client_context(provider, client_cert, tmp_path, ssl.TLSVersion.TLSv1_1)
    ctx.minimum_version = ssl.TLSVersion.TLSv1
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    with pytest.raises((ssl.SSLError, OSError)):
        with raw_tls(provider, ctx) as conn:
            exchange_settings(conn)


def test_multiplex_variable_adds_the_seventh_field(start_provider):
    process = start_provider(env={"PLUGIN_MULTIPLEX_GRPC": "1"})
    assert process.handshake().fields[6:] == ["true"]


def test_plaintext_without_client_certificate(start_provider, pb):
    process = start_provider(tls=False)
    hs = process.handshake()
    assert hs.cert == ""
    assert process.health(process.channel(plaintext=True)) == pb.health.HealthCheckResponse.SERVING


def test_invalid_protocol_versions_are_reported_and_5_announced(start_provider):
    process = start_provider(env={"PLUGIN_PROTOCOL_VERSIONS": "4,x"})
    assert process.handshake().app == "5"
    # Written as Go's fmt.Fprintf does it: no newline, so the first log line follows on the same line.
    text = process.wait_for_stderr('server sent invalid plugin version "x"{')
    assert text.startswith('server sent invalid plugin version "x"{')
    assert 'version "4"' not in text


# --- log output -----------------------------------------------------------------------------------


def test_log_lines_are_json_terraform_can_read(provider):
    entry = provider.wait_for_log("plugin address")
    assert entry["@level"] == "debug"
    assert entry["address"] == provider.hs.address and entry["network"] == "unix"
    for entry in provider.log_entries():
        assert all(isinstance(entry[k], str) for k in ("@level", "@message", "@timestamp"))
        assert entry["@level"] in ("trace", "debug", "info", "warn", "error")
        assert harness.TIMESTAMP.match(entry["@timestamp"]), entry["@timestamp"]


# --- stdio, broker, interrupts and shutdown ----------------------------------------------------------


def test_stdio_stream_carries_what_is_written_after_the_handshake(provider, pb):
    stub = pb.grpc_stdio_grpc.GRPCStdioStub(provider.connection)
    stream = stub.StreamStdio(pb.grpc_stdio.google_dot_protobuf_dot_empty__pb2.Empty(), timeout=10)
    # Write through the process's own descriptors: they are the pipes now.
    pid = provider.proc.pid
    with open(f"/proc/{pid}/fd/1", "w") as out:
        out.write("to stdout after the handshake\n")
    with open(f"/proc/{pid}/fd/2", "w") as err:
        err.write("to stderr after the handshake\n")
    seen = {}
    for message in stream:
        seen[message.channel] = seen.get(message.channel, b"") + message.data
        if len(seen) == 2 and all(v.endswith(b"\n") for v in seen.values()):
            break
    stream.cancel()
    assert seen == {pb.grpc_stdio.StdioData.STDOUT: b"to stdout after the handshake\n",
                    pb.grpc_stdio.StdioData.STDERR: b"to stderr after the handshake\n"}
    # Log entries still reach the real standard error, not the stream.
    assert "to stderr after the handshake" not in provider.stderr_text()
    provider.wait_for_log("plugin address")


def silent_requests(done):
    """A request stream that sends nothing and stays open until done is set, as Terraform's broker client does."""
    done.wait()
    return
    yield


def test_broker_stream_stays_open(provider, pb):
    done = threading.Event()
    stub = pb.grpc_broker_grpc.GRPCBrokerStub(provider.connection)
    stream = stub.StartStream(silent_requests(done), timeout=1.0)
    # The server neither ends the stream nor sends: only our deadline ends it.
    with pytest.raises(grpc.RpcError) as err:
        list(stream)
    assert err.value.code() == grpc.StatusCode.DEADLINE_EXCEEDED
    done.set()


def test_an_interrupt_as_the_handshake_line_appears_is_ignored(start_provider, pb):
    """Terraform sends Ctrl-C's SIGINT to its whole process group, which may be the moment the provider
    has just printed its handshake line: the interrupt is ignored from the start of the process."""
    for run in range(20):
        process = start_provider()
        fd, line = process.proc.stdout.fileno(), b""
        deadline = time.monotonic() + 10
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            select.select([fd], [], [], 1)
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            line += chunk
        process.interrupt()
        process.hs = harness.Handshake(line.decode())
        channel = process.channel()
        assert process.health(channel) == pb.health.HealthCheckResponse.SERVING, (run, process.stderr_text())
        assert process.proc.poll() is None, run
        process.stop()


def test_interrupts_are_logged_and_ignored(provider, pb):
    for _ in range(2):
        provider.interrupt()
        time.sleep(0.1)
    entries = []
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and len(entries) < 2:
        entries = [e for e in provider.log_entries() if e["@message"] == "plugin received interrupt signal, ignoring"]
        time.sleep(0.05)
    assert [(e["@level"], e["count"]) for e in entries] == [("trace", "1"), ("trace", "2")]
    assert provider.proc.poll() is None
    assert provider.health(provider.connection) == pb.health.HealthCheckResponse.SERVING


def test_controller_shutdown_ends_the_process_and_removes_the_socket(provider, pb):
    # Terraform holds these streams open while it calls Shutdown.
    done = threading.Event()
    broker = pb.grpc_broker_grpc.GRPCBrokerStub(provider.connection).StartStream(silent_requests(done))
    stdio = pb.grpc_stdio_grpc.GRPCStdioStub(provider.connection).StreamStdio(
        pb.grpc_stdio.google_dot_protobuf_dot_empty__pb2.Empty())
    started = time.monotonic()
    assert provider.shutdown(provider.connection) == 0
    assert time.monotonic() - started < 2, "Terraform kills a plugin that takes longer than 2 s"
    assert not os.path.exists(provider.hs.address)
    done.set()
    broker.cancel()
    stdio.cancel()


# --- refusals and failed starts --------------------------------------------------------------------


def test_without_cookie_the_binary_refuses(start_provider):
    process = start_provider(env={"TF_PLUGIN_MAGIC_COOKIE": None})
    assert wait_exit(process.proc) == 1
    assert process.read_stdout(timeout=2) == ""
    process._reader.join(timeout=5)
    assert process.stderr_text() == harness.NOT_A_PLUGIN
    assert os.listdir(process.socket_dir) == []


def test_wrong_cookie_refuses(start_provider):
    process = start_provider(env={"TF_PLUGIN_MAGIC_COOKIE": harness.COOKIE + " "})
    assert wait_exit(process.proc) == 1
    process._reader.join(timeout=5)
    assert process.stderr_text() == harness.NOT_A_PLUGIN


@pytest.mark.parametrize("setting,error", [
    ({"PLUGIN_UNIX_SOCKET_DIR": "/nonexistent/quern"}, re.compile(r"^open /nonexistent/quern/plugin\d+: no such file or directory$")),
    ({"PLUGIN_UNIX_SOCKET_GROUP": "no-such-group-quern"},
     re.compile(r'^failed to find gid from "no-such-group-quern": group: unknown group no-such-group-quern$')),
])
def test_socket_failures_log_plugin_init_error_without_handshake(start_provider, setting, error):
    process = start_provider(env=setting)
    assert wait_exit(process.proc) == 0
    assert process.read_stdout(timeout=2) == ""
    entry = process.wait_for_log("plugin init error")
    assert entry["@level"] == "error"
    assert error.match(entry["error"]), entry["error"]
    assert os.listdir(process.socket_dir) == [], "a failed start leaves no socket behind"


def test_socket_path_too_long_for_unix_sockets(start_provider, tmp_path):
    long_dir = tmp_path / ("d" * 100)
    long_dir.mkdir()
    process = start_provider(socket_dir=long_dir)
    assert wait_exit(process.proc) == 0
    entry = process.wait_for_log("plugin init error")
    assert re.match(r"^listen unix .*/plugin\d+: bind: invalid argument$", entry["error"]), entry["error"]
    assert os.listdir(long_dir) == []


def test_socket_group_and_mode(start_provider, pb):
    group = grp.getgrgid(os.getgid()).gr_name
    for setting in (group, str(os.getgid())):
        process = start_provider(env={"PLUGIN_UNIX_SOCKET_GROUP": setting})
        st = os.stat(process.handshake().address)
        assert stat.S_IMODE(st.st_mode) == 0o660 and st.st_gid == os.getgid()


def test_malformed_client_certificate_is_logged_and_nobody_gets_in(start_provider, pb, client_cert):
    process = start_provider(env={"PLUGIN_CLIENT_CERT": "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                                                        "-----END CERTIFICATE-----\n"})
    hs = process.handshake()
    assert len(hs.cert) > 50
    entry = process.wait_for_log("client cert provided but failed to parse")
    assert entry["@level"] == "error"
    with pytest.raises(grpc.RpcError):
        process.health(process.channel(), timeout=3)
    assert process.proc.poll() is None


# --- command line ---------------------------------------------------------------------------------


@pytest.mark.parametrize("args,status,first_line", [
    (["-h"], 0, "Usage of "),
    (["--help"], 0, "Usage of "),
    (["-verbose"], 2, "flag provided but not defined: -verbose"),
    (["-debug=maybe"], 2, 'invalid boolean value "maybe" for -debug: parse error'),
])
def test_command_line_refusals(start_provider, args, status, first_line):
    process = start_provider(args=args)
    assert wait_exit(process.proc) == status
    process._reader.join(timeout=5)
    lines = process.stderr_text().splitlines()
    assert lines[0].startswith(first_line)
    assert lines[-2:] == ["  -debug", "    \tEnable debug mode for the provider"]


def test_debug_false_and_non_flag_arguments_serve_normally(start_provider):
    process = start_provider(args=["-debug=false", "extra", "-debug"])
    assert process.handshake().app == "5"


# --- debug mode -----------------------------------------------------------------------------------


def shell_eval_reattach(output):
    """Runs the printed export line in /bin/sh and returns what the variable holds."""
    line = [l for l in output.splitlines() if l.startswith("\tTF_REATTACH_PROVIDERS=")][0]
    result = subprocess.run(["/bin/sh", "-c", line.strip() + '\nprintf %s "$TF_REATTACH_PROVIDERS"'],
                            capture_output=True, check=True)
    return result.stdout.decode()


@pytest.mark.parametrize("dir_name", ["plain", "it's 'quoted'"])
def test_debug_mode_prints_reattach_instructions_and_serves_many_clients(start_provider, pb, tmp_path, dir_name):
    socket_dir = tmp_path / dir_name
    socket_dir.mkdir()
    process = start_provider(args=["-debug"], env={"TF_PLUGIN_MAGIC_COOKIE": None}, socket_dir=socket_dir,
                             tls=False)
    output = process.read_stdout(timeout=10, until=b"'\n\n")
    head = ("Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable "
            "with the following:\n\n\tTF_REATTACH_PROVIDERS='")
    assert output.startswith(head) and output.endswith("'\n\n"), output
    text = shell_eval_reattach(output)
    record = json.loads(text)
    assert list(record) == ["registry.terraform.io/quern/quern"]
    config = record["registry.terraform.io/quern/quern"]
    assert list(config) == ["Protocol", "ProtocolVersion", "Pid", "Test", "Addr"]
    assert config["Protocol"] == "grpc" and config["ProtocolVersion"] == 5 and config["Test"] is True
    assert config["Pid"] == process.proc.pid
    assert list(config["Addr"]) == ["Network", "String"] and config["Addr"]["Network"] == "unix"
    address = config["Addr"]["String"]
    assert os.path.dirname(address) == str(socket_dir)
    assert text == json.dumps(record, separators=(",", ":")), "compact JSON"
    # Terraform connects anew for every run, in plaintext, and the server outlives each.
    for _ in range(2):
        channel = process.channel(plaintext=True, address=address)
        assert process.health(channel) == pb.health.HealthCheckResponse.SERVING
        pb.tfplugin5_grpc.ProviderStub(channel).GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=10)
        channel.close()
    assert process.proc.poll() is None
    process.interrupt()
    assert wait_exit(process.proc) == 0
    assert not os.path.exists(address)


def test_debug_mode_failed_start_is_logged_and_exits_0(start_provider):
    process = start_provider(args=["-debug"], env={"PLUGIN_UNIX_SOCKET_DIR": "/nonexistent/quern"}, tls=False)
    assert wait_exit(process.proc, timeout=10) == 0
    entry = process.wait_for_log("[ERROR] Error starting provider: timeout waiting on reattach configuration")
    assert entry["@level"] == "error"
    assert process.wait_for_log("plugin init error")["@level"] == "error"
    assert process.read_stdout(timeout=1) == ""

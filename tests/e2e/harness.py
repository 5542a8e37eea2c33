"""Drives a provider binary the way Terraform's plugin client does.

Independent of the provider's own code: the client stubs are generated from
proto/*.proto at test time, the client certificate is made here, and the
handshake line is parsed here.
"""

import base64
import datetime
import importlib
import json
import os
import pathlib
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types

import grpc
import msgpack
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

REPO = pathlib.Path(__file__).resolve().parents[2]
COOKIE = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"
NOT_A_PLUGIN = (
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n"
)
# go-hclog's time layout as Terraform parses it: exactly six fraction digits.
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d)$")
CHANNEL_OPTIONS = [
    ("grpc.ssl_target_name_override", "localhost"),
    ("grpc.default_authority", "localhost"),
    ("grpc.max_receive_message_length", -1),
    ("grpc.max_send_message_length", -1),
]


def provider_binary():
    return os.environ.get("QUERN_PROVIDER_BINARY") or str(REPO / "build" / "terraform-provider-quern")


# The health service as gRPC defines it, written out here so that the
# client needs nothing from the server's side.
HEALTH_PROTO = """
syntax = "proto3";
package grpc.health.v1;
message HealthCheckRequest { string service = 1; }
message HealthCheckResponse {
  enum ServingStatus { UNKNOWN = 0; SERVING = 1; NOT_SERVING = 2; SERVICE_UNKNOWN = 3; }
  ServingStatus status = 1;
}
service Health {
  rpc Check(HealthCheckRequest) returns (HealthCheckResponse);
  rpc Watch(HealthCheckRequest) returns (stream HealthCheckResponse);
}
"""


def generate_stubs(out_dir):
    """Compiles proto/*.proto plus health into Python modules.

    Debian's grpc_tools bundles a protoc too old for proto3 `optional`, so the
    system protoc with gRPC's Python plugin does the work.
    """
    out = pathlib.Path(out_dir)
    extra = out / "extra"
    extra.mkdir(parents=True, exist_ok=True)
    (extra / "health.proto").write_text(HEALTH_PROTO)
    protos = sorted(str(p) for p in (REPO / "proto").glob("*.proto"))
    for include, files in ((REPO / "proto", protos), (extra, [str(extra / "health.proto")])):
        subprocess.run(
            ["protoc", f"-I{include}", f"--python_out={out}", f"--grpc_python_out={out}",
             "--plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin", *files],
            check=True,
        )
    sys.path.insert(0, str(out))
    modules = {"tfplugin5": "tfplugin5", "grpc_broker": "grpc_broker", "grpc_controller": "grpc_controller",
               "grpc_stdio": "grpc_stdio", "health": "health", "reflection": "grpc_reflection"}
    pb = types.SimpleNamespace()
    for name, module in modules.items():
        setattr(pb, name, importlib.import_module(f"{module}_pb2"))
        setattr(pb, f"{name}_grpc", importlib.import_module(f"{module}_pb2_grpc"))
    return pb


def make_certificate(curve=None, name="localhost", key=None):
    """A client certificate shaped like the one go-plugin's client makes (P-521 by default)."""
    key = key or ec.generate_private_key(curve or ec.SECP521R1())
    subject = x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "HashiCorp"),
        x509.NameAttribute(NameOID.COMMON_NAME, name),
    ])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(seconds=30))
        .not_valid_after(now + datetime.timedelta(hours=262980))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(
            x509.KeyUsage(digital_signature=True, key_encipherment=True, key_agreement=True, key_cert_sign=True,
                          content_commitment=False, data_encipherment=False, crl_sign=False,
                          encipher_only=False, decipher_only=False),
            critical=True,
        )
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH, ExtendedKeyUsageOID.SERVER_AUTH]),
                       critical=False)
        .add_extension(x509.SubjectAlternativeName([x509.DNSName(name)]), critical=False)
        .sign(key, hashes.SHA512())
    )
    cert_pem = cert.public_bytes(serialization.Encoding.PEM)
    key_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
    return cert_pem, key_pem


# Terraform's wire values: msgpack, with an unknown value as extension 0.
class Unknown:
    def __eq__(self, other):
        return isinstance(other, Unknown)

    def __repr__(self):
        return "UNKNOWN"


UNKNOWN = Unknown()


def _ext_default(obj):
    if isinstance(obj, Unknown):
        return msgpack.ExtType(0, b"\x00")
    raise TypeError(f"cannot encode {obj!r}")


def _ext_hook(code, data):
    if code == 0:
        return UNKNOWN
    return msgpack.ExtType(code, data)


def encode(value):
    return msgpack.packb(value, default=_ext_default, use_bin_type=True)


def decode(data):
    return msgpack.unpackb(data, ext_hook=_ext_hook, raw=False, strict_map_key=False)


def dynamic(pb, value):
    """A DynamicValue holding value as msgpack."""
    return pb.tfplugin5.DynamicValue(msgpack=encode(value))


def type_json(value):
    """A type constraint as the compact JSON bytes that schemas carry."""
    return json.dumps(value, separators=(",", ":")).encode()


class Handshake:
    def __init__(self, line):
        self.line = line
        self.fields = line.rstrip("\n").split("|")
        if len(self.fields) < 6:
            raise AssertionError(f"malformed handshake line {line!r}")
        self.core, self.app, self.network, self.address, self.protocol, self.cert = self.fields[:6]

    def server_cert_der(self):
        return base64.b64decode(self.cert + "=" * (-len(self.cert) % 4), validate=True)

    def server_cert_pem(self):
        cert = x509.load_der_x509_certificate(self.server_cert_der())
        return cert.public_bytes(serialization.Encoding.PEM)


class ProviderProcess:
    """One started provider: its handshake, its stderr lines, channels to it."""

    def __init__(self, pb, args=(), env=None, cwd=None, client_cert=None, binary=None, preexec_fn=None,
                 launcher=()):
        self.pb = pb
        self.client_cert = client_cert
        self.binary = binary or provider_binary()
        self._stderr = []
        self._stderr_lock = threading.Lock()
        self.proc = subprocess.Popen(
            [*launcher, self.binary, *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
        )
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()
        self.channels = []

    def _read_stderr(self):
        for raw in self.proc.stderr:
            with self._stderr_lock:
                self._stderr.append(raw.decode("utf-8", "replace"))

    def stderr_text(self):
        with self._stderr_lock:
            return "".join(self._stderr)

    def wait_for_stderr(self, text, timeout=5.0):
        deadline = time.monotonic() + timeout
        while text not in self.stderr_text():
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} not on stderr:\n{self.stderr_text()}")
            time.sleep(0.02)
        return self.stderr_text()

    def log_entries(self):
        """The JSON entries among the stderr lines."""
        entries = []
        for line in self.stderr_text().splitlines():
            start = line.find("{")
            if start < 0:
                continue
            try:
                entry = json.loads(line[start:])
            except ValueError:
                continue
            if isinstance(entry, dict) and "@message" in entry:
                entries.append(entry)
        return entries

    def wait_for_log(self, message, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for entry in self.log_entries():
                if entry["@message"] == message:
                    return entry
            time.sleep(0.02)
        raise AssertionError(f"no log entry {message!r} in:\n{self.stderr_text()}")

    def handshake(self, timeout=10.0):
        """Reads and parses the first line on stdout."""
        text = self.read_stdout(timeout, until=b"\n")
        if not text.endswith("\n"):
            raise AssertionError(f"no handshake line (got {text!r}); stderr:\n{self.stderr_text()}")
        self.hs = Handshake(text)
        return self.hs

    def read_stdout(self, timeout=10.0, until=None):
        """Everything on stdout until `until` appears in it, EOF, or the timeout."""
        fd = self.proc.stdout.fileno()
        data = b""
        deadline = time.monotonic() + timeout
        while until is None or until not in data:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            ready, _, _ = select.select([fd], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            data += chunk
        return data.decode()

    def channel(self, client_cert=None, plaintext=False, address=None):
        """A channel to the plugin socket: mTLS with the client certificate, as Terraform connects."""
        target = "unix:" + (address or self.hs.address)
        if plaintext:
            ch = grpc.insecure_channel(target, options=CHANNEL_OPTIONS)
        else:
            cert_pem, key_pem = client_cert if client_cert is not None else self.client_cert
            creds = grpc.ssl_channel_credentials(
                root_certificates=self.hs.server_cert_pem(), private_key=key_pem, certificate_chain=cert_pem)
            ch = grpc.secure_channel(target, creds, options=CHANNEL_OPTIONS)
        self.channels.append(ch)
        return ch

    def provider_stub(self, channel):
        return self.pb.tfplugin5_grpc.ProviderStub(channel)

    def health(self, channel, service="plugin", timeout=5.0):
        stub = self.pb.health_grpc.HealthStub(channel)
        return stub.Check(self.pb.health.HealthCheckRequest(service=service), timeout=timeout).status

    def shutdown(self, channel, timeout=5.0):
        stub = self.pb.grpc_controller_grpc.GRPCControllerStub(channel)
        try:
            stub.Shutdown(self.pb.grpc_controller.Empty(), timeout=timeout)
        except grpc.RpcError:
            pass  # Terraform ignores the reply as well
        return self.proc.wait(timeout=timeout)

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def stop(self):
        for ch in self.channels:
            ch.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self._reader.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()


def plugin_env(socket_dir, client_cert_pem=None, **extra):
    """The environment Terraform gives a provider it starts."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PLUGIN_", "TF_"))}
    env.update({
        "TF_PLUGIN_MAGIC_COOKIE": COOKIE,
        "PLUGIN_PROTOCOL_VERSIONS": "5,6",
        "PLUGIN_MIN_PORT": "10000",
        "PLUGIN_MAX_PORT": "25000",
        "PLUGIN_UNIX_SOCKET_DIR": str(socket_dir),
    })
    if client_cert_pem is not None:
        env["PLUGIN_CLIENT_CERT"] = client_cert_pem.decode() if isinstance(client_cert_pem, bytes) else client_cert_pem
    for key, value in extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def temp_dir(prefix="quern-e2e-"):
    return tempfile.mkdtemp(prefix=prefix)

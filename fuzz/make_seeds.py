#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds of schema_calls and state_upgrade follow the schemas that a built
provider serves (its GetSchema answer), so that the fuzzer starts from
configurations the decoders accept; the other targets get hand-written
seeds. Run it after a change of the served types:

    fuzz/make_seeds.py [path/to/terraform-provider-quern]

Seeds are named by their content, so a rerun adds only what changed.
"""

import hashlib
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"

# Values for required arguments that pass validation, by attribute name.
EXAMPLES = {
    "arch": "amd64", "os": "linux", "agent_id": "a", "slug": "code-server", "name": "region",
    "instance_id": "i-0abc", "workspace_folder": "/workspaces/app", "display_name": "Run",
    "script": "echo hi", "key": "load", "resource_id": "r", "app_id": "app", "cron": "* 8-17 * * 1-5",
    "timezone": "UTC", "url": "https://dev.example.com", "command": "htop", "sidebar_app": "app",
    "value": "v", "interval": 10, "instances": 1, "ttl": 3600, "id": "GitHub",
}


def example(attribute, kind):
    if attribute in EXAMPLES:
        return EXAMPLES[attribute]
    return {"string": "x", "number": 1, "bool": True}.get(kind, None)


def value_for(type_json):
    t = json.loads(type_json)
    if isinstance(t, str):
        return {"string": "x", "number": 1, "bool": True}[t]
    if t[0] in ("list", "set"):
        return [value_for(json.dumps(t[1]))]
    if t[0] == "map":
        return {"k": value_for(json.dumps(t[1]))}
    return {k: value_for(json.dumps(v)) for k, v in t[1].items()}


def config(block, full):
    """All attributes null and all blocks empty, required ones set; with `full`, one of every block
    and every optional attribute set as well."""
    value = {}
    for a in block.attributes:
        if a.required or (full and a.optional):
            kind = json.loads(a.type)
            value[a.name] = example(a.name, kind) if isinstance(kind, str) else value_for(a.type)
        else:
            value[a.name] = None
    for b in block.block_types:
        if full or b.min_items > 0:
            value[b.type_name] = [config(b.block, full)]
        else:
            value[b.type_name] = []
    return value


def state(block):
    """A stored state: the full configuration with computed values filled in."""
    value = config(block, True)
    for a in block.attributes:
        if a.computed and value[a.name] is None:
            value[a.name] = value_for(a.type)
    return value


def write(target, data):
    directory = CORPUS / target
    directory.mkdir(parents=True, exist_ok=True)
    (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)


def schema_seeds(binary):
    with harness.tempfile.TemporaryDirectory() as out:
        pb = harness.generate_stubs(out)
        cert = harness.make_certificate()
        sockets = harness.temp_dir()
        work = pathlib.Path(sockets) / "run" / "work"  # the profiling socket lands in run/.quern
        work.mkdir(parents=True)
        process = harness.ProviderProcess(pb, env=harness.plugin_env(sockets, cert[0]), cwd=work,
                                          client_cert=cert, binary=str(pathlib.Path(binary).resolve()))
        try:
            process.handshake()
            stub = process.provider_stub(process.channel())
            schema = stub.GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=10)
        finally:
            process.stop()
    # The fuzz targets number the types as the provider registers them: resources, then data sources, by name.
    served = [(n, True, s) for n, s in sorted(schema.resource_schemas.items())]
    served += [(n, False, s) for n, s in sorted(schema.data_source_schemas.items())]
    for index, (name, resource, s) in enumerate(served):
        calls = 5 if resource else 2
        for full in (False, True):
            body = harness.encode(config(s.block, full))
            for call in range(calls):
                write("schema_calls", bytes([index, call]) + body)
        if resource:
            stored = json.dumps(state(s.block)).encode()
            write("state_upgrade", bytes([index]) + stored)
            write("state_upgrade", bytes([index]) + json.dumps(config(s.block, False)).encode())


def hand_seeds():
    for text in ["0b3c4d5e-6f70-4182-93a4-b5c6d7e8f901", "{7C0A6F3E-2B1D-4C5E-8F9A-0B1C2D3E4F5A}",
                 "urn:uuid:7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5a", "7c0a6f3e2b1d4c5e8f9a0b1c2d3e4f5a",
                 "00000000-0000-0000-0000-000000000000", "0123456789"]:
        write("uuid", text.encode())
    for text in ["https://dev.example.com:8443/quern?x=1#top\n../bin/agent",
                 "HTTP://user:pass@[::1]:80/a%20b/c\n//other.host/path", "mailto:ada@example.org\n?q",
                 "/relative/path\nhttps://abs.example/x", "http://h/%zz", ":nope\nx"]:
        write("url", text.encode())
    for roles, text in [(0, '["developers", "admins"]'), (0, '["a"] trailing'), (0, "null"), (0, ""),
                        (0, '["\\u00e9\\ud83d\\ude00", null]'), (0, "[1]"),
                        (1, '[{"name":"member","org_id":"org-1"},{"name":"auditor"}]'),
                        (1, '[{"name":null,"org_id":"o"}, null]'), (1, '{"name":"x"}'),
                        (1, '[{"name":"a","name":"b","other":[1,{"x":2}]}]')]:
        write("owner_json", bytes([roles]) + text.encode())
    for text in ['["a", null] ', '["a"] tail', "null", "", "  ", '[1, "a" "b"]', '["\\ud800x", "\xff"]',
                 '[{"a":"x","b":null,"c":[{}]}]', "[" * 40, '"\\u00e9" 1', "tru", "-0.5e+3"]:
        write("gojson", text.encode("latin-1"))
    for text in ["* 8-17 * * 1-5\n* 12 * * 3", "* 9 * 1-6 *\n* 9 * 7-12 *", "* 9 1-10 * 1\n* 9 11-20 * 2",
                 "* 9 * * 1\n* 9 15 * 3\n* */2 * * *", "* 1,,3 * * *\n* 1 * JAN *", "* +5 * * *\n* 0-23-9 * * *"]:
        write("schedules", text.encode())
    for text in ["*/5 * * * *", "0 30 8 * * MON-FRI", "@daily", "CRON_TZ=UTC 0 9 * * 1", "* 8-17 * * 1-5\n* 12 * * 3",
                 "1,,3 ? JAN-DEC/2 * *"]:
        write("cron", text.encode())
    # The type selector, then a msgpack value: a string, a number, a list, a map of lists, an object.
    for index, value in [(0, "text"), (1, 12345678901), (2, [1, 2, harness.UNKNOWN]), (3, {"k": ["a", None]}),
                         (4, {"id": "x", "count": 2, "enabled": True, "tags": ["a"], "env": {"A": "1"},
                              "validation": [{"min": 1, "max": None, "regex": "^a"}],
                              "volume": [{"path": "/", "enabled": True, "threshold": 80}]})]:
        write("msgpack", bytes([index]) + harness.encode(value))
    sep = b"\0"
    # flags, type selector, form-type selector, then default, input, previous, regex, error,
    # monotonic, min, max, option name/value pairs.
    for head, fields in [
        ((0x02, 0, 0), [b"", b"hello", b""]),
        ((0x0b | 0x30, 0, 0), [b"abc", b"", b"", b"^[a-z]+$", b"lower case only", b"", b"", b""]),
        ((0x0f, 1, 5), [b"5", b"7", b"3", b"", b"", b"increasing", b"1", b"10"]),
        ((0x02, 2, 7), [b"", b"true", b""]),
        ((0x02, 3, 9), [b"", b'["a","b"]', b"", b"", b"", b"", b"", b"", b"A", b"a", b"B", b"b"]),
        ((0x01, 0, 1), [b"two", b"", b"", b"", b"", b"", b"", b"", b"One", b"one", b"Two", b"two"]),
        ((0x02, 1, 0), [b"", b"0x1p-2", b"", b"", b"", b"", b"", b"", b"n", b"1e400"]),
    ]:
        write("parameter", bytes(head) + sep.join(fields))


if __name__ == "__main__":
    hand_seeds()
    schema_seeds(sys.argv[1] if len(sys.argv) > 1 else harness.provider_binary())

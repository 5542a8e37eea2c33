"""The profiling endpoint of the built provider: ../.quern/pprof beside the working directory.

The client here is written from HTTP/1.1 and the protocol-buffer wire format
alone; the profile's layout is pprof's profile.proto.
"""

import gzip
import os
import pathlib
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import time

import pytest


@pytest.fixture
def workdir():
    # Short on purpose: the socket's absolute path must fit a socket address.
    root = pathlib.Path(tempfile.mkdtemp(prefix="quern-prof-", dir="/tmp"))
    work = root / "work"
    work.mkdir()
    yield work
    for path in [root, *root.rglob("*")]:
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o700)
    shutil.rmtree(root, ignore_errors=True)


def socket_path(work):
    return work.parent / ".quern" / "pprof"


def http_exchange(path, request, timeout=10.0):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(str(path))
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    match = re.match(r"^HTTP/1\.1 (\d{3}) ", lines[0])
    assert match, lines[0]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if "content-length" in headers:
        assert len(body) == int(headers["content-length"])
    return int(match.group(1)), headers, body


def get(work, target, method="GET"):
    request = f"{method} {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode()
    return http_exchange(socket_path(work), request)


# The protocol-buffer wire format: varints and length-delimited fields are all a profile uses.
def varint(data, i):
    value = shift = 0
    while True:
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, i


def fields(data):
    i, out = 0, []
    while i < len(data):
        key, i = varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = varint(data, i)
        elif wire == 2:
            length, i = varint(data, i)
            value = data[i:i + length]
            assert len(value) == length, "truncated field"
            i += length
        else:
            raise AssertionError(f"unexpected wire type {wire}")
        out.append((number, value))
    return out


def packed(value):
    if isinstance(value, int):
        return [value]
    out, i = [], 0
    while i < len(value):
        v, i = varint(value, i)
        out.append(v)
    return out


def parse_profile(raw):
    profile = {"strings": [], "sample_type": [], "samples": [], "locations": {}, "functions": {},
               "mappings": {}, "period_type": None, "period": 0, "time_nanos": 0}
    for number, value in fields(raw):
        if number in (1, 11):
            vt = dict(fields(value))
            pair = (vt.get(1, 0), vt.get(2, 0))
            if number == 1:
                profile["sample_type"].append(pair)
            else:
                profile["period_type"] = pair
        elif number == 2:
            sample = {"locations": [], "values": []}
            for n, v in fields(value):
                if n == 1:
                    sample["locations"] += packed(v)
                elif n == 2:
                    sample["values"] += packed(v)
            profile["samples"].append(sample)
        elif number == 3:
            m = dict(fields(value))
            profile["mappings"][m.get(1, 0)] = m
        elif number == 4:
            location = {"functions": []}
            for n, v in fields(value):
                if n == 4:
                    location["functions"] += [fv for fn, fv in fields(v) if fn == 1]
                else:
                    location[n] = v
            profile["locations"][location.get(1, 0)] = location
        elif number == 5:
            f = dict(fields(value))
            profile["functions"][f.get(1, 0)] = f
        elif number == 6:
            profile["strings"].append(value.decode())
        elif number == 9:
            profile["time_nanos"] = value
        elif number == 12:
            profile["period"] = value
    return profile


def function_names(profile, sample):
    names = []
    for loc_id in sample["locations"]:
        for fn_id in profile["locations"][loc_id]["functions"]:
            names.append(profile["strings"][profile["functions"][fn_id].get(2, 0)])
    return names


def thread_ids(pid):
    return sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))


def started(start_provider, work, **kwargs):
    process = start_provider(cwd=work, **kwargs)
    process.handshake()
    return process


def test_goroutine_profile_shows_the_serving_threads(start_provider, workdir, pb):
    process = started(start_provider, workdir)
    # The handshake may come before the gRPC server has all its threads; an answered call comes after.
    assert process.health(process.channel()) == pb.health.HealthCheckResponse.SERVING
    threads_before = set(thread_ids(process.proc.pid))
    before = time.time_ns()
    status, headers, body = get(workdir, "/debug/pprof/goroutine")
    after = time.time_ns()
    threads_during = threads_before & set(thread_ids(process.proc.pid))
    assert status == 200
    assert headers["content-type"] == "application/octet-stream"
    assert headers["content-disposition"] == 'attachment; filename="goroutine"'
    assert headers["x-content-type-options"] == "nosniff"
    profile = parse_profile(gzip.decompress(body))

    strings = profile["strings"]
    assert strings[0] == ""
    assert [(strings[t], strings[u]) for t, u in profile["sample_type"]] == [("goroutine", "count")]
    assert tuple(strings[i] for i in profile["period_type"]) == ("goroutine", "count")
    assert profile["period"] == 1
    assert before <= profile["time_nanos"] <= after
    stacks = [tuple(s["locations"]) for s in profile["samples"]]
    assert len(stacks) == len(set(stacks)), "one sample per distinct stack"
    for sample in profile["samples"]:
        assert len(sample["values"]) == 1 and sample["values"][0] >= 1
        for loc_id in sample["locations"]:
            location = profile["locations"][loc_id]
            assert location[3] != 0, "every location has its address"
            if location.get(2):
                mapping = profile["mappings"][location[2]]
                assert mapping.get(2, 0) <= location[3] < mapping[3]
    # Every thread answered: the gRPC server's, the serving layer's, the main thread.
    assert sum(s["values"][0] for s in profile["samples"]) >= len(threads_during)
    names = [name for s in profile["samples"] for name in function_names(profile, s)]
    assert "main" in names
    assert any(name.startswith("plugin::") for name in names), names
    assert any("grpc" in name.lower() for name in names), names
    program = os.path.realpath(process.binary)
    assert program in strings, "the program's own mapping"

    # Signals to every thread leave the gRPC server serving.
    assert process.health(process.channel()) == pb.health.HealthCheckResponse.SERVING


def test_text_listings_group_and_dump_the_threads(start_provider, workdir, pb):
    process = started(start_provider, workdir)
    assert process.health(process.channel()) == pb.health.HealthCheckResponse.SERVING
    status, headers, body = get(workdir, "/debug/pprof/goroutine?debug=1")
    assert status == 200
    assert headers["content-type"] == "text/plain; charset=utf-8"
    assert headers["x-content-type-options"] == "nosniff"
    assert "content-disposition" not in headers
    text = body.decode()
    first, _, rest = text.partition("\n")
    total = int(re.fullmatch(r"goroutine profile: total (\d+)", first).group(1))
    counts = [int(c) for c in re.findall(r"^(\d+) @(?: 0x[0-9a-f]+)+$", rest, re.M)]
    assert sum(counts) == total and total >= 3
    assert counts == sorted(counts, reverse=True)
    assert re.search(r"^#\t0x[0-9a-f]+\tmain\+0x[0-9a-f]+\t", rest, re.M), text

    pid = process.proc.pid
    threads_before = set(thread_ids(pid))
    status, headers, body = get(workdir, "/debug/pprof/goroutine?debug=2")
    threads_during = threads_before & set(thread_ids(pid))
    assert status == 200
    assert headers["content-type"] == "text/plain; charset=utf-8"
    dump = body.decode()
    blocks = {int(m.group(1)): m.group(0) for m in re.finditer(r"^thread (\d+) \[[^\]\n]*\]:\n(?:.+\n)*", dump, re.M)}
    # Every thread that lived through the request is listed by name, with its stack.
    for tid in threads_during:
        name = pathlib.Path(f"/proc/{pid}/task/{tid}/comm").read_text().rstrip("\n")
        assert blocks[tid].startswith(f"thread {tid} [{name}]:\n")
        assert "(stack not available)" not in blocks[tid], blocks[tid]
    assert pid in blocks
    assert "\nmain\n\t" in blocks[pid], blocks[pid]
    assert len(blocks) >= 3


def test_other_paths_are_not_found(start_provider, workdir):
    started(start_provider, workdir)
    for target, method in [("/debug/pprof/heap", "GET"), ("/debug/pprof/", "GET"), ("/", "POST"),
                           ("/debug/pprof/goroutine/", "GET")]:
        status, headers, body = get(workdir, target, method)
        assert (status, body) == (404, b"404 page not found"), target
        assert headers["content-type"] == "text/plain; charset=utf-8"
    status, _, body = get(workdir, "/debug/pprof/goroutine?debug=1", "DELETE")
    assert status == 200 and body.startswith(b"goroutine profile: total ")


def test_pprof_reads_the_profile(start_provider, workdir, tmp_path, pb):
    go = shutil.which("go")
    if go is None:
        pytest.skip("no Go toolchain for the pprof tool")
    process = started(start_provider, workdir)
    assert process.health(process.channel()) == pb.health.HealthCheckResponse.SERVING
    _, _, body = get(workdir, "/debug/pprof/goroutine")
    saved = tmp_path / "goroutine.pb.gz"
    saved.write_bytes(body)
    # Offline: no toolchain download; a home for Go's cache where the environment has none.
    env = dict(os.environ, GOTOOLCHAIN="local", GOFLAGS="", PPROF_TMPDIR=str(tmp_path))
    env.setdefault("HOME", str(tmp_path))
    result = subprocess.run([go, "tool", "pprof", "-raw", str(saved)], capture_output=True, text=True, timeout=120,
                            cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    assert "PeriodType: goroutine count" in result.stdout
    assert re.search(r"^\s+\d+: 0x[0-9a-f]+ M=\d+ main ", result.stdout, re.M), result.stdout


def test_without_cookie_the_socket_is_created_and_left_behind(start_provider, workdir):
    process = start_provider(cwd=workdir, env={"TF_PLUGIN_MAGIC_COOKIE": None})
    assert process.proc.wait(timeout=10) == 1
    assert process.read_stdout(timeout=1) == ""
    path = socket_path(workdir)
    assert stat.S_ISSOCK(os.lstat(path).st_mode)
    assert stat.S_IMODE(os.stat(path.parent).st_mode) & 0o077 == 0
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s, pytest.raises(ConnectionRefusedError):
        s.connect(str(path))


@pytest.mark.parametrize("stale", ["socket", "file"])
def test_a_stale_socket_file_is_replaced(start_provider, workdir, stale):
    path = socket_path(workdir)
    path.parent.mkdir()
    if stale == "socket":
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.bind(str(path))
    else:
        path.write_text("left behind")
    started(start_provider, workdir)
    assert stat.S_ISSOCK(os.lstat(path).st_mode)
    # Nobody listened on the stale one: an answer means a new listener.
    status, _, _ = get(workdir, "/debug/pprof/goroutine?debug=1")
    assert status == 200


def test_unusable_profiling_directory_still_serves(start_provider, workdir, pb):
    quern = workdir.parent / ".quern"
    quern.write_text("not a directory")
    process = started(start_provider, workdir)
    assert process.health(process.channel()) == pb.health.HealthCheckResponse.SERVING
    assert quern.read_text() == "not a directory"
    assert "pprof" not in process.stderr_text() and ".quern" not in process.stderr_text()


def test_directory_that_cannot_be_created_still_serves(start_provider, pb):
    # In /proc/<pid>/fdinfo, ../.quern is /proc/<pid>/.quern, which nobody, root included, can create.
    process = started(start_provider, pathlib.Path("/proc/self/fdinfo"))
    assert process.health(process.channel()) == pb.health.HealthCheckResponse.SERVING
    assert not os.path.exists(f"/proc/{process.proc.pid}/.quern")
    assert "pprof" not in process.stderr_text()

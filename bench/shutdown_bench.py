#!/usr/bin/python3
"""How long the provider takes to end after GRPCController.Shutdown while slow
calls are in flight, as Terraform stops it (it kills a plugin after 2 s).

    bench/shutdown_bench.py [binary] [--runs N] [--options N] [--calls 1,8,16,32,64]
    bench/shutdown_bench.py [binary] --throughput 8,32

For each number of ReadDataSource calls of a quern_parameter with 200,000
options, started --delay seconds before Shutdown: the median time from the
Shutdown call to the socket file's removal and to the reaped process, how many
calls were still running when Shutdown was answered, and the process's threads
and resident memory then, with the most it reached before it ended.

--throughput runs each number of such calls at once to their answers instead,
with no Shutdown: the median wall time until the last answer, and the peak
resident memory meanwhile.

Calls go each on a connection of its own, or with --one-connection all on one,
as Terraform makes them. With --client go, the Go client in bench/client
(build-bench/quern-bench, built by bench/peers/build.sh) makes the calls
instead, all on one connection with grpc-go as Terraform does, and also counts
the calls still running when Shutdown was sent, and the time to the end of
the process's main thread: from there to the process's end, the kernel frees
its memory.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import harness  # noqa: E402
import workload as wl  # noqa: E402


def slow_request(pb, stub, options):
    t = pb.tfplugin5
    block = stub.GetSchema(t.GetProviderSchema.Request(), timeout=10).data_source_schemas["quern_parameter"].block
    option_block = next(b for b in block.block_types if b.type_name == "option").block
    rows = [wl.null_config(option_block, name=f"Region {i}", value=f"region-{i}") for i in range(options)]
    config = wl.null_config(block, name=wl.PARAMETER, type="string", default="region-1", option=rows)
    return t.ReadDataSource.Request(type_name="quern_parameter", config=harness.dynamic(pb, config))


def status(pid):
    """Resident MB and threads of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f)
        return int(fields["VmRSS"].split()[0]) / 1024, int(fields["Threads"])
    except (OSError, KeyError, ValueError):
        return None


class RssWatch:
    """The most resident memory a process reaches while it is watched."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0.0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            now = status(self.pid)
            if now is None:
                return
            self.peak = max(self.peak, now[0])
            time.sleep(0.001)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


class Session:
    def __init__(self, pb, binary, cert, options, one_connection):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="quern-shutdown-"))
        (self.root / "work").mkdir()
        self.process = harness.ProviderProcess(pb, env=harness.plugin_env(self.root, cert[0], **wl.ENV),
                                               cwd=self.root / "work", client_cert=cert, binary=binary)
        self.process.handshake()
        self.channel = self.process.channel()
        self.request = slow_request(pb, self.process.provider_stub(self.channel), options)
        self.one_connection = one_connection

    def start_calls(self, calls):
        def stub():
            return self.process.provider_stub(self.channel if self.one_connection else self.process.channel())
        return [stub().ReadDataSource.future(self.request, timeout=120) for _ in range(calls)]


def shutdown_run(pb, binary, cert, calls, options, delay, one_connection):
    session = Session(pb, binary, cert, options, one_connection)
    process = session.process
    futures = session.start_calls(calls)
    time.sleep(delay)
    removed = []

    def watch():
        while os.path.exists(process.hs.address):
            time.sleep(0.0005)
        removed.append(time.monotonic())

    watcher = threading.Thread(target=watch)
    watcher.start()
    rss, threads = status(process.proc.pid)
    peak = RssWatch(process.proc.pid)
    started = time.monotonic()
    pb.grpc_controller_grpc.GRPCControllerStub(session.channel).Shutdown(pb.grpc_controller.Empty(), timeout=10)
    running = sum(not future.done() for future in futures)
    process.proc.wait()
    ended = time.monotonic()
    watcher.join()
    peak = max(peak.stop(), rss)
    for future in futures:
        future.cancel()
    process.stop()
    return {"removed": (removed[0] - started) * 1000, "ended": (ended - started) * 1000, "running": running,
            "threads": threads, "rss": rss, "peak": peak}


def go_shutdown_run(client, binary, calls, options, delay):
    out = subprocess.run([str(client), "shutdown", "-binary", str(binary), "-in-flight", str(calls),
                          "-options", str(options), "-delay", f"{delay}s"],
                         capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        raise SystemExit(f"quern-bench shutdown failed: {out.stderr.strip()}")
    r = json.loads(out.stdout)
    return {"removed": r["removed_ms"], "main": r["main_thread_ended_ms"], "ended": r["ended_ms"], "running": int(r["running_answered"]),
            "running_sent": int(r["running_before"]), "threads": r["threads"], "rss": r["rss_mb"],
            "peak": r["peak_rss_mb"]}


def go_shutdown_table(args):
    print("calls | running at Shutdown sent/answered | socket removed (ms) | main thread ended (ms) "
          "| process ended (ms) | threads "
          "| RSS at Shutdown (MB) | peak RSS (MB), Go client, one connection, medians of", args.runs)
    for calls in args.calls:
        runs = [go_shutdown_run(args.go_client, args.binary, calls, args.options, args.delay)
                for _ in range(args.runs)]

        def median(key):
            return statistics.median(r[key] for r in runs)
        running = f"{min(r['running_sent'] for r in runs)}/{min(r['running'] for r in runs)}"
        print(f"{calls:5d} | {running:>33} | {median('removed'):19.0f} | {median('main'):22.0f} | "
              f"{median('ended'):18.0f} | "
              f"{median('threads'):7.0f} | {median('rss'):20.0f} | {median('peak'):13.0f}")


def throughput_run(pb, binary, cert, calls, options, one_connection):
    session = Session(pb, binary, cert, options, one_connection)
    peak = RssWatch(session.process.proc.pid)
    started = time.monotonic()
    futures = session.start_calls(calls)
    failed = 0
    for future in futures:
        try:
            future.result()
        except Exception:  # noqa: BLE001 (a failed call is counted, not raised)
            failed += 1
    wall = time.monotonic() - started
    peak = peak.stop()
    session.process.stop()
    return {"wall": wall, "peak": peak, "failed": failed}


def counts(text):
    return [int(n) for n in text.split(",") if n]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?", default=harness.provider_binary())
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--options", type=int, default=200_000)
    parser.add_argument("--delay", type=float, default=0.2, help="seconds between the calls and Shutdown")
    parser.add_argument("--calls", type=counts, default=[1, 8], help="numbers of calls in flight, e.g. 1,8,32")
    parser.add_argument("--throughput", type=counts, default=None,
                        help="numbers of calls to run at once to their answers, with no Shutdown")
    parser.add_argument("--one-connection", action="store_true", help="every call on one connection")
    parser.add_argument("--client", choices=["python", "go"], default="python",
                        help="who makes the calls and Shutdown (go: one connection, grpc-go)")
    parser.add_argument("--go-client", type=pathlib.Path,
                        default=REPO / os.environ.get("QUERN_BENCH_DIR", "build-bench") / "quern-bench")
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.1f}; {len(os.sched_getaffinity(0))} CPUs")
    if args.client == "go":
        if args.throughput:
            parser.error("--throughput is measured with the Python client")
        go_shutdown_table(args)
        return
    with tempfile.TemporaryDirectory(prefix="quern-stubs-") as out:
        pb = harness.generate_stubs(out)
        cert = harness.make_certificate()
        if args.throughput:
            print("calls | wall (s) | peak RSS (MB) | failed, medians of", args.runs)
            for calls in args.throughput:
                runs = [throughput_run(pb, args.binary, cert, calls, args.options, args.one_connection)
                        for _ in range(args.runs)]
                print(f"{calls:5d} | {statistics.median(r['wall'] for r in runs):8.2f} | "
                      f"{statistics.median(r['peak'] for r in runs):13.0f} | {sum(r['failed'] for r in runs):6d}")
            return
        print("calls | still running | socket removed (ms) | process ended (ms) | threads | RSS at Shutdown (MB) "
              "| peak RSS (MB), medians of", args.runs)
        for calls in args.calls:
            runs = [shutdown_run(pb, args.binary, cert, calls, args.options, args.delay, args.one_connection)
                    for _ in range(args.runs)]

            def median(key):
                return statistics.median(r[key] for r in runs)
            print(f"{calls:5d} | {min(r['running'] for r in runs):13d} | {median('removed'):19.0f} | "
                  f"{median('ended'):18.0f} | {median('threads'):7.0f} | {median('rss'):20.0f} | "
                  f"{median('peak'):13.0f}")


if __name__ == "__main__":
    main()

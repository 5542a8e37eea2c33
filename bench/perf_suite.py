#!/usr/bin/python3
"""The provider's performance on this machine, in one table.

    bench/perf_suite.py [label=binary ...] [--calls-bench PATH] [--runs N]

Default binaries: dev=build/terraform-provider-quern and, when it is built
(scripts/release.sh), static=build-release/terraform-provider-quern.

For each binary:
- exec to handshake line, mTLS on: median and 99th percentile of N starts;
- resident memory (VmRSS) of a fresh process after its handshake, after the
  stress workload of tests/e2e (64 clients, 20,000 mixed calls), and after a
  second run of it (growth between the two runs);
- latency of single calls through the socket with mTLS from a C++ client
  (bench/calls_bench: GetSchema, a parameter read, an agent plan; median of
  repetitions), and calls per second with 8 clients at once; once on a fresh
  process (as Terraform meets it) and once after the stress runs. GetMetadata,
  which does no work, shows the cost of the transport alone.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import harness  # noqa: E402
import workload as wl  # noqa: E402

GOALS = {
    "handshake median (ms)": ("<= 6", 6.0),
    "handshake p99 (ms)": ("", None),
    "RSS after handshake (MB)": ("<= 12", 12.0),
    "RSS after stress (MB)": ("<= 40", 40.0),
    "RSS after 2nd stress (MB)": ("<= 40", 40.0),
    "RSS growth, 2nd stress (MB)": ("~ 0", None),
    "stress: 20,000 calls (s)": ("", None),
}
for _when in ("fresh", "after stress"):
    GOALS.update({
        f"GetMetadata median (us), {_when}": ("", None),
        f"GetSchema median (us), {_when}": ("", None),
        f"parameter read median (us), {_when}": ("<= 150", 150.0),
        f"agent plan median (us), {_when}": ("", None),
        f"calls/s, 8 clients, {_when}": ("", None),
    })


def rss_mb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


class Started:
    """One provider process started as Terraform starts it, in a scratch directory."""

    def __init__(self, pb, binary, cert, env=None):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="quern-perf-"))
        work = self.dir / "run" / "work"
        work.mkdir(parents=True)
        self.started = time.perf_counter()
        self.process = harness.ProviderProcess(pb, env=harness.plugin_env(self.dir, cert[0], **(env or {})),
                                               cwd=work, client_cert=cert, binary=binary)
        self.process.handshake()
        self.handshake_ms = (time.perf_counter() - self.started) * 1000

    def stop(self):
        self.process.stop()


def handshakes(pb, binary, cert, runs):
    times = []
    for _ in range(runs):
        s = Started(pb, binary, cert)
        times.append(s.handshake_ms)
        s.stop()
    return times


def calls_bench(bench, started, cert, tmp):
    server = tmp / "server.pem"
    server.write_bytes(started.process.hs.server_cert_pem())
    (tmp / "client.pem").write_bytes(cert[0])
    (tmp / "client.key").write_bytes(cert[1])
    env = dict(os.environ, QUERN_BENCH_ADDRESS=started.process.hs.address, QUERN_BENCH_SERVER_CERT=str(server),
               QUERN_BENCH_CLIENT_CERT=str(tmp / "client.pem"), QUERN_BENCH_CLIENT_KEY=str(tmp / "client.key"))
    out = subprocess.run([str(bench), "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], env=env, check=True, capture_output=True)
    results = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            results[b["run_name"].split("/")[0]] = b
    return results


def latencies(row, results, when):
    row[f"GetMetadata median (us), {when}"] = results["BM_GetMetadata"]["real_time"]
    row[f"GetSchema median (us), {when}"] = results["BM_GetSchema"]["real_time"]
    row[f"parameter read median (us), {when}"] = results["BM_ParameterRead"]["real_time"]
    row[f"agent plan median (us), {when}"] = results["BM_AgentPlan"]["real_time"]
    row[f"calls/s, 8 clients, {when}"] = results["BM_MixedCalls"]["items_per_second"]


def measure(pb, label, binary, bench, runs):
    cert = harness.make_certificate()
    row = {}
    times = handshakes(pb, binary, cert, runs)
    row["handshake median (ms)"] = statistics.median(times)
    row["handshake p99 (ms)"] = percentile(times, 99)

    with tempfile.TemporaryDirectory() as tmp:
        # A fresh process, as Terraform meets one: memory after the handshake, then the calls.
        started = Started(pb, binary, cert, env=wl.ENV)
        try:
            time.sleep(0.2)  # the threads that serving starts are up by then
            row["RSS after handshake (MB)"] = rss_mb(started.process.proc.pid)
            latencies(row, calls_bench(bench, started, cert, pathlib.Path(tmp)), "fresh")
        finally:
            started.stop()

        # Another one through two stress runs, then the same calls again.
        started = Started(pb, binary, cert, env=wl.ENV)
        try:
            process = started.process
            process.connection = process.channel()
            work = wl.Workload(pb, process.provider_stub(process.connection))
            alone = {name: work.call(name) for name in work.calls}
            after = []
            for _ in range(2):
                mismatches, failures, seconds = wl.run_concurrently(process, work, 64, 20000, expected=alone)
                if mismatches or failures:
                    raise RuntimeError(f"{label}: stress answers differ: {(mismatches + failures)[:3]}")
                row["stress: 20,000 calls (s)"] = seconds
                after.append(rss_mb(process.proc.pid))
            row["RSS after stress (MB)"], row["RSS after 2nd stress (MB)"] = after
            row["RSS growth, 2nd stress (MB)"] = after[1] - after[0]
            latencies(row, calls_bench(bench, started, cert, pathlib.Path(tmp)), "after stress")
        finally:
            started.stop()
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="*", help="label=path")
    parser.add_argument("--calls-bench", default=str(REPO / "build" / "bench" / "calls_bench"))
    parser.add_argument("--runs", type=int, default=100, help="starts for the handshake figures")
    args = parser.parse_args()
    binaries = [(label, str(pathlib.Path(path).resolve())) for label, path in (b.split("=", 1) for b in args.binaries)]
    if not binaries:
        binaries = [("dev", str(REPO / "build" / "terraform-provider-quern"))]
        static = REPO / "build-release" / "terraform-provider-quern"
        if static.exists():
            binaries.append(("static", str(static)))

    with tempfile.TemporaryDirectory(prefix="quern-stubs-") as out:
        pb = harness.generate_stubs(out)
        rows = {label: measure(pb, label, path, args.calls_bench, args.runs) for label, path in binaries}

    labels = [label for label, _ in binaries]
    width = max(len(m) for m in GOALS)
    print(f"{'metric':<{width}}  {'goal':>7}  " + "  ".join(f"{l:>10}" for l in labels))
    for metric, (goal, limit) in GOALS.items():
        cells = []
        for label in labels:
            v = rows[label][metric]
            text = f"{v:.0f}" if v >= 1000 else f"{v:.2f}" if v < 100 else f"{v:.1f}"
            cells.append(f"{text + ('!' if limit is not None and v > limit else ''):>10}")
        print(f"{metric:<{width}}  {goal:>7}  " + "  ".join(cells))
    print("(! marks a missed goal; latencies from bench/calls_bench, handshakes from Python's spawn)")


if __name__ == "__main__":
    main()

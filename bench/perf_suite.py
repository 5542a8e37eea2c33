#!/usr/bin/python3
"""The provider beside its peers, in one table.

    bench/peers/build.sh            # once: the peers and the Go client
    scripts/release.sh              # the release build, ours
    bench/perf_suite.py [--ours label=path ...] [--rounds N] [--calls-runs N]

Every binary is driven by bench/client (build-bench/quern-bench), which
starts it as Terraform does: a client certificate in PLUGIN_CLIENT_CERT,
the handshake line read from its standard output, then grpc-go over mutual
TLS. The peers are the three of bench/peers: terraform-plugin-framework
served over protocol 5, terraform-plugin-sdk/v2, and the Rust tf-provider
crate (protocol 6 over TCP; it refuses a client certificate marked as a CA,
as Terraform makes them, so it gets one that is not).

Runs are interleaved (each round visits every binary, in a rotating order)
and every figure is the median of all its samples. Each peer's cell also
shows ours divided by the peer's: below 1 we are ahead.
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[1]
BENCH = REPO / "build-bench"

# metric, unit, where it comes from, and the goal as (text, check(ours, m)),
# where m(label, kind, key) is another median.
METRICS = [
    ("exec to handshake, mTLS", "ms", ("startup", "handshake_ms"),
     ("<= 0.8x rust", lambda v, m: v <= 0.8 * m("rust", "startup", "handshake_ms"))),
    ("exec to first GetSchema, mTLS", "ms", ("startup", "schema_ms"),
     ("<= 2x rust's handshake", lambda v, m: v <= 2 * m("rust", "startup", "handshake_ms"))),
    ("exec to handshake, no TLS", "ms", ("plain", "handshake_ms"), None),
    ("RSS after handshake", "MB", ("startup", "rss_handshake_mb"), ("<= 8", lambda v, m: v <= 8)),
    ("threads after handshake", "", ("startup", "threads_handshake"), ("<= 4", lambda v, m: v <= 4)),
    ("GetMetadata latency (floor)", "us", ("calls", "floor_us"), None),
    ("ReadDataSource latency", "us", ("calls", "read_us"), None),
    ("ReadDataSource own cost", "us", ("calls", "read_own_us"),
     ("<= 0.1x Go", lambda v, m: v <= 0.1 * min(m("framework", "calls", "read_own_us"), m("sdkv2", "calls", "read_own_us")))),
    ("CPU per call, 10 at once", "us", ("calls", "cpu_per_call_us"), ("<= 60", lambda v, m: v <= 60)),
    ("calls per second, 10 at once", "/s", ("calls", "calls_per_s"), None),
    ("RSS after 20,000 calls", "MB", ("calls", "rss_calls_mb"), ("<= 10", lambda v, m: v <= 10)),
    ("threads after 20,000 calls", "", ("calls", "threads_calls"), None),
]
PEERS = [("framework", "peer-framework"), ("sdkv2", "peer-sdkv2"), ("rust", "peer-rust")]


def client(command, binary, tls, *flags):
    out = subprocess.run([str(BENCH / "quern-bench"), command, "-binary", binary, "-tls", tls, *flags],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ours", action="append", default=[],
                        help="label=path of a build of ours (repeatable; the first is the one ratios use)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of start-ups")
    parser.add_argument("--starts", type=int, default=4, help="start-ups of each kind per binary and round")
    parser.add_argument("--calls-runs", type=int, default=3, help="rounds of the calls workload")
    parser.add_argument("--calls", type=int, default=20000, help="calls under load per run")
    args = parser.parse_args()

    ours = [tuple(o.split("=", 1)) for o in args.ours] or [
        ("ours", str(REPO / "build-release" / "linux_amd64" / "terraform-provider-quern"))]
    binaries = [(label, str(pathlib.Path(path).resolve()), "terraform") for label, path in ours]
    binaries += [(label, str(BENCH / name), "leaf" if label == "rust" else "terraform") for label, name in PEERS]
    for _, path, _ in binaries + [("client", str(BENCH / "quern-bench"), None)]:
        if not pathlib.Path(path).exists():
            sys.exit(f"perf_suite: {path} is missing (scripts/release.sh, bench/peers/build.sh)")

    samples = {label: {"startup": {}, "plain": {}, "calls": {}} for label, _, _ in binaries}

    def add(label, kind, result):
        for key, values in result.items():
            samples[label][kind].setdefault(key, []).extend(values if isinstance(values, list) else [values])

    for r in range(max(args.rounds, args.calls_runs)):
        order = binaries[r % len(binaries):] + binaries[:r % len(binaries)]
        for label, path, tls in order:
            if r < args.rounds:
                add(label, "startup", client("startup", path, tls, "-n", str(args.starts)))
                add(label, "plain", client("startup", path, "none", "-n", str(args.starts), "-settle", "0"))
            if r < args.calls_runs:
                add(label, "calls", client("calls", path, tls, "-calls", str(args.calls)))
        print(f"round {r + 1} done", file=sys.stderr)

    medians = {label: {(kind, key): statistics.median(v) for kind in s for key, v in s[kind].items()}
               for label, s in samples.items()}
    first = ours[0][0]
    labels = [label for label, _, _ in binaries]
    peer_labels = [label for label, _ in PEERS]

    def fmt(v):
        return f"{v:.0f}" if abs(v) >= 100 else f"{v:.1f}" if abs(v) >= 10 else f"{v:.2f}"

    rows = []
    for name, unit, source, goal in METRICS:
        values = {label: medians[label][source] for label in labels}
        cells = []
        for label in labels:
            cell = fmt(values[label])
            if label in peer_labels and values[label]:
                cell += f" ({values[first] / values[label]:.2f}x)"
            cells.append(cell)
        verdict = ""
        if goal:
            text, check = goal
            met = check(values[first], lambda label, kind, key: medians[label][(kind, key)])
            verdict = f"{text}: {'met' if met else 'MISSED'}"
        rows.append([f"{name}{' (' + unit + ')' if unit else ''}"] + cells + [verdict])

    header = ["metric"] + labels + ["goal for " + first]
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(c).ljust(widths[i]) if i in (0, len(row) - 1) else str(c).rjust(widths[i])
                        for i, c in enumerate(row)).rstrip())
    print(f"(medians of {args.rounds} rounds x {args.starts} start-ups of each kind and {args.calls_runs} runs of "
          f"{args.calls} calls; (Nx) = {first} / peer; rust with a non-CA client certificate)")


if __name__ == "__main__":
    main()

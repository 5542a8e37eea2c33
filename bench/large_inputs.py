#!/usr/bin/python3
"""Time and memory of single calls with very large inputs, through the protocol.

    bench/large_inputs.py [--binary PATH] [--runs N] [--case NAME ...]

Each run starts a fresh provider as Terraform does (mTLS on a Unix socket),
makes a small call of the same kind so that the connection and the serving
threads are up, and takes the resident memory then as the idle footprint.
It then resets the peak (clear_refs 5), makes the large call and reports
its wall time and the provider's CPU time, the peak resident memory during it (VmHWM) and the resident
memory (VmRSS) 1.5 s after the answer, all against the goals:
peak at most idle + 4 x the request size, retained within 10 % of idle,
the 200,000-option parameter read within 0.2 s. A second large call in the
same process shows whether anything accumulates.

The inputs:
- parameter: ReadDataSource of quern_parameter with 200,000 options (~9 MB);
- metadata state: ReadResource of quern_metadata whose stored state holds a
  1,000,000-element item block (~37 MiB of msgpack);
- metadata upgrade: UpgradeResourceState of the same state as raw JSON.
"""

import argparse
import hashlib
import os
import pathlib
import statistics
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import harness  # noqa: E402

OPTIONS = 200_000
ITEMS = 1_000_000
CHOSEN = f"v{OPTIONS - 1}"


def status_kb(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field}")


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def reset_peak(pid):
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")


def parameter_variable(name):
    return "QUERN_PARAMETER_" + hashlib.sha256(name.encode()).hexdigest()


def terraform_order(value):
    """The value with its object keys sorted, as Terraform writes msgpack."""
    if isinstance(value, dict):
        return {k: terraform_order(value[k]) for k in sorted(value)}
    if isinstance(value, list):
        return [terraform_order(v) for v in value]
    return value


def parameter_config(block, options):
    value = {a.name: None for a in block.attributes}
    value.update({b.type_name: [] for b in block.block_types})
    value.update(name="region", type="string")
    # The last option is the one chosen, in the small call as in the large.
    value["option"] = [{"name": f"o{i}", "value": f"v{i}", "description": None, "icon": None}
                       for i in [*range(options - 1), OPTIONS - 1]]
    return terraform_order(value)


def metadata_state(items):
    return terraform_order({
        "id": "5b3b4c3c-6c9e-4a57-9b8e-0d1f2a3b4c5d",
        "resource_id": "r",
        "hide": False,
        "icon": None,
        "daily_cost": 0,
        "item": [{"key": f"k{i}", "value": "v", "sensitive": False, "is_null": False} for i in range(items)],
    })


class Case:
    def __init__(self, name, rpc, small, large, check):
        self.name, self.rpc, self.small, self.large, self.check = name, rpc, small, large, check


def cases(pb, schema):
    t = pb.tfplugin5
    parameter = schema.data_source_schemas["quern_parameter"].block

    def read_parameter(config):
        return t.ReadDataSource.Request(type_name="quern_parameter", config=harness.dynamic(pb, config))

    def parameter_answer(answer):
        if answer.diagnostics:
            raise RuntimeError(f"parameter read failed: {answer.diagnostics}")
        if harness.decode(answer.state.msgpack)["value"] != CHOSEN:
            raise RuntimeError("parameter read resolved another value")

    def read_metadata(state):
        return t.ReadResource.Request(type_name="quern_metadata", current_state=harness.dynamic(pb, state))

    def metadata_answer(answer):
        if answer.diagnostics:
            raise RuntimeError(f"metadata read failed: {answer.diagnostics}")

    def upgrade_metadata(state):
        import json
        return t.UpgradeResourceState.Request(type_name="quern_metadata", version=1,
                                              raw_state=t.RawState(json=json.dumps(state).encode()))

    def upgrade_answer(answer):
        if answer.diagnostics:
            raise RuntimeError(f"metadata upgrade failed: {answer.diagnostics}")

    state = metadata_state(ITEMS)
    yield Case("parameter, 200,000 options", "ReadDataSource", read_parameter(parameter_config(parameter, 2)),
               read_parameter(parameter_config(parameter, OPTIONS)), parameter_answer)
    yield Case("metadata state, 1,000,000 items", "ReadResource", read_metadata(metadata_state(2)),
               read_metadata(state), metadata_answer)
    yield Case("metadata upgrade, 1,000,000 items", "UpgradeResourceState", upgrade_metadata(metadata_state(2)),
               upgrade_metadata(state), upgrade_answer)


def run_case(pb, binary, cert, case):
    socket_dir = tempfile.mkdtemp(prefix="quern-large-")
    env = harness.plugin_env(socket_dir, cert[0], **{parameter_variable("region"): CHOSEN})
    process = harness.ProviderProcess(pb, env=env, cwd=socket_dir, client_cert=cert, binary=binary)
    try:
        process.handshake()
        stub = process.provider_stub(process.channel())
        call = getattr(stub, case.rpc)
        case.check(call(case.small, timeout=60))
        time.sleep(0.5)
        pid = process.proc.pid
        idle = status_kb(pid, "VmRSS")
        row = {"request (MB)": case.large.ByteSize() / 1e6, "idle RSS (MB)": idle / 1024}
        for n in (1, 2):
            reset_peak(pid)
            cpu = cpu_seconds(pid)
            started = time.perf_counter()
            answer = call(case.large, timeout=120)
            row[f"time {n} (s)"] = time.perf_counter() - started
            row[f"provider CPU {n} (s)"] = cpu_seconds(pid) - cpu
            row[f"peak {n} (MB)"] = status_kb(pid, "VmHWM") / 1024
            case.check(answer)
            del answer
            time.sleep(1.5)
            row[f"retained {n} (MB)"] = status_kb(pid, "VmRSS") / 1024
        return row
    finally:
        process.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(REPO / "build" / "terraform-provider-quern"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--case", action="append", help="run only cases whose name starts with this")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)  # the provider runs in a scratch directory

    pb = harness.generate_stubs(tempfile.mkdtemp(prefix="quern-large-pb-"))
    cert = harness.make_certificate()
    probe = harness.ProviderProcess(pb, env=harness.plugin_env(tempfile.mkdtemp(prefix="quern-large-"), cert[0]),
                                    client_cert=cert, binary=args.binary)
    try:
        probe.handshake()
        schema = probe.provider_stub(probe.channel()).GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=30)
    finally:
        probe.stop()

    for case in cases(pb, schema):
        if args.case and not any(case.name.startswith(c) for c in args.case):
            continue
        rows = [run_case(pb, args.binary, cert, case) for _ in range(args.runs)]
        request = rows[0]["request (MB)"]
        idle = statistics.median(r["idle RSS (MB)"] for r in rows)
        peak = max(max(r["peak 1 (MB)"], r["peak 2 (MB)"]) for r in rows)
        retained = max(max(r["retained 1 (MB)"], r["retained 2 (MB)"]) for r in rows)
        times = [r["time 1 (s)"] for r in rows] + [r["time 2 (s)"] for r in rows]
        cpus = [r["provider CPU 1 (s)"] for r in rows] + [r["provider CPU 2 (s)"] for r in rows]
        peak_goal = idle + 4 * request * 1e6 / 2**20
        print(f"{case.name} ({case.rpc}), {args.runs} processes x 2 calls")
        print(f"  request            {request:8.1f} MB")
        print(f"  idle RSS           {idle:8.1f} MB")
        print(f"  time median / max  {statistics.median(times):8.3f} / {max(times):.3f} s")
        print(f"  provider CPU       {statistics.median(cpus):8.3f} s (median; the rest is the client and the wire)")
        print(f"  peak RSS (VmHWM)   {peak:8.1f} MB   goal <= {peak_goal:.1f}")
        print(f"  RSS after the call {retained:8.1f} MB   goal <= {idle * 1.1:.1f}")
        for r in rows:
            print("   ", "  ".join(f"{k} {v:.3f}" for k, v in r.items()))
        sys.stdout.flush()


if __name__ == "__main__":
    main()

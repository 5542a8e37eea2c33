#!/usr/bin/python3
"""How long the provider takes to end after GRPCController.Shutdown while slow
calls are in flight, as Terraform stops it (it kills a plugin after 2 s).

    bench/shutdown_bench.py [binary] [--runs N] [--options N]

For 1 and 8 ReadDataSource calls of a quern_parameter with 200,000 options
started --delay seconds before Shutdown: the median time from the Shutdown
call to the socket file's removal and to the reaped process, and how many
calls were still running when Shutdown was answered.
"""

import argparse
import os
import pathlib
import statistics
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


def one_run(pb, binary, cert, calls, options, delay):
    root = pathlib.Path(tempfile.mkdtemp(prefix="quern-shutdown-"))
    (root / "work").mkdir()
    process = harness.ProviderProcess(pb, env=harness.plugin_env(root, cert[0], **wl.ENV), cwd=root / "work",
                                      client_cert=cert, binary=binary)
    process.handshake()
    channel = process.channel()
    request = slow_request(pb, process.provider_stub(channel), options)
    futures = [process.provider_stub(process.channel()).ReadDataSource.future(request, timeout=60)
               for _ in range(calls)]
    time.sleep(delay)
    removed = []

    def watch():
        while os.path.exists(process.hs.address):
            time.sleep(0.0005)
        removed.append(time.monotonic())

    watcher = threading.Thread(target=watch)
    watcher.start()
    started = time.monotonic()
    pb.grpc_controller_grpc.GRPCControllerStub(channel).Shutdown(pb.grpc_controller.Empty(), timeout=10)
    running = sum(not future.done() for future in futures)
    process.proc.wait()
    ended = time.monotonic()
    watcher.join()
    for future in futures:
        future.cancel()
    process.stop()
    return (removed[0] - started) * 1000, (ended - started) * 1000, running


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?", default=harness.provider_binary())
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--options", type=int, default=200_000)
    parser.add_argument("--delay", type=float, default=0.2, help="seconds between the calls and Shutdown")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quern-stubs-") as out:
        pb = harness.generate_stubs(out)
        cert = harness.make_certificate()
        print("calls | still running | socket removed (ms) | process ended (ms), medians of", args.runs)
        for calls in (1, 8):
            runs = [one_run(pb, args.binary, cert, calls, args.options, args.delay) for _ in range(args.runs)]
            print(f"{calls:5d} | {min(r[2] for r in runs):13d} | {statistics.median(r[0] for r in runs):19.0f} | "
                  f"{statistics.median(r[1] for r in runs):18.0f}")


if __name__ == "__main__":
    main()

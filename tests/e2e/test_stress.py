"""Many Terraform clients at once against one provider process: 64 clients,
each with its own mTLS channel, send 20,000 mixed calls (schema, validation,
parameter reads, agent plans, applies and refreshes). Every answer equals the
answer of the same call made alone, no call fails unless it asks to, and the
process neither crashes nor stops serving.

QUERN_STRESS_CALLS lowers the count for slow builds (the ThreadSanitizer run).
"""

import os

import workload as wl

CLIENTS = 64
CALLS = int(os.environ.get("QUERN_STRESS_CALLS", "20000"))


def test_concurrent_clients_get_the_answers_of_calls_made_alone(start_provider, pb):
    process = start_provider(env=wl.ENV)
    process.handshake()
    process.connection = process.channel()
    work = wl.Workload(pb, process.provider_stub(process.connection))

    alone = {name: work.call(name) for name in work.calls}
    # The calls that ask for an error get it, and only those.
    errors = {name for name, answer in alone.items()
              if name != "schema" and any(d[0] == pb.tfplugin5.Diagnostic.ERROR for d in answer[0])}
    assert errors == {"validate bad agent", "plan duplicate metadata"}
    # A second call alone gives the same normal form: what the test compares is deterministic.
    assert {name: work.call(name) for name in work.calls} == alone

    mismatches, failures, seconds = wl.run_concurrently(process, work, CLIENTS, CALLS, expected=alone)
    assert failures == [], failures[:5]
    assert [(i, name) for i, name, _ in mismatches] == [], mismatches[:3]
    assert process.proc.poll() is None, process.stderr_text()[-2000:]
    assert process.health(process.connection) == pb.health.HealthCheckResponse.SERVING
    # And the process still answers as it did before the load.
    assert {name: work.call(name) for name in work.calls} == alone
    print(f"{CALLS} calls from {CLIENTS} clients in {seconds:.1f} s")

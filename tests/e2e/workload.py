"""A mixed workload of Terraform's calls against one provider process, each
call with a normal form of its answer that two runs of the same call share.

Used by test_stress.py and by bench/perf_suite.py. The calls: the schema,
validation of a good and a bad agent, validation and reads of a parameter,
an agent plan, a failing plan, an agent create (apply) and its refresh, and
a create of an attachment. Identifiers and tokens are random by design: the
normal form checks their shape and replaces them with a placeholder.
"""

import hashlib
import random
import re
import threading
import time

import grpc

import harness

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
AGENT_TEMPLATE = "curl ${ACCESS_URL}bin/agent | QUERN_AUTH=${AUTH_TYPE} sh"
PARAMETER = "region"


def parameter_variable(name):
    return "QUERN_PARAMETER_" + hashlib.sha256(name.encode()).hexdigest()


# The environment the workload's provider needs.
ENV = {
    "QUERN_AGENT_SCRIPT_linux_amd64": AGENT_TEMPLATE,
    parameter_variable(PARAMETER): "eu-west",
    "QUERN_AGENT_URL": "https://dev.example.com:8443/",
}


class Invalid(AssertionError):
    """An answer whose random parts do not have their shape."""


def _uuid(value):
    if not isinstance(value, str) or not UUID.match(value):
        raise Invalid(f"not a UUID: {value!r}")
    return "<uuid>"


# The least each type needs to be planned, created or read, for every suite
# here; a type that needs nothing has no entry. The types themselves come
# from the checked-in record of the schema (schema_record.py).
MINIMAL = {
    "quern_agent": {"arch": "amd64", "os": "linux"},
    "quern_agent_instance": {"agent_id": "a", "instance_id": "i-1"},
    "quern_devcontainer": {"agent_id": "a", "workspace_folder": "/workspaces/app"},
    "quern_external_agent": {"agent_id": "a"},
    "quern_script": {"agent_id": "a", "display_name": "Backup", "script": "echo hi", "cron": "0 0 22 * * *"},
    "quern_env": {"agent_id": "a", "name": "EDITOR"},
    "quern_app": {"agent_id": "a", "slug": "code"},
    "quern_ai_task": {"app_id": "5f8a3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b"},
    # Blocks are written whole, as Terraform sends them.
    "quern_metadata": {"resource_id": "vm",
                       "item": [{"key": "region", "value": None, "sensitive": None, "is_null": None}]},
    "quern_external_auth": {"id": "github"},
    "quern_parameter": {"name": PARAMETER},
    "quern_workspace_preset": {"name": "dev"},
    "quern_workspace_tags": {"tags": {"cluster": "eu"}},
}

_PLACEHOLDERS = {'"string"': "x", '"number"': 1, '"bool"': True}


def minimal(type_name, block=None):
    """The type's entry; without one, a placeholder for each required attribute of the block."""
    if type_name in MINIMAL or block is None:
        return dict(MINIMAL.get(type_name, {}))
    return {a.name: _PLACEHOLDERS.get(a.type.decode() if isinstance(a.type, bytes) else a.type)
            for a in block.attributes if a.required}


def null_config(block, **given):
    value = {a.name: None for a in block.attributes}
    value.update({b.type_name: [] for b in block.block_types})
    value.update(given)
    return value


def diagnostics(answer):
    return [(d.severity, d.summary, d.detail, tuple((s.attribute_name, s.element_key_string, s.element_key_int)
                                                    for s in d.attribute.steps)) for d in answer]


class Workload:
    """The calls, built once from the provider's schema over `stub`."""

    def __init__(self, pb, stub):
        self.pb = pb
        self.stub = stub
        t = self.t = pb.tfplugin5
        schema = stub.GetSchema(t.GetProviderSchema.Request(), timeout=30)
        answer = stub.Configure(t.Configure.Request(
            terraform_version="1.5.7", config=harness.dynamic(pb, {"url": "https://dev.example.com:8443/"})),
            timeout=30)
        assert list(answer.diagnostics) == [], answer.diagnostics
        agent = schema.resource_schemas["quern_agent"].block
        env = schema.resource_schemas["quern_env"].block
        parameter = schema.data_source_schemas["quern_parameter"].block
        dyn = lambda v: harness.dynamic(pb, v)  # noqa: E731

        self.agent_config = null_config(agent, arch="amd64", os="linux")
        metadata = {"key": "load", "display_name": None, "script": "uptime", "interval": 10, "timeout": None,
                    "order": None}
        bad_metadata = null_config(agent, arch="amd64", os="linux", metadata=[metadata, metadata])
        bad_agent = null_config(agent, arch="AMD64", os="linux")
        parameter_config = null_config(parameter, name=PARAMETER, type="string", default="us-east")
        env_config = null_config(env, agent_id="a", name="EDITOR", value="vim")
        plan_request = t.PlanResourceChange.Request(
            type_name="quern_agent", prior_state=dyn(None), proposed_new_state=dyn(self.agent_config),
            config=dyn(self.agent_config))
        planned = stub.PlanResourceChange(plan_request, timeout=30)
        assert list(planned.diagnostics) == [], planned.diagnostics
        apply_request = t.ApplyResourceChange.Request(
            type_name="quern_agent", prior_state=dyn(None), planned_state=planned.planned_state,
            planned_private=planned.planned_private, config=dyn(self.agent_config))
        applied = stub.ApplyResourceChange(apply_request, timeout=30)
        assert list(applied.diagnostics) == [], applied.diagnostics
        env_plan = stub.PlanResourceChange(t.PlanResourceChange.Request(
            type_name="quern_env", prior_state=dyn(None), proposed_new_state=dyn(env_config),
            config=dyn(env_config)), timeout=30)

        # name -> (method name, request, normal form of the answer)
        self.calls = {
            "schema": ("GetSchema", t.GetProviderSchema.Request(),
                       lambda a: a.SerializeToString(deterministic=True)),
            "validate agent": ("ValidateResourceTypeConfig", t.ValidateResourceTypeConfig.Request(
                type_name="quern_agent", config=dyn(self.agent_config)), self._diagnostics_only),
            "validate bad agent": ("ValidateResourceTypeConfig", t.ValidateResourceTypeConfig.Request(
                type_name="quern_agent", config=dyn(bad_agent)), self._diagnostics_only),
            "validate parameter": ("ValidateDataSourceConfig", t.ValidateDataSourceConfig.Request(
                type_name="quern_parameter", config=dyn(parameter_config)), self._diagnostics_only),
            "read parameter": ("ReadDataSource", t.ReadDataSource.Request(
                type_name="quern_parameter", config=dyn(parameter_config)), self._read_parameter),
            "plan agent": ("PlanResourceChange", plan_request, self._plan),
            "plan duplicate metadata": ("PlanResourceChange", t.PlanResourceChange.Request(
                type_name="quern_agent", prior_state=dyn(None), proposed_new_state=dyn(bad_metadata),
                config=dyn(bad_metadata)), self._plan),
            "apply agent": ("ApplyResourceChange", apply_request, self._agent_state),
            "read agent": ("ReadResource", t.ReadResource.Request(
                type_name="quern_agent", current_state=applied.new_state), self._agent_state),
            "apply env": ("ApplyResourceChange", t.ApplyResourceChange.Request(
                type_name="quern_env", prior_state=dyn(None), planned_state=env_plan.planned_state,
                config=dyn(env_config)), self._env_state),
        }
        # The calls named in the issue most often, the schema (a large answer) least.
        self.weights = {"schema": 1, "validate agent": 3, "validate bad agent": 1, "validate parameter": 3,
                        "read parameter": 6, "plan agent": 5, "plan duplicate metadata": 1, "apply agent": 4,
                        "read agent": 4, "apply env": 2}

    def _diagnostics_only(self, answer):
        return (diagnostics(answer.diagnostics),)

    def _read_parameter(self, answer):
        state = harness.decode(answer.state.msgpack)
        state["id"] = _uuid(state["id"])
        return diagnostics(answer.diagnostics), state

    def _plan(self, answer):
        planned = harness.decode(answer.planned_state.msgpack) if answer.planned_state.msgpack else None
        replace = [[s.attribute_name for s in p.steps] for p in answer.requires_replace]
        return diagnostics(answer.diagnostics), planned, replace, answer.planned_private

    def _agent_state(self, answer):
        state = harness.decode(answer.new_state.msgpack)
        state["id"] = _uuid(state["id"])
        state["token"] = _uuid(state["token"])
        return diagnostics(answer.diagnostics), state, answer.private

    def _env_state(self, answer):
        state = harness.decode(answer.new_state.msgpack)
        state["id"] = _uuid(state["id"])
        return diagnostics(answer.diagnostics), state

    def call(self, name, timeout=60):
        method, request, normal = self.calls[name]
        return normal(getattr(self.stub, method)(request, timeout=timeout))

    def bind(self, stub):
        """The same calls through another stub (another client's channel)."""
        bound = object.__new__(Workload)
        bound.__dict__.update(self.__dict__)
        bound.stub = stub
        return bound

    def schedule(self, count, seed=12):
        """`count` call names, mixed by the weights, the same for the same seed."""
        rng = random.Random(seed)
        names = list(self.weights)
        return rng.choices(names, weights=[self.weights[n] for n in names], k=count)


def run_concurrently(process, workload, clients, count, expected=None, seed=12):
    """Sends `count` calls from `clients` threads, each with a channel of its own.

    Returns (mismatches, failures, seconds): answers that differ from
    `expected` (the answers of each call made alone), and calls that failed
    at the transport level."""
    names = workload.schedule(count, seed)
    next_index = [0]
    lock = threading.Lock()
    mismatches, failures = [], []
    ready = threading.Barrier(clients + 1)

    def client():
        channel = process.channel()
        mine = workload.bind(process.provider_stub(channel))
        ready.wait()
        while True:
            with lock:
                if next_index[0] >= len(names):
                    break
                i = next_index[0]
                next_index[0] += 1
            name = names[i]
            try:
                got = mine.call(name)
            except (grpc.RpcError, Invalid) as err:
                with lock:
                    failures.append((i, name, repr(err)))
                continue
            if expected is not None and got != expected[name]:
                with lock:
                    mismatches.append((i, name, got))
        channel.close()

    threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    for th in threads:
        th.start()
    ready.wait()
    started = time.monotonic()
    for th in threads:
        th.join()
    return mismatches, failures, time.monotonic() - started

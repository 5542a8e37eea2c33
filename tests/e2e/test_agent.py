"""quern_agent through the binary: plan, apply and refresh as Terraform drives them."""

import re

import pytest

import harness
import schema_record as record
import workload as wl

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
EMPTY_ID_TOKEN_VARIABLE = (
    "QUERN_RUNNING_WORKSPACE_AGENT_TOKEN_e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
TEMPLATE = "curl ${ACCESS_URL}bin/agent | QUERN_AUTH=${AUTH_TYPE} sh"
# From the checked-in record of the schema: the built-in apps as their defaults
# give them, and the top-level values that the provider may set.
RECORD = record.documented_schema("quern_agent")
DEFAULT_APPS = [{k.split(".", 1)[1]: v for k, v in RECORD["defaults"].items() if k.startswith("display_apps.")}]
COMPUTED_ONLY = [k for k, a in RECORD["attributes"].items() if a[0] == record.COMPUTED and "." not in k]
OPTIONAL_COMPUTED = [k for k, a in RECORD["attributes"].items() if a[0] == record.OPTIONAL_COMPUTED and "." not in k]
OPTIONAL_COMPUTED += [k for k in RECORD["provider_fills"] if "." not in k]


class Agents:
    """Calls of one provider process for quern_agent, with values as msgpack objects."""

    def __init__(self, process, pb):
        self.pb = pb
        self.t = pb.tfplugin5
        self.stub = process.stub
        schema = self.stub.GetSchema(self.t.GetProviderSchema.Request(), timeout=10)
        self.block = schema.resource_schemas["quern_agent"].block
        answer = self.stub.Configure(
            self.t.Configure.Request(terraform_version="1.5.7",
                                     config=harness.dynamic(pb, {"url": "https://dev.example.com:8443/app?x=1"})),
            timeout=10)
        assert list(answer.diagnostics) == []

    def config(self, **given):
        """Every attribute null and every block empty, as Terraform sends what is not written."""
        value = {a.name: None for a in self.block.attributes}
        value.update({b.type_name: [] for b in self.block.block_types})
        value.update(given)
        return value

    def proposed(self, config, prior):
        """Terraform's proposed new state: the configuration, with the prior values of computed attributes that it leaves unset."""
        value = dict(config)
        if prior is not None:
            for name in COMPUTED_ONLY:
                value[name] = prior[name]
            for name in OPTIONAL_COMPUTED:
                if config[name] in (None, []):
                    value[name] = prior[name]
        return value

    def plan(self, config, prior=None):
        answer = self.stub.PlanResourceChange(self.t.PlanResourceChange.Request(
            type_name="quern_agent", prior_state=harness.dynamic(self.pb, prior),
            proposed_new_state=harness.dynamic(self.pb, self.proposed(config, prior)),
            config=harness.dynamic(self.pb, config)), timeout=10)
        planned = harness.decode(answer.planned_state.msgpack) if answer.planned_state.msgpack else None
        return answer, planned

    def apply(self, config, planned_answer):
        answer = self.stub.ApplyResourceChange(self.t.ApplyResourceChange.Request(
            type_name="quern_agent", prior_state=harness.dynamic(self.pb, None),
            planned_state=planned_answer.planned_state, planned_private=planned_answer.planned_private,
            config=harness.dynamic(self.pb, config)), timeout=10)
        assert [d.summary for d in answer.diagnostics] == []
        return harness.decode(answer.new_state.msgpack)

    def read(self, state):
        answer = self.stub.ReadResource(self.t.ReadResource.Request(
            type_name="quern_agent", current_state=harness.dynamic(self.pb, state)), timeout=10)
        assert [d.summary for d in answer.diagnostics] == []
        return harness.decode(answer.new_state.msgpack)

    def errors(self, answer):
        return [d.summary for d in answer.diagnostics if d.severity == self.t.Diagnostic.ERROR]


@pytest.fixture
def started(start_provider):
    def start(**env):
        process = start_provider(env={"QUERN_AGENT_SCRIPT_linux_amd64": TEMPLATE, EMPTY_ID_TOKEN_VARIABLE: None,
                                      **env})
        process.handshake()
        process.connection = process.channel()
        process.stub = process.provider_stub(process.connection)
        return process
    return start


def test_plan_apply_and_refresh(started, pb):
    process = started()
    agents = Agents(process, pb)
    config = agents.config(arch="amd64", os="linux")

    answer, planned = agents.plan(config)
    assert agents.errors(answer) == []
    assert planned["display_apps"] == DEFAULT_APPS
    assert planned["id"] == harness.UNKNOWN
    assert planned["token"] == harness.UNKNOWN
    assert planned["init_script"] == harness.UNKNOWN
    assert (planned["auth"], planned["connection_timeout"]) == ("token", 120)

    state = agents.apply(config, answer)
    assert UUID.match(state["id"]), state["id"]
    assert UUID.match(state["token"]) and state["token"] != state["id"]
    assert state["init_script"] == "curl https://dev.example.com:8443/bin/agent | QUERN_AUTH=token sh"
    assert state["display_apps"] == DEFAULT_APPS

    first = agents.read(state)
    second = agents.read(first)
    assert first["id"] == second["id"] == state["id"]
    assert UUID.match(first["token"]) and UUID.match(second["token"])
    assert len({state["token"], first["token"], second["token"]}) == 3
    assert second["init_script"] == state["init_script"]
    assert second["display_apps"] == DEFAULT_APPS

    # The same configuration against the refreshed state plans no change at all.
    answer, planned = agents.plan(config, second)
    assert agents.errors(answer) == []
    assert planned == second
    assert list(answer.requires_replace) == []


def test_a_changed_argument_plans_a_replacement(started, pb):
    agents = Agents(started(), pb)
    config = agents.config(arch="amd64", os="linux")
    answer, _ = agents.plan(config)
    state = agents.apply(config, answer)

    for name, value in [("dir", "/workspace"), ("arch", "arm64"), ("connection_timeout", 0),
                        ("display_apps", [dict(DEFAULT_APPS[0], vscode=False)])]:
        changed = dict(config, **{name: value})
        answer, planned = agents.plan(changed, state)
        assert agents.errors(answer) == [], name
        replaced = [[s.attribute_name for s in p.steps] for p in answer.requires_replace]
        assert replaced == [[name]], name
        assert planned["id"] == harness.UNKNOWN and planned["token"] == harness.UNKNOWN, name
        assert planned[name] == value, name


def test_duplicate_metadata_key_fails_the_plan(started, pb):
    agents = Agents(started(), pb)
    item = {"key": "load", "display_name": None, "script": "uptime", "interval": 10, "timeout": None, "order": None}
    config = agents.config(arch="amd64", os="linux", metadata=[item, dict(item, script="cat /proc/loadavg")])
    answer, _ = agents.plan(config)
    assert agents.errors(answer) == ['duplicate agent metadata key "load"']

    distinct = agents.config(arch="amd64", os="linux", metadata=[item, dict(item, key="Load")])
    answer, planned = agents.plan(distinct)
    assert agents.errors(answer) == []
    assert [m["key"] for m in planned["metadata"]] == ["load", "Load"]


def test_provided_token_is_used_and_logged_without_the_token(started, pb):
    process = started(**{EMPTY_ID_TOKEN_VARIABLE: "prebuilt-agent-secret"})
    agents = Agents(process, pb)
    config = agents.config(arch="amd64", os="linux")
    answer, _ = agents.plan(config)
    state = agents.apply(config, answer)
    assert state["token"] == "prebuilt-agent-secret"
    entry = process.wait_for_log("using provided agent token for prebuild")
    assert entry["@level"] == "info"
    assert entry["agent_id"] == ""
    assert "prebuilt-agent-secret" not in process.stderr_text()


def null_config(block, **given):
    value = {a.name: None for a in block.attributes}
    value.update({b.type_name: [] for b in block.block_types})
    value.update(given)
    return value


def test_validation_of_agents_and_their_attachments(started, pb):
    process = started()
    t = pb.tfplugin5
    schemas = process.stub.GetSchema(t.GetProviderSchema.Request(), timeout=10).resource_schemas
    agent = schemas["quern_agent"].block
    monitoring = next(b for b in agent.block_types if b.type_name == "resources_monitoring").block

    def monitor(memory=(), volume=()):
        return [null_config(monitoring, memory=list(memory), volume=list(volume))]

    def volume(path, threshold=80):
        return {"path": path, "enabled": True, "threshold": threshold}

    cases = [
        ("quern_agent", null_config(agent, arch="amd64", os="linux", resources_monitoring=monitor(
            memory=[{"enabled": True, "threshold": 100}], volume=[volume("/"), volume("/home", 0)])), None),
        ("quern_agent", null_config(agent, arch="AMD64", os="linux"),
         ('expected arch to be one of ["amd64" "armv7" "arm64"], got AMD64', "arch")),
        ("quern_agent", null_config(agent, arch="amd64", os="Linux"),
         ('expected os to be one of ["linux" "darwin" "windows"], got Linux', "os")),
        ("quern_agent", null_config(agent, arch="amd64", os="linux", connection_timeout=-1),
         ("expected connection_timeout to be at least (0), got -1", "connection_timeout")),
        ("quern_agent", null_config(agent, arch="amd64", os="linux", resources_monitoring=monitor(
            memory=[{"enabled": True, "threshold": 101}])),
         ("expected resources_monitoring.0.memory.0.threshold to be in the range (0 - 100), got 101",
          "resources_monitoring")),
        ("quern_agent", null_config(agent, arch="amd64", os="linux", resources_monitoring=monitor(
            volume=[volume("home/quern")])), ("volume path must be an absolute path", "resources_monitoring")),
        ("quern_agent", null_config(agent, arch="amd64", os="linux", resources_monitoring=monitor(
            volume=[volume("")])), ("volume path must not be empty", "resources_monitoring")),
        ("quern_agent", null_config(agent, arch="amd64", os="linux", token="mine"),
         ("Value for unconfigurable attribute", "token")),
        ("quern_env", null_config(schemas["quern_env"].block, agent_id="a", name="MY-VAR"),
         ("invalid value for name (must be a valid environment variable name)", "name")),
        ("quern_env", null_config(schemas["quern_env"].block, agent_id="a", name="_MY_VAR1"), None),
        ("quern_devcontainer", null_config(schemas["quern_devcontainer"].block, agent_id="a", workspace_folder=""),
         ('expected "workspace_folder" to not be an empty string, got ', "workspace_folder")),
        ("quern_devcontainer", null_config(schemas["quern_devcontainer"].block, agent_id="a", workspace_folder="/w"),
         None),
        ("quern_agent_instance", null_config(schemas["quern_agent_instance"].block, agent_id="a"),
         ("Missing required argument", "instance_id")),
        ("quern_external_agent", null_config(schemas["quern_external_agent"].block, agent_id="a"), None),
    ]
    for type_name, config, want in cases:
        answer = process.stub.ValidateResourceTypeConfig(t.ValidateResourceTypeConfig.Request(
            type_name=type_name, config=harness.dynamic(pb, config)), timeout=10)
        got = [(d.summary, d.attribute.steps[0].attribute_name if d.attribute.steps else None)
               for d in answer.diagnostics]
        assert got == ([want] if want else []), (type_name, config)
        assert all(d.severity == t.Diagnostic.ERROR for d in answer.diagnostics)


# Each with its minimal configuration and, where given, an optional argument.
@pytest.mark.parametrize("type_name,optional", [
    ("quern_agent_instance", {}), ("quern_devcontainer", {}), ("quern_external_agent", {}),
    ("quern_env", {"value": "vim"}),
])
def test_attachments_get_a_fresh_identifier_and_keep_their_state(started, pb, type_name, optional):
    process = started()
    t = pb.tfplugin5
    block = process.stub.GetSchema(t.GetProviderSchema.Request(), timeout=10).resource_schemas[type_name].block
    config = null_config(block, **wl.minimal(type_name), **optional)
    ids = []
    for _ in range(2):
        plan = process.stub.PlanResourceChange(t.PlanResourceChange.Request(
            type_name=type_name, prior_state=harness.dynamic(pb, None), proposed_new_state=harness.dynamic(pb, config),
            config=harness.dynamic(pb, config)), timeout=10)
        assert list(plan.diagnostics) == []
        assert harness.decode(plan.planned_state.msgpack)["id"] == harness.UNKNOWN
        applied = process.stub.ApplyResourceChange(t.ApplyResourceChange.Request(
            type_name=type_name, prior_state=harness.dynamic(pb, None), planned_state=plan.planned_state,
            config=harness.dynamic(pb, config)), timeout=10)
        assert list(applied.diagnostics) == []
        state = harness.decode(applied.new_state.msgpack)
        assert UUID.match(state["id"]), state
        assert state == dict(config, id=state["id"])
        read = process.stub.ReadResource(t.ReadResource.Request(type_name=type_name, current_state=applied.new_state),
                                         timeout=10)
        assert harness.decode(read.new_state.msgpack) == state
        ids.append(state["id"])
    assert ids[0] != ids[1]

"""quern_agent through the binary: plan, apply and refresh as Terraform drives them."""

import re

import pytest

import harness

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
EMPTY_ID_TOKEN_VARIABLE = (
    "QUERN_RUNNING_WORKSPACE_AGENT_TOKEN_e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
DEFAULT_APPS = [{"vscode": True, "vscode_insiders": False, "web_terminal": True,
                 "port_forwarding_helper": True, "ssh_helper": True}]
TEMPLATE = "curl ${ACCESS_URL}bin/agent | QUERN_AUTH=${AUTH_TYPE} sh"
COMPUTED_ONLY = ("id", "token", "init_script")
OPTIONAL_COMPUTED = ("auth", "api_key_scope", "startup_script_behavior", "connection_timeout", "display_apps")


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

"""quern_app, quern_metadata and quern_ai_task through the binary: validated,
planned, applied and read as Terraform drives them."""

import re

import pytest

import harness

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
APP_ID = "5f8a3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b"


class Types:
    """Calls of one provider process, with values as msgpack objects."""

    def __init__(self, process, pb):
        self.pb = pb
        self.t = pb.tfplugin5
        self.stub = process.stub
        schema = self.stub.GetSchema(self.t.GetProviderSchema.Request(), timeout=10)
        self.blocks = schema.resource_schemas
        answer = self.stub.Configure(self.t.Configure.Request(
            terraform_version="1.5.7", config=harness.dynamic(pb, {"url": "https://dev.example.com"})), timeout=10)
        assert list(answer.diagnostics) == []

    def config(self, type_name, **given):
        """Every attribute null and every block empty, as Terraform sends what is not written."""
        block = self.blocks[type_name].block
        value = {a.name: None for a in block.attributes}
        value.update({b.type_name: [] for b in block.block_types})
        value.update(given)
        return value

    def validate(self, type_name, config):
        answer = self.stub.ValidateResourceTypeConfig(self.t.ValidateResourceTypeConfig.Request(
            type_name=type_name, config=harness.dynamic(self.pb, config)), timeout=10)
        return [(d.severity, d.summary, [s.attribute_name for s in d.attribute.steps]) for d in answer.diagnostics]

    def plan(self, type_name, config, prior=None):
        # On create Terraform proposes the configuration itself; on a re-plan,
        # computed values the configuration leaves null keep their prior value.
        proposed = dict(config)
        if prior is not None:
            proposed = {k: prior[k] if v is None else v for k, v in config.items()}
        answer = self.stub.PlanResourceChange(self.t.PlanResourceChange.Request(
            type_name=type_name, prior_state=harness.dynamic(self.pb, prior),
            proposed_new_state=harness.dynamic(self.pb, proposed),
            config=harness.dynamic(self.pb, config)), timeout=10)
        planned = harness.decode(answer.planned_state.msgpack) if answer.planned_state.msgpack else None
        return answer, planned

    def apply(self, type_name, config, plan_answer):
        answer = self.stub.ApplyResourceChange(self.t.ApplyResourceChange.Request(
            type_name=type_name, prior_state=harness.dynamic(self.pb, None),
            planned_state=plan_answer.planned_state, planned_private=plan_answer.planned_private,
            config=harness.dynamic(self.pb, config)), timeout=10)
        state = harness.decode(answer.new_state.msgpack) if answer.new_state.msgpack else None
        return answer, state

    def read(self, type_name, state):
        answer = self.stub.ReadResource(self.t.ReadResource.Request(
            type_name=type_name, current_state=harness.dynamic(self.pb, state)), timeout=10)
        assert list(answer.diagnostics) == []
        return harness.decode(answer.new_state.msgpack)

    def summaries(self, answer, severity):
        return [d.summary for d in answer.diagnostics if d.severity == severity]


@pytest.fixture
def types(start_provider, pb):
    def start(**env):
        process = start_provider(env={"QUERN_TASK_ID": None, "QUERN_TASK_PROMPT": None, **env})
        process.handshake()
        process.connection = process.channel()
        process.stub = process.provider_stub(process.connection)
        return Types(process, pb)
    return start


def assert_known_and_like(planned, state):
    """Every value that the plan knows is the one applied."""
    for key, value in planned.items():
        if value != harness.UNKNOWN:
            assert state[key] == value, key


def test_app_planned_applied_read_and_planned_again(types):
    apps = types()
    config = apps.config("quern_app", agent_id="agent-1", slug="code-server", url="http://localhost:13337",
                         healthcheck=[{"url": "http://localhost:13337/healthz", "interval": 5, "threshold": 6}])
    assert apps.validate("quern_app", config) == []

    answer, planned = apps.plan("quern_app", config)
    assert list(answer.diagnostics) == []
    assert planned["id"] == harness.UNKNOWN
    assert (planned["share"], planned["open_in"], planned["external"], planned["hidden"]) == (
        "owner", "slim-window", False, False)
    assert planned["subdomain"] is None and planned["order"] is None

    answer, state = apps.apply("quern_app", config, answer)
    assert list(answer.diagnostics) == []
    assert UUID.match(state["id"]), state
    assert state == dict(planned, id=state["id"])

    read = apps.read("quern_app", state)
    assert read == state
    answer, again = apps.plan("quern_app", config, read)
    assert list(answer.diagnostics) == [] and list(answer.requires_replace) == []
    assert again == read

    answer, replaced = apps.plan("quern_app", dict(config, slug="code"), read)
    assert [[s.attribute_name for s in p.steps] for p in answer.requires_replace] == [["slug"]]
    assert replaced["id"] == harness.UNKNOWN


def test_app_validation_reports_each_check_on_its_attribute(types):
    apps = types()
    error = apps.t.Diagnostic.ERROR
    config = apps.config("quern_app", agent_id="a", slug="my--app", share="PUBLIC", open_in="Tab",
                         display_name="d" * 65)
    got = sorted(apps.validate("quern_app", config), key=lambda d: d[2])
    assert got == [
        (error, "display name is too long (max 64 characters)", ["display_name"]),
        (error, 'invalid "quern_app" open_in value, must be one of "tab", "slim-window": "Tab"', ["open_in"]),
        (error, 'invalid app share "PUBLIC", must be one of "owner", "authenticated", "public"', ["share"]),
        (error, 'invalid "quern_app" slug, must be a valid hostname ("^[a-z0-9](-?[a-z0-9])*$", cannot contain '
                'two consecutive hyphens or start/end with a hyphen): "my--app"', ["slug"]),
    ]
    conflict = apps.config("quern_app", agent_id="a", slug="ssh", command="ssh host", external=False)
    assert apps.validate("quern_app", conflict) == [(error, "Conflicting configuration arguments", ["external"])]


def test_hidden_app_applies_with_its_warnings(types):
    apps = types()
    config = apps.config("quern_app", agent_id="a", slug="hidden", hidden=True, display_name="Hidden",
                         icon="/icon/code.svg", order=3)
    answer, _ = apps.plan("quern_app", config)
    answer, state = apps.apply("quern_app", config, answer)
    assert apps.summaries(answer, apps.t.Diagnostic.ERROR) == []
    assert apps.summaries(answer, apps.t.Diagnostic.WARNING) == [
        "`display_name` set when app is hidden", "`icon` set when app is hidden", "`order` set when app is hidden"]
    assert UUID.match(state["id"]) and state["hidden"] is True


def test_metadata_records_null_values_and_rejects_duplicate_keys(types):
    metadata = types()
    items = [{"key": "absent", "value": None, "sensitive": None, "is_null": None},
             {"key": "empty", "value": "", "sensitive": None, "is_null": None},
             {"key": "secret", "value": "s3cr3t", "sensitive": True, "is_null": None}]
    config = metadata.config("quern_metadata", resource_id="vm-1", daily_cost=42, icon="/icon/vm.svg", item=items)
    assert metadata.validate("quern_metadata", config) == []

    answer, planned = metadata.plan("quern_metadata", config)
    assert list(answer.diagnostics) == []
    assert [i["is_null"] for i in planned["item"]] == [harness.UNKNOWN] * 3
    assert [i["sensitive"] for i in planned["item"]] == [False, False, True]

    answer, state = metadata.apply("quern_metadata", config, answer)
    assert list(answer.diagnostics) == []
    assert UUID.match(state["id"])
    assert [(i["key"], i["value"], i["sensitive"], i["is_null"]) for i in state["item"]] == [
        ("absent", None, False, True), ("empty", "", False, False), ("secret", "s3cr3t", True, False)]
    assert_known_and_like({k: v for k, v in planned.items() if k != "item"}, state)

    read = metadata.read("quern_metadata", state)
    answer, again = metadata.plan("quern_metadata", config, read)
    assert list(answer.diagnostics) == [] and again == read

    duplicated = metadata.config("quern_metadata", resource_id="vm-1", item=[
        dict(items[0], key=k) for k in ("x", "y", "x", "y")])
    answer, _ = metadata.plan("quern_metadata", duplicated)
    assert metadata.summaries(answer, metadata.t.Diagnostic.ERROR) == ['duplicate resource metadata key "x"']

    bare = metadata.config("quern_metadata", resource_id="vm-2")
    answer, _ = metadata.plan("quern_metadata", bare)
    answer, state = metadata.apply("quern_metadata", bare, answer)
    assert list(answer.diagnostics) == [] and state["item"] == []


def test_ai_task_takes_the_task_from_the_environment(types):
    tasks = types(QUERN_TASK_ID="0A1B2C3D4E5F6789ABCDEF0123456789", QUERN_TASK_PROMPT="Fix the build")
    config = tasks.config("quern_ai_task", sidebar_app=[{"id": APP_ID}])
    assert tasks.validate("quern_ai_task", config) == [
        (tasks.t.Diagnostic.WARNING, "Argument is deprecated", ["sidebar_app"])]
    answer, planned = tasks.plan("quern_ai_task", config)
    assert [planned[k] for k in ("id", "app_id", "prompt", "enabled")] == [harness.UNKNOWN] * 4
    answer, state = tasks.apply("quern_ai_task", config, answer)
    assert list(answer.diagnostics) == []
    assert state == dict(config, id="0a1b2c3d-4e5f-6789-abcd-ef0123456789", app_id=APP_ID,
                         prompt="Fix the build", enabled=True)

    missing = tasks.config("quern_ai_task")
    answer, _ = tasks.plan("quern_ai_task", missing)
    answer, state = tasks.apply("quern_ai_task", missing, answer)
    assert tasks.summaries(answer, tasks.t.Diagnostic.ERROR) == ["'app_id' must be set"]
    assert state["id"] == "0a1b2c3d-4e5f-6789-abcd-ef0123456789" and state["app_id"] is None

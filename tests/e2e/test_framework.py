"""The provider framework through the binary, with every value encoded by the
msgpack client here: the schema answer, the configuration checks, plans with
defaults and replacement, create, read and delete, state upgrade, import,
and wire values that cannot be read."""

import hashlib
import json
import re

import msgpack
import pytest

import harness
import schema_record as record
import workload as wl

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
APP_ID = "5f8a3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b"
HEALTHCHECK = {"url": "http://localhost:8080/healthz", "interval": 5, "threshold": 6}
# A refined unknown as Terraform 1.6 and later write it: extension 12 with a
# map of refinements (here: "definitely not null" and a string prefix).
REFINED_UNKNOWN = msgpack.ExtType(12, msgpack.packb({1: False, 2: "co"}))

# Schema versions guard the state already stored: they may not change.
PINNED_VERSIONS = {
    "quern_workspace": 1, "quern_workspace_owner": 0, "quern_provisioner": 1, "quern_task": 0,
    "quern_external_auth": 1, "quern_workspace_tags": 1, "quern_parameter": 1, "quern_workspace_preset": 1,
    "quern_agent": 1, "quern_agent_instance": 0, "quern_devcontainer": 1, "quern_external_agent": 1,
    "quern_script": 1, "quern_env": 1, "quern_app": 1, "quern_ai_task": 1, "quern_metadata": 1,
}
# The checked-in record of each type's schema (the generated pages).
RECORD = {t: record.documented_schema(t)
          for t in record.documented("resources") + record.documented("data-sources")}
# Static defaults by attribute key; published optional and computed.
STATIC_DEFAULTS = {t: r["defaults"] for t, r in RECORD.items()}


def steps(path):
    """An attribute path as a list: names, list indices, [map keys]."""
    out = []
    for step in path.steps:
        which = step.WhichOneof("selector")
        out.append(step.element_key_int if which == "element_key_int"
                   else [step.element_key_string] if which == "element_key_string" else step.attribute_name)
    return out


class Quern:
    """One provider process, its schemas, and its calls with msgpack values."""

    def __init__(self, process, pb, configure=True):
        self.process = process
        self.pb = pb
        self.t = pb.tfplugin5
        self.stub = process.stub
        self.schema = self.stub.GetSchema(self.t.GetProviderSchema.Request(), timeout=10)
        if configure:
            answer = self.stub.Configure(self.t.Configure.Request(
                terraform_version="1.5.7", config=self.value({"url": "https://dev.example.com"})), timeout=10)
            assert list(answer.diagnostics) == []

    def value(self, v):
        return harness.dynamic(self.pb, v)

    def block(self, type_name):
        s = self.schema.resource_schemas.get(type_name) or self.schema.data_source_schemas[type_name]
        return s.block

    def empty(self, block, **given):
        """A configuration as Terraform sends it: attributes not written null, blocks not written empty."""
        out = {a.name: None for a in block.attributes}
        out.update({b.type_name: [] for b in block.block_types})
        out.update(given)
        return out

    def config(self, type_name, **given):
        block = self.block(type_name)
        out = self.empty(block, **given)
        # Nested blocks given as dicts get their unwritten members too.
        for b in block.block_types:
            if isinstance(out[b.type_name], list):
                out[b.type_name] = [self.nested(b.block, e) if isinstance(e, dict) else e
                                    for e in out[b.type_name]]
        return out

    def nested(self, block, element):
        out = self.empty(block, **element)
        for b in block.block_types:
            if isinstance(out[b.type_name], list):
                out[b.type_name] = [self.nested(b.block, e) if isinstance(e, dict) else e
                                    for e in out[b.type_name]]
        return out

    @staticmethod
    def diagnostics(answer_diagnostics):
        return [(d.severity, d.summary, d.detail, steps(d.attribute)) for d in answer_diagnostics]

    def validate(self, type_name, config):
        if type_name in self.schema.resource_schemas:
            answer = self.stub.ValidateResourceTypeConfig(self.t.ValidateResourceTypeConfig.Request(
                type_name=type_name, config=self.value(config)), timeout=10)
        else:
            answer = self.stub.ValidateDataSourceConfig(self.t.ValidateDataSourceConfig.Request(
                type_name=type_name, config=self.value(config)), timeout=10)
        return self.diagnostics(answer.diagnostics)

    def plan(self, type_name, config, prior=None):
        """PlanResourceChange with Terraform's proposal: the configuration,
        with prior values of computed attributes that it leaves null."""
        proposed = config
        if prior is not None and config is not None:
            computed = {a.name for a in self.block(type_name).attributes if a.computed}
            proposed = {k: prior[k] if k in computed and v is None else v for k, v in config.items()}
        answer = self.stub.PlanResourceChange(self.t.PlanResourceChange.Request(
            type_name=type_name, prior_state=self.value(prior), proposed_new_state=self.value(proposed),
            config=self.value(config)), timeout=10)
        planned = harness.decode(answer.planned_state.msgpack) if answer.planned_state.msgpack else None
        return answer, planned

    def replaced(self, answer):
        return [steps(p) for p in answer.requires_replace]

    def apply(self, type_name, config, plan_answer, prior=None):
        answer = self.stub.ApplyResourceChange(self.t.ApplyResourceChange.Request(
            type_name=type_name, prior_state=self.value(prior), planned_state=plan_answer.planned_state,
            planned_private=plan_answer.planned_private, config=self.value(config)), timeout=10)
        state = harness.decode(answer.new_state.msgpack) if answer.new_state.msgpack else None
        return answer, state

    def create(self, type_name, config):
        answer, _ = self.plan(type_name, config)
        assert self.diagnostics(answer.diagnostics) == [], type_name
        answer, state = self.apply(type_name, config, answer)
        assert self.diagnostics(answer.diagnostics) == [], type_name
        return state

    def serving(self):
        """The process is alive, reports SERVING and answers the next call."""
        assert self.process.proc.poll() is None, self.process.stderr_text()
        assert self.process.health(self.process.connection) == self.pb.health.HealthCheckResponse.SERVING
        schema = self.stub.GetSchema(self.t.GetProviderSchema.Request(), timeout=10)
        assert sorted(schema.resource_schemas) == record.documented("resources")
        assert sorted(schema.data_source_schemas) == record.documented("data-sources")
        return True


@pytest.fixture
def quern(start_provider, pb):
    def start(configure=True, **env):
        process = start_provider(env={"QUERN_TASK_ID": None, "QUERN_TASK_PROMPT": None,
                                      "QUERN_WORKSPACE_BUILD_ID": None, **env})
        process.handshake()
        process.connection = process.channel()
        process.stub = process.provider_stub(process.connection)
        return Quern(process, pb, configure)
    return start


# --- the schema answer -------------------------------------------------------------------------------


def test_schema_answer_of_every_type_is_the_recorded_one(quern):
    q = quern(configure=False)
    schemas = {**q.schema.data_source_schemas, **q.schema.resource_schemas}
    assert sorted(schemas) == sorted(RECORD) != []
    assert {n: schemas[n].version for n in PINNED_VERSIONS} == PINNED_VERSIONS
    served_blocks = [(name, s.block) for name, s in schemas.items()] + [("provider", q.schema.provider.block)]
    for name, block in served_blocks:
        documented = RECORD[name] if name != "provider" else record.documented_schema()
        served = record.served_schema(block)
        for part in ("attributes", "fields", "blocks"):
            assert served[part] == documented[part], (name, part)
        assert served["deprecation"].keys() == documented["deprecation"].keys(), name
        for key, message in served["deprecation"].items():
            assert message and documented["deprecation"][key].startswith(message), (name, key)


# --- configuration checks ----------------------------------------------------------------------------

E, W = 1, 2
UNCONFIGURABLE = ("Can't configure a value for {}: its value will be decided automatically based on the "
                  "result of applying this configuration.")
CHECKS = [
    ("missing-required", "quern_app", {"agent_id": "a"},
     [(E, "Missing required argument", 'The argument "slug" is required, but no definition was found.',
       ["slug"])]),
    ("missing-required-nested", "quern_metadata", {"resource_id": "vm", "item": [{"value": "v"}]},
     [(E, "Missing required argument", 'The argument "item.0.key" is required, but no definition was found.',
       ["item", 0, "key"])]),
    ("unconfigurable-nested", "quern_metadata", {"resource_id": "vm", "item": [{"key": "k"}, {"key": "l",
                                                                                   "is_null": True}]},
     [(E, "Value for unconfigurable attribute", UNCONFIGURABLE.format('"item.1.is_null"'),
       ["item", 1, "is_null"])]),
    ("unconfigurable-data-source", "quern_workspace", {"access_port": 443},
     [(E, "Value for unconfigurable attribute", UNCONFIGURABLE.format('"access_port"'), ["access_port"])]),
    ("conflict-both-directions", "quern_app", {"agent_id": "a", "slug": "s", "command": "htop", "url": "http://x"},
     [(E, "Conflicting configuration arguments", '"command": conflicts with url', ["command"]),
      (E, "Conflicting configuration arguments", '"url": conflicts with command', ["url"])]),
    # The first written attribute of the list is named; a block conflicts as well.
    ("conflict-first-in-list-and-block", "quern_app",
     {"agent_id": "a", "slug": "s", "external": True, "command": "htop", "healthcheck": [HEALTHCHECK]},
     [(E, "Conflicting configuration arguments", '"external": conflicts with healthcheck', ["external"]),
      (E, "Conflicting configuration arguments", '"healthcheck": conflicts with command', ["healthcheck"])]),
    # A conflict is all that is said about a deprecated block.
    ("conflict-attribute-and-deprecated-block", "quern_ai_task",
     {"app_id": APP_ID, "sidebar_app": [{"id": APP_ID}]},
     [(E, "Conflicting configuration arguments", '"app_id": conflicts with sidebar_app', ["app_id"]),
      (E, "Conflicting configuration arguments", '"sidebar_app": conflicts with app_id', ["sidebar_app"])]),
    ("conflict-nested-key", "quern_parameter", {"name": "n", "validation": [{"regex": "^a$", "error": "e",
                                                                            "max": 3}]},
     [(E, "Conflicting configuration arguments", '"validation.0.regex": conflicts with validation.0.max',
       ["validation", 0, "regex"])]),
    ("too-many", "quern_app", {"agent_id": "a", "slug": "s", "healthcheck": [HEALTHCHECK, dict(HEALTHCHECK,
                                                                                               interval=6)]},
     [(E, "Too many list items", "Attribute healthcheck supports 1 item maximum, but config has 2 declared.",
       ["healthcheck"])]),
    # Inside an element of a set block, diagnostics carry the set's path.
    ("too-many-inside-a-set", "quern_agent", {"arch": "amd64", "os": "linux", "resources_monitoring": [
        {"memory": [{"enabled": True, "threshold": 80}, {"enabled": False, "threshold": 90}]}]},
     [(E, "Too many list items",
       "Attribute resources_monitoring.0.memory supports 1 item maximum, but config has 2 declared.",
       ["resources_monitoring"])]),
    ("too-many-list", "quern_parameter", {"name": "n", "validation": [{"min": 1}, {"max": 2}]},
     [(E, "Too many list items", "Attribute validation supports 1 item maximum, but config has 2 declared.",
       ["validation"])]),
    ("not-enough", "quern_workspace_preset", {"name": "p", "prebuilds": [{
        "instances": 1, "scheduling": [{"timezone": "UTC", "schedule": []}]}]},
     [(E, "Not enough list items",
       "Attribute prebuilds.0.scheduling.0.schedule requires 1 item minimum, but config has only 0 declared.",
       ["prebuilds"])]),
    ("deprecated", "quern_ai_task", {"sidebar_app": [{"id": APP_ID}]},
     [(W, "Argument is deprecated", "This field has been deprecated in favor of the `app_id` field.",
       ["sidebar_app"])]),
    # Validators run on configured values only: a default below the minimum passes.
    ("static-default-not-validated", "quern_script", {"agent_id": "a", "display_name": "d", "script": "s"}, []),
    ("written-value-validated", "quern_script", {"agent_id": "a", "display_name": "d", "script": "s",
                                                 "timeout": 0},
     [(E, "expected timeout to be at least (1), got 0", "", ["timeout"])]),
    ("checks-collect-across-attributes", "quern_agent", {"arch": "x86", "os": "linux", "token": "t",
                                                         "connection_timeout": -1},
     [(E, 'expected arch to be one of ["amd64" "armv7" "arm64"], got x86', "", ["arch"]),
      (E, "expected connection_timeout to be at least (0), got -1", "", ["connection_timeout"]),
      (E, "Value for unconfigurable attribute", UNCONFIGURABLE.format('"token"'), ["token"])]),
    ("defaults-written-out", "quern_app", {"agent_id": "a", "slug": "s", "share": "owner",
                                           "hidden": False, "open_in": "slim-window"}, []),
]


@pytest.mark.parametrize("type_name,given,expected", [c[1:] for c in CHECKS], ids=[c[0] for c in CHECKS])
def test_each_configuration_check(quern, type_name, given, expected):
    q = quern()
    assert sorted(q.validate(type_name, q.config(type_name, **given))) == sorted(expected)


def test_a_plain_validator_reports_its_warnings_before_its_errors(quern):
    q = quern()
    config = q.config("quern_script", agent_id="a", display_name="d", script="s", cron="30 * * * 0")
    assert [d[0] for d in q.validate("quern_script", config)] == [W, E]
    assert all(d[3] == ["cron"] and d[2] == "" for d in q.validate("quern_script", config))


UNKNOWN = harness.UNKNOWN
# Each unknown value next to the known one that trips a check.
UNKNOWNS = [
    ("conflict-partner", "quern_app", {"agent_id": "a", "slug": "s", "url": "http://x"}, "command", "htop"),
    ("validated-value", "quern_app", {"agent_id": "a"}, "slug", "My App"),
    ("refined-unknown", "quern_app", {"agent_id": "a"}, "slug", "co--de"),
    ("required-value", "quern_app", {"slug": "s", "command": "c"}, "agent_id", None),
    ("block-count", "quern_app", {"agent_id": "a", "slug": "s"}, "healthcheck",
     [HEALTHCHECK, dict(HEALTHCHECK, interval=9)]),
    ("conflicting-block", "quern_ai_task", {"app_id": APP_ID}, "sidebar_app", [{"id": APP_ID}]),
    ("url-validator", "quern_metadata", {"resource_id": "vm"}, "icon", ":x"),
]


@pytest.mark.parametrize("type_name,given,name,known", [c[1:] for c in UNKNOWNS], ids=[c[0] for c in UNKNOWNS])
def test_unknown_values_are_not_validated_and_do_not_conflict(quern, type_name, given, name, known):
    q = quern()
    # With the known value the configuration fails: the unknown is what spares it.
    assert [d for d in q.validate(type_name, q.config(type_name, **given, **{name: known})) if d[0] == E]
    unknown = REFINED_UNKNOWN if known == "co--de" else UNKNOWN
    config = q.config(type_name, **given, **{name: unknown})
    assert q.validate(type_name, config) == []
    answer, planned = q.plan(type_name, config)
    assert q.diagnostics(answer.diagnostics) == []
    # An unknown configuration value is planned as the same unknown; defaults still apply.
    assert planned[name] == UNKNOWN and planned["id"] == UNKNOWN
    for key, default in STATIC_DEFAULTS.get(type_name, {}).items():
        if "." not in key:
            assert planned[key] == default, key


def test_a_computed_only_attribute_is_refused_even_while_unknown(quern):
    q = quern()
    config = q.config("quern_agent", arch="amd64", os="linux", token=UNKNOWN)
    assert q.validate("quern_agent", config) == [
        (E, "Value for unconfigurable attribute", UNCONFIGURABLE.format('"token"'), ["token"])]


def test_unknown_elements_and_whole_configurations(quern):
    q = quern()
    nested = q.config("quern_workspace_preset", name="p", prebuilds=[{
        "instances": 1, "scheduling": [{"timezone": "UTC", "schedule": UNKNOWN}]}])
    assert q.validate("quern_workspace_preset", nested) == []
    inner = q.config("quern_agent", arch="amd64", os="linux", resources_monitoring=[
        {"memory": [{"enabled": True, "threshold": UNKNOWN}], "volume": [UNKNOWN]}])
    assert q.validate("quern_agent", inner) == []
    inner["resources_monitoring"][0]["memory"][0]["threshold"] = 101
    assert [d[1] for d in q.validate("quern_agent", inner)] == [
        "expected resources_monitoring.0.memory.0.threshold to be in the range (0 - 100), got 101"]
    assert q.validate("quern_app", UNKNOWN) == []
    answer = q.stub.PrepareProviderConfig(q.t.PrepareProviderConfig.Request(config=q.value({"url": UNKNOWN})),
                                          timeout=10)
    assert list(answer.diagnostics) == []


@pytest.mark.parametrize("variable,expected", [
    (":bad", [(E, 'parse ":bad": missing protocol scheme', "", ["url"])]),
    ("http://[::1", [(E, "parse \"http://[::1\": missing ']' in host", "", ["url"])]),
    ("", []),
    ("https://quern.example.net:8443", []),
])
def test_environment_default_of_url_is_validated(quern, variable, expected):
    q = quern(configure=False, QUERN_AGENT_URL=variable)
    for config in (None, {"url": None}):
        answer = q.stub.PrepareProviderConfig(q.t.PrepareProviderConfig.Request(config=q.value(config)), timeout=10)
        assert q.diagnostics(answer.diagnostics) == expected, config
    # Terraform skips PrepareProviderConfig for an empty provider block: Configure checks as well.
    answer = q.stub.Configure(q.t.Configure.Request(terraform_version="1.5.7", config=q.value({"url": None})),
                              timeout=10)
    assert q.diagnostics(answer.diagnostics) == expected
    # A configured url is what counts, whatever the variable holds.
    answer = q.stub.PrepareProviderConfig(q.t.PrepareProviderConfig.Request(
        config=q.value({"url": "https://configured.example"})), timeout=10)
    assert list(answer.diagnostics) == []
    answer = q.stub.Configure(q.t.Configure.Request(
        terraform_version="1.5.7", config=q.value({"url": "https://configured.example"})), timeout=10)
    assert list(answer.diagnostics) == []
    q.serving()


# --- plans -------------------------------------------------------------------------------------------


def path_of(state, key):
    value = state
    for part in key.split("."):
        value = value[part][0] if isinstance(value[part], list) else value[part]
    return value


def test_static_defaults_are_planned_whenever_the_configuration_leaves_them_null(quern):
    q = quern()
    for type_name in ("quern_agent", "quern_script", "quern_app", "quern_metadata"):
        config = q.config(type_name, **wl.minimal(type_name, q.block(type_name)))
        answer, planned = q.plan(type_name, config)
        assert q.diagnostics(answer.diagnostics) == [], type_name
        for key, default in STATIC_DEFAULTS[type_name].items():
            assert path_of(planned, key) == default, (type_name, key)
        answer, state = q.apply(type_name, config, answer)
        for key, default in STATIC_DEFAULTS[type_name].items():
            assert path_of(state, key) == default, (type_name, key)
    for type_name, given in (("quern_parameter", {"name": "region"}), ("quern_workspace_preset", {"name": "p"})):
        answer = q.stub.ReadDataSource(q.t.ReadDataSource.Request(
            type_name=type_name, config=q.value(q.config(type_name, **given))), timeout=10)
        assert q.diagnostics(answer.diagnostics) == [], type_name
        state = harness.decode(answer.state.msgpack)
        for key, default in STATIC_DEFAULTS[type_name].items():
            assert state[key] == default, (type_name, key)


def test_changes_plan_a_replacement_of_their_top_level_attribute_or_block(quern):
    q = quern()
    config = q.config("quern_app", agent_id="a", slug="code", share="authenticated", tooltip="hi",
                      healthcheck=[HEALTHCHECK])
    state = q.create("quern_app", config)

    edits = [
        ("inner attribute of a block", dict(config, healthcheck=[dict(HEALTHCHECK, interval=7)]),
         [["healthcheck"]]),
        ("block removed", dict(config, healthcheck=[]), [["healthcheck"]]),
        ("back to the default", dict(config, share=None), [["share"]]),
        ("another value for a defaulted argument", dict(config, open_in="tab"), [["open_in"]]),
        ("several, in schema order", dict(config, tooltip="bye", slug="code2", order=2),
         [["slug"], ["order"], ["tooltip"]]),
        ("optional value removed", dict(config, tooltip=None), [["tooltip"]]),
        # A value not yet known may differ: it replaces, and stays unknown in the plan.
        ("unknown value", dict(config, tooltip=UNKNOWN), [["tooltip"]]),
        ("unknown defaulted value", dict(config, open_in=UNKNOWN), [["open_in"]]),
        ("unknown block", dict(config, healthcheck=UNKNOWN), [["healthcheck"]]),
    ]
    for what, changed, replaced in edits:
        answer, planned = q.plan("quern_app", changed, state)
        assert q.diagnostics(answer.diagnostics) == [], what
        assert q.replaced(answer) == replaced, what
        assert planned["id"] == UNKNOWN, what
        expected = {k: (v if v is not None or k not in STATIC_DEFAULTS["quern_app"]
                        else STATIC_DEFAULTS["quern_app"][k]) for k, v in changed.items()}
        assert dict(planned, id=None) == dict(expected, id=None), what

    # Writing out the value a default gave changes nothing.
    unchanged = dict(config, open_in="slim-window", hidden=False)
    answer, planned = q.plan("quern_app", unchanged, state)
    assert (q.replaced(answer), planned) == ([], state)

    # The value create decided stays when the configuration leaves it null.
    task_config = q.config("quern_ai_task", sidebar_app=[{"id": APP_ID}])
    task = q.create("quern_ai_task", task_config)
    assert task["app_id"] == APP_ID
    answer, planned = q.plan("quern_ai_task", task_config, task)
    assert (q.replaced(answer), planned) == ([], task)
    answer, planned = q.plan("quern_ai_task", q.config("quern_ai_task", app_id=APP_ID), task)
    assert q.replaced(answer) == [["sidebar_app"]]


def test_plans_are_repeatable_and_destroy_plans_pass_through(quern):
    q = quern()
    for type_name in record.documented("resources"):
        given = wl.minimal(type_name, q.block(type_name))
        config = q.config(type_name, **given)
        first, _ = q.plan(type_name, config)
        second, _ = q.plan(type_name, config)
        # The apply-time re-plan must give what the saved plan said.
        assert first.planned_state.msgpack == second.planned_state.msgpack, type_name
        state = q.create(type_name, config)
        answer = q.stub.PlanResourceChange(q.t.PlanResourceChange.Request(
            type_name=type_name, prior_state=q.value(state), proposed_new_state=q.value(None),
            config=q.value(None)), timeout=10)
        assert list(answer.diagnostics) == [] and list(answer.requires_replace) == [], type_name
        assert harness.decode(answer.planned_state.msgpack) is None, type_name


# --- create, read, delete ----------------------------------------------------------------------------


def assert_known_values_kept(planned, state, where="state"):
    """Every value the plan knows is the one applied, and nothing stays unknown."""
    assert state != UNKNOWN, where
    if planned == UNKNOWN:
        return
    if isinstance(planned, dict):
        assert isinstance(state, dict) and set(state) == set(planned), where
        for key in planned:
            assert_known_values_kept(planned[key], state[key], f"{where}.{key}")
    elif isinstance(planned, list):
        assert isinstance(state, list) and len(state) == len(planned), where
        for i, (p, s) in enumerate(zip(planned, state)):
            assert_known_values_kept(p, s, f"{where}.{i}")
    else:
        assert state == planned, where


@pytest.mark.parametrize("type_name", record.documented("resources"))
def test_create_read_and_delete(quern, type_name):
    q = quern()
    config = q.config(type_name, **wl.minimal(type_name, q.block(type_name)))
    answer, planned = q.plan(type_name, config)
    answer, state = q.apply(type_name, config, answer)
    assert q.diagnostics(answer.diagnostics) == []
    assert UUID.match(state["id"]), state
    assert_known_values_kept(planned, state)

    read = q.stub.ReadResource(q.t.ReadResource.Request(
        type_name=type_name, current_state=q.value(state), private=b"kept by Terraform"), timeout=10)
    assert list(read.diagnostics) == []
    assert read.private == b"kept by Terraform"
    refreshed = harness.decode(read.new_state.msgpack)
    # Only the agent's read recomputes something: its token.
    assert refreshed == (dict(state, token=refreshed["token"]) if type_name == "quern_agent" else state)

    delete = q.stub.ApplyResourceChange(q.t.ApplyResourceChange.Request(
        type_name=type_name, prior_state=q.value(refreshed), planned_state=q.value(None),
        config=q.value(None)), timeout=10)
    assert list(delete.diagnostics) == []
    assert harness.decode(delete.new_state.msgpack) is None


def test_identifiers_are_fresh_on_every_create(quern):
    q = quern()
    config = q.config("quern_env", **wl.minimal("quern_env"))
    ids = {q.create("quern_env", config)["id"] for _ in range(5)}
    assert len(ids) == 5 and all(UUID.match(i) for i in ids)


# --- stored state --------------------------------------------------------------------------------------


def upgrade(q, type_name, raw, version=1):
    answer = q.stub.UpgradeResourceState(q.t.UpgradeResourceState.Request(
        type_name=type_name, version=version, raw_state=raw), timeout=10)
    state = harness.decode(answer.upgraded_state.msgpack) if answer.upgraded_state.msgpack else None
    return q.diagnostics(answer.diagnostics), state


@pytest.mark.parametrize("version", [0, 1])
def test_upgrade_reads_stored_json_by_the_current_schema(quern, version):
    q = quern()
    config = q.config("quern_app", agent_id="a", slug="code", tooltip="hi", order=3, healthcheck=[HEALTHCHECK])
    state = q.create("quern_app", config)
    stored = json.loads(json.dumps(state))
    stored["retired_attribute"] = "from an old release"
    del stored["tooltip"]
    stored["order"] = "3"  # numbers may be stored as decimal text
    stored["healthcheck"][0]["retired_too"] = True
    del stored["healthcheck"][0]["threshold"]
    diags, upgraded = upgrade(q, "quern_app", q.t.RawState(json=json.dumps(stored).encode()), version)
    assert diags == []
    assert upgraded == dict(state, tooltip=None, healthcheck=[dict(HEALTHCHECK, threshold=None)])

    # An unchanged state comes back unchanged, and the plan against it is empty.
    diags, same = upgrade(q, "quern_app", q.t.RawState(json=json.dumps(state).encode()), version)
    assert (diags, same) == ([], state)
    answer, planned = q.plan("quern_app", config, same)
    assert (q.replaced(answer), planned) == ([], state)


def test_upgrade_refusals(quern):
    q = quern()
    diags, state = upgrade(q, "quern_app", q.t.RawState(flatmap={"id": "x"}))
    assert [d[:2] for d in diags] == [(E, "Unsupported stored state")] and state is None
    diags, state = upgrade(q, "quern_app", q.t.RawState(json=b'{"id": '))
    assert [d[:2] for d in diags] == [(E, "Malformed stored state")] and state is None
    diags, state = upgrade(q, "quern_app", q.t.RawState(json=b'{"order": "1.5"}'))
    assert [d[:2] for d in diags] == [(E, "Malformed stored state")] and state is None
    diags, state = upgrade(q, "quern_workspace", q.t.RawState(json=b'{"id": "x"}'))
    assert diags == [(E, "Unknown resource type", 'The provider has no resource type "quern_workspace".', [])]
    q.serving()


def test_import_is_refused_naming_the_type(quern):
    q = quern()
    for type_name in record.documented("resources"):
        answer = q.stub.ImportResourceState(q.t.ImportResourceState.Request(type_name=type_name, id=APP_ID),
                                            timeout=10)
        assert list(answer.imported_resources) == []
        assert [d[:2] for d in q.diagnostics(answer.diagnostics)] == [(E, "Resource import not supported")]
        assert f'The resource type "{type_name}" cannot be imported' in answer.diagnostics[0].detail
    answer = q.stub.ImportResourceState(q.t.ImportResourceState.Request(type_name="Quern_App", id="x"), timeout=10)
    assert q.diagnostics(answer.diagnostics) == [
        (E, "Unknown resource type", 'The provider has no resource type "Quern_App".', [])]


def test_a_failed_call_answers_no_value_and_a_successful_one_does(quern):
    """Terraform 0.13 decodes every value field present in an answer and fails on an empty one: a failed
    call leaves its value out, a successful one sends it, a null one as msgpack nil."""
    q = quern(QUERN_TASK_ID="0123456789")
    t, stub = q.t, q.stub
    none, garbage = q.value(None), t.DynamicValue(msgpack=b"\xc1")
    app = q.config("quern_app", agent_id="a", slug="code")
    metadata = {"key": "k", "display_name": "K", "script": "echo", "interval": 5, "timeout": 1, "order": None}
    twice = q.config("quern_agent", arch="amd64", os="linux", metadata=[metadata, metadata])

    def plan(type_name, config, prior=none):
        return stub.PlanResourceChange(t.PlanResourceChange.Request(
            type_name=type_name, prior_state=prior, proposed_new_state=config, config=config), timeout=10)

    def apply(planned, prior=None, config=None):
        return stub.ApplyResourceChange(t.ApplyResourceChange.Request(
            type_name="quern_app", prior_state=prior or none, planned_state=planned,
            config=config or q.value(app)), timeout=10)

    def read_data(type_name):
        return stub.ReadDataSource(t.ReadDataSource.Request(type_name=type_name, config=q.value(
            q.config(type_name))), timeout=10)

    def upgrade(raw):
        return stub.UpgradeResourceState(t.UpgradeResourceState.Request(
            type_name="quern_app", version=1, raw_state=t.RawState(json=raw)), timeout=10)

    def read(state):
        return stub.ReadResource(t.ReadResource.Request(type_name="quern_app", current_state=state), timeout=10)

    planned = plan("quern_app", q.value(app)).planned_state
    created = apply(planned).new_state

    # (call, answer, its value field, what the field holds: None for absent, b"\xc0" for null, else an object)
    object_ = "object"
    cases = [
        ("ReadDataSource failing", read_data("quern_task"), "state", None),
        ("ReadDataSource", read_data("quern_provisioner"), "state", object_),
        ("PlanResourceChange unreadable", plan("quern_app", garbage), "planned_state", None),
        ("PlanResourceChange failing its check", plan("quern_agent", q.value(twice)), "planned_state", None),
        ("PlanResourceChange", plan("quern_app", q.value(app)), "planned_state", object_),
        ("PlanResourceChange destroy", plan("quern_app", none, created), "planned_state", b"\xc0"),
        ("ApplyResourceChange unreadable", apply(garbage), "new_state", None),
        ("ApplyResourceChange", apply(planned), "new_state", object_),
        ("ApplyResourceChange delete", apply(none, prior=created, config=none), "new_state", b"\xc0"),
        ("UpgradeResourceState unreadable", upgrade(b'{"id": '), "upgraded_state", None),
        ("UpgradeResourceState", upgrade(json.dumps(harness.decode(created.msgpack)).encode()), "upgraded_state",
         object_),
        ("ReadResource unreadable", read(garbage), "new_state", None),
        ("ReadResource", read(created), "new_state", object_),
    ]
    for call, answer, field, held in cases:
        failed = any(d.severity == E for d in answer.diagnostics)
        assert failed == (held is None), (call, q.diagnostics(answer.diagnostics))
        assert answer.HasField(field) == (held is not None), call
        value = getattr(answer, field)
        if held == object_:
            assert isinstance(harness.decode(value.msgpack), dict), call
        else:
            assert value.msgpack == (held or b""), call
        assert value.json == b"", call
    answer = stub.ImportResourceState(t.ImportResourceState.Request(type_name="quern_app", id=APP_ID), timeout=10)
    assert answer.diagnostics and list(answer.imported_resources) == []


# --- wire values that cannot be read ---------------------------------------------------------------------


def app_config_bytes(q, **changes):
    config = q.config("quern_app", agent_id="a", slug="code")
    for key, value in changes.items():
        if value is KeyError:
            del config[key]
        else:
            config[key] = value
    return harness.encode(config)


WHOLE = "a whole number is required"
TOO_BIG = "the number does not fit a 64-bit integer"


def bad_values(q):
    """(what, bytes, text the detail holds, placed): `placed` is, for a number
    no integer holds, the dotted key, reason and path of the attribute error
    that a configuration gets; states and planned values stay malformed."""
    good = app_config_bytes(q)
    return [
        ("never-used byte", b"\xc1", "malformed msgpack data", None),
        ("truncated", good[:-3], None, None),
        ("trailing bytes", good + b"\xc0", "unexpected data after the msgpack value", None),
        ("not an object", harness.encode(["a", "b"]), None, None),
        ("attribute of the wrong type", app_config_bytes(q, slug=["code"]), "slug", None),
        ("missing attribute", app_config_bytes(q, slug=KeyError),
         "an object with 16 attributes is required (15 given)", None),
        # Replacing an attribute keeps the count: the unknown key itself is refused.
        ("unknown key", harness.encode({**{k: v for k, v in msgpack.unpackb(good).items() if k != "slug"},
                                        "bogus": "x"}), '"bogus"', None),
        ("fractional integer", app_config_bytes(q, order=1.5), "order: " + WHOLE, ("order", WHOLE, ["order"])),
        ("integer beyond 64 bits", app_config_bytes(q, order=2 ** 64 - 1), "order: " + TOO_BIG,
         ("order", TOO_BIG, ["order"])),
        ("decimal text beyond 64 bits", app_config_bytes(q, order="99999999999999999999"), "order: " + TOO_BIG,
         ("order", TOO_BIG, ["order"])),
        ("number text that is no number", app_config_bytes(q, order="twelve"), "order: a number is required",
         ("order", "a number is required", ["order"])),
        # A path cannot point into a set element: the error is on the set.
        ("fraction in a set block", app_config_bytes(q, healthcheck=[dict(HEALTHCHECK, threshold=2.5)]),
         "healthcheck.0.threshold: " + WHOLE, ("healthcheck.0.threshold", WHOLE, ["healthcheck"])),
        ("set block as a map", app_config_bytes(q, healthcheck={"url": "x"}), "healthcheck", None),
        ("huge map header", b"\xdf\xff\xff\xff\xff", None, None),
        ("huge array header inside", app_config_bytes(q, healthcheck="\x00mark").replace(
            harness.encode("\x00mark"), b"\xdd\xff\xff\xff\xff"), None, None),
        ("huge string header", b"\xdb\xff\xff\xff\xff", None, None),
        ("deep nesting", b"\x91" * 100000 + b"\xc0", None, None),
        ("unsupported extension", harness.encode(msgpack.ExtType(5, b"\x00\x01\x02")), None, None),
    ]


def bad_calls(q, dv):
    """(call, summary of a malformed value, whether the value is a configuration, answer)."""
    t, stub = q.t, q.stub
    yield "ValidateResourceTypeConfig", "Malformed resource configuration", True, stub.ValidateResourceTypeConfig(
        t.ValidateResourceTypeConfig.Request(type_name="quern_app", config=dv), timeout=10)
    yield "PlanResourceChange config", "Malformed resource configuration", True, stub.PlanResourceChange(
        t.PlanResourceChange.Request(type_name="quern_app", prior_state=q.value(None), proposed_new_state=dv,
                                     config=dv), timeout=10)
    yield "PlanResourceChange prior", "Malformed prior state", False, stub.PlanResourceChange(
        t.PlanResourceChange.Request(type_name="quern_app", prior_state=dv, proposed_new_state=dv,
                                     config=q.value(q.config("quern_app", agent_id="a", slug="code"))), timeout=10)
    yield "ApplyResourceChange", "Malformed planned state", False, stub.ApplyResourceChange(
        t.ApplyResourceChange.Request(type_name="quern_app", prior_state=q.value(None), planned_state=dv,
                                      config=dv), timeout=10)
    yield "ReadResource", "Malformed current state", False, stub.ReadResource(
        t.ReadResource.Request(type_name="quern_app", current_state=dv), timeout=10)


def test_malformed_values_get_a_diagnostic_and_the_process_keeps_serving(quern):
    q = quern()
    for what, data, detail, placed in bad_values(q):
        dv = q.t.DynamicValue(msgpack=data)
        for call, malformed, configuration, answer in bad_calls(q, dv):
            diags = q.diagnostics(answer.diagnostics)
            if configuration and placed:
                key, reason, path = placed
                assert diags == [(E, "Incorrect attribute value type",
                                  f'Inappropriate value for attribute "{key}": {reason}.', path)], (what, call)
            else:
                assert len(diags) == 1 and diags[0][0] == E, (what, call, diags)
                assert diags[0][1] == malformed, (what, call, diags)
                assert diags[0][2].startswith(f"The {malformed[len('Malformed '):]} that Terraform sent cannot be "
                                              "read: "), (what, call, diags)
                assert diags[0][3] == [], (what, call, diags)
                if detail:
                    assert detail in diags[0][2], (what, call, diags)
            if call == "ReadResource":
                # Only the error: what cannot be read is not handed back as the new state.
                assert (answer.new_state.msgpack, answer.new_state.json) == (b"", b""), what
        assert q.serving(), what
    # The same calls with readable values still work.
    assert q.validate("quern_app", q.config("quern_app", agent_id="a", slug="code")) == []


def test_malformed_values_of_data_sources_and_the_provider(quern):
    q = quern()
    t, stub = q.t, q.stub
    for data in (b"\xc1", harness.encode({"url": 5, "extra": 1}), harness.encode({"url": ["x"]}),
                 harness.encode("https://dev.example.com")):
        dv = t.DynamicValue(msgpack=data)
        answers = [
            stub.PrepareProviderConfig(t.PrepareProviderConfig.Request(config=dv), timeout=10),
            stub.Configure(t.Configure.Request(terraform_version="1.5.7", config=dv), timeout=10),
            stub.ValidateDataSourceConfig(t.ValidateDataSourceConfig.Request(type_name="quern_workspace_tags",
                                                                              config=dv), timeout=10),
            stub.ReadDataSource(t.ReadDataSource.Request(type_name="quern_workspace_tags", config=dv), timeout=10),
        ]
        for answer in answers:
            diags = q.diagnostics(answer.diagnostics)
            assert [d[0] for d in diags] == [E] and diags[0][1].startswith("Malformed "), (data, diags)
        assert not answers[3].state.msgpack
        q.serving()
    # A number no integer holds is an error on its attribute in a data source's configuration too.
    dv = q.value(q.config("quern_parameter", name="size", type="number", validation=[{"min": 0.5}]))
    for answer in (stub.ValidateDataSourceConfig(t.ValidateDataSourceConfig.Request(type_name="quern_parameter",
                                                                                    config=dv), timeout=10),
                   stub.ReadDataSource(t.ReadDataSource.Request(type_name="quern_parameter", config=dv),
                                       timeout=10)):
        assert q.diagnostics(answer.diagnostics) == [
            (E, "Incorrect attribute value type",
             'Inappropriate value for attribute "validation.0.min": a whole number is required.',
             ["validation", 0, "min"])]
    assert not answer.state.msgpack
    # JSON is read as well, though Terraform sends only msgpack; broken JSON is refused the same way.
    answer = stub.ValidateResourceTypeConfig(t.ValidateResourceTypeConfig.Request(
        type_name="quern_app", config=t.DynamicValue(json=b'{"slug": ')), timeout=10)
    assert [d[:2] for d in q.diagnostics(answer.diagnostics)] == [(E, "Malformed resource configuration")]
    # A configure that failed leaves the earlier configuration in force.
    state = q.create("quern_app", q.config("quern_app", agent_id="a", slug="code"))
    assert UUID.match(state["id"])
    q.serving()


def test_invalid_utf8_from_the_environment_arrives_as_replacement_characters(quern):
    """A user's value echoed by a template's custom error: protobuf refuses invalid UTF-8 in a string
    field, so each bad byte comes as U+FFFD instead of the whole call failing."""
    variable = "QUERN_PARAMETER_" + hashlib.sha256(b"size").hexdigest()
    q = quern(**{variable: "1\udcff\udcfe"})  # the bytes 31 ff fe, as os.fsencode writes them
    config = q.config("quern_parameter", name="size", type="number",
                      validation=[{"min": 1, "max": 10, "error": "want {min}-{max}, got {value}"}])
    answer = q.stub.ReadDataSource(q.t.ReadDataSource.Request(type_name="quern_parameter", config=q.value(config)),
                                   timeout=10)
    assert q.diagnostics(answer.diagnostics) == [
        (E, "Invalid parameter value according to 'validation' block", "want 1-10, got 1\ufffd\ufffd", [])]
    assert not answer.HasField("state")
    assert q.serving()


def test_numbers_arrive_in_every_form_terraform_writes(quern):
    q = quern()
    for written in (3, 3.0, "3", "3.0"):
        config = q.config("quern_app", agent_id="a", slug="code", order=written)
        assert q.validate("quern_app", config) == [], written
        answer, planned = q.plan("quern_app", config)
        assert list(answer.diagnostics) == [] and planned["order"] == 3, written
        # Written back as an integer, not in the form received.
        assert isinstance(planned["order"], int), written
    for written in (-2 ** 63, 2 ** 63 - 1):
        config = q.config("quern_app", agent_id="a", slug="code", order=written)
        answer, planned = q.plan("quern_app", config)
        assert planned["order"] == written

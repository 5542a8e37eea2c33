"""quern_workspace_preset through the binary: validation and
ReadDataSource with msgpack values, as Terraform drives them."""


import pytest

import harness

TYPE = "quern_workspace_preset"


@pytest.fixture
def quern(start_provider, pb):
    process = start_provider()
    process.handshake()
    process.connection = process.channel()
    process.stub = process.provider_stub(process.connection)
    answer = process.stub.GetSchema(pb.tfplugin5.GetProviderSchema.Request(), timeout=10)
    process.schema = answer.data_source_schemas[TYPE]
    configured = process.stub.Configure(
        pb.tfplugin5.Configure.Request(terraform_version="1.5.7",
                                       config=harness.dynamic(pb, {"url": "https://dev.example.com"})),
        timeout=10)
    assert not configured.diagnostics
    return process


def config(block, **given):
    """A configuration as Terraform sends it: attributes not written null,
    blocks not written empty."""
    out = {a.name: None for a in block.attributes}
    out.update({b.type_name: [] for b in block.block_types})
    out.update(given)
    return out


def nested(block, name):
    return next(b.block for b in block.block_types if b.type_name == name)


def preset(schema, name="dev", schedules=None, **given):
    """A preset with one prebuilds block scheduled by `schedules`, or none."""
    if schedules is None:
        return config(schema.block, name=name, **given)
    prebuilds = nested(schema.block, "prebuilds")
    scheduling = nested(prebuilds, "scheduling")
    schedule = nested(scheduling, "schedule")
    return config(schema.block, name=name, prebuilds=[config(
        prebuilds, instances=2,
        expiration_policy=[config(nested(prebuilds, "expiration_policy"), ttl=86400)],
        scheduling=[config(scheduling, timezone="America/New_York",
                           schedule=[config(schedule, cron=c, instances=i) for c, i in schedules])])],
        **given)


def read(quern, pb, value):
    answer = quern.stub.ReadDataSource(
        pb.tfplugin5.ReadDataSource.Request(type_name=TYPE, config=harness.dynamic(pb, value)), timeout=10)
    state = harness.decode(answer.state.msgpack) if answer.state.msgpack else None
    return state, [(d.severity, d.summary, d.detail) for d in answer.diagnostics]


def validate(quern, pb, value):
    answer = quern.stub.ValidateDataSourceConfig(
        pb.tfplugin5.ValidateDataSourceConfig.Request(type_name=TYPE, config=harness.dynamic(pb, value)),
        timeout=10)
    return [(d.severity, d.summary, d.detail) for d in answer.diagnostics]


def test_name_only_preset_takes_its_name_as_identifier(quern, pb):
    value = preset(quern.schema, name="Big GPU")
    state, diags = read(quern, pb, value)
    assert diags == []
    assert state == {**value, "id": "Big GPU", "default": False}


def test_parameters_and_schedules_reach_the_state_as_written(quern, pb):
    value = preset(quern.schema, schedules=[("* 8-17 * * 1-5", 5), ("* 18-23 * * 1-5", 1)],
                   parameters={"region": "", "gpus": "4"}, description="For training")
    assert validate(quern, pb, value) == []
    state, diags = read(quern, pb, value)
    assert diags == []
    assert state == {**value, "id": "dev", "default": False}


def test_overlapping_schedules_fail_the_read_with_one_summary(quern, pb):
    value = preset(quern.schema, schedules=[("* 8-17 * * 1-5", 5), ("* 12 * * 3", 1)])
    # Each schedule is valid on its own; only the read compares them.
    assert validate(quern, pb, value) == []
    state, diags = read(quern, pb, value)
    assert state is None
    assert diags == [(pb.tfplugin5.Diagnostic.ERROR,
                      "schedules overlap with each other: schedules overlap: * 8-17 * * 1-5 and * 12 * * 3", "")]


def test_validation_messages_over_the_wire(quern, pb):
    error = pb.tfplugin5.Diagnostic.ERROR
    value = preset(quern.schema, schedules=[("0 8-17 * * 1-5", 5)])
    value["prebuilds"][0]["expiration_policy"][0]["ttl"] = 60
    value["prebuilds"][0]["scheduling"][0]["timezone"] = "../etc"
    assert sorted(validate(quern, pb, value)) == sorted([
        (error, "\"prebuilds.0.expiration_policy.0.ttl\" must be 0 or between 3600 and 31536000, got 60", ""),
        (error, "failed to load timezone \"../etc\": time: invalid location name", ""),
        (error, "cron spec failed validation: minute field should be *", ""),
    ])
    value = preset(quern.schema, schedules=[])
    assert validate(quern, pb, value) == [(
        error, "Not enough list items",
        "Attribute prebuilds.0.scheduling.0.schedule requires 1 item minimum, but config has only 0 declared.")]

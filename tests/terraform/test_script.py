"""quern_script under Terraform: schedules checked while Terraform validates,
the start and stop rules enforced at create, and what each failure prints."""
import re

import pytest

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def script(**arguments):
    body = "".join(f"  {k} = {v}\n" for k, v in arguments.items())
    return ('resource "quern_script" "s" {\n  agent_id = "agent"\n  display_name = "Backup"\n'
            '  script = "echo hi"\n' + body + "}\n")


CREATED = [
    ("cron-only", {"cron": '"0 0 22 * * *"'},
     {"cron": "0 0 22 * * *", "run_on_start": False, "run_on_stop": False,
      "start_blocks_login": False, "timeout": 0, "log_path": None, "icon": None}),
    ("start-blocking-login", {"run_on_start": "true", "start_blocks_login": "true", "timeout": "1",
                              "log_path": '"backup.log"', "icon": '"/icon/database.svg"'},
     {"cron": None, "run_on_start": True, "start_blocks_login": True, "timeout": 1,
      "log_path": "backup.log", "icon": "/icon/database.svg"}),
    ("stop-only", {"run_on_stop": "true"}, {"run_on_stop": True, "run_on_start": False}),
    ("descriptor-and-zone", {"cron": '"TZ=Europe/Berlin 30 0 9 * * 1-5"'},
     {"cron": "TZ=Europe/Berlin 30 0 9 * * 1-5"}),
    ("every", {"cron": '"@every 1h30m"'}, {"cron": "@every 1h30m"}),
]


@pytest.mark.parametrize("arguments,expected", [c[1:] for c in CREATED], ids=[c[0] for c in CREATED])
def test_script_is_created_and_kept(workspace, arguments, expected):
    ws = workspace(script(**arguments))
    got = ws.values(ws.lifecycle())["quern_script.s"]
    assert UUID.match(got["id"])
    assert (got["agent_id"], got["display_name"], got["script"]) == ("agent", "Backup", "echo hi")
    assert {k: got[k] for k in expected} == expected


def test_five_field_expression_warns_and_still_creates(workspace):
    ws = workspace(script(cron='"*/5 * * * *"'))
    proc, result = ws.validate()
    assert result["valid"]
    warnings = [d for d in result["diagnostics"] if d["severity"] == "warning"
                and d["summary"] != "Provider development overrides are in effect"]
    assert [(w["summary"], w.get("detail", "")) for w in warnings] == [(
        "The cron expression '*/5 * * * *' appears to be in Unix 5-field format. Quern uses 6-field "
        "format (seconds minutes hours day month day-of-week). Consider prefixing with '0 ' to run at "
        "the start of each minute: '0 */5 * * * *'", "")]
    assert ws.values(ws.lifecycle())["quern_script.s"]["cron"] == "*/5 * * * *"


def test_changing_the_schedule_replaces_the_script(workspace):
    ws = workspace(script(cron='"0 0 22 * * *"'))
    ws.run("apply", "-input=false", "-auto-approve")
    first = ws.values(ws.show())["quern_script.s"]["id"]
    main_tf = ws.dir / "main.tf"
    main_tf.write_text(main_tf.read_text().replace("0 0 22", "0 0 23"))
    assert ws.planned()[0] == [("quern_script.s", "replace")]
    ws.run("apply", "-input=false", "-auto-approve")
    second = ws.values(ws.show())["quern_script.s"]["id"]
    assert UUID.match(second) and second != first
    ws.assert_consistent()


INVALID = [
    ("too-few-fields", script(cron='"* * *"'),
     "* * * is not a valid cron expression: expected 5 to 6 fields, found 3: [* * *]"),
    ("hour-out-of-range", script(cron='"0 0 24 * * *"'),
     "0 0 24 * * * is not a valid cron expression: end of range (24) above maximum (23): 24"),
    ("unknown-descriptor", script(cron='"@fortnightly"'),
     "@fortnightly is not a valid cron expression: unrecognized descriptor: @fortnightly"),
    ("empty", script(cron='""'), " is not a valid cron expression: empty spec string"),
    ("timeout-zero", script(run_on_start="true", timeout="0"),
     "expected timeout to be at least (1), got 0"),
]


@pytest.mark.parametrize("main_tf,summary", [c[1:] for c in INVALID], ids=[c[0] for c in INVALID])
def test_invalid_configuration_fails_before_planning(workspace, main_tf, summary):
    ws = workspace(main_tf)
    errors = ws.errors("plan", "-input=false")
    assert [(e["summary"], e.get("detail", ""), e.get("address")) for e in errors] == [
        (summary, "", "quern_script.s")], errors
    # The attribute path puts Terraform's pointer on the offending argument.
    line = errors[0]["range"]["start"]["line"]
    written = ws.dir.joinpath("main.tf").read_text().splitlines()[line - 1]
    assert written.split("=")[0].strip() in ("cron", "timeout"), written


def test_expression_with_both_the_warning_and_an_error(workspace):
    ws = workspace(script(cron='"30 * * * 0"'))
    proc, result = ws.validate()
    assert not result["valid"]
    got = [(d["severity"], d["summary"]) for d in result["diagnostics"]
           if d["summary"] != "Provider development overrides are in effect"]
    assert sorted(got) == sorted([
        ("warning", "The cron expression '30 * * * 0' appears to be in Unix 5-field format. Quern uses "
                    "6-field format (seconds minutes hours day month day-of-week). Consider prefixing "
                    "with '0 ' to run at the start of each minute: '0 30 * * * 0'"),
        ("error", "30 * * * 0 is not a valid cron expression: beginning of range (0) below minimum (1): 0"),
    ])


def test_zone_prefix_without_a_space_is_rejected(workspace):
    ws = workspace(script(cron='"TZ=UTC"'))
    errors = ws.errors("plan", "-input=false")
    assert len(errors) == 1 and errors[0]["summary"].startswith(
        "TZ=UTC is not a valid cron expression: "), errors


CREATE_FAILS = [
    ("blocks-login-without-start", dict(cron='"0 0 22 * * *"', start_blocks_login="true"),
     '"start_blocks_login" can only be set if "run_on_start" is "true"'),
    ("nothing-to-run", dict(start_blocks_login="true"),
     'at least one of "run_on_start", "run_on_stop", or "cron" must be set'),
]


@pytest.mark.parametrize("arguments,summary", [c[1:] for c in CREATE_FAILS],
                         ids=[c[0] for c in CREATE_FAILS])
def test_create_rules_fail_the_apply_and_hand_back_the_object(workspace, arguments, summary):
    ws = workspace(script(**arguments))
    ws.run("plan", "-input=false")  # planning does not enforce them
    errors = ws.errors("apply", "-input=false", "-auto-approve")
    assert [(e["summary"], e.get("detail", ""), e.get("address")) for e in errors] == [
        (summary, "", "quern_script.s")], errors
    # The identifier was set before the rule failed: Terraform keeps the object, tainted.
    kept = ws.resources()["quern_script.s"]
    assert UUID.match(kept["values"]["id"]) and kept.get("tainted") is True, kept
    ws.run("destroy", "-input=false", "-auto-approve")
    ws.assert_consistent()


def test_schedule_unknown_at_plan_is_checked_once_known(workspace):
    """Validation skips an unknown cron while planning; Terraform validates
    again during apply, when the value (here empty) is known."""
    ws = workspace('resource "quern_env" "e" {\n  agent_id = "agent"\n  name = "X"\n}\n' + script(
        cron="substr(quern_env.e.id, 0, 0)"))
    assert "cron               = (known after apply)" in ws.run("plan", "-input=false", "-no-color").stdout
    errors = ws.errors("apply", "-input=false", "-auto-approve")
    assert [(e["summary"], e.get("address")) for e in errors] == [
        (" is not a valid cron expression: empty spec string", "quern_script.s")], errors
    assert list(ws.resources()) == ["quern_env.e"]
    ws.assert_consistent()

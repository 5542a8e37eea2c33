"""quern_parameter under Terraform: values from the environment, resolved
form types, and the diagnostics Terraform prints for broken declarations."""
import hashlib


def user_variable(name):
    return "QUERN_PARAMETER_" + hashlib.sha256(name.encode()).hexdigest()


def previous_variable(name):
    return "QUERN_PARAMETER_PREVIOUS_" + hashlib.sha256(name.encode()).hexdigest()


def outputs(state):
    return {k: v["value"] for k, v in state["values"].get("outputs", {}).items()}


PARAMETERS = """
data "quern_parameter" "region" {
  name    = "r\u00e9gion"
  default = "eu"
  option {
    name  = "Europe"
    value = "eu"
  }
  option {
    name  = "America"
    value = "us"
    icon  = "/icon/us.svg"
  }
}

data "quern_parameter" "size" {
  name      = "size"
  type      = "number"
  form_type = "slider"
  mutable   = true
  default   = "10"
  validation {
    min       = 0
    monotonic = "increasing"
    error     = "between {min} and {max}"
  }
}

data "quern_parameter" "tags" {
  name      = "tags"
  type      = "list(string)"
  form_type = "multi-select"
  default   = "[]"
  option {
    name  = "A"
    value = "a"
  }
  option {
    name  = "B"
    value = "b"
  }
}

data "quern_parameter" "note" {
  name      = "note"
  ephemeral = true
  mutable   = true
  default   = ""
}

output "region" { value = [data.quern_parameter.region.value, data.quern_parameter.region.form_type, data.quern_parameter.region.optional] }
output "size" { value = [data.quern_parameter.size.value, data.quern_parameter.size.form_type] }
output "size_rule" { value = data.quern_parameter.size.validation }
output "tags" { value = [data.quern_parameter.tags.value, data.quern_parameter.tags.form_type] }
output "note" { value = [data.quern_parameter.note.value, data.quern_parameter.note.optional, data.quern_parameter.note.styling] }
"""


def test_values_come_from_the_environment(workspace):
    ws = workspace(PARAMETERS, env={
        user_variable("r\u00e9gion"): "us",
        user_variable("size"): "12",
        previous_variable("size"): "11",
        user_variable("tags"): '["b","a"]',
    })
    got = outputs(ws.lifecycle())
    assert got["region"] == ["us", "radio", True]
    assert got["size"] == ["12", "slider"]
    assert got["size_rule"] == [{
        "min": 0, "min_disabled": False, "max": None, "max_disabled": True,
        "monotonic": "increasing", "regex": None, "error": "between {min} and {max}"}]
    assert got["tags"] == ['["b","a"]', "multi-select"]
    assert got["note"] == ["", True, "{}"]


def test_defaults_stand_in_for_absent_variables(workspace):
    ws = workspace(PARAMETERS)
    got = outputs(ws.lifecycle())
    assert got["region"] == ["eu", "radio", True]
    assert got["size"] == ["10", "slider"]
    assert got["tags"] == ["[]", "multi-select"]


def failing_plan(ws):
    proc, messages = ws.json_lines("plan", "-input=false", check=False)
    assert proc.returncode != 0, proc.stdout
    return ws.diagnostics(messages, "error")


def test_value_below_the_previous_one_fails_the_read(workspace):
    ws = workspace(PARAMETERS, env={user_variable("size"): "3", previous_variable("size"): "4"})
    errors = failing_plan(ws)
    assert [(e["summary"], e["detail"], e.get("address")) for e in errors] == [(
        "Invalid parameter value according to 'validation' block",
        "parameter value '3' must be equal or greater than previous value: 4",
        "data.quern_parameter.size")]


def test_failing_default_points_at_the_default(workspace):
    ws = workspace("""
data "quern_parameter" "size" {
  name    = "size"
  type    = "number"
  default = "200"
  validation {
    min = 1
    max = 100
  }
}
""")
    errors = failing_plan(ws)
    assert len(errors) == 1, errors
    e = errors[0]
    assert e["summary"] == "Invalid parameter default value according to 'validation' block"
    assert e["detail"] == "value 200 is more than the maximum 100"
    # The attribute path makes Terraform point at the default's line.
    assert e["range"]["start"]["line"] == ws.dir.joinpath("main.tf").read_text().splitlines().index(
        '  default = "200"') + 1


def test_form_type_that_the_type_does_not_allow(workspace):
    ws = workspace("""
data "quern_parameter" "flag" {
  name      = "flag"
  type      = "bool"
  form_type = "checkbox"
  option {
    name  = "Yes"
    value = "true"
  }
}
""")
    errors = failing_plan(ws)
    assert [(e["summary"], e["detail"]) for e in errors] == [(
        "Invalid form_type for parameter",
        '"form_type" attribute="checkbox" is not supported for "type"="bool" when options exist, '
        "choose one of [radio dropdown]")]


def test_regex_conflicts_with_number_rules_before_any_read(workspace):
    ws = workspace("""
data "quern_parameter" "name" {
  name = "name"
  validation {
    regex = "^[a-z]+$"
    error = "lower case"
    min   = 1
  }
}
""")
    proc, result = ws.validate()
    assert not result["valid"]
    assert [(d["summary"], d["detail"]) for d in result["diagnostics"] if d["severity"] == "error"] == [(
        "Conflicting configuration arguments", '"validation.0.regex": conflicts with validation.0.min')]


def test_ephemeral_parameter_needs_a_default(workspace):
    ws = workspace("""
data "quern_parameter" "note" {
  name      = "note"
  ephemeral = true
  mutable   = true
}
""")
    errors = failing_plan(ws)
    assert [(e["summary"], e.get("detail", "")) for e in errors] == [
        ("ephemeral parameter requires the default property", "")]

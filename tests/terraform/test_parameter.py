"""quern_parameter under Terraform: values from the environment, resolved
form types, and the diagnostics Terraform prints for broken declarations."""
import hashlib
import re

import pytest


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


UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def test_empty_user_value_wins_and_list_options_match_as_text(workspace):
    ws = workspace("""
data "quern_parameter" "motd" {
  name    = "motd"
  default = "hello"
}

data "quern_parameter" "stack" {
  name    = "stack"
  type    = "list(string)"
  default = "[\\"go\\",\\"js\\"]"
  option {
    name  = "Backend"
    value = "[\\"go\\",\\"js\\"]"
  }
  option {
    name  = "None"
    value = "[]"
  }
}

data "quern_parameter" "flag" {
  name = "flag"
  type = "bool"
}
""", env={user_variable("motd"): "", user_variable("flag"): "True"})
    values = ws.values(ws.lifecycle())
    motd, stack, flag = (values[f"data.quern_parameter.{n}"] for n in ("motd", "stack", "flag"))
    assert (motd["value"], motd["optional"], motd["form_type"]) == ("", True, "input")
    assert (stack["value"], stack["form_type"]) == ('["go","js"]', "radio")
    # Without a validation block the type check alone decides: Go's bool spellings pass.
    assert (flag["value"], flag["optional"], flag["form_type"]) == ("True", False, "checkbox")
    assert motd["validation"] == [] and UUID.match(motd["id"])


OPTIONS_AB = """
  option {
    name  = "A"
    value = "a"
  }
  option {
    name  = "B"
    value = "b"
  }
"""

READ_FAILURES = [
    ("multi-select-missing-items",
     'data "quern_parameter" "p" {\n  name = "p"\n  type = "list(string)"\n  form_type = "multi-select"\n'
     + OPTIONS_AB + "}\n", '["a","c","b","c"]',
     [("Values must be a valid option",
       'Value "[\\"a\\",\\"c\\",\\"b\\",\\"c\\"]" is not a valid option, values "c, c" are missing from the options')]),
    ("multi-select-not-json",
     'data "quern_parameter" "p" {\n  name = "p"\n  type = "list(string)"\n  form_type = "multi-select"\n'
     + OPTIONS_AB + "}\n", "a",
     [("When using list(string) type, value must be a json encoded list of strings",
       'value "a" is not a valid list of strings')]),
    ("option-types-collected",
     'data "quern_parameter" "p" {\n  name = "p"\n  type = "number"\n'
     '  option {\n    name = "One"\n    value = "1"\n  }\n'
     '  option {\n    name = "Two"\n    value = "two"\n  }\n'
     '  option {\n    name = "Three"\n    value = "0x1p-2"\n  }\n'
     '  option {\n    name = "Four"\n    value = "IV"\n  }\n}\n', "1",
     [('Option "Two" with value="two" is not of type "number"', '"two" is not a number'),
      ('Option "Four" with value="IV" is not of type "number"', '"IV" is not a number')]),
    ("duplicate-option-names",
     'data "quern_parameter" "p" {\n  name = "p"\n'
     '  option {\n    name = "A"\n    value = "a"\n  }\n'
     '  option {\n    name = "A"\n    value = "b"\n  }\n}\n', "a",
     [("Option names must be unique.", 'multiple options found with the same name "A"')]),
    ("value-not-an-option",
     'data "quern_parameter" "p" {\n  name = "p"\n' + OPTIONS_AB + "}\n", "",
     [("Value must be a valid option. The value is empty, did you forget to set it with a default or "
       "from user input?", 'the value "" must be defined as one of options')]),
    ("regex-whole-text-anchors",
     'data "quern_parameter" "p" {\n  name = "p"\n'
     '  validation {\n    regex = "^[a-z]+$"\n    error = "lower case, {value}"\n  }\n}\n', "abc\ndef",
     [("Invalid parameter value according to 'validation' block",
       'lower case, {value} (value "abc\\ndef" does not match "^[a-z]+$")')]),
    ("custom-error-rendered-once",
     'data "quern_parameter" "p" {\n  name = "p"\n  type = "number"\n'
     '  validation {\n    min = 1\n    max = 10\n    error = "want {min}-{max} (100%), got {value}"\n  }\n}\n',
     "{max}",
     [("Invalid parameter value according to 'validation' block", "want 1-10 (100%), got {max}")]),
    # A 0xff byte in the variable (surrogateescape): the text reaches Terraform as valid UTF-8.
    ("invalid-utf8-echoed",
     'data "quern_parameter" "p" {\n  name = "p"\n  type = "number"\n'
     '  validation {\n    min = 1\n    max = 10\n    error = "got {value}"\n  }\n}\n', "1\udcff",
     [("Invalid parameter value according to 'validation' block", "got 1\ufffd")]),
    ("bool-type",
     'data "quern_parameter" "p" {\n  name = "p"\n  type = "bool"\n}\n', "yes",
     [('Parameter value is not of type "bool"', '"yes" is not a bool')]),
    ("immutable-ephemeral",
     'data "quern_parameter" "p" {\n  name = "p"\n  ephemeral = true\n  default = "x"\n}\n', None,
     [("parameter can't be immutable and ephemeral", "")]),
]


@pytest.mark.parametrize("main_tf,user_value,expected", [c[1:] for c in READ_FAILURES],
                         ids=[c[0] for c in READ_FAILURES])
def test_read_failures_as_terraform_prints_them(workspace, main_tf, user_value, expected):
    env = {} if user_value is None else {user_variable("p"): user_value}
    ws = workspace(main_tf, env=env)
    errors = ws.errors("plan", "-input=false")
    assert [(e["summary"], e.get("detail", "")) for e in errors] == expected
    # A user's value is checked with no attribute path: Terraform points at the block.
    assert all(e.get("address") == "data.quern_parameter.p" for e in errors), errors


def test_default_that_is_not_an_option_points_at_the_default(workspace):
    ws = workspace('data "quern_parameter" "p" {\n  name = "p"\n  default = "c"\n' + OPTIONS_AB + "}\n")
    errors = ws.errors("plan", "-input=false")
    assert [(e["summary"], e["detail"]) for e in errors] == [
        ("Default value must be a valid option", 'the value "c" must be defined as one of options')]
    assert errors[0]["snippet"]["code"].strip() == 'default = "c"'


def test_form_type_in_another_case_fails_validation(workspace):
    ws = workspace('data "quern_parameter" "p" {\n  name = "p"\n  form_type = "Radio"\n}\n')
    proc, result = ws.validate()
    assert [(d["summary"], d.get("detail", "")) for d in result["diagnostics"] if d["severity"] == "error"] == [(
        'expected form_type to be one of ["radio" "slider" "input" "dropdown" "checkbox" "switch" '
        '"multi-select" "tag-select" "textarea" "error"], got Radio', "")]

"""quern_workspace_preset under Terraform: read through the whole lifecycle,
and failing configurations with their diagnostics as Terraform reports them."""

import pytest

from terraform_cli import counted, versioned

PRESET = """
data "quern_workspace_preset" "gpu" {
  name        = "Big GPU"
  description = "For training"
  icon        = "/icon/gpu.svg"
  default     = true
  parameters  = { region = "", gpus = "4" }
  prebuilds {
    instances = 2
    expiration_policy {
      ttl = 86400
    }
    scheduling {
      timezone = "America/New_York"
      schedule {
        cron      = "* 8-17 * * 1-5"
        instances = 5
      }
      schedule {
        cron      = "*\\t18-23  * * 1-5"
        instances = 1
      }
    }
  }
}

data "quern_workspace_preset" "plain" {
  name = "plain"
}

output "gpu_id" { value = data.quern_workspace_preset.gpu.id }
output "plain_id" { value = data.quern_workspace_preset.plain.id }
"""


def test_presets_read_through_the_lifecycle(workspace):
    ws = workspace(PRESET)
    state = ws.lifecycle()
    outputs = {k: v["value"] for k, v in state["values"]["outputs"].items()}
    assert outputs == {"gpu_id": "Big GPU", "plain_id": "plain"}
    values = {r["address"]: r["values"] for r in state["values"]["root_module"]["resources"]}
    assert values["data.quern_workspace_preset.gpu"] == {
        "id": "Big GPU", "name": "Big GPU", "description": "For training", "icon": "/icon/gpu.svg",
        "default": True, "parameters": {"region": "", "gpus": "4"},
        "prebuilds": [{
            "instances": 2,
            "expiration_policy": [{"ttl": 86400}],
            "scheduling": [{
                "timezone": "America/New_York",
                "schedule": [{"cron": "* 8-17 * * 1-5", "instances": 5},
                             {"cron": "*\t18-23  * * 1-5", "instances": 1}],
            }],
        }],
    }
    assert values["data.quern_workspace_preset.plain"] == {
        "id": "plain", "name": "plain", "description": None, "icon": None, "default": False,
        "parameters": None, "prebuilds": [],
    }


def scheduled(ttl, timezone, *schedules):
    blocks = "".join(f'      schedule {{\n        cron      = "{c}"\n        instances = 1\n      }}\n'
                     for c in schedules)
    return f"""
data "quern_workspace_preset" "p" {{
  name = "p"
  prebuilds {{
    instances = 1
    expiration_policy {{
      ttl = {ttl}
    }}
    scheduling {{
      timezone = "{timezone}"
{blocks}    }}
  }}
}}
"""


@pytest.mark.parametrize("main_tf, summary, detail", [
    # The read, during plan: both schedules are valid on their own.
    (scheduled(0, "UTC", "* 8-17 * * 1-5", "* 12 * * 3"),
     "schedules overlap with each other: schedules overlap: * 8-17 * * 1-5 and * 12 * * 3", ""),
    (scheduled(3599, "UTC", "* 8-17 * * 1-5"),
     '"prebuilds.0.expiration_policy.0.ttl" must be 0 or between 3600 and 31536000, got 3599', ""),
    (scheduled(0, "Mars/Olympus", "* 8-17 * * 1-5"),
     'failed to load timezone "Mars/Olympus": unknown time zone Mars/Olympus', ""),
    (scheduled(0, "UTC", "0 8-17 * * 1-5"), "cron spec failed validation: minute field should be *", ""),
    (scheduled(0, "UTC"), counted("Insufficient schedule blocks", "Not enough list items"),
     counted('At least 1 "schedule" blocks are required.',
             "Attribute prebuilds.0.scheduling.0.schedule requires 1 item minimum, but config has only 0 declared.")),
], ids=["overlap", "ttl", "timezone", "cron", "no-schedule"])
def test_failing_configuration(workspace, main_tf, summary, detail):
    ws = workspace(main_tf)
    proc, messages = ws.json_lines("plan", "-input=false", check=False)
    assert proc.returncode != 0
    errors = ws.diagnostics(messages, "error")
    assert [(e["summary"], e["detail"]) for e in errors] == [(versioned(ws.tf, summary), versioned(ws.tf, detail))]

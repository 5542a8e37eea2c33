data "quern_parameter" "region" {
  name    = "region"
  default = "eu-west"
}

data "quern_workspace_preset" "europe" {
  name        = "Europe, small"
  description = "Two cores in the European region."
  icon        = "/emojis/1f1ea-1f1fa.png"
  default     = true
  parameters = {
    (data.quern_parameter.region.name) = "eu-west"
    "cpu_cores"                        = "2"
  }

  # Keep two workspaces of this preset built ahead of time, four during
  # office hours, and rebuild any that stay unclaimed for a day.
  prebuilds {
    instances = 2
    expiration_policy {
      ttl = 86400
    }
    scheduling {
      timezone = "Europe/Berlin"
      schedule {
        cron      = "* 8-18 * * 1-5"
        instances = 4
      }
    }
  }
}

# A complete workspace template: the user picks a region, a size, editors
# and dotfiles; a preset keeps a pool of prebuilt workspaces; one Linux agent
# runs the workspace with its metadata, monitoring, scripts, apps,
# environment and an AI task.
#
# The machine the agent runs on would come from another provider (a
# container, a VM); it runs quern_agent.dev.init_script at boot with
# QUERN_AGENT_TOKEN set to quern_agent.dev.token.

terraform {
  required_providers {
    quern = {
      source = "quern/quern"
    }
  }
}

provider "quern" {}

data "quern_workspace" "me" {}
data "quern_workspace_owner" "me" {}
data "quern_task" "me" {}

# ---- Parameters --------------------------------------------------------

data "quern_parameter" "region" {
  name         = "region"
  display_name = "Region"
  description  = "Where the workspace runs."
  default      = "eu-west"
  order        = 1
  option {
    name  = "Europe"
    value = "eu-west"
  }
  option {
    name  = "United States"
    value = "us-east"
  }
  option {
    name  = "Asia Pacific"
    value = "ap-south"
  }
}

data "quern_parameter" "cpu_cores" {
  name         = "cpu_cores"
  display_name = "CPU cores"
  type         = "number"
  form_type    = "slider"
  default      = "4"
  mutable      = true
  order        = 2
  validation {
    min   = 2
    max   = 16
    error = "Pick between {min} and {max} cores."
  }
}

data "quern_parameter" "ides" {
  name         = "ides"
  display_name = "Editors"
  type         = "list(string)"
  form_type    = "multi-select"
  default      = jsonencode(["vscode"])
  mutable      = true
  order        = 3
  option {
    name  = "VS Code in the browser"
    value = "vscode"
  }
  option {
    name  = "JetBrains Gateway"
    value = "jetbrains"
  }
}

data "quern_parameter" "dotfiles_uri" {
  name         = "dotfiles_uri"
  display_name = "Dotfiles repository"
  default      = ""
  mutable      = true
  order        = 4
  validation {
    regex = "^(https://.+)?$"
    error = "Use an https:// address."
  }
}

locals {
  cpu_cores = tonumber(data.quern_parameter.cpu_cores.value)
  ides      = jsondecode(data.quern_parameter.ides.value)
  home      = "/home/${data.quern_workspace_owner.me.name}"
}

# ---- Presets and prebuilds ---------------------------------------------

data "quern_workspace_preset" "europe" {
  name        = "Europe"
  description = "Four cores in Europe, built ahead of time."
  default     = true
  parameters = {
    (data.quern_parameter.region.name)    = "eu-west"
    (data.quern_parameter.cpu_cores.name) = "4"
  }
  prebuilds {
    instances = 1
    expiration_policy {
      ttl = 86400
    }
    scheduling {
      timezone = "Europe/Berlin"
      schedule {
        cron      = "* 8-18 * * 1-5"
        instances = 3
      }
    }
  }
}

data "quern_workspace_preset" "large" {
  name = "Large"
  parameters = {
    (data.quern_parameter.cpu_cores.name) = "16"
  }
}

data "quern_workspace_tags" "routing" {
  tags = {
    "region" = data.quern_parameter.region.value
  }
}

# ---- The agent ---------------------------------------------------------

resource "quern_agent" "dev" {
  os                      = "linux"
  arch                    = "amd64"
  dir                     = local.home
  startup_script_behavior = "blocking"
  env = {
    GIT_AUTHOR_NAME  = data.quern_workspace_owner.me.full_name
    GIT_AUTHOR_EMAIL = data.quern_workspace_owner.me.email
  }
  startup_script = <<-EOT
    #!/bin/sh
    set -e
    mkdir -p ${local.home}/project
  EOT

  metadata {
    key          = "cpu"
    display_name = "CPU usage"
    script       = "top -bn1 | awk '/^%Cpu/ { print 100 - $8 \"%\" }'"
    interval     = 10
    timeout      = 1
  }
  metadata {
    key          = "memory"
    display_name = "Memory"
    script       = "free -h | awk '/^Mem/ { print $3 \"/\" $2 }'"
    interval     = 10
    timeout      = 1
  }

  resources_monitoring {
    memory {
      enabled   = true
      threshold = 90
    }
    volume {
      path      = local.home
      enabled   = true
      threshold = 85
    }
  }
}

resource "quern_script" "dotfiles" {
  count              = data.quern_parameter.dotfiles_uri.value == "" ? 0 : 1
  agent_id           = quern_agent.dev.id
  display_name       = "Dotfiles"
  run_on_start       = true
  start_blocks_login = true
  timeout            = 300
  script             = "git clone ${data.quern_parameter.dotfiles_uri.value} ~/.dotfiles && ~/.dotfiles/install.sh"
}

resource "quern_script" "nightly_update" {
  agent_id     = quern_agent.dev.id
  display_name = "Nightly package update"
  cron         = "0 0 3 * * *"
  script       = "sudo apt-get update -qq && sudo apt-get upgrade -y -qq"
}

resource "quern_env" "region" {
  agent_id = quern_agent.dev.id
  name     = "WORKSPACE_REGION"
  value    = data.quern_parameter.region.value
}

# ---- Apps --------------------------------------------------------------

resource "quern_app" "code_server" {
  count        = contains(local.ides, "vscode") ? 1 : 0
  agent_id     = quern_agent.dev.id
  slug         = "code-server"
  display_name = "VS Code"
  url          = "http://localhost:13337/?folder=${local.home}/project"
  icon         = "/icon/code.svg"
  subdomain    = true
  order        = 1
  healthcheck {
    url       = "http://localhost:13337/healthz"
    interval  = 5
    threshold = 6
  }
}

resource "quern_app" "gateway" {
  count        = contains(local.ides, "jetbrains") ? 1 : 0
  agent_id     = quern_agent.dev.id
  slug         = "jetbrains-gateway"
  display_name = "JetBrains Gateway"
  url          = "jetbrains-gateway://connect#type=quern&workspace=${data.quern_workspace.me.name}"
  external     = true
  order        = 2
}

resource "quern_app" "chat" {
  agent_id     = quern_agent.dev.id
  slug         = "chat"
  display_name = "Coding agent"
  url          = "http://localhost:3284"
  icon         = "/icon/chat.svg"
  order        = 3
}

resource "quern_ai_task" "task" {
  app_id = quern_app.chat.id
}

# ---- What the dashboard shows beside the agent ---------------------------

resource "quern_metadata" "size" {
  resource_id = quern_agent.dev.id
  daily_cost  = 10 * local.cpu_cores
  item {
    key   = "region"
    value = data.quern_parameter.region.value
  }
  item {
    key   = "cpu cores"
    value = tostring(local.cpu_cores)
  }
}

# ---- Outputs -----------------------------------------------------------

output "parameters" {
  value = {
    region       = data.quern_parameter.region.value
    cpu_cores    = local.cpu_cores
    ides         = local.ides
    dotfiles_uri = data.quern_parameter.dotfiles_uri.value
  }
}

output "init_script" {
  value = quern_agent.dev.init_script
}

output "apps" {
  value = [
    for app in concat(quern_app.code_server, quern_app.gateway, [quern_app.chat]) : {
      slug         = app.slug
      display_name = app.display_name
      url          = app.url
      external     = app.external
    }
  ]
}

output "task" {
  value = data.quern_task.me.enabled ? data.quern_task.me.prompt : "(not a task build)"
}

data "quern_parameter" "region" {
  name         = "region"
  display_name = "Region"
  description  = "Where the workspace runs."
  icon         = "/icon/globe.svg"
  default      = "eu-west"
  order        = 1
  option {
    name  = "Europe"
    value = "eu-west"
    icon  = "/emojis/1f1ea-1f1fa.png"
  }
  option {
    name  = "United States"
    value = "us-east"
    icon  = "/emojis/1f1fa-1f1f8.png"
  }
}

data "quern_parameter" "cpu_cores" {
  name      = "cpu_cores"
  type      = "number"
  form_type = "slider"
  default   = "4"
  mutable   = true
  order     = 2
  validation {
    min       = 2
    max       = 16
    monotonic = "increasing"
    error     = "Pick between {min} and {max} cores, no fewer than before."
  }
}

data "quern_parameter" "dotfiles_uri" {
  name        = "dotfiles_uri"
  description = "A Git repository with your dotfiles (optional)."
  default     = ""
  mutable     = true
  validation {
    regex = "^(https://.+)?$"
    error = "Use an https:// address."
  }
}

data "quern_parameter" "ides" {
  name      = "ides"
  type      = "list(string)"
  form_type = "multi-select"
  default   = jsonencode(["vscode"])
  mutable   = true
  option {
    name  = "VS Code"
    value = "vscode"
  }
  option {
    name  = "JetBrains Gateway"
    value = "jetbrains"
  }
  option {
    name  = "Vim"
    value = "vim"
  }
}

data "quern_parameter" "fresh_home" {
  name      = "fresh_home"
  type      = "bool"
  form_type = "switch"
  default   = "false"
  mutable   = true
  ephemeral = true
}

output "chosen" {
  value = {
    region     = data.quern_parameter.region.value
    cpu_cores  = tonumber(data.quern_parameter.cpu_cores.value)
    dotfiles   = data.quern_parameter.dotfiles_uri.value
    ides       = jsondecode(data.quern_parameter.ides.value)
    fresh_home = tobool(data.quern_parameter.fresh_home.value)
  }
}

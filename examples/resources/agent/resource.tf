resource "quern_agent" "dev" {
  os                      = "linux"
  arch                    = "amd64"
  dir                     = "/home/quern"
  motd_file               = "/etc/motd"
  startup_script_behavior = "blocking"
  connection_timeout      = 300
  troubleshooting_url     = "https://docs.example.com/workspaces/troubleshooting"
  env = {
    EDITOR = "vim"
  }
  startup_script = <<-EOT
    #!/bin/sh
    set -e
    git config --global init.defaultBranch main
  EOT

  metadata {
    key          = "cpu"
    display_name = "CPU usage"
    script       = "top -bn1 | awk '/^%Cpu/ { print 100 - $8 \"%\" }'"
    interval     = 10
    timeout      = 1
  }
  metadata {
    key          = "disk"
    display_name = "Home disk"
    script       = "df -h --output=pcent /home | tail -n1"
    interval     = 60
    timeout      = 5
    order        = 2
  }

  display_apps {
    vscode          = true
    vscode_insiders = false
    web_terminal    = true
    ssh_helper      = false
  }

  resources_monitoring {
    memory {
      enabled   = true
      threshold = 90
    }
    volume {
      path      = "/home"
      enabled   = true
      threshold = 80
    }
  }
}

# The machine that runs the agent executes this script at boot.
output "init_script" {
  value = quern_agent.dev.init_script
}

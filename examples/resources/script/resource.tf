resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
}

# Users wait for the dotfiles before they log in.
resource "quern_script" "dotfiles" {
  agent_id           = quern_agent.dev.id
  display_name       = "Dotfiles"
  icon               = "/icon/dotfiles.svg"
  run_on_start       = true
  start_blocks_login = true
  timeout            = 300
  script             = "git clone https://github.com/example/dotfiles ~/.dotfiles && ~/.dotfiles/install.sh"
}

# Every night at 22:00 (six fields, seconds first).
resource "quern_script" "backup" {
  agent_id     = quern_agent.dev.id
  display_name = "Nightly backup"
  cron         = "0 0 22 * * *"
  log_path     = "backup.log"
  script       = "tar czf /tmp/home.tgz -C /home quern"
}

resource "quern_script" "goodbye" {
  agent_id     = quern_agent.dev.id
  display_name = "Save shell history"
  run_on_stop  = true
  script       = "cp ~/.bash_history /persist/"
}

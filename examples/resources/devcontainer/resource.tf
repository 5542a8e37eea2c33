resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
}

resource "quern_devcontainer" "project" {
  agent_id         = quern_agent.dev.id
  workspace_folder = "/home/quern/project"
  config_path      = "/home/quern/project/.devcontainer/devcontainer.json"
}

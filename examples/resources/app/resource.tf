resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
}

# A web app served inside the workspace, proxied by the platform.
resource "quern_app" "code_server" {
  agent_id     = quern_agent.dev.id
  slug         = "code-server"
  display_name = "VS Code in the browser"
  url          = "http://localhost:13337/?folder=/home/quern"
  icon         = "/icon/code.svg"
  share        = "owner"
  subdomain    = true
  open_in      = "tab"
  order        = 1

  healthcheck {
    url       = "http://localhost:13337/healthz"
    interval  = 5
    threshold = 6
  }
}

# A command run in a terminal.
resource "quern_app" "htop" {
  agent_id     = quern_agent.dev.id
  slug         = "htop"
  display_name = "htop"
  command      = "htop"
  group        = "Tools"
  tooltip      = "Shows the **processes** of the workspace."
}

# An address opened on the user's own machine.
resource "quern_app" "docs" {
  agent_id     = quern_agent.dev.id
  slug         = "docs"
  display_name = "Team docs"
  url          = "https://docs.example.com"
  external     = true
}

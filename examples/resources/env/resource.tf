resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
}

resource "quern_env" "go_proxy" {
  agent_id = quern_agent.dev.id
  name     = "GOPROXY"
  value    = "https://proxy.golang.org,direct"
}

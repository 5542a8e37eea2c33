# An agent that runs on a machine outside Terraform's reach: its user starts
# it by hand with the token.
resource "quern_agent" "laptop" {
  os   = "darwin"
  arch = "arm64"
}

resource "quern_external_agent" "laptop" {
  agent_id = quern_agent.laptop.id
}

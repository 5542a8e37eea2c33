resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
}

# Ties the agent to the cloud instance it runs on, so that the platform can
# show which machine belongs to which agent.
resource "quern_agent_instance" "dev" {
  agent_id    = quern_agent.dev.id
  instance_id = "i-0123456789abcdef0"
}

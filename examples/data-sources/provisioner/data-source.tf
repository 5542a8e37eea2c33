# An agent for the machine that runs the provisioner itself.
data "quern_provisioner" "host" {}

resource "quern_agent" "host" {
  os   = data.quern_provisioner.host.os
  arch = data.quern_provisioner.host.arch
}

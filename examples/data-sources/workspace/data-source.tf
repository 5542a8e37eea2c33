data "quern_workspace" "me" {}

# The agent exists only while the workspace is started.
resource "quern_agent" "dev" {
  count = data.quern_workspace.me.start_count
  os    = "linux"
  arch  = "amd64"
  env = {
    QUERN_WORKSPACE = data.quern_workspace.me.name
  }
}

output "workspace" {
  value = {
    name        = data.quern_workspace.me.name
    transition  = data.quern_workspace.me.transition
    template    = "${data.quern_workspace.me.template_name}@${data.quern_workspace.me.template_version}"
    access_url  = data.quern_workspace.me.access_url
    is_prebuild = data.quern_workspace.me.is_prebuild
  }
}

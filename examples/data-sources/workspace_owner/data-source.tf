data "quern_workspace_owner" "me" {}

resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
  dir  = "/home/${data.quern_workspace_owner.me.name}"
  env = {
    GIT_AUTHOR_NAME     = data.quern_workspace_owner.me.full_name
    GIT_AUTHOR_EMAIL    = data.quern_workspace_owner.me.email
    GIT_COMMITTER_NAME  = data.quern_workspace_owner.me.full_name
    GIT_COMMITTER_EMAIL = data.quern_workspace_owner.me.email
  }
}

output "owner_is_admin" {
  value = contains(data.quern_workspace_owner.me.groups, "admins")
}

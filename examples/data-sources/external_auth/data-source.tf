# "github" is the identifier of an external-auth provider configured on the deployment.
data "quern_external_auth" "github" {
  id = "github"
}

# Users may skip signing in to this one.
data "quern_external_auth" "jira" {
  id       = "jira"
  optional = true
}

resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
  env = {
    GITHUB_TOKEN = data.quern_external_auth.github.access_token
  }
}

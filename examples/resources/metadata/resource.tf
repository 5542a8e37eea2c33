resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
}

# Facts about a resource of the template, shown beside it in the dashboard.
resource "quern_metadata" "dev" {
  resource_id = quern_agent.dev.id
  icon        = "/icon/memory.svg"
  daily_cost  = 30

  item {
    key   = "size"
    value = "4 cores, 8 GiB"
  }
  item {
    key   = "image"
    value = "[ubuntu:22.04](https://hub.docker.com/_/ubuntu)"
  }
  item {
    key       = "database password"
    value     = "only for the demo database"
    sensitive = true
  }
}

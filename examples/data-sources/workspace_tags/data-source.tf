data "quern_parameter" "region" {
  name    = "region"
  default = "eu-west"
  option {
    name  = "Europe"
    value = "eu-west"
  }
  option {
    name  = "United States"
    value = "us-east"
  }
}

# Tags route the build to provisioners that carry the same tags.
data "quern_workspace_tags" "routing" {
  tags = {
    "cluster" = "kubernetes"
    "region"  = data.quern_parameter.region.value
  }
}

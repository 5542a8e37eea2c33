terraform {
  required_providers {
    quern = {
      source = "quern/quern"
    }
  }
}

# Inside a workspace build the provisioner sets QUERN_AGENT_URL, and the
# provider block can be left out. Set url to point the computed access URLs
# and init scripts at another address of the deployment.
provider "quern" {
  url = "https://quern.example.com"
}

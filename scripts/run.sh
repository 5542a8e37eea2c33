#!/usr/bin/env bash
# The main job: installs what is missing, builds the provider, installs it
# into a local filesystem mirror (and writes a dev_overrides CLI
# configuration beside it), then runs Terraform's init, plan and apply of
# examples/template with the sample QUERN_ environment of
# examples/sample.env, as Quern's provisioner would, and prints the outputs:
# the resolved parameters, the agent's init script and the apps.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build_dir="$PWD/${QUERN_BUILD_DIR:-build}"

version="$(sed -n 's/^project(terraform-provider-quern VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
case "$(uname -m)" in
  x86_64) target=linux_amd64 ;;
  aarch64) target=linux_arm64 ;;
  *) target="linux_$(uname -m)" ;;
esac

run="$build_dir/run"
mirror="$run/mirror"
plugin_dir="$mirror/registry.terraform.io/quern/quern/$version/$target"
mkdir -p "$plugin_dir"
install -m 0755 "$build_dir/terraform-provider-quern" "$plugin_dir/terraform-provider-quern_v$version"

# For `terraform init` from the mirror, with no other source of this provider.
cat >"$run/mirror.tfrc" <<END
provider_installation {
  filesystem_mirror {
    path    = "$mirror"
    include = ["registry.terraform.io/quern/quern"]
  }
  direct {
    exclude = ["registry.terraform.io/quern/quern"]
  }
}
END
# For working on the provider: Terraform takes the freshly built binary
# without init. Use it with TF_CLI_CONFIG_FILE=$run/dev.tfrc.
cat >"$run/dev.tfrc" <<END
provider_installation {
  dev_overrides {
    "registry.terraform.io/quern/quern" = "$build_dir"
  }
  direct {}
}
END

# Every Terraform that this job starts reads the configuration written here,
# whatever TF_CLI_CONFIG_FILE the caller's environment names.
export TF_CLI_CONFIG_FILE="$run/mirror.tfrc" TF_IN_AUTOMATION=1 CHECKPOINT_DISABLE=1

# Terraform: the test rig's, else one on PATH, else build the rig's.
rig="${QUERN_TOOLS_DIR:-$PWD/build/tools}/bin/terraform"
if [ -x "$rig" ]; then
  terraform="$rig"
elif command -v terraform >/dev/null 2>&1; then
  terraform="$(command -v terraform)"
else
  scripts/install-terraform.sh terraform
  terraform="$rig"
fi

work="$run/template"
rm -rf "$work"
mkdir -p "$work"
cp examples/template/*.tf "$work/"

set -a
# shellcheck source=../examples/sample.env
. examples/sample.env
set +a

echo "== $("$terraform" version | head -n1), provider $version from $mirror"
"$terraform" -chdir="$work" init -input=false -no-color
"$terraform" -chdir="$work" plan -input=false -no-color -out=tfplan
# apply ends with the outputs; with TF_CLI_CONFIG_FILE=$run/mirror.tfrc,
# `terraform -chdir=$work output` shows them again.
"$terraform" -chdir="$work" apply -input=false -no-color tfplan

// A provider of the same shape as ours on the `tf-provider` crate: the
// native peer, serving protocol 6 on a single-threaded runtime as the
// crate's own examples do.
use std::borrow::Cow;
use std::collections::HashMap;
use std::sync::{Arc, Mutex};

use anyhow::Result;
use async_trait::async_trait;
use serde::{Deserialize, Serialize};
use tf_provider::schema::{Attribute, AttributeConstraint, AttributeType, Block, Description, Schema};
use tf_provider::value::{Value, ValueEmpty, ValueMap, ValueString};
use tf_provider::{map, serve, AttributePath, DataSource, Diagnostics, DynamicDataSource, DynamicResource, Provider, Resource};

fn attribute(constraint: AttributeConstraint, description: &str) -> Attribute {
    Attribute {
        attr_type: AttributeType::String,
        description: Description::plain(description.to_string()),
        constraint,
        ..Default::default()
    }
}

fn uuid<'a>() -> ValueString<'a> {
    Value::Value(Cow::Owned(uuid::Uuid::new_v4().to_string()))
}

#[derive(Debug, Clone, Serialize, Deserialize, Default)]
struct ProvisionerState<'a> {
    #[serde(borrow = "'a")]
    id: ValueString<'a>,
    os: ValueString<'a>,
    arch: ValueString<'a>,
}

struct Provisioner;

#[async_trait]
impl DataSource for Provisioner {
    type State<'a> = ProvisionerState<'a>;
    type ProviderMetaState<'a> = ValueEmpty;

    fn schema(&self, _diags: &mut Diagnostics) -> Option<Schema> {
        Some(Schema {
            version: 1,
            block: Block {
                version: 1,
                description: Description::plain("Use this data source to get information about the Quern provisioner."),
                attributes: map! {
                    "id" => attribute(AttributeConstraint::Computed, "The identifier of this read."),
                    "os" => attribute(AttributeConstraint::Computed, "The operating system of the host."),
                    "arch" => attribute(AttributeConstraint::Computed, "The processor architecture of the host.")
                },
                ..Default::default()
            },
        })
    }

    async fn read<'a>(
        &self,
        _diags: &mut Diagnostics,
        _config: Self::State<'a>,
        _meta: Self::ProviderMetaState<'a>,
    ) -> Option<Self::State<'a>> {
        let goarch = match std::env::consts::ARCH {
            "x86_64" => "amd64",
            "aarch64" => "arm64",
            other => other,
        };
        Some(ProvisionerState {
            id: uuid(),
            os: Value::Value(Cow::Borrowed(std::env::consts::OS)),
            arch: Value::Value(Cow::Borrowed(goarch)),
        })
    }
}

#[derive(Debug, Clone, Serialize, Deserialize, Default)]
struct AgentState<'a> {
    #[serde(borrow = "'a")]
    id: ValueString<'a>,
    os: ValueString<'a>,
    arch: ValueString<'a>,
    auth: ValueString<'a>,
    dir: ValueString<'a>,
    env: ValueMap<'a, ValueString<'a>>,
    token: ValueString<'a>,
    init_script: ValueString<'a>,
}

struct Agent {
    url: Arc<Mutex<String>>,
}

impl Agent {
    fn fill<'a>(&self, state: &mut AgentState<'a>) {
        state.token = match std::env::var("QUERN_AGENT_TOKEN") {
            Ok(token) if !token.is_empty() => Value::Value(Cow::Owned(token)),
            _ => uuid(),
        };
        let os = state.os.as_ref().map(|s| s.to_string()).unwrap_or_default();
        let arch = state.arch.as_ref().map(|s| s.to_string()).unwrap_or_default();
        let auth = state.auth.as_ref().map(|s| s.to_string()).unwrap_or_default();
        let script = std::env::var(format!("QUERN_AGENT_SCRIPT_{os}_{arch}")).unwrap_or_default();
        let script = script
            .replace("${ACCESS_URL}", &self.url.lock().unwrap())
            .replace("${AUTH_TYPE}", &auth);
        state.init_script = Value::Value(Cow::Owned(script));
    }
}

#[async_trait]
impl Resource for Agent {
    type State<'a> = AgentState<'a>;
    type PrivateState<'a> = ValueEmpty;
    type ProviderMetaState<'a> = ValueEmpty;

    fn schema(&self, _diags: &mut Diagnostics) -> Option<Schema> {
        let mut attributes: HashMap<String, Attribute> = map! {
            "id" => attribute(AttributeConstraint::Computed, "The agent's identifier."),
            "os" => attribute(AttributeConstraint::Required, "The operating system of the machine."),
            "arch" => attribute(AttributeConstraint::Required, "The processor architecture of the machine."),
            "auth" => attribute(AttributeConstraint::OptionalComputed, "How the agent authenticates."),
            "dir" => attribute(AttributeConstraint::Optional, "The agent's starting directory."),
            "token" => Attribute { sensitive: true, ..attribute(AttributeConstraint::Computed, "The agent's token.") },
            "init_script" => attribute(AttributeConstraint::Computed, "The script that starts the agent.")
        };
        attributes.insert(
            "env".into(),
            Attribute {
                attr_type: AttributeType::Map(AttributeType::String.into()),
                ..attribute(AttributeConstraint::Optional, "Environment variables of the agent.")
            },
        );
        Some(Schema {
            version: 1,
            block: Block {
                version: 1,
                description: Description::plain("Declares an agent: the process that runs inside the workspace."),
                attributes,
                ..Default::default()
            },
        })
    }

    async fn read<'a>(
        &self,
        _diags: &mut Diagnostics,
        mut state: Self::State<'a>,
        private_state: Self::PrivateState<'a>,
        _meta: Self::ProviderMetaState<'a>,
    ) -> Option<(Self::State<'a>, Self::PrivateState<'a>)> {
        self.fill(&mut state);
        Some((state, private_state))
    }

    async fn plan_create<'a>(
        &self,
        _diags: &mut Diagnostics,
        proposed: Self::State<'a>,
        _config: Self::State<'a>,
        _meta: Self::ProviderMetaState<'a>,
    ) -> Option<(Self::State<'a>, Self::PrivateState<'a>)> {
        let mut state = proposed;
        if state.auth.is_null() {
            state.auth = Value::Value(Cow::Borrowed("token"));
        }
        state.id = Value::Unknown;
        state.token = Value::Unknown;
        state.init_script = Value::Unknown;
        Some((state, Default::default()))
    }

    async fn plan_update<'a>(
        &self,
        _diags: &mut Diagnostics,
        prior: Self::State<'a>,
        proposed: Self::State<'a>,
        _config: Self::State<'a>,
        prior_private: Self::PrivateState<'a>,
        _meta: Self::ProviderMetaState<'a>,
    ) -> Option<(Self::State<'a>, Self::PrivateState<'a>, Vec<AttributePath>)> {
        let mut replace = Vec::new();
        for (name, before, after) in [
            ("os", &prior.os, &proposed.os),
            ("arch", &prior.arch, &proposed.arch),
            ("auth", &prior.auth, &proposed.auth),
            ("dir", &prior.dir, &proposed.dir),
        ] {
            if before != after {
                replace.push(AttributePath::new(name));
            }
        }
        Some((proposed, prior_private, replace))
    }

    async fn plan_destroy<'a>(
        &self,
        _diags: &mut Diagnostics,
        _prior: Self::State<'a>,
        prior_private: Self::PrivateState<'a>,
        _meta: Self::ProviderMetaState<'a>,
    ) -> Option<Self::PrivateState<'a>> {
        Some(prior_private)
    }

    async fn create<'a>(
        &self,
        _diags: &mut Diagnostics,
        planned: Self::State<'a>,
        _config: Self::State<'a>,
        private_state: Self::PrivateState<'a>,
        _meta: Self::ProviderMetaState<'a>,
    ) -> Option<(Self::State<'a>, Self::PrivateState<'a>)> {
        let mut state = planned;
        state.id = uuid();
        self.fill(&mut state);
        Some((state, private_state))
    }

    async fn update<'a>(
        &self,
        _diags: &mut Diagnostics,
        _prior: Self::State<'a>,
        planned: Self::State<'a>,
        _config: Self::State<'a>,
        private_state: Self::PrivateState<'a>,
        _meta: Self::ProviderMetaState<'a>,
    ) -> Option<(Self::State<'a>, Self::PrivateState<'a>)> {
        let mut state = planned;
        self.fill(&mut state);
        Some((state, private_state))
    }

    async fn destroy<'a>(
        &self,
        _diags: &mut Diagnostics,
        _state: Self::State<'a>,
        _private_state: Self::PrivateState<'a>,
        _meta: Self::ProviderMetaState<'a>,
    ) -> Option<()> {
        Some(())
    }
}

#[derive(Debug, Clone, Serialize, Deserialize, Default)]
struct Config<'a> {
    #[serde(borrow = "'a")]
    url: ValueString<'a>,
}

#[derive(Default)]
struct Quern {
    url: Arc<Mutex<String>>,
}

#[async_trait]
impl Provider for Quern {
    type Config<'a> = Config<'a>;
    type MetaState<'a> = ValueEmpty;

    fn schema(&self, _diags: &mut Diagnostics) -> Option<Schema> {
        Some(Schema {
            version: 1,
            block: Block {
                description: Description::plain("quern"),
                attributes: map! {
                    "url" => attribute(AttributeConstraint::Optional, "The URL of the deployment.")
                },
                ..Default::default()
            },
        })
    }

    async fn configure<'a>(&self, _diags: &mut Diagnostics, _version: String, config: Self::Config<'a>) -> Option<()> {
        let url = match config.url {
            Value::Value(url) => url.to_string(),
            _ => std::env::var("QUERN_URL").unwrap_or_default(),
        };
        *self.url.lock().unwrap() = url;
        Some(())
    }

    fn get_resources(&self, _diags: &mut Diagnostics) -> Option<HashMap<String, Box<dyn DynamicResource>>> {
        Some(map! { "agent" => Agent { url: self.url.clone() } })
    }

    fn get_data_sources(&self, _diags: &mut Diagnostics) -> Option<HashMap<String, Box<dyn DynamicDataSource>>> {
        Some(map! { "provisioner" => Provisioner })
    }
}


#[tokio::main(flavor = "current_thread")]
async fn main() -> Result<()> {
    serve("quern", Quern::default()).await
}

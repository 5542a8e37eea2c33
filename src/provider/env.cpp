// quern_env: one environment variable for an agent.
#include "framework/validators.h"
#include "provider/definitions.h"
#include "provider/provider.h"

namespace provider {

// Declares one variable per resource, so an agent that needs several gets several of these.
// Nothing here compares one resource with another, so two that give the same name to the same
// agent both pass this schema.
framework::Resource envResource() {
  using framework::Presence;
  using framework::Type;
  using framework::Value;
  // The name pattern needs at least one character, so "" fails; "2FA" fails on its leading digit
  // and "MY-VAR" on the hyphen, while "_cache_dir2" passes. The pattern is written twice, once for
  // the check and once in the description, and both must change together. `value` is Optional and
  // has no validator, so its content is not restricted by this definition.
  return {
      .schema =
          {.version = 1,
           .block =
               {.description = "Sets an environment variable inside the workspace, for the agent it names.",
                .attributes =
                    {
                        {.name = "agent_id",
                         .type = Type::String(),
                         .presence = Presence::Required,
                         .description = "The id of the quern_agent whose environment receives the variable."},
                        {.name = "name",
                         .type = Type::String(),
                         .presence = Presence::Required,
                         .description = "Name of the environment variable.",
                         .validator = framework::Described(
                             framework::StringPattern("^[a-zA-Z_][a-zA-Z0-9_]*$",
                                                      "must be a valid environment variable name"),
                             "Must be a valid environment variable name: a letter or an underscore, then "
                             "letters, digits and underscores (`^[a-zA-Z_][a-zA-Z0-9_]*$`).",
                             {Value::String("PATH"), Value::String("_cache_dir2")},
                             {Value::String(""), Value::String("2FA"), Value::String("MY-VAR"),
                              Value::String("A B")})},
                        {.name = "value",
                         .type = Type::String(),
                         .presence = Presence::Optional,
                         .description = "Value of the environment variable."},
                    }}},
      .create = createRandomIdentifier,
  };
}

}  // namespace provider

// The documentation pages in the layout Terraform registries render:
// index.md, data-sources/NAME.md, resources/NAME.md.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "framework/resource.h"

namespace docgen {

struct Page {
  std::string path;  // relative to the docs directory
  std::string text;
};

struct Pages {
  std::vector<Page> pages;
  std::vector<std::string> problems;  // fail the generation
  std::vector<std::string> notes;     // reported only
};

// Each page: the type's description, the hand-written part from
// templates/, the example from examples/, and the generated reference.
// `root` is the repository's top directory.
Pages RenderPages(const framework::Provider& provider, const std::filesystem::path& root);

// Every configurable attribute with a validator needs its rule in words and
// sample values both ways, and the validator must accept and reject the
// samples as its words say. One text per problem.
std::vector<std::string> CheckValidators(const framework::Provider& provider);

// "quern_agent" -> "agent": registries name pages without the provider prefix.
std::string PageName(const std::string& type);

}  // namespace docgen

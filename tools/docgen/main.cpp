// quern-docgen: writes the documentation pages from the schemas that the
// provider serves.
//   quern-docgen --out DIR [--root REPOSITORY]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pages.h"
#include "provider/provider.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path out;
  fs::path root = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--out" || arg == "--root") && i + 1 < argc) {
      (arg == "--out" ? out : root) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: quern-docgen --out DIR [--root REPOSITORY]\n");
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: quern-docgen --out DIR [--root REPOSITORY]\n");
    return 2;
  }

  docgen::Pages pages = docgen::RenderPages(provider::New(), root);
  for (const std::string& note : pages.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  for (const std::string& problem : pages.problems) std::fprintf(stderr, "error: %s\n", problem.c_str());
  if (!pages.problems.empty()) return 1;

  for (const docgen::Page& page : pages.pages) {
    const fs::path path = out / page.path;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << page.text;
    if (!file.flush()) {
      std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

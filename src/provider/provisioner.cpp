// quern_provisioner: the host the provider runs on, as Go names platforms.
#include "framework/resource.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "provider/provider.h"
#include "support/uuid.h"

#if defined(__APPLE__)
// The names come from macros that the compiler predefines for its target; a target that matches no
// branch stops the build at the #error rather than reporting a wrong name.
#define QUERN_GOOS "darwin"
#elif defined(_WIN32)
#define QUERN_GOOS "windows"
#elif defined(__ANDROID__)
// Android compilers define __linux__ as well, so this test has to stay above the Linux one, or an
// Android build would report "linux".
#define QUERN_GOOS "android"
#elif defined(__linux__)
#define QUERN_GOOS "linux"
#elif defined(__FreeBSD__)
#define QUERN_GOOS "freebsd"
#elif defined(__OpenBSD__)
#define QUERN_GOOS "openbsd"
#elif defined(__NetBSD__)
#define QUERN_GOOS "netbsd"
#else
#error "operating system without a Go name"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define QUERN_GOARCH "amd64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define QUERN_GOARCH "arm64"
#elif defined(__i386__) || defined(_M_IX86)
#define QUERN_GOARCH "386"
#elif defined(__arm__) || defined(_M_ARM)
#define QUERN_GOARCH "arm"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
// Byte order is part of the test: a big-endian 64-bit PowerPC build matches no branch here.
#define QUERN_GOARCH "ppc64le"
#elif defined(__s390x__)
#define QUERN_GOARCH "s390x"
#elif defined(__riscv) && __riscv_xlen == 64
#define QUERN_GOARCH "riscv64"
#else
#error "processor architecture without a Go name"
#endif

namespace provider {
namespace {

// Both values are fixed when the provider is compiled, so a read inspects nothing at run time: a
// 32-bit x86 build reports "386" even on a 64-bit processor.
framework::Diagnostics readProvisioner(framework::ResourceData& data, const framework::Meta&) {
  const Fields fields = {
      {"os", framework::Value::String(QUERN_GOOS)},
      {"arch", framework::Value::String(QUERN_GOARCH)},
  };
  return storeRead(data, fields, support::NewUuid());
}

}  // namespace

framework::DataSource provisionerDataSource() {
  using framework::Type;
  framework::DataSource ds;
  ds.schema.version = 1;
  ds.schema.block.description = "Use this data source to get information about the Quern provisioner.";
  // These two names are the keys readProvisioner fills; a rename has to be made in both places.
  ds.schema.block.attributes = {
      {.name = "os",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The operating system of the host, named as Go names it: linux, darwin, windows, ..."},
      {.name = "arch",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description =
           "The processor architecture of the host, named as Go names it: amd64, arm64, 386, arm, ..."},
  };
  ds.read = readProvisioner;
  return ds;
}

}  // namespace provider

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib.h"

namespace {

constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// The web engine's DMA-BUF renderer fails on many desktops; a value the user set is kept.
void program_entry(int argc, char** argv) {
  if (std::getenv(kDmabufVariable) == nullptr && setenv(kDmabufVariable, "1", 0) != 0) {
    std::fprintf(stderr, "failed to set %s to \"1\": %s\n", kDmabufVariable, std::strerror(errno));
    std::exit(101);
  }
  shell::run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { program_entry(argc, argv); }

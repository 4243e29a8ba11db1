// ombrel-link-man: writes the manual page ombrel-link(1) from the program's
// own help texts, for the Debian package (made at build time).
//
//   ombrel-link-man FILE
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/help.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: ombrel-link-man FILE\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << ombrel::cli::manPage();
  out.close();
  if (!out) {
    std::fprintf(stderr, "ombrel-link-man: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

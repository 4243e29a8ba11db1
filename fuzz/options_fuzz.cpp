// Feeds arbitrary command lines (arguments split from the input at NUL
// bytes) to the option parser. Checks what it promises: a parsed run has a
// bridge port from 1 to 65535 and a logger port from 1 to 65535; help and
// version end with 0 on standard output, mistakes with 2 on standard error,
// each text ending in a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "util/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (args.size() < 32) {
    auto nul = input.find('\0');
    args.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  auto parsed = ombrel::cli::parse(args, [](const std::string&) { return std::string(); });
  ombrel::util::Verbose = false;
  if (parsed) {
    if (parsed->port < 1 || parsed->port > 65535) std::abort();
    if (parsed->config.TCPPort < 1 || parsed->config.TCPPort > 65535) std::abort();
    return 0;
  }
  const ombrel::cli::exitNow& e = parsed.error();
  if (e.code == 0 ? e.toStderr : (e.code != 2 || !e.toStderr)) std::abort();
  if (e.text.empty() || e.text.back() != '\n') std::abort();
  return 0;
}

// The bare client of bench/link_bench.sh and get_all_bench: fetches one
// session from a logger at ADDRESS:PORT through the bare exchange
// (bare_client.h) and prints the bytes received and the seconds it took
// ("3000000 3.214"). With FOLDER it saves the session there as FOLDER/NAME
// (bareSave: a ".part" file, fsync, rename, fsync of the folder). Status 0
// when all SIZE bytes arrived (and were saved), 1 otherwise.
//
//   bare_get ADDRESS:PORT NAME SIZE [TIMEOUT_S [FOLDER]]   (default time-out 60 s a receive)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bare_client.h"
#include "link/frame.h"
#include "link/net.h"

int main(int argc, char** argv) {
  using namespace ombrel;
  if (argc < 4) {
    std::fprintf(stderr, "usage: bare_get ADDRESS:PORT NAME SIZE [TIMEOUT_S [FOLDER]]\n");
    return 2;
  }
  std::string_view device = argv[1];
  auto colon = device.rfind(':');
  auto address = net::ParseIPv4(device.substr(0, colon));
  long port = colon == std::string_view::npos ? 0 : std::strtol(argv[1] + colon + 1, nullptr, 10);
  if (!address || port <= 0 || port > 65535) {
    std::fprintf(stderr, "bare_get: %s is not ADDRESS:PORT\n", argv[1]);
    return 2;
  }
  std::size_t size = std::strtoull(argv[3], nullptr, 10);
  auto timeout = std::chrono::seconds(argc > 4 ? std::strtol(argv[4], nullptr, 10) : 60);

  auto t0 = std::chrono::steady_clock::now();
  const auto at = static_cast<std::uint16_t>(port);
  std::size_t got = argc > 5
                        ? bench::bareSave(*address, at, link::SessionPath(argv[2]), size, timeout, argv[5], argv[2])
                        : bench::bareDownload(*address, at, link::SessionPath(argv[2]), size, timeout);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu %.3f\n", got, seconds);
  return size > 0 && got == size ? 0 : 1;
}

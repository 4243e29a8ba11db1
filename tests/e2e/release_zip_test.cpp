// The programs of the release zip, run from the folder it was unpacked into
// (tests/release/CheckReleaseZip.cmake unpacks it and names the folder in
// OMBREL_RELEASE_DIR): both say their version and list the sessions of the
// logger simulator.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/env.h"
#include "support/logger.h"
#include "support/process.h"

namespace ombrel::test {
namespace {

TEST(ReleaseZip, BothProgramsRunFromTheUnpackedFolder) {
  std::optional<std::string> dir = GetEnv("OMBREL_RELEASE_DIR");
  if (!dir) GTEST_SKIP() << "runs from the release_zip test, which unpacks the zip first";
  sim::Options o;
  o.sessions = {madeSession("a_0001.xrz", 3000, 1), madeSession("a_0002.xrz", 5000, 2)};
  auto sim = startSimulator(std::move(o));
  ASSERT_TRUE(sim);
  const EnvList env = linkEnv(sim.get(), std::chrono::milliseconds(3000), 2, std::chrono::milliseconds(3000));
  const std::string device = "127.0.0.1:" + std::to_string(sim->TcpPort());
  for (const char* name : {"ombrel-link.exe", "Ombrel Link.exe"}) {
    const std::string exe = NativePath(*dir + "/" + name);
    ProcessResult r = RunProgram(exe, {"--version"}, env, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << exe << ": " << r.err;
    EXPECT_EQ(r.out, "1.1.0\n") << exe;

    r = RunProgram(exe, {"list", "--device", device}, env, std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0) << exe << ": " << r.err;
    EXPECT_NE(r.out.find("a_0001.xrz"), std::string::npos) << exe << ": " << r.out;
    EXPECT_NE(r.out.find("a_0002.xrz"), std::string::npos) << exe << ": " << r.out;
  }
}

}  // namespace
}  // namespace ombrel::test

#endif  // _WIN32

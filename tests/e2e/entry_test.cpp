#include <gtest/gtest.h>

#include "support/process.h"

namespace ombrel::test {
namespace {

TEST(Entry, VersionPrintsTheVersion) {
  ProcessResult r = RunProgram(OMBREL_LINK_EXE, {"--version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1.1.0\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ombrel::test

/*
 * Joins the distribution name and the kernel name into one line, dropping whichever part is not
 * available.
 */
#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "diagnose/os_description.h"

namespace ombrel::diagnose {

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string OSDescription() {
  std::string distribution = OSReleaseName(readFile("/etc/os-release"));
  // An unreadable file gives empty text and so an empty name; a missing file and one without a
  // name both lead here.
  if (distribution.empty()) distribution = OSReleaseName(readFile("/usr/lib/os-release"));
  std::string kernel;
  struct utsname u {};
  if (uname(&u) == 0) kernel = KernelText(u.sysname, u.release);
  if (distribution.empty()) return kernel.empty() ? std::string("Linux") : kernel;
  if (kernel.empty()) return distribution;
  return distribution + ", " + kernel;
}

}  // namespace ombrel::diagnose

// Captures the process-wide log into a file of its own for one test, and reads
// it back.
//
// Thread safety: any thread may log while a capture is alive; text, has and
// lines are called from the test's thread, and read the file through a
// stream of their own, so they never disturb a line being written. The log
// has one output: one capture at a time.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::test {

class logCapture {
 public:
  // From now on the log goes to a new file under the scratch folder.
  logCapture();
  // The log goes back to standard error, and the file is deleted.
  ~logCapture();
  logCapture(const logCapture&) = delete;
  logCapture& operator=(const logCapture&) = delete;

  // False when the file could not be made (the log then still goes to
  // standard error; the failure has been reported).
  bool open() const { return file_ != nullptr; }
  // The stream the log writes to while the capture lives.
  std::FILE* stream() const { return file_; }
  // Everything logged so far.
  std::string text() const;
  bool has(std::string_view needle) const;
  // The lines holding `containing`, each without its "HH:MM:SS.mmm " stamp.
  std::vector<std::string> lines(std::string_view containing) const;
  // Everything logged so far, every line's stamp taken off.
  std::string unstamped() const;

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

// The text with the "HH:MM:SS.mmm " stamp (or a log file's
// "YYYY-MM-DDTHH:MM:SS.mmm+hh:mm ") taken off every line that starts with one
// (a message that holds a line end carries on without a stamp).
std::string withoutStamps(std::string_view text);

}  // namespace ombrel::test

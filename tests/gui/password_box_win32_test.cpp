// The Windows password box for real, on the test run's display: what it
// says, that its field shows dots, that OK hands back what was typed and
// Cancel nothing, and that the typed text never reaches the log.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "gui/screen.h"
#include "support/log_capture.h"
#include "support/timing.h"
#include "util/utf16.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kTitle = L"Join AiM-MYC5-1234";

std::wstring textOf(HWND w) {
  wchar_t text[512] = {};
  SendMessageW(w, WM_GETTEXT, ARRAYSIZE(text), reinterpret_cast<LPARAM>(text));
  return text;
}

class PasswordBox : public ::testing::Test {
 protected:
  // Opens the box on a thread of its own and finds it on the screen.
  void open() {
    answer_ = std::async(std::launch::async, [this] { return desktop_->AskPassword("Join AiM-MYC5-1234", kNetwork); });
    // The box is made before its controls and shown once they are set up.
    ASSERT_TRUE(eventually(
        [this] {
          box_ = FindWindowW(L"#32770", kTitle);
          return box_ != nullptr && IsWindowVisible(box_) && GetDlgItem(box_, 101) != nullptr;
        },
        10s))
        << "the password box never showed";
  }
  // A box a failed test left open is cancelled, so that its thread ends.
  void TearDown() override {
    if (!answer_.valid()) return;
    eventually(
        [this] {
          if (HWND open = FindWindowW(L"#32770", kTitle)) PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
          return answer_.wait_for(100ms) == std::future_status::ready;
        },
        10s);
  }
  std::optional<std::string> press(int button) {
    PostMessageW(box_, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box_, button)));
    if (answer_.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the box did not close";
      return "(still open)";
    }
    return answer_.get();
  }

  static constexpr const char* kNetwork = "AiM-MYC5-1234";
  std::unique_ptr<desktop::Desktop> desktop_ = desktop::SystemDesktop(desktop::Places{});
  std::future<std::optional<std::string>> answer_;
  HWND box_ = nullptr;
};

TEST_F(PasswordBox, HidesWhatIsTypedAndHandsItBackOnOk) {
  logCapture log;
  open();
  ASSERT_NE(box_, nullptr);
  EXPECT_EQ(textOf(GetDlgItem(box_, 100)), L"The Wi-Fi network AiM-MYC5-1234 needs its password:");
  HWND field = GetDlgItem(box_, 101);
  ASSERT_NE(field, nullptr);
  EXPECT_NE(GetWindowLongW(field, GWL_STYLE) & ES_PASSWORD, 0);
  EXPECT_NE(SendMessageW(field, EM_GETPASSWORDCHAR, 0, 0), 0);
  EXPECT_EQ(textOf(GetDlgItem(box_, IDOK)), L"OK");
  EXPECT_EQ(textOf(GetDlgItem(box_, IDCANCEL)), L"Cancel");
  const std::string typed = "pit lane \xC3\xA9 2027";
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(util::Widen(typed).c_str()));
  if (auto shot = Screenshot(screenshotFolder() / "password-box.png"); !shot) {
    std::printf("no screenshot: %s\n", shot.error().c_str());
  }
  EXPECT_EQ(press(IDOK), typed);
  EXPECT_FALSE(log.has("pit lane")) << log.text();
}

TEST_F(PasswordBox, CancelHandsBackNothing) {
  logCapture log;
  open();
  ASSERT_NE(box_, nullptr);
  SendMessageW(GetDlgItem(box_, 101), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed, then cancelled"));
  EXPECT_EQ(press(IDCANCEL), std::nullopt);
  EXPECT_TRUE(log.has("the password box \"Join AiM-MYC5-1234\" was cancelled")) << log.text();
  EXPECT_FALSE(log.has("typed, then")) << log.text();
}

}  // namespace
}  // namespace ombrel::test

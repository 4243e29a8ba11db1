// The Windows notification area is not in this build yet: the backend says
// so, and the tray application ends with that message in its log.
#include "tray/backend.h"

namespace ombrel::tray {

namespace {

class missingTray final : public TrayBackend {
 public:
  std::optional<std::string> Run(std::function<void()>, std::function<void()>) override {
    return "the Windows notification area is not in this build yet";
  }
  void Quit() override {}
  void SetIcon(IconBytes) override {}
  void SetTooltip(const std::string&) override {}
  TrayEntry& AddEntry(const std::string&, const std::string&) override { return entry_; }
  TrayEntry& AddCheckEntry(const std::string&, const std::string&, bool) override { return entry_; }
  void AddSeparator() override {}
  std::optional<int> NextClick() override { return std::nullopt; }

 private:
  struct noEntry final : TrayEntry {
    int Id() const override { return 0; }
    void SetTitle(const std::string&) override {}
    void Enable() override {}
    void Disable() override {}
    void Show() override {}
    void Hide() override {}
    void SetChecked(bool) override {}
  } entry_;
};

}  // namespace

std::unique_ptr<TrayBackend> NewPlatformTray(std::function<void(const std::string&)>) {
  return std::make_unique<missingTray>();
}

}  // namespace ombrel::tray

/*
 * Keeps the menu's content behind one lock and gathers changes until the platform collects them.
 * An entry's setter goes through change, which alters its row, places the separators again and
 * marks what differs in dirty_; add and addSeparator raise the revision instead. The wake function
 * runs once the lock is released, and take hands over the marks and clears them. Clicks travel the
 * other way, from a menu id through click to the function given to deliverTo. rows_ and dirty_
 * must grow together, as they share an index.
 */
#include "tray/menu_state.h"

#include <utility>

namespace ombrel::tray {

namespace {

// A notification area shows icons of at most a few hundred pixels; anything
// larger is not an icon.
constexpr std::uint32_t kPixmapSideLimit = 1024;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// The bytes are pictures back to back, each a width and a height of 4 bytes, then 4 bytes a pixel:
// 22 by 22 takes 8 + 1936 bytes. One bad picture rejects them all, while empty input gives an
// empty list.
std::optional<std::vector<pixmap>> readPixmaps(const std::vector<std::uint8_t>& bytes) {
  std::vector<pixmap> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return std::nullopt;
    const std::uint32_t w = be32(&bytes[at]);
    const std::uint32_t h = be32(&bytes[at + 4]);
    at += 8;
    // Checked before multiplying, so size is at most 1024 * 1024 * 4 = 4194304 and cannot wrap.
    if (w == 0 || h == 0 || w > kPixmapSideLimit || h > kPixmapSideLimit) return std::nullopt;
    const std::size_t size = std::size_t{w} * h * 4;
    if (bytes.size() - at < size) return std::nullopt;
    out.push_back({static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                   std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + size))});
    at += size;
  }
  return out;
}

// An entry of the menu: row `index` of its state.
class menuState::entry final : public TrayEntry {
 public:
  entry(menuState& state, std::size_t index, int id) : state_(state), index_(index), id_(id) {}

  int Id() const override { return id_; }
  void SetTitle(const std::string& title) override {
    // exchange stores the new title and returns the old one, so setting the same title again
    // reports no change and wakes nothing.
    state_.change(index_, [&](menuRow& r) { return std::exchange(r.label, title) != title; });
  }
  void Enable() override { set(&menuRow::enabled, true); }
  void Disable() override { set(&menuRow::enabled, false); }
  void Show() override { set(&menuRow::visible, true); }
  void Hide() override { set(&menuRow::visible, false); }
  void SetChecked(bool checked) override { set(&menuRow::checked, checked); }

 private:
  void set(bool menuRow::*field, bool value) {
    state_.change(index_, [&](menuRow& r) { return std::exchange(r.*field, value) != value; });
  }

  menuState& state_;
  const std::size_t index_;
  const int id_;
};

// Of several separators in a row the first one stays. For separator, A, separator, hidden B,
// separator, C, separator, rows 0 to 6, only row 2 is shown: row 0 has no entry before it, row 4
// no shown entry since row 2, and row 6 waits in pending for an entry that does not come.
std::vector<std::size_t> placeSeparators(std::vector<menuRow>& rows) {
  std::vector<bool> shown(rows.size(), false);
  std::optional<std::size_t> pending;  // a separator after shown entries, shown once another one follows
  bool entrySince = false;             // a shown entry since the start or the last separator kept
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].entry >= 0) {
      if (!rows[i].visible) continue;
      if (pending) shown[*std::exchange(pending, std::nullopt)] = true;
      entrySince = true;
    } else if (entrySince) {
      pending = i;
      entrySince = false;
    }
  }
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].entry < 0 && rows[i].visible != shown[i]) {
      rows[i].visible = shown[i];
      changed.push_back(i);
    }
  }
  return changed;
}

menuState::menuState(std::function<void()> wake) : wake_(std::move(wake)) {}

// Defined here because destroying entries_ needs the complete entry class, which the header just
// declares.
menuState::~menuState() = default;

TrayEntry& menuState::add(const std::string& title, const std::string& hover, bool checkable, bool checked) {
  entry* made = nullptr;
  {
    util::MutexLock lock(mu_);
    menuRow r;
    // Counts entries alone, so it differs from the row's place: after A and a separator, B has Id
    // 1 but menu id 3.
    r.entry = static_cast<int>(entries_.size());
    r.checkable = checkable;
    r.label = title;
    r.hover = hover;
    r.checked = checkable && checked;
    rows_.push_back(std::move(r));
    dirty_.push_back(false);
    // Held by pointer so that the reference returned stays valid when entries_ grows.
    entries_.push_back(std::make_unique<entry>(*this, rows_.size() - 1, rows_.back().entry));
    made = entries_.back().get();
    (void)placeSeparators(rows_);  // the layout is sent afresh
    ++revision_;
    layoutChanged_ = true;
  }
  wake_();
  return *made;
}

void menuState::addSeparator() {
  {
    util::MutexLock lock(mu_);
    rows_.push_back(menuRow{});
    dirty_.push_back(false);
    (void)placeSeparators(rows_);  // the layout is sent afresh
    ++revision_;
    layoutChanged_ = true;
  }
  wake_();
}

void menuState::setIcon(std::vector<pixmap> pictures) {
  // Shared and constant, so a reader of icon can go on using its pictures after they are replaced
  // here.
  auto shared = std::make_shared<const std::vector<pixmap>>(std::move(pictures));
  {
    util::MutexLock lock(mu_);
    icon_ = std::move(shared);
    iconChanged_ = true;
  }
  wake_();
}

void menuState::setTooltip(const std::string& text) {
  {
    util::MutexLock lock(mu_);
    if (tooltip_ == text) return;
    tooltip_ = text;
    tooltipChanged_ = true;
  }
  wake_();
}

void menuState::change(std::size_t index, const std::function<bool(menuRow&)>& change) {
  {
    util::MutexLock lock(mu_);
    if (!change(rows_[index])) return;
    dirty_[index] = true;
    // Hiding the last shown entry of a group can hide a separator too, which the platform must
    // also be told.
    for (std::size_t i : placeSeparators(rows_)) dirty_[i] = true;
  }
  wake_();
}

std::pair<std::uint32_t, std::vector<menuRow>> menuState::layout() const {
  util::MutexLock lock(mu_);
  return {revision_, rows_};
}

std::vector<menuRow> menuState::rows() const {
  util::MutexLock lock(mu_);
  return rows_;
}

std::optional<menuRow> menuState::row(std::int32_t id) const {
  util::MutexLock lock(mu_);
  if (id < 1 || static_cast<std::size_t>(id) > rows_.size()) return std::nullopt;
  return rows_[static_cast<std::size_t>(id) - 1];
}

pixmaps menuState::icon() const {
  util::MutexLock lock(mu_);
  return icon_;
}

std::string menuState::tooltip() const {
  util::MutexLock lock(mu_);
  return tooltip_;
}

menuChanges menuState::take() {
  util::MutexLock lock(mu_);
  menuChanges out;
  out.layout = std::exchange(layoutChanged_, false);
  out.revision = revision_;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!dirty_[i]) continue;
    dirty_[i] = false;
    // A row added since the last take is in the new layout whole.
    if (!out.layout) out.rows.emplace_back(static_cast<std::int32_t>(i + 1), rows_[i]);
  }
  out.icon = std::exchange(iconChanged_, false);
  out.tooltip = std::exchange(tooltipChanged_, false);
  return out;
}

void menuState::deliverTo(std::function<void(int)> clicked) {
  util::MutexLock lock(mu_);
  if (!closed_) clicked_ = std::move(clicked);
}

menuState::clickResult menuState::click(std::int32_t id) {
  std::function<void(int)> clicked;
  int chosen = -1;
  {
    util::MutexLock lock(mu_);
    if (id < 0 || static_cast<std::size_t>(id) > rows_.size()) return clickResult::Unknown;
    if (id == 0) return clickResult::Unusable;
    const menuRow& r = rows_[static_cast<std::size_t>(id) - 1];
    if (r.entry < 0 || !r.enabled || !r.visible) return clickResult::Unusable;
    // Copied so that it can run after the lock is released, even if close empties clicked_
    // meanwhile.
    clicked = clicked_;
    chosen = r.entry;
  }
  if (clicked) clicked(chosen);
  return clickResult::Delivered;
}

void menuState::close() {
  std::function<void(int)> gone;
  {
    util::MutexLock lock(mu_);
    closed_ = true;
    gone = std::move(clicked_);
    // A moved-from function has no specified value, so it is emptied outright.
    clicked_ = nullptr;
  }
  // Whatever the function holds is let go without the lock.
}

}  // namespace ombrel::tray

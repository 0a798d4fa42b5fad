/*
 * Draws the screens an application has put up over its own (alerts, the share sheet, the recording
 * preview, achievements, or another controller's own view) and passes answers back to their
 * controllers. Screens::update() takes the controllers that are up, orders them bottom to top and
 * has buildAny() make a Built for each new one: a view of the whole screen plus the buttons that
 * answer it. The other methods work on that list as the last update left it. Taps, Enter, Escape
 * and touches go to its last entry. A dismissed screen therefore stays in the list until the next
 * update.
 */
#include "host/screens.h"

#include <algorithm>
#include <cmath>

#include "host/gl/text_layout.h"
#include "platform/games/games.h"
#include "platform/log.h"
#include "platform/media/movie_player.h"
#include "platform/photos/photos.h"
#include "platform/recorder/recorder.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

namespace vz::host {
namespace {

using ui::Button;
using ui::Color;
using ui::DrawnText;
using ui::Label;
using ui::Rect;
using ui::Size;
using ui::View;
using ui::ViewController;

const Color kPanel{0.97, 0.97, 0.97, 1};
const Color kInk{0.05, 0.05, 0.05, 1};
const Color kGrey{0.45, 0.45, 0.47, 1};
const Color kTint{0.0, 0.40, 0.85, 1};
const Color kRule{0.78, 0.78, 0.80, 1};
// Also the height of a sheet's title bar, so a sheet's content starts at this y.
constexpr double kButtonHeight = 44;
// Wider than this (points) the platform shows the share sheet as a popover and the preview as a page sheet.
constexpr double kLargeScreen = 768;

// The height `text` needs at `width` in lines of at most `lines` (0: any).
double textHeight(const std::string& text, double size, bool bold, double width, int lines) {
  gl::TextStyle style;
  style.pointSize = float(size);
  style.weight = bold ? gl::FontWeight::Bold : gl::FontWeight::Regular;
  style.maxWidth = float(width);
  style.maxLines = lines;
  // The size and weight must match the label that will draw the text, or the frame won't fit it.
  // The fallback below is one line high however long the text is: 17 points give ceil(20.4) = 21.
  gl::TextLayout l = gl::layoutText(text, style);
  if (l.ok) return l.height;
  return std::ceil(size * 1.2);  // no font engine: nothing is drawn; an estimate keeps the layout whole
}

// The label starts with an empty frame; the caller sets it once the layout is known. `lines` of 0
// sets no limit.
std::shared_ptr<Label> label(const std::string& text, double size, bool bold, Color color, DrawnText::Align align,
                             int lines) {
  auto l = Label::create(Rect(), text);
  l->style().fontSize = size;
  l->style().bold = bold;
  l->style().color = color;
  l->style().align = align;
  l->style().numberOfLines = lines;
  return l;
}

std::shared_ptr<View> filled(const Rect& frame, Color color) {
  auto v = View::create(frame);
  v->setBackgroundColor(color);
  return v;
}

// The button belongs to no view yet: callers hand it to Built::add(), which both shows it and
// lists it.
std::shared_ptr<Button> button(const Rect& frame, const std::string& title, bool bold, std::function<void()> action) {
  auto b = Button::create(frame);
  b->setTitle(title);
  b->setTitleStyle(17, bold, kTint);
  b->setAction(std::move(action));
  return b;
}

}  // namespace

// `view` covers the whole screen. `key` is used for comparing only, never dereferenced, since the
// controller may be gone. `cancelButton` and `defaultButton` may be null (the key then does
// nothing) or be the same button.
struct Screens::Built {  // one screen's views and answers
  std::weak_ptr<ViewController> screen;
  const ViewController* key = nullptr;
  Size size;
  std::shared_ptr<View> view;
  std::vector<std::shared_ptr<Button>> buttons;
  std::shared_ptr<Button> cancelButton, defaultButton;
  std::shared_ptr<media::MoviePlayer> player;  // the preview's clip
  // The clip stops with its screen: update() drops the Built of a dismissed preview, and that ends
  // playback here.
  ~Built() {
    if (player) player->pause();
  }
  // The order of the calls is the order of `buttons`, which decides what buttonTitles() lists and
  // which of two equal titles Screens::tap() finds first.
  std::shared_ptr<Button> add(const std::shared_ptr<View>& into, std::shared_ptr<Button> b) {
    into->addSubview(b);
    buttons.push_back(b);
    return b;
  }
};

namespace {

// An alert: the screen dimmed, a box in the middle with the title, the
// message and the actions (two side by side, otherwise one under another).
void buildAlert(Screens::Built& out, const std::shared_ptr<ui::AlertController>& alert, Size s) {
  // The button actions hold the alert weakly, so a built screen doesn't keep a dismissed alert
  // alive, and a tap that comes after it has gone does nothing. The other builders do the same.
  std::weak_ptr<ui::AlertController> weak = alert;
  // At most 270 points, with 16 left free on each side of a narrow screen: 270 leaves 238 for the
  // texts.
  const double w = std::min(270.0, s.width - 32), pad = 16, inner = w - 2 * pad;
  const auto& actions = alert->actions();
  const bool sideBySide = actions.size() == 2;
  const double buttonsH = actions.empty() ? 0 : kButtonHeight * (sideBySide ? 1 : double(actions.size()));
  double titleH = alert->title().empty() ? 0 : textHeight(alert->title(), 17, true, inner, 0);
  double messageH = alert->message().empty() ? 0 : textHeight(alert->message(), 13, false, inner, 0);
  // A box taller than the screen keeps its buttons: the texts give way (cut with an ellipsis).
  const double room = std::max(0.0, s.height - 32 - buttonsH - 2 * pad - 4);
  // The title may take half the room, or more where the message leaves some over; the message gets
  // the rest. On a screen 200 high with one row of buttons the room is 200 - 32 - 44 - 32 - 4 =
  // 88. A title of 60 and a message of 100 become 44 and 44; a title of 20 stays whole and the
  // message gets 68.
  if (titleH + messageH > room) {
    titleH = std::min(titleH, std::max(room / 2, room - messageH));
    messageH = std::max(0.0, room - titleH);
  }
  const double textsH = titleH + messageH + (titleH > 0 && messageH > 0 ? 4 : 0);
  const double h = 2 * pad + textsH + buttonsH;
  out.view->addSubview(filled(Rect(0, 0, s.width, s.height), Color{0, 0, 0, 0.4}));
  auto box = filled(Rect(std::round((s.width - w) / 2), std::round((s.height - h) / 2), w, h), kPanel);
  box->setClipsToBounds(true);
  out.view->addSubview(box);
  if (titleH > 0) {
    auto t = label(alert->title(), 17, true, kInk, DrawnText::Align::Center, 0);
    t->setFrame(Rect(pad, pad, inner, titleH));
    box->addSubview(t);
  }
  if (messageH > 0) {
    auto m = label(alert->message(), 13, false, kInk, DrawnText::Align::Center, 0);
    // Measured up from the buttons, so the gap of 4 below a title comes out by itself, and a
    // message without a title sits at the top padding.
    m->setFrame(Rect(pad, h - buttonsH - pad - messageH, inner, messageH));
    box->addSubview(m);
  }
  int defaults = 0;
  for (size_t i = 0; i < actions.size(); ++i) {
    const bool cancel = actions[i].style == ui::AlertAction::Style::Cancel;
    // Side by side, each button has half the width: in a box of 270 the second starts at 135.
    // Otherwise button i lies i rows below the first.
    Rect f = sideBySide ? Rect(i * w / 2, h - buttonsH, w / 2, kButtonHeight)
                        : Rect(0, h - buttonsH + i * kButtonHeight, w, kButtonHeight);
    box->addSubview(filled(Rect(f.origin.x, f.origin.y, f.size.width, 0.5), kRule));
    if (sideBySide && i == 1) box->addSubview(filled(Rect(f.origin.x, f.origin.y, 0.5, f.size.height), kRule));
    // `i` is the action's index in the alert's own list, which is what AlertController::tap() is
    // given, so buttons must be made in the order of the actions.
    auto b = out.add(box, button(f, actions[i].title, cancel, [weak, i] {
      if (auto a = weak.lock()) a->tap(i);
    }));
    // Replaces the tint that button() has set.
    if (actions[i].style == ui::AlertAction::Style::Destructive) b->setTitleStyle(17, false, Color{1, 0.23, 0.19, 1});
    if (cancel && !out.cancelButton) out.cancelButton = b;
    // The last such action is stored for now; the count after the loop decides whether it stays.
    if (!cancel) {
      ++defaults;
      out.defaultButton = b;
    }
  }
  // Enter takes the one action that is not a cancel, or the only action there is.
  if (defaults != 1) out.defaultButton = actions.size() == 1 ? out.buttons.front() : nullptr;
  // A lone action answers Escape too, whatever its style. With two or more and no cancel among
  // them, Escape has no answer and Screens::cancel() returns false.
  if (!out.cancelButton && actions.size() == 1) out.cancelButton = out.buttons.front();
}

// The activities the platform offers for a picture and a text, less the excluded ones.
struct Activity {
  const char* type;
  const char* title;
};
// Types are compared with the sheet's excluded ones as exact strings. The order is the order on
// the sheet, and when space runs out the last rows are the ones left off.
const Activity kActivities[] = {
    {"com.apple.UIKit.activity.AirDrop", "AirDrop"},
    {"com.apple.UIKit.activity.Message", "Messages"},
    {"com.apple.UIKit.activity.Mail", "Mail"},
    {"com.apple.UIKit.activity.CopyToPasteboard", "Copy"},
    {"com.apple.UIKit.activity.AssignToContact", "Assign to Contact"},
    {"com.apple.UIKit.activity.SaveToCameraRoll", "Save Image"},
    {"com.apple.UIKit.activity.Print", "Print"},
    {"com.apple.UIKit.activity.AddToReadingList", "Add to Reading List"},
    {"com.apple.UIKit.activity.PostToVimeo", "Vimeo"},
    {"com.apple.UIKit.activity.OpenInIBooks", "Books"},
};

// The share sheet: at the bottom of a small screen, a popover at its anchor on a large one.
void buildShare(Screens::Built& out, const std::shared_ptr<photos::ActivityViewController>& sheet, Size s) {
  std::weak_ptr<photos::ActivityViewController> weak = sheet;
  // A large screen without an anchor still gets the sheet at the bottom.
  const bool popover = s.width >= kLargeScreen && sheet->popoverAnchor();
  const double w = popover ? 320 : std::min(s.width, 480.0), pad = 12;
  std::vector<const Activity*> offered;
  const auto& excluded = sheet->excludedActivityTypes();
  for (const Activity& a : kActivities)
    if (std::find(excluded.begin(), excluded.end(), a.type) == excluded.end()) offered.push_back(&a);
  std::shared_ptr<const ui::Image> picture;
  std::vector<std::string> texts;
  for (const photos::ShareItem& item : sheet->activityItems()) {
    // The first image becomes the picture. Each remaining item gives one line: its text or,
    // without one, its file's name.
    if (item.image && !picture) picture = item.image;
    else if (!item.text.empty()) texts.push_back(item.text);
    else if (!item.file.empty()) texts.push_back(item.file.filename().string());
  }
  // A fifth of the screen's height, held between 40 and 120: 96 on a screen 480 high, 120 on one
  // of 720.
  const double pictureH = picture ? std::min(120.0, std::max(40.0, s.height / 5)) : 0;
  const double textH = texts.empty() ? 0 : 20;
  // These terms must match the steps of `at` below, or the rows and Cancel drift apart. With a
  // picture of 120, one text and all ten activities: 12 + 120 + 12 + 20 + 12 + 440 + 12 + 44 =
  // 672.
  double h = pad + pictureH + (pictureH > 0 ? pad : 0) + textH * double(texts.size()) + pad +
             kButtonHeight * double(offered.size()) + pad + kButtonHeight;
  h = std::min(h, s.height - (popover ? 16 : 0));
  double x = std::round((s.width - w) / 2), y = s.height - h;
  if (popover) {
    const ui::Point a = *sheet->popoverAnchor();
    // Centred on the anchor but 8 points clear of the screen's sides: on a screen 1280 wide, an
    // anchor at 1200 asks for 1040 and gets 952.
    x = std::clamp(a.x - w / 2, 8.0, std::max(8.0, s.width - w - 8));
    y = a.y + h + 8 <= s.height ? a.y + 8 : std::max(8.0, a.y - 8 - h);  // below the anchor, else above it
  } else {
    out.view->addSubview(filled(Rect(0, 0, s.width, s.height), Color{0, 0, 0, 0.25}));
  }
  auto box = filled(Rect(x, y, w, h), kPanel);
  box->setClipsToBounds(true);
  out.view->addSubview(box);
  double at = pad;
  if (picture) {
    const double pw = picture->size().width, ph = picture->size().height;
    // The larger scale that fits both width and height, keeping the proportions; 0 for an empty
    // picture, which avoids a division by zero. A 1280x720 picture in a popover of 320 is limited
    // by its height: 120 / 720 gives about 213x120.
    const double k = (pw > 0 && ph > 0) ? std::min((w - 2 * pad) / pw, pictureH / ph) : 0;
    auto iv = std::make_shared<ui::ImageView>(picture);
    iv->setFrame(Rect(std::round((w - pw * k) / 2), at, pw * k, ph * k));
    box->addSubview(iv);
    // Moves on by the height reserved, not the height drawn, to stay in step with `h`.
    at += pictureH + pad;
  }
  for (const std::string& t : texts) {
    auto l = label(t, 13, false, kGrey, DrawnText::Align::Center, 1);
    l->setFrame(Rect(pad, at, w - 2 * pad, textH));
    box->addSubview(l);
    at += textH;
  }
  at += pad;
  // The activities that fit above Cancel (a small screen shows the first ones).
  const double cancelAt = h - kButtonHeight;
  // On a screen 480 high with a picture and one text, the rows start at 152 and Cancel at 436, so
  // six of them fit. A row left off has no button either, so it can't be tapped by title.
  for (const Activity* a : offered) {
    if (at + kButtonHeight > cancelAt + 0.5) break;
    box->addSubview(filled(Rect(0, at, w, 0.5), kRule));
    std::string type = a->type, title = a->title;
    out.add(box, button(Rect(0, at, w, kButtonHeight), title, false, [weak, type] {
      // Nothing leaves the machine: the sheet goes as after a finished activity.
      vz::log("share sheet: %s chosen", type.c_str());
      if (auto sh = weak.lock()) sh->dismissViewController(true);
    }));
    at += kButtonHeight;
  }
  at = cancelAt;
  box->addSubview(filled(Rect(0, at, w, 0.5), kRule));
  // No default button is set, so Enter does nothing on a share sheet.
  out.cancelButton = out.add(box, button(Rect(0, at, w, kButtonHeight), "Cancel", true, [weak] {
    if (auto sh = weak.lock()) sh->dismissViewController(true);
  }));
}

// A full screen (or, on a large screen, a page sheet) with a bar: its title and "Done".
std::shared_ptr<View> sheetWithBar(Screens::Built& out, Size s, bool pageSheet, const std::string& title,
                                   std::function<void()> done, Color body) {
  // On a screen of 1280x720 a page sheet is 1024x648, standing on the bottom edge with the dimmed
  // screen showing around it.
  const double w = pageSheet && s.width >= kLargeScreen ? std::round(s.width * 0.8) : s.width;
  const double h = pageSheet && s.width >= kLargeScreen ? std::round(s.height * 0.9) : s.height;
  if (w < s.width) out.view->addSubview(filled(Rect(0, 0, s.width, s.height), Color{0, 0, 0, 0.4}));
  auto sheet = filled(Rect(std::round((s.width - w) / 2), s.height - h, w, h), body);
  sheet->setClipsToBounds(true);
  out.view->addSubview(sheet);
  sheet->addSubview(filled(Rect(0, 0, w, kButtonHeight), kPanel));
  auto t = label(title, 17, true, kInk, DrawnText::Align::Center, 1);
  // Inset by the width of "Done" on both sides, so the title stays centred and clear of the
  // button.
  t->setFrame(Rect(80, 0, std::max(0.0, w - 160), kButtonHeight));
  sheet->addSubview(t);
  // Enter and Escape both mean "Done", the one answer a sheet with a bar has.
  out.defaultButton = out.cancelButton = out.add(sheet, button(Rect(w - 80, 0, 80, kButtonHeight), "Done", true, std::move(done)));
  return sheet;
}

void buildPreview(Screens::Built& out, const std::shared_ptr<recorder::PreviewController>& preview, Size s) {
  std::weak_ptr<recorder::PreviewController> weak = preview;
  const bool page = preview->modalPresentationStyle() != recorder::PreviewController::PresentationStyle::FullScreen;
  auto sheet = sheetWithBar(out, s, page, "Preview", [weak] {
    if (auto p = weak.lock()) p->finish();
  }, Color::black());
  const Rect b = sheet->bounds();
  auto movie = View::create(Rect(0, kButtonHeight, b.size.width, std::max(0.0, b.size.height - kButtonHeight)));
  movie->setUserInteractionEnabled(false);
  sheet->addSubview(movie);
  out.player = media::MoviePlayer::createWithURL(preview->movieFile().string());
  auto layer = media::PlayerLayer::create(out.player);
  layer->setFrame(movie->bounds());
  movie->layer().addSublayer(layer);
  // Plays once per build: update() keeps the Built while the screen's size stays the same, so the
  // clip isn't started again at each update. A new size builds a new player.
  out.player->play();
}

void buildGameCenter(Screens::Built& out, const std::shared_ptr<games::GameCenterViewController>& screen, Size s) {
  std::weak_ptr<games::GameCenterViewController> weak = screen;
  auto sheet = sheetWithBar(out, s, true, "Achievements", [weak] {
    if (auto g = weak.lock()) g->finish();
  }, Color{0.92, 0.92, 0.94, 1});
  const double w = sheet->bounds().size.width, pad = 16, rowH = 28;
  std::shared_ptr<games::Service> service = games::service();
  std::string player;
  // Only the LinuxService is asked for an ID; with another service the name stays empty and
  // becomes "Local Player". The order of the checks matters: the prefix goes first, so that a bare
  // "G:" counts as empty, and being signed out overrides any name.
  if (auto linuxService = std::dynamic_pointer_cast<games::LinuxService>(service))
    player = linuxService->playerID();
  if (player.rfind("G:", 0) == 0) player = player.substr(2);
  if (player.empty()) player = "Local Player";
  if (!service->isAuthenticated()) player = "Not signed in";
  double at = kButtonHeight + pad;
  auto who = label(player, 20, true, kInk, DrawnText::Align::Left, 1);
  who->setFrame(Rect(pad, at, w - 2 * pad, 28));
  sheet->addSubview(who);
  at += 28 + pad / 2;
  const auto awarded = service->awarded();
  auto count = label(std::to_string(awarded.size()) + (awarded.size() == 1 ? " achievement" : " achievements"), 13,
                     false, kGrey, DrawnText::Align::Left, 1);
  count->setFrame(Rect(pad, at, w - 2 * pad, 20));
  sheet->addSubview(count);
  at += 20 + pad / 2;
  const double bottom = sheet->bounds().size.height - pad;
  size_t shown = 0;
  for (const auto& [id, award] : awarded) {
    // The list doesn't scroll: whole rows are shown until the sheet is full, and the rest is only
    // logged. On a sheet 648 high the rows run from 124 to 632, which holds 18 of 28 points each.
    if (at + rowH > bottom) break;
    auto row = label(id, 15, false, kInk, DrawnText::Align::Left, 1);
    row->setFrame(Rect(pad, at, w - 2 * pad, rowH));
    sheet->addSubview(row);
    at += rowH;
    ++shown;
  }
  if (shown < awarded.size()) vz::log("achievements screen: %zu of %zu shown (the screen is full)", shown, awarded.size());
}

// Picks the builder by the controller's actual type; the first match wins.
void buildAny(Screens::Built& out, const std::shared_ptr<ViewController>& screen, Size s) {
  if (auto alert = std::dynamic_pointer_cast<ui::AlertController>(screen)) return buildAlert(out, alert, s);
  if (auto sheet = std::dynamic_pointer_cast<photos::ActivityViewController>(screen)) return buildShare(out, sheet, s);
  if (auto preview = std::dynamic_pointer_cast<recorder::PreviewController>(screen)) return buildPreview(out, preview, s);
  if (auto gc = std::dynamic_pointer_cast<games::GameCenterViewController>(screen)) return buildGameCenter(out, gc, s);
  // Another controller shows its own view over the screen; Escape dismisses it.
  std::weak_ptr<ViewController> weak = screen;
  // This button is in neither the view nor `buttons`: it can't be touched or found by title, and
  // only Screens::cancel() reaches it.
  out.cancelButton = Button::create(Rect());
  out.cancelButton->setAction([weak] {
    if (auto c = weak.lock()) c->dismissViewController(true);
  });
  if (auto v = screen->viewIfLoaded()) out.view->addSubview(v);
}

}  // namespace

// Defined here, where Built is complete: destroying the unique_ptrs in `built_` needs its full
// definition.
Screens::Screens() = default;
Screens::~Screens() = default;

void Screens::update(Size screen) {
  ui::Application& app = ui::Application::shared();
  // Alerts in windows of their own lie above every other screen.
  std::vector<std::shared_ptr<ViewController>> up, alerts;
  // Splits the screens into two groups, each keeping its order. If A, B and C are up and B is
  // presented by an alert window's root, the result is A, C, B, and B gets the input.
  for (const auto& s : app.screensUp()) {
    bool inAlertWindow = false;
    for (const auto& w : app.alertWindows())
      if (auto root = w->rootViewController(); root && root->presentedViewController() == s) inAlertWindow = true;
    (inAlertWindow ? alerts : up).push_back(s);
  }
  up.insert(up.end(), alerts.begin(), alerts.end());
  std::vector<std::unique_ptr<Built>> next;
  for (const auto& s : up) {
    // The address alone isn't enough: a new controller may be allocated where a freed one was, and
    // the expired weak pointer tells them apart. Entries already moved to `next` are null, hence
    // the test of `b`.
    auto it = std::find_if(built_.begin(), built_.end(), [&](const auto& b) { return b && b->key == s.get() && !b->screen.expired(); });
    if (it != built_.end() && (*it)->size == screen) {
      next.push_back(std::move(*it));
      continue;
    }
    auto b = std::make_unique<Built>();
    b->screen = s;
    b->key = s.get();
    b->size = screen;
    b->view = View::create(Rect(0, 0, screen.width, screen.height));
    buildAny(*b, s, screen);
    next.push_back(std::move(b));
  }
  // Whatever wasn't moved over is destroyed here: screens that have gone, and builds for an
  // earlier size.
  built_ = std::move(next);
}

// Bottom to top: the last view must be drawn last, as it is the one that takes the input.
std::vector<std::shared_ptr<View>> Screens::views() const {
  std::vector<std::shared_ptr<View>> out;
  for (const auto& b : built_) out.push_back(b->view);
  return out;
}

Screens::Built* Screens::top() { return built_.empty() ? nullptr : built_.back().get(); }

// Looks at the topmost screen alone and needs the exact title. False means that nothing was
// tapped: no screen is up, or none of its buttons has that title.
bool Screens::tap(const std::string& title) {
  Built* b = top();
  if (!b) return false;
  for (const auto& button : b->buttons)
    if (button->title() == title) {
      button->tap();
      return true;
    }
  return false;
}

bool Screens::cancel() {
  Built* b = top();
  if (!b || !b->cancelButton) return false;
  b->cancelButton->tap();
  return true;
}

bool Screens::pressDefault() {
  Built* b = top();
  if (!b || !b->defaultButton) return false;
  b->defaultButton->tap();
  return true;
}

// `p` is in screen coordinates, as each built view starts at the screen's origin. True means that
// a screen is up, even if the touch hit no button, so the caller can keep it from what lies below.
// Any Button under the point is tapped, including one in another controller's own view.
bool Screens::touch(ui::Point p) {
  Built* b = top();
  if (!b) return false;
  if (auto hit = std::dynamic_pointer_cast<Button>(b->view->hitTest(p))) hit->tap();
  return true;
}

// Empty when no screen is up, and also for a controller that shows its own view, whose buttons
// aren't listed here.
std::vector<std::string> Screens::buttonTitles() const {
  std::vector<std::string> out;
  if (built_.empty()) return out;
  for (const auto& button : built_.back()->buttons) out.push_back(button->title());
  return out;
}

}  // namespace vz::host

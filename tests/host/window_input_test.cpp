// The window answered as a player answers it, with synthetic SDL events on
// SDL's offscreen video driver (no display needed): a click on an alert's
// button, Enter and Escape, a gamepad plugged in while the game runs (SDL's
// virtual joystick) whose Back and Start are the menu button, Escape with no
// screen up, and the close button, which leaves the game.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/gl/gl_context.h"
#include "host/host.h"
#include "host/screens.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

namespace vz::test {
namespace {

class WindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The offscreen window never has the focus, without which SDL holds back gamepad events.
    ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    host::HostOptions o;
    o.windowWidth = 320;
    o.windowHeight = 180;
    o.gl = host::GlMode::Window;
    host_ = host::Host::start(o);
    ASSERT_TRUE(host_);
    if (!host_->gl() || host_->gl()->backend() != gl::Backend::Window) GTEST_SKIP() << "no SDL window here";
    ui::Application::shared().setMenuButtonHandler([this] {
      ++menuPresses_;
      return menuLeaves_;
    });
  }
  void TearDown() override {
    ui::Application::shared().setMenuButtonHandler({});
    host_.reset();
    ::unsetenv("SDL_VIDEODRIVER");
    ::unsetenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS");
  }
  // One frame: the events pushed before it are taken at its end.
  void frame() { host_->frame(0, [] { return true; }); }
  void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  void key(SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    push(e);
  }
  void click(double x, double y) {
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = int(x);
      e.button.y = int(y);
      push(e);
    }
  }
  std::shared_ptr<ui::AlertController> alert(std::vector<std::string>& ran, bool two) {
    auto a = ui::AlertController::create("Connection error.", "Could not connect.", ui::AlertController::Style::Alert);
    if (two) a->addAction({"Later", ui::AlertAction::Style::Cancel, [&ran] { ran.push_back("Later"); }});
    a->addAction({"Continue", ui::AlertAction::Style::Default, [&ran] { ran.push_back("Continue"); }});
    EXPECT_TRUE(ui::presentOnKeyWindow(a, true));
    return a;
  }
  // The centre of the top screen's button titled `title`, in window points.
  ui::Point centreOf(const std::string& title) {
    std::vector<std::shared_ptr<ui::View>> stack = host_->screens().views();
    std::vector<std::shared_ptr<ui::View>> todo(stack.end() - 1, stack.end());
    while (!todo.empty()) {
      auto v = todo.back();
      todo.pop_back();
      if (auto b = std::dynamic_pointer_cast<ui::Button>(v); b && b->title() == title) {
        ui::Rect r = b->bounds();
        return b->convertPointTo({r.midX(), r.midY()}, nullptr);
      }
      for (const auto& s : v->subviews()) todo.push_back(s);
    }
    ADD_FAILURE() << "no button " << title;
    return {};
  }
  std::unique_ptr<host::Host> host_;
  int menuPresses_ = 0;
  bool menuLeaves_ = false;
};

TEST_F(WindowInput, ClicksEnterAndEscapeAnswerTheTopScreen) {
  std::vector<std::string> ran;
  alert(ran, true);
  frame();
  const ui::Point go = centreOf("Continue");
  click(go.x, 2);  // outside the box: the alert takes the touch and nothing is pressed
  frame();
  host_->tick(0);
  EXPECT_TRUE(ran.empty());
  click(go.x, go.y);
  frame();
  host_->tick(0);
  EXPECT_EQ(ran, std::vector<std::string>{"Continue"});
  EXPECT_FALSE(host_->screens().anyUp());

  alert(ran, true);
  key(SDLK_ESCAPE);
  frame();
  host_->tick(0);
  alert(ran, false);
  key(SDLK_RETURN);
  frame();
  host_->tick(0);
  EXPECT_EQ(ran, (std::vector<std::string>{"Continue", "Later", "Continue"}));
  EXPECT_EQ(menuPresses_, 0) << "Escape with a screen up cancels it; it is no menu press";

  // With no screen up a click reaches the key window's buttons.
  int tapped = 0;
  auto marker = ui::Button::create(ui::Rect(10, 10, 50, 20));
  marker->setAction([&] { ++tapped; });
  host_->keyWindow()->addSubview(marker);
  click(20, 15);
  frame();
  EXPECT_EQ(tapped, 1);
}

TEST_F(WindowInput, EscapeAndAGamepadPluggedInLaterAreTheMenuButton) {
  key(SDLK_ESCAPE);
  frame();
  EXPECT_EQ(menuPresses_, 1);
  EXPECT_FALSE(host_->quitRequested()) << "the game took the press";

  // A gamepad plugged in while the game runs: SDL's virtual one, as a game controller.
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  frame();  // the hot-plug event is taken: the window opens the controller
  SDL_Joystick* stick = SDL_JoystickOpen(index);
  ASSERT_TRUE(stick);
  for (int button : {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START}) {
    SDL_JoystickSetVirtualButton(stick, button, SDL_PRESSED);
    SDL_JoystickUpdate();
    frame();
    SDL_JoystickSetVirtualButton(stick, button, SDL_RELEASED);
    SDL_JoystickUpdate();
    frame();
  }
  EXPECT_EQ(menuPresses_, 3);
  // Now the press leaves the game.
  menuLeaves_ = true;
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, SDL_PRESSED);
  SDL_JoystickUpdate();
  frame();
  EXPECT_EQ(menuPresses_, 4);
  EXPECT_TRUE(host_->quitRequested());
  SDL_JoystickClose(stick);
  SDL_JoystickDetachVirtual(index);
}

TEST_F(WindowInput, TheCloseButtonLeavesTheGame) {
  EXPECT_FALSE(host_->quitRequested());
  SDL_Event e{};
  e.type = SDL_QUIT;
  push(e);
  EXPECT_FALSE(host_->frame(0, [] { return true; }));
  EXPECT_TRUE(host_->quitRequested());
}

}  // namespace
}  // namespace vz::test

/*
 * Builds small trees of views, controllers and buttons in memory and checks their ordering,
 * geometry, responder chain, presentation, image loading and hit testing against values worked out
 * by hand. Most tests own their views through local shared pointers, and raw pointers serve only
 * for comparing identity. The application object, the main dispatch queue, the main bundle and the
 * status bar answers outlive a single test, so tests that change them reset them first or put them
 * back at the end. The image test must write its files and point the main bundle at them before it
 * loads by name.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/bundle/bundle.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using namespace vz::ui;

// Lists the subviews from back to front as raw pointers, so that a whole order can be compared in
// one expectation. The pointers are borrowed and are good only while the views live.
std::vector<View*> order(const View& v) {
  std::vector<View*> out;
  for (const auto& s : v.subviews()) out.push_back(s.get());
  return out;
}

// The tolerance absorbs rounding from chained transforms, where exact equality could fail on a
// correct result.
void expectNear(Point a, Point b) {
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
}

TEST(View, AlphaIsClampedToTheUnitRange) {
  auto v = View::create();
  // The two computed entries come to -1.5, which clamps to 0, and to about 0.5, which is in range
  // but inexact in binary, hence the near comparison below. NaN must become 0; it compares false
  // with everything, so a plain min/max clamp could let it through. Infinity becomes 1.
  const std::pair<double, double> cases[] = {{-0.5, 0}, {0, 0}, {0.3, 0.3}, {1, 1}, {1.5, 1}, {(1 - 0.5 - 0.8) * 5, 0},
                                             {(1 - 0.1 - 0.8) * 5, 0.5}, {std::nan(""), 0}, {HUGE_VAL, 1}};
  for (auto [given, kept] : cases) {
    v->setAlpha(given);
    EXPECT_NEAR(v->alpha(), kept, 1e-12) << "alpha " << given;
    // With no animation running, the presented value must follow the set value at once.
    EXPECT_NEAR(v->presentedAlpha(), kept, 1e-12) << "alpha " << given;
  }
}

TEST(View, SubviewOrderFollowsAddInsertFrontAndBack) {
  auto parent = View::create(), a = View::create(), b = View::create(), c = View::create();
  parent->addSubview(a);
  parent->addSubview(b);
  parent->addSubview(c);
  EXPECT_EQ(order(*parent), (std::vector<View*>{a.get(), b.get(), c.get()}));

  // The end of the list is the front: a leaves index 0 and b and c each move down one.
  parent->bringSubviewToFront(a);
  EXPECT_EQ(order(*parent), (std::vector<View*>{b.get(), c.get(), a.get()}));
  parent->sendSubviewToBack(a);
  EXPECT_EQ(order(*parent), (std::vector<View*>{a.get(), b.get(), c.get()}));
  parent->addSubview(a);  // re-adding moves it to the top, no duplicate
  EXPECT_EQ(order(*parent), (std::vector<View*>{b.get(), c.get(), a.get()}));

  auto d = View::create();
  // An index beyond the end counts as the end, so d lands last. Inserting it again at 0 moves the
  // existing entry, which is why the count stays at 4 and not 5.
  parent->insertSubviewAt(d, 99);
  EXPECT_EQ(parent->subviews().back(), d);
  parent->insertSubviewAt(d, 0);
  EXPECT_EQ(parent->subviews().front(), d);
  EXPECT_EQ(parent->subviews().size(), 4u);

  // Moving to another superview takes it out of the first, even when the
  // argument is the first superview's own list entry.
  auto other = View::create();
  // The list is d, b, c, a here. Adding b again gives d, c, a, b, and inserting it at 1 gives d,
  // b, c, a, so the entry at index 1 passed below is b itself. The entry vanishes from the first
  // list during the call, so the callee must not depend on that reference staying valid.
  parent->addSubview(b);
  parent->insertSubviewAt(b, 1);
  other->addSubview(parent->subviews()[1]);
  EXPECT_EQ(b->superview(), other);
  EXPECT_EQ(order(*parent), (std::vector<View*>{d.get(), c.get(), a.get()}));

  c->removeFromSuperview();
  EXPECT_EQ(c->superview(), nullptr);
  EXPECT_EQ(order(*parent), (std::vector<View*>{d.get(), a.get()}));

  // Views not in the list are left alone; a cycle is refused.
  parent->bringSubviewToFront(c);
  EXPECT_EQ(parent->subviews().size(), 2u);
  // parent already holds a, so accepting this would make each the other's ancestor. Both sides
  // must stay unchanged: parent gains no superview and a gains no subview.
  a->addSubview(parent);
  EXPECT_EQ(parent->superview(), nullptr);
  EXPECT_TRUE(a->subviews().empty());
}

TEST(View, ASubviewDoesNotKeepItsSuperviewAlive) {
  auto child = View::create();
  // Watches the parent without owning it. If the child held a strong reference upwards, the parent
  // would survive the block and the two would keep each other alive.
  std::weak_ptr<View> gone;
  {
    auto parent = View::create();
    parent->addSubview(child);
    gone = parent;
  }
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(child->superview(), nullptr);
}

TEST(View, FrameCenterAndTransformAgree) {
  auto v = View::create({10, 20, 100, 50});
  EXPECT_EQ(v->center(), (Point{60, 45}));
  EXPECT_EQ(v->bounds(), (Rect{0, 0, 100, 50}));
  v->setTransform(AffineTransform::scale(2, 2));
  // Scaling is about the centre (60, 45): the size doubles to 200 x 100, so the origin is 60 - 100
  // = -40 and 45 - 50 = -5.
  EXPECT_EQ(v->frame(), (Rect{-40, -5, 200, 100}));
  v->setTransform(AffineTransform::rotation(M_PI / 2));
  // The frame is the box around the turned view, so a quarter turn swaps width and height while
  // the centre stays put.
  Rect f = v->frame();
  EXPECT_NEAR(f.size.width, 50, 1e-9);
  EXPECT_NEAR(f.size.height, 100, 1e-9);
  EXPECT_NEAR(f.midX(), 60, 1e-9);

  // The first screen's logo: framed around the origin, then centred by its centre.
  auto logo = View::create({-100, -50, 200, 100});
  EXPECT_EQ(logo->center(), (Point{0, 0}));
  // Setting the centre keeps the size and moves the origin: 640 - 100 = 540 and 360 - 50 = 310.
  logo->setCenter({640, 360});
  EXPECT_EQ(logo->frame(), (Rect{540, 310, 200, 100}));
}

TEST(View, ConvertPointGoesThroughFramesTransformsAndBoundsOrigins) {
  auto window = Window::create({0, 0, 1280, 720});
  auto outer = View::create({100, 50, 400, 300});
  auto inner = View::create({10, 20, 100, 100});
  window->addSubview(outer);
  outer->addSubview(inner);

  // A null target means window coordinates: the origins add up to 100 + 10 and 50 + 20.
  expectNear(inner->convertPointTo({0, 0}, nullptr), {110, 70});
  expectNear(inner->convertPointTo({5, 5}, window.get()), {115, 75});
  expectNear(outer->convertPointFrom({115, 75}, window.get()), {15, 25});

  // The bounds origin is subtracted on the way up, so inner's x inside outer becomes 10 - (-10) =
  // 20, and 120 in the window.
  outer->setBounds({-10, 0, 400, 300});  // scrolled: content moves right by 10
  expectNear(inner->convertPointTo({0, 0}, nullptr), {120, 70});

  outer->setTransform(AffineTransform::scale(2, 2));  // about outer's centre (300, 200)
  Point p = inner->convertPointTo({0, 0}, nullptr);
  // Inner's origin lies at (20, 20) from outer's top left corner, whose middle is (200, 150). The
  // offsets (-180, -130) are doubled and added to the centre (300, 200), giving (-60, -60).
  expectNear(p, {300 + 2 * (20 - 200), 200 + 2 * (20 - 150)});
  expectNear(inner->convertPointFrom(p, nullptr), {0, 0});
  // Conversion stops at outer's own space, so neither its scale nor its bounds origin enters: 10 +
  // 7 and 20 + 3.
  expectNear(inner->convertPointTo({7, 3}, outer.get()), {17, 23});  // in outer's bounds space

  // The window's centre converted from its superview (none: the window's own space).
  expectNear(window->convertPointFrom(window->center(), window->superview().get()), {640, 360});
}

TEST(Responder, ChainGoesFromViewToItsControllerToTheSuperviewAndUpToTheApplication) {
  Application::shared().reset();
  auto window = Window::create({0, 0, 320, 240});
  auto rootController = std::make_shared<ViewController>("CTStandaloneViewController");
  rootController->setView(View::create({0, 0, 320, 240}));
  rootController->view()->setClassName("CTStandaloneView");
  window->setRootViewController(rootController);
  auto stage = View::create({0, 0, 320, 240});
  stage->setClassName("CTStageView");
  rootController->view()->addSubview(stage);

  std::vector<std::string> chain;
  // Holds each responder by shared pointer while stepping to the next; the walk ends when the
  // application returns null.
  for (std::shared_ptr<Responder> r = stage; r; r = r->nextResponder()) chain.push_back(r->className());
  EXPECT_EQ(chain, (std::vector<std::string>{"CTStageView", "CTStandaloneView", "CTStandaloneViewController",
                                             "UIWindow", "UIApplication"}));

  // A view that is not the controller's root view goes straight to its superview.
  auto loose = View::create();
  auto other = std::make_shared<ViewController>();
  // No view was set on this controller, so view() has to supply one itself.
  other->view()->addSubview(loose);
  EXPECT_EQ(loose->nextResponder(), other->view());
  EXPECT_EQ(other->view()->nextResponder(), other);
  // Its view has no superview and nothing presents it, so the chain ends at the controller.
  EXPECT_EQ(other->nextResponder(), nullptr);
}

TEST(ViewController, PresentationIsRecordedAndASecondOneIsRefused) {
  Application::shared().reset();
  auto root = std::make_shared<ViewController>("CTStandaloneViewController");
  auto sheet = std::make_shared<ViewController>("UIActivityViewController");
  auto alert = std::make_shared<ViewController>("UIAlertController");
  int completions = 0;
  root->presentViewController(sheet, true, [&] { ++completions; });
  root->presentViewController(alert, true, [&] { ++completions; });
  EXPECT_EQ(root->presentedViewController(), sheet);
  EXPECT_EQ(sheet->presentingViewController(), root);
  EXPECT_EQ(sheet->nextResponder(), root);  // its view is in no tree
  // Completions are counted after the main queue has been pumped. A count of 1 shows that the
  // refused presentation's completion is dropped, not merely delayed.
  dispatch::mainQueue().pump();
  EXPECT_EQ(completions, 1);

  sheet->dismissViewController(true, [&] { ++completions; });  // asks its presenter
  EXPECT_EQ(root->presentedViewController(), nullptr);
  dispatch::mainQueue().pump();
  EXPECT_EQ(completions, 2);

  const auto& record = Application::shared().presentations();
  // An assertion, since the entries are indexed below. The refused presentation leaves no entry,
  // so only the sheet's presentation and its dismissal are recorded.
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].kind, Presentation::Kind::Presented);
  EXPECT_EQ(record[0].presenter, "CTStandaloneViewController");
  EXPECT_EQ(record[0].presented, "UIActivityViewController");
  EXPECT_EQ(record[1].kind, Presentation::Kind::Dismissed);
}

TEST(ViewController, StatusBarAnswerRegisteredForAClassNameWins) {
  auto stageController = std::make_shared<ViewController>("CTStageViewController");
  auto plain = std::make_shared<ViewController>();
  EXPECT_FALSE(stageController->prefersStatusBarHidden());
  // The answer is looked up by class name at the time of the call, so it reaches a controller
  // created before it was registered.
  ViewController::setStatusBarHiddenAnswer("CTStageViewController", [] { return true; });
  EXPECT_TRUE(stageController->prefersStatusBarHidden());
  EXPECT_FALSE(plain->prefersStatusBarHidden());
  // The registration belongs to no controller and would otherwise carry over into later tests.
  ViewController::setStatusBarHiddenAnswer("CTStageViewController", nullptr);
}

// Writes a uniform grey and alpha picture, two bytes a pixel. The assertion returns only from this
// helper, so a caller carries on after a failed write.
void writePNG(const std::filesystem::path& path, int w, int h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_GA;  // expanded to RGBA when read
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 2));
  for (std::size_t i = 0; i < px.size(); i += 2) px[i] = 200, px[i + 1] = 128;
  std::filesystem::create_directories(path.parent_path());
  // A row stride of 0 tells libpng that the rows are tightly packed; the null is the colour map,
  // which this format does not use.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr));
}

TEST(Image, PNGFromTheBundleSizesItsImageViewAndMissingFilesGiveNone) {
  TempDir dir;
  writePNG(dir / "App/loading.png", 69, 23);
  writeFile(dir / "App/broken.png", "not a png");
  Bundle::configureMain(dir / "App");

  auto image = Image::named("loading.png");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->size(), (Size{69, 23}));
  ASSERT_EQ(image->rgba().size(), 69u * 23u * 4u);
  // Grey is copied into the colour channels unmultiplied: premultiplying 200 by alpha 128 would
  // give about 100.
  EXPECT_EQ(image->rgba()[0], 200);
  EXPECT_EQ(image->rgba()[3], 128);
  auto view = ImageView::create(image);
  EXPECT_EQ(view->frame(), (Rect{0, 0, 69, 23}));
  EXPECT_FALSE(view->isUserInteractionEnabled());

  EXPECT_EQ(Image::named("quorvantixlogo.png"), nullptr);
  EXPECT_EQ(Image::named("broken.png"), nullptr);
  EXPECT_EQ(ImageView::create(nullptr)->frame(), Rect{});
  // The main bundle must not go on pointing at this test's temporary directory.
  Bundle::configureMain({});
}

TEST(Button, TitleForNormalStateIsTheFallbackForOtherStates) {
  auto b = Button::create({1, 2, 3, 4});
  b->setTitle("Exit");
  b->setBackgroundColor(Color::red());
  b->setTitle("Pressed", ControlState::Highlighted);
  EXPECT_EQ(b->title(), "Exit");
  // Disabled has no title of its own, so the normal one is returned; Highlighted has one and keeps
  // it.
  EXPECT_EQ(b->title(ControlState::Disabled), "Exit");
  EXPECT_EQ(b->title(ControlState::Highlighted), "Pressed");
  EXPECT_EQ(b->backgroundColor(), Color::red());
  EXPECT_EQ(b->className(), "UIButton");
}

}  // namespace
}  // namespace vz::test

namespace vz::test {
namespace {

// hitTest finds the front-most view that takes touches, through transforms;
// hidden, transparent and non-interactive views are passed over, and a
// button lying outside its container takes no touches there.
TEST(HitTest, SkipsWhatCannotTakeTouchesAndWhatLiesOutsideItsContainer) {
  using namespace vz::ui;
  auto root = View::create(Rect(0, 0, 200, 100));
  auto container = View::create(Rect(10, 10, 100, 50));
  root->addSubview(container);
  auto inside = Button::create(Rect(0, 0, 40, 20));      // window (10..50, 10..30)
  auto outside = Button::create(Rect(120, 0, 40, 20));   // beyond the container's bounds
  container->addSubview(inside);
  container->addSubview(outside);
  auto over = Button::create(Rect(20, 0, 40, 20));       // over `inside` in part, in front
  container->addSubview(over);
  struct Case {
    Point p;
    View* expect;
  };
  // In root coordinates the container spans (10..110, 10..60) and the button in front (30..70,
  // 10..30). So (35, 15) lies in both inner buttons and the front one wins. (140, 15) is within
  // the third button's own rectangle, but past the container's edge at 110, so the root takes it.
  // (300, 5) misses the root and gives null.
  for (const Case& c : {Case{{15, 15}, inside.get()}, Case{{35, 15}, over.get()}, Case{{140, 15}, root.get()},
                        Case{{5, 5}, root.get()}, Case{{300, 5}, nullptr}})
    EXPECT_EQ(root->hitTest(c.p).get(), c.expect) << c.p.x << "," << c.p.y;
  // Each entry switches one reason for being passed over on and then off again, so the next starts
  // from a touchable button. The alpha of 0.005 shows that a nearly transparent view is skipped
  // too, not just one at exactly 0.
  for (auto skip : std::vector<std::function<void(bool)>>{[&](bool on) { over->setHidden(on); },
                                                           [&](bool on) { over->setAlpha(on ? 0.005 : 1); },
                                                           [&](bool on) { over->setUserInteractionEnabled(!on); }}) {
    skip(true);
    EXPECT_EQ(root->hitTest({35, 15}).get(), inside.get());
    skip(false);
  }
  // A label in front takes nothing: the button under it does.
  auto label = Label::create(Rect(0, 0, 100, 50), "title");
  container->addSubview(label);
  EXPECT_EQ(root->hitTest({35, 15}).get(), over.get());
  // Through a transform: turned half round about its centre, the container's left is on the right.
  container->setTransform(AffineTransform::rotation(M_PI));
  // The half turn about (60, 35) maps (105, 55) back to (15, 15), which is (5, 5) in the
  // container: inside the first button and left of the one in front, which starts at 20.
  EXPECT_EQ(root->hitTest({105, 55}).get(), inside.get());
  // Without interaction the container's subtree takes nothing.
  container->setUserInteractionEnabled(false);
  // The button under the point still accepts touches itself; turning off its ancestor is enough to
  // exclude it, and the root behind takes the point.
  EXPECT_EQ(root->hitTest({105, 55}).get(), root.get());
}

}  // namespace
}  // namespace vz::test

// The host's compositor: draws a view tree with OpenGL ES 2 into a
// framebuffer, as the platform's window server shows it. Each visible view is
// a quad, back to front in window order: its background colour, then its
// picture (an image view's image, a button's image, the stage's GL drawing,
// which is opaque as the runtime's GL layer is: its alpha channel is not used),
// then its subviews, then its layer's own sublayers (a movie's picture, its
// Y'CbCr planes converted to RGB by the GL; added layers lie over the views,
// as they do when added after them).
// Geometry, opacity and transform are the layers' presented values at the
// host clock's time; hidden views and views at opacity 0 are skipped with
// their subviews; opacity multiplies down the tree; a view that clips to its
// bounds clips what lies inside it (also when rotated). Blending is
// premultiplied alpha (1, 1 − source alpha).
// Clips whose edges lie along the target's rows and columns (the common case:
// unrotated views, quarter turns) are the GL scissor, their intersection one
// rectangle; only rotated or sheared clips are tested per fragment, by program
// variants that have the test (the others have none: the fragment programs are
// the compositor's cost on a software rasterizer).
//
// Thread: made, used and destroyed on the host's main thread with the GL
// context current that it was made on. It owns its program, buffer and the
// textures of the images it has shown (released when an image is no longer
// shown, or with the compositor).
#pragma once
#include <GLES2/gl2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "host/gl/framebuffer.h"
#include "host/gl/glyph_atlas.h"
#include "host/gl/text_layout.h"
#include "host/gl/picture.h"
#include "platform/api.h"
#include "platform/ui/geometry.h"

namespace vz::ui {
class View;
class Layer;
class Image;
struct PlanarPicture;
struct DrawnText;
}  // namespace vz::ui

namespace vz::gl {


class VZ_API Compositor {
 public:
  // On the current context; nullptr (logged) when its program cannot be built.
  static std::unique_ptr<Compositor> create();
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // The view whose own content is the GL texture `texture` (the stage's
  // colour texture, rows bottom up as GL draws them), or none.
  void setStage(const ui::View* view, GLuint texture);

  // Draws root's tree into target: the target is cleared to `clear`
  // (premultiplied), then root's bounds fill the whole target. The root's own
  // position, transform, alpha and hidden flag are not applied (it is the
  // picture asked for); everything inside it is. Leaves target bound.
  // Rows as GL keeps them, bottom row first; `topRowFirst` draws the picture
  // upside down in GL terms, so that glReadPixels gives its top row first.
  void draw(const ui::View& root, const Framebuffer& target, ui::Color clear = ui::Color::clear(),
            bool topRowFirst = false);
  // The same over what target already holds (nothing is cleared): screens
  // drawn over the window's picture.
  void drawOver(const ui::View& root, const Framebuffer& target, bool topRowFirst = false);

  // Whether draw(root, a target of width x height) would show the stage's
  // picture alone: the stage view at full opacity mapped one to one onto the
  // whole target, and nothing else drawn (no colour, image, text or layer; no
  // clip that cuts the stage). Then the stage's framebuffer already is the
  // picture (its alpha aside), and the caller may show it and spare a pass
  // over the whole screen. False says nothing; nothing is drawn.
  bool stageAlone(const ui::View& root, int width, int height) const;

  // Quads drawn by the last draw() (for tests and the frame's figures).
  int lastQuadCount() const { return quads_; }
  // The last draw() left every pixel opaque: its clear colour was, or an
  // opaque quad (the stage at full opacity, an opaque colour) covered the
  // whole target unclipped. False says nothing.
  bool lastDrawOpaque() const { return opaque_; }

 private:
  struct Clip;
  struct Clips;
  struct Texture;
  struct VideoTexture;
  // What a quad shows; each has its programs (with and without the clip test).
  enum Kind { kColour, kImage, kStage, kVideo, kText, kKinds };
  struct Program {
    GLuint name = 0;
    GLint uTarget = -1, uColor = -1, uClipCount = -1, uClips = -1, uMatrix = -1, uOffset = -1;
    bool failed = false;    // did not build: its quads are not drawn
    uint64_t targetOf = 0;  // the draw() whose target its target uniform holds
    bool locate(GLuint program);
  };
  Compositor() = default;
  bool build();
  void drawTree(const ui::View& root, const Framebuffer& target, const ui::Color* clear, bool topRowFirst);
  // A view's text (DrawnText) in its bounds: glyph quads from the atlas in one draw.
  void drawText(const ui::View& view, const ui::AffineTransform& m, const ui::Rect& bounds, double opacity,
                const Clips& clips);
  const TextLayout& layoutFor(const ui::DrawnText& text, float width, int lines, float scale);
  // The program of `kind`, built when first asked for; null (logged) when it does not build.
  Program* program(Kind kind, bool tested);
  void drawView(const ui::View& view, const ui::AffineTransform& parent, double opacity, Clips& clips, bool isRoot);
  // stageAlone's walk over what drawView would draw; counts the stage quads.
  bool onlyStageIn(const ui::View& view, const ui::AffineTransform& parent, double opacity, bool isRoot, int width,
                   int height, int& stages) const;
  void drawLayer(const ui::Layer& layer, const ui::AffineTransform& parent, double opacity, Clips& clips);
  // Adds the clip of a rectangle (its unit square mapped to target pixels by
  // `unit`); false when nothing inside it can show.
  bool pushClip(const ui::AffineTransform& unit, Clips& clips);
  void drawQuad(const ui::AffineTransform& m, const ui::Rect& r, const ui::Color& premultiplied, GLuint texture,
                Kind kind, const Clips& clips);
  void drawVideoQuad(const ui::AffineTransform& m, const ui::Rect& r, const ui::Color& premultiplied,
                     const VideoTexture& texture, const ui::PlanarPicture& picture, const Clips& clips);
  static void quadCorners(const ui::AffineTransform& m, const ui::Rect& r, bool flipV, GLfloat v[16]);
  // Binds the program of `kind` for `clips`, the scissor and blending; false when nothing would show.
  const Program* prepare(Kind kind, const Clips& clips, bool opaque);
  void coverCheck(const GLfloat v[16], const Clips& clips);
  GLuint textureFor(const std::shared_ptr<const ui::Image>& image);
  const VideoTexture* videoTexturesFor(const std::shared_ptr<const ui::PlanarPicture>& picture);

  Program programs_[kKinds][2];  // [kind][with the clip test]
  const Program* current_ = nullptr;
  GLuint buffer_ = 0;
  const ui::View* stageView_ = nullptr;
  GLuint stageTexture_ = 0;
  int targetW_ = 0, targetH_ = 0;
  GLfloat target_[3] = {0, 0, 0};  // the programs' target uniform for this draw
  bool topRowFirst_ = false;
  // GL state as the quads left it.
  bool blending_ = true;
  bool scissoring_ = false;
  GLint scissor_[4] = {0, 0, 0, 0};
  bool opaque_ = false;
  int quads_ = 0;
  uint64_t generation_ = 0;
  std::map<const ui::Image*, std::unique_ptr<Texture>> textures_;
  std::map<const ui::PlanarPicture*, std::unique_ptr<VideoTexture>> videoTextures_;
  // Made at the first text drawn (the font engine is a module loaded then).
  std::unique_ptr<GlyphAtlas> atlas_;
  struct CachedLayout {
    TextLayout layout;
    uint64_t used = 0;
  };
  std::map<std::string, CachedLayout> layouts_;
  std::vector<GLfloat> textVertices_;
};

}  // namespace vz::gl

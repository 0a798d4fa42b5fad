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
#include "host/gl/picture.h"
#include "platform/ui/geometry.h"

namespace vz::ui {
class View;
class Layer;
class Image;
struct PlanarPicture;
}  // namespace vz::ui

namespace vz::gl {


class Compositor {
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
  void draw(const ui::View& root, const Framebuffer& target, ui::Color clear = ui::Color::clear());

  // Quads drawn by the last draw() (for tests and the frame's figures).
  int lastQuadCount() const { return quads_; }

 private:
  struct Clip;
  struct Texture;
  struct VideoTexture;
  struct Program {
    GLuint name = 0;
    GLint uTarget = -1, uColor = -1, uClipCount = -1, uClips = -1, uUseTexture = -1, uMatrix = -1, uOffset = -1;
    bool locate(GLuint program);
  };
  Compositor() = default;
  bool build();
  void drawView(const ui::View& view, const ui::AffineTransform& parent, double opacity, std::vector<Clip>& clips,
                bool isRoot);
  void drawLayer(const ui::Layer& layer, const ui::AffineTransform& parent, double opacity, std::vector<Clip>& clips);
  void drawQuad(const ui::AffineTransform& m, const ui::Rect& r, const ui::Color& premultiplied, GLuint texture,
                bool stage, const std::vector<Clip>& clips);
  void drawVideoQuad(const ui::AffineTransform& m, const ui::Rect& r, const ui::Color& premultiplied,
                     const VideoTexture& texture, const ui::PlanarPicture& picture, const std::vector<Clip>& clips);
  static void quadCorners(const ui::AffineTransform& m, const ui::Rect& r, bool flipV, GLfloat v[16]);
  void use(const Program& p);
  GLuint textureFor(const std::shared_ptr<const ui::Image>& image);
  const VideoTexture* videoTexturesFor(const std::shared_ptr<const ui::PlanarPicture>& picture);

  Program plain_, video_;
  const Program* current_ = nullptr;
  GLuint buffer_ = 0;
  const ui::View* stageView_ = nullptr;
  GLuint stageTexture_ = 0;
  int targetW_ = 0, targetH_ = 0;
  int quads_ = 0;
  uint64_t generation_ = 0;
  std::map<const ui::Image*, std::unique_ptr<Texture>> textures_;
  std::map<const ui::PlanarPicture*, std::unique_ptr<VideoTexture>> videoTextures_;
};

}  // namespace vz::gl

// An offscreen picture on the current GL context: a framebuffer object with
// an RGBA8 colour texture and a 16-bit depth buffer. The stage is one; the
// host's composed screen and view snapshots are others.
//
// Thread: made, used and destroyed on the thread whose context is current
// (the host's main thread), with the context it was made on current.
// Ownership: the object owns its three GL names and deletes them when it goes.
#pragma once
#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vz::gl {

class Framebuffer {
 public:
  // nullptr (logged) when the size is not positive or the framebuffer is incomplete.
  static std::unique_ptr<Framebuffer> create(int width, int height);
  ~Framebuffer();
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  // New size (positive); contents undefined afterwards. False (logged) keeps the old one.
  bool resize(int width, int height);
  // Binds the framebuffer and sets the viewport to the whole of it.
  void bind() const;
  // Pixels as RGBA rows, top row first; leaves this framebuffer bound.
  std::vector<uint8_t> read() const;

  GLuint name() const { return fbo_; }
  GLuint texture() const { return color_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Framebuffer() = default;
  GLuint fbo_ = 0, color_ = 0, depth_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace vz::gl

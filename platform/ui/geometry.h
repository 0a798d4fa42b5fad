// Points, sizes, rectangles, colours and 2D affine transforms (CoreGraphics
// style), in points, y growing downwards.
#pragma once
#include <cmath>
#include <initializer_list>

namespace vz::ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  double minX() const { return std::fmin(origin.x, origin.x + size.width); }
  double minY() const { return std::fmin(origin.y, origin.y + size.height); }
  double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
  double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  Point center() const { return {midX(), midY()}; }
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool operator==(const Rect&) const = default;
};

// RGBA, each 0..1, not premultiplied.
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  static Color red() { return {1, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  bool operator==(const Color&) const = default;
};

// x' = a x + c y + tx;  y' = b x + d y + ty (CGAffineTransform's layout).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static AffineTransform rotation(double radians) {
    double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }
  static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

  bool isIdentity() const { return *this == AffineTransform{}; }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // Applies this, then other (CGAffineTransformConcat(this, other)).
  AffineTransform concat(const AffineTransform& o) const {
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d, tx * o.a + ty * o.c + o.tx,
            tx * o.b + ty * o.d + o.ty};
  }
  // Identity when not invertible (CGAffineTransformInvert gives the transform back unchanged; we prefer a harmless result).
  AffineTransform inverted() const {
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return {};
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }
  // Scale and rotation when the transform has no shear: x scale, y scale, angle.
  double scaleX() const { return std::hypot(a, b); }
  double scaleY() const {
    double sx = scaleX();
    return sx == 0 ? std::hypot(c, d) : (a * d - b * c) / sx;
  }
  double rotationAngle() const { return std::atan2(b, a); }
  // translation(tx, ty) after rotation(angle) after scale(sx, sy).
  static AffineTransform compose(double sx, double sy, double angle, double tx, double ty) {
    double cs = std::cos(angle), sn = std::sin(angle);
    return {sx * cs, sx * sn, -sy * sn, sy * cs, tx, ty};
  }
  // The bounding box of a rectangle of `size` centred on the origin, after this
  // transform, moved to `centre` (a view's or layer's frame).
  Rect boundsAround(Point centre, Size size) const {
    double hw = size.width / 2, hh = size.height / 2;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (Point corner : {Point{-hw, -hh}, Point{hw, -hh}, Point{-hw, hh}, Point{hw, hh}}) {
      Point p = apply(corner);
      minX = std::fmin(minX, p.x), maxX = std::fmax(maxX, p.x);
      minY = std::fmin(minY, p.y), maxY = std::fmax(maxY, p.y);
    }
    return {centre.x + minX, centre.y + minY, maxX - minX, maxY - minY};
  }
  bool operator==(const AffineTransform&) const = default;
};

}  // namespace vz::ui

/*
 * Builds a GL program from two shader sources: compile both, tie the attribute names to locations,
 * link. A failure deletes the GL objects made so far and gives 0.
 */
#include "host/gl/program.h"

#include "platform/log.h"

namespace vz::gl {
namespace {

GLuint compile(GLenum type, const char* source, const char* what) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    vz::log("%s: shader does not compile: %s", what, log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

GLuint linkProgram(const char* vertex, const char* fragment, std::initializer_list<const char*> attributes,
                   const char* what) {
  // Both are compiled before either is checked, so one call logs the errors of both.
  GLuint v = compile(GL_VERTEX_SHADER, vertex, what), f = compile(GL_FRAGMENT_SHADER, fragment, what);
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  GLuint location = 0;
  // A binding takes effect only at the next link, so this comes first; {"a", "b"} puts a at 0 and
  // b at 1.
  for (const char* a : attributes) glBindAttribLocation(program, location++, a);
  glLinkProgram(program);
  // Shaders still attached are only marked for deletion and go when the program does.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    vz::log("%s: program does not link: %s", what, log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace vz::gl

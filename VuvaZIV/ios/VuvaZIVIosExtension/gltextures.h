// The YUVA texture renderer: one video's decoded planes in four single-channel
// GL textures, drawn as one quadrilateral with YCbCr to RGB in the shader.
//
// Thread: every function runs on the thread whose OpenGL ES 2 context is
// current (the host's main thread). The renderer creates no context,
// framebuffer or viewport; it draws into whatever the host has bound.
// Messages go to standard output.
#pragma once
#include <GLES2/gl2.h>
#include <stdint.h>
#include <string.h>

#include "decoder/bink.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VZ_GLTEX_EXPORT __attribute__((visibility("default")))

// One video's frame buffers, four texture names and the renderer's record.
// A set that was never used is all zero. The decoder fills bink_buffers
// (Get_Bink_buffer_info / Register_Bink_buffers); the renderer owns the rest.
typedef struct BINKTEXTURESET {
  BINKFRAMEBUFFERS bink_buffers;
  uintptr_t Ytexture;   // copies of the GL names for other readers;
  uintptr_t cRtexture;  // the renderer itself reads platform_data
  uintptr_t cBtexture;
  uintptr_t Atexture;   // 0 when the video has no alpha plane
  // Seven 32-bit words at the start (see BINK_TEX_WORD_*), nothing else used.
  uint8_t platform_data[1536];
} BINKTEXTURESET;

// Indices of the words the renderer keeps in platform_data.
enum {
  BINK_TEX_WORD_WIDTH = 0,  // the width, height and decoder flags word the
  BINK_TEX_WORD_HEIGHT = 1, // textures were created for; they survive
  BINK_TEX_WORD_FLAGS = 2,  // Free_Bink_textures
  BINK_TEX_WORD_Y = 3,
  BINK_TEX_WORD_CR = 4,
  BINK_TEX_WORD_CB = 5,
  BINK_TEX_WORD_A = 6,
};

static inline uint32_t Bink_texture_word(const BINKTEXTURESET* set, int index) {
  uint32_t w;
  memcpy(&w, set->platform_data + 4 * index, sizeof w);
  return w;
}

// Process-wide program and geometry, built once by Create_Bink_shaders and
// never deleted; they serve every texture set.
VZ_GLTEX_EXPORT extern GLuint s_Program;
VZ_GLTEX_EXPORT extern GLuint s_VertexBuffer;
VZ_GLTEX_EXPORT extern GLuint s_IndexBuffer;
VZ_GLTEX_EXPORT extern GLuint s_VAO;  // 0 when the GL offers no vertex array objects
VZ_GLTEX_EXPORT extern GLint yscaleNPAIndex, crcNPAIndex, cbcNPAIndex, adjNPAIndex, AlphaNPAIndex,
    coordXYIndex;
// 1 when uploads may use GL_EXT_unpack_subimage's row length; starts at 1,
// set by Create_Bink_shaders (and forced to 0 by Bink_force_row_upload).
VZ_GLTEX_EXPORT extern int s_HasUnpackRowLength;

// YCbCr to RGB constants: [0] crcNPA, [1] cbcNPA, [2] adjNPA, [3] yscaleNPA,
// each (R, G, B, A). bink2: full-range BT.601 (flags bit 0x10); bink1: studio.
VZ_GLTEX_EXPORT extern const float bink2_consts[4][4];
VZ_GLTEX_EXPORT extern const float bink1_consts[4][4];

// Builds the program, reads the uniforms' locations and the geometry, and
// decides s_HasUnpackRowLength from the extension string. False (with a
// message) when a shader does not compile, the link fails or GL reports an error.
VZ_GLTEX_EXPORT bool Create_Bink_shaders(void);

// Records width, height (the handle's output size) and flags in platform_data
// and creates the textures of the planes that exist (Allocate of Frames[0]);
// Y and A black (0), chroma neutral (128) at half size. The textures have the
// size of the picture the planes hold: the output size undone by the scaling
// mode in the flags, never more than bink_buffers' plane sizes. A scaled
// video is stretched to its output size by the draw. Always true.
VZ_GLTEX_EXPORT bool Create_Bink_textures(BINKTEXTURESET* set, int32_t width, int32_t height,
                                          uint32_t flags);

// A GL_LUMINANCE texture of width x height, linear and clamped, every byte `fill`.
VZ_GLTEX_EXPORT void CreateTexture(GLuint* name, int32_t width, int32_t height, uint8_t fill);

// Deletes the textures of the planes that exist; the recorded size and flags stay.
VZ_GLTEX_EXPORT void Free_Bink_textures(BINKTEXTURESET* set);

// Called before a decode starts; has no effect.
VZ_GLTEX_EXPORT void Start_Bink_texture_update(BINKTEXTURESET* set);

// Uploads the planes of Frames[FrameNum] (the newest decoded frame) at the
// textures' size, within the plane sizes of bink_buffers. The caller
// guarantees that no decode is writing that entry meanwhile.
VZ_GLTEX_EXPORT void Finish_Bink_texture_update(BINKTEXTURESET* set);

// Uploads (width >> shift) x (height >> shift) samples of one plane into a
// texture, in one call with the row length or row by row without it.
VZ_GLTEX_EXPORT void update_plane_texture_rect(GLuint texture, int shift, const BINKPLANE* plane,
                                               int32_t width, int32_t height);

// Draws the set into the rectangle (x0, y0)-(x1, y1), fractions of the current
// viewport with (0, 0) at the top left. Leaves blending off, s_Program in use,
// unit 0 active and the set's textures bound; restores nothing. Does nothing
// (touches no GL state) before Create_Bink_shaders has succeeded.
VZ_GLTEX_EXPORT void Draw_Bink_textures(BINKTEXTURESET* set, float x0, float y0, float x1, float y1);

// Compiles one shader into *shader. False for a missing source, a GL error or
// a failed compile (then the info log and the shading-language version are
// written as lines).
VZ_GLTEX_EXPORT bool Shader_Compile(GLenum type, const char* source, GLuint* shader);

// True (and "GL Error: %d @ %d") when the GL reports an error.
VZ_GLTEX_EXPORT bool CheckGL(int site);

// True when `name` occurs in the space-separated `extensions` as a whole word.
VZ_GLTEX_EXPORT bool Bink_has_gl_extension(const char* extensions, const char* name);

// Setting (also for tests): non-zero forces the row-by-row upload path as on a
// GL without GL_EXT_unpack_subimage, now and at later Create_Bink_shaders;
// zero restores what the GL offers.
VZ_GLTEX_EXPORT void Bink_force_row_upload(int force);

#ifdef __cplusplus
}
#endif

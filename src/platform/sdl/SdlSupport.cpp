/*
 * Wraps the SDL, SDL_ttf and SDL_image calls that drawing windows needs. VideoSession keeps the
 * libraries started, while the functions turn resources, font descriptions and text into SDL
 * handles and report failure as null. Fonts must be closed and textures released before the
 * session that serves them ends.
 */
#include "platform/sdl/SdlSupport.h"

#include <SDL_image.h>

#include <algorithm>
#include <vector>

#include "base/Text.h"
#include "platform/Platform.h"
#include "platform/Resources.h"

namespace twk::sdl {
VideoSession::VideoSession() {
  video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (video_) fonts_ = TTF_Init() == 0;
}

// Undoes only what succeeded, in reverse order, so that the libraries' use counts stay balanced
// for other users.
VideoSession::~VideoSession() {
  if (fonts_) TTF_Quit();
  if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Surface LoadImageResource(const Resources* resources, const std::string& name, const std::string& type) {
  if (resources == nullptr) return nullptr;
  auto bytes = resources->Find(name, type);
  if (!bytes || bytes->empty()) return nullptr;
  SDL_RWops* stream = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
  if (stream == nullptr) return nullptr;
  Surface decoded(IMG_LoadPNG_RW(stream));
  // IMG_LoadPNG_RW leaves the stream open, so it is closed here on success and failure alike.
  SDL_RWclose(stream);
  if (!decoded) return nullptr;
  return Surface(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_RGBA32, 0));
}

Font OpenFont(const FontFace& face) {
  Font font;
  // Font data in memory takes precedence over a file and is sized by points alone. The stream
  // reads the bytes in place, so they must outlive the returned font, which closes the stream
  // itself.
  if (!face.data.empty()) {
    SDL_RWops* stream = SDL_RWFromConstMem(face.data.data(), static_cast<int>(face.data.size()));
    if (stream == nullptr) return nullptr;
    const int points = face.points > 0 ? face.points : 11;
    font.reset(TTF_OpenFontDPIRW(stream, /*freesrc=*/1, points, 96, 96));
  } else if (!face.file.empty()) {
    if (face.pixelHeight > 0) {
      // At 72 dpi a size is an em in pixels; the requested height is the whole cell, which is
      // larger than the em by the face's own line gap, so the size is corrected once measured.
      font.reset(TTF_OpenFontIndex(face.file.c_str(), face.pixelHeight, face.faceIndex));
      if (font) {
        const int cell = TTF_FontHeight(font.get());
        // Asking for 20 and measuring a cell of 25 gives a size of 20 * 20 / 25 = 16.
        if (cell > 0 && cell != face.pixelHeight) {
          TTF_SetFontSize(font.get(), std::max(1, face.pixelHeight * face.pixelHeight / cell));
        }
      }
    } else {
      // Without a size, 11 points at 96 dpi make an em of about 14.7 pixels.
      font.reset(TTF_OpenFontIndexDPI(face.file.c_str(), face.points > 0 ? face.points : 11, face.faceIndex, 96, 96));
    }
  }
  if (!font) return nullptr;
  TTF_SetFontHinting(font.get(), TTF_HINTING_NORMAL);
  const char* style = TTF_FontFaceStyleName(font.get());
  // A style name such as "Bold Italic" counts as bold too, which avoids emboldening the face a
  // second time.
  const bool faceIsBold = style != nullptr && std::string_view(style).find("Bold") != std::string_view::npos;
  if (face.bold && !faceIsBold) TTF_SetFontStyle(font.get(), TTF_STYLE_BOLD);
  return font;
}

Texture RenderText(SDL_Renderer* renderer, TTF_Font* font, const std::u16string& text, SDL_Color colour,
                   int* width, int* height) {
  *width = 0;
  *height = 0;
  if (font == nullptr || text.empty()) return nullptr;
  Surface surface(TTF_RenderUTF8_Blended(font, Narrow(text).c_str(), colour));
  if (!surface) return nullptr;
  // The texture holds its own copy of the pixels, so the surface can go when the function returns.
  Texture texture(SDL_CreateTextureFromSurface(renderer, surface.get()));
  if (!texture) return nullptr;
  SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
  *width = surface->w;
  *height = surface->h;
  return texture;
}

SDL_Renderer* CreateRenderer(SDL_Window* window, bool softwareOnly) {
  if (softwareOnly) {
    // Drawn into the native framebuffer: a framebuffer "accelerated" through a texture would make
    // a hidden renderer that recreates the native window.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
  if (renderer == nullptr) {
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
  }
  return renderer;
}

}  // namespace twk::sdl

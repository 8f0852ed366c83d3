#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FontCatalog.h"

namespace twk {
class Resources;
}

namespace twk::sdl {

// Owners for SDL's handles.
struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct TextureDeleter {
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
struct FontDeleter {
  void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
struct CursorDeleter {
  void operator()(SDL_Cursor* c) const { SDL_FreeCursor(c); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
using Texture = std::unique_ptr<SDL_Texture, TextureDeleter>;
using Font = std::unique_ptr<TTF_Font, FontDeleter>;
using Cursor = std::unique_ptr<SDL_Cursor, CursorDeleter>;

// Holds the video subsystem and the font engine for as long as it lives (both count their users).
// Ok() is false when there is no display to talk to.
class VideoSession {
 public:
  VideoSession();
  ~VideoSession();
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;
  bool Ok() const { return video_ && fonts_; }

 private:
  bool video_ = false;
  bool fonts_ = false;
};

// Decodes a PNG image of resources (resource of the given type); nothing when there are no
// resources, or the image is missing or cannot be decoded.
Surface LoadImageResource(const Resources* resources, const std::string& name, const std::string& type);

// Opens a font: at its cell height in pixels, or at its size in points at 96 dpi; bold is
// synthesised when asked for and the face is not bold. Nothing when it cannot be opened.
Font OpenFont(const FontFace& face);

// Renders one line of text anti-aliased into a texture; nothing for empty text.
Texture RenderText(SDL_Renderer* renderer, TTF_Font* font, const std::u16string& text, SDL_Color colour,
                   int* width, int* height);

// A renderer that can draw into textures: the accelerated one when it works, else software. A
// shaped window always gets the software one, since an accelerated renderer may recreate the
// native window and so lose its shape; for a window this small software drawing is ample.
SDL_Renderer* CreateRenderer(SDL_Window* window, bool softwareOnly);

}  // namespace twk::sdl

// Draws the updater's embedded pictures and writes them as the files the
// resource script includes:
//   loading.avi           the loading clip (24 frames, 180 x 27, 8-bit, 13 frames/s)
//   morvo.ico             the application icon (one 32 x 32 image, 24-bit, opaque)
//   okglyph.bmp           the OK button's check mark, 16 x 16, 24-bit
//   okglyph_disabled.bmp  the same mark embossed in grey for the disabled button
// The glyphs' background is magenta (255, 0, 255), to be drawn as transparent.
//
// Usage: morvo-resgen OUTDIR [--preview PREVIEWDIR]
// The output depends on nothing but this code, so the files are the same on
// every run; --preview also writes every picture as a PPM for a quick look.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  auto operator<=>(const Rgb&) const = default;
};

constexpr Rgb kWhite{255, 255, 255};

// Integer blend so the output does not depend on floating-point details.
Rgb Mix(Rgb from, Rgb to, int numerator, int denominator) {
  auto channel = [&](int a, int b) {
    return static_cast<std::uint8_t>((a * (denominator - numerator) + b * numerator + denominator / 2) / denominator);
  };
  return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

struct Image {
  Image(int image_width, int image_height, Rgb fill)
      : width(image_width), height(image_height), pixels(static_cast<std::size_t>(image_width * image_height), fill) {}
  Rgb& At(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
  const Rgb& At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }

  int width;
  int height;
  std::vector<Rgb> pixels;  // top row first
};

// Little-endian byte output with room to patch sizes afterwards.
class ByteWriter {
 public:
  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U16(std::uint16_t value) {
    U8(static_cast<std::uint8_t>(value));
    U8(static_cast<std::uint8_t>(value >> 8));
  }
  void U32(std::uint32_t value) {
    U16(static_cast<std::uint16_t>(value));
    U16(static_cast<std::uint16_t>(value >> 16));
  }
  void S32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
  void FourCC(std::string_view code) {
    for (char c : code.substr(0, 4)) U8(static_cast<std::uint8_t>(c));
  }
  void Zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  void PatchU32(std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::size_t Size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// RIFF chunk whose size is filled in when it is closed.
class Chunk {
 public:
  Chunk(ByteWriter& out, std::string_view code) : out_(out) {
    out_.FourCC(code);
    size_at_ = out_.Size();
    out_.U32(0);
  }
  Chunk(ByteWriter& out, std::string_view list_code, std::string_view type) : Chunk(out, list_code) { out_.FourCC(type); }
  ~Chunk() {
    out_.PatchU32(size_at_, static_cast<std::uint32_t>(out_.Size() - size_at_ - 4));
    if (out_.Size() % 2 != 0) out_.U8(0);
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

 private:
  ByteWriter& out_;
  std::size_t size_at_;
};

// Signed distance from a point to a rounded rectangle given by its centre,
// half extents and corner radius; negative inside.
double RoundedRectDistance(double x, double y, double centre_x, double centre_y, double half_width, double half_height,
                           double radius) {
  double qx = std::abs(x - centre_x) - (half_width - radius);
  double qy = std::abs(y - centre_y) - (half_height - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double SegmentDistance(double x, double y, double ax, double ay, double bx, double by) {
  double dx = bx - ax;
  double dy = by - ay;
  double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// ---------------------------------------------------------------------------
// Loading clip

constexpr int kClipWidth = 180;
constexpr int kClipHeight = 27;
constexpr int kFrameCount = 24;
constexpr int kFrameBytes = kClipWidth * kClipHeight;  // rows of 180 bytes need no padding
constexpr std::uint32_t kClipFileSize = 121344;

constexpr Rgb kBarFill{196, 224, 248};
constexpr Rgb kBarOutline{104, 128, 160};
constexpr int kBarRadius = 7;

constexpr int kSlotCount = 10;      // ball places along the bar
constexpr int kRowLength = 5;       // balls in the running row
constexpr double kSlotStep = 17.0;  // first and last slot lie equally far from the ends
constexpr double kBallRadius = 7.0;
constexpr Rgb kHeadGreen{0, 112, 16};
constexpr Rgb kTailGreen{136, 208, 140};

// The pixels that are white stay the same in every frame: the corners outside
// the outline and two highlight lines inside the top edge. The animation
// control draws them in the window's colour.
Image DrawEmptyBar() {
  Image bar(kClipWidth, kClipHeight, kWhite);
  for (int y = 0; y < kClipHeight; ++y) {
    for (int x = 0; x < kClipWidth; ++x) {
      double distance = RoundedRectDistance(x + 0.5, y + 0.5, kClipWidth / 2.0, kClipHeight / 2.0, kClipWidth / 2.0,
                                            kClipHeight / 2.0, kBarRadius);
      if (distance >= 0) continue;
      bar.At(x, y) = distance > -1.25 ? kBarOutline : kBarFill;
    }
  }
  for (int y = 1; y <= 2; ++y) {
    for (int x = kBarRadius; x < kClipWidth - kBarRadius; ++x) bar.At(x, y) = kWhite;
  }
  return bar;
}

// A shaded ball of the given base colour, blended into the bar's fill at its
// rim. Shade and rim are cut to a few steps so the clip fits one palette.
void DrawBall(Image& frame, double centre_x, double centre_y, Rgb base) {
  constexpr int kSamples = 4;  // per axis and pixel
  const Rgb shadow = Mix(base, Rgb{0, 0, 0}, 3, 10);
  const Rgb light = Mix(base, kWhite, 4, 10);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      if (std::abs(x + 0.5 - centre_x) > kBallRadius + 1 || std::abs(y + 0.5 - centre_y) > kBallRadius + 1) continue;
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double px = x + (sx + 0.5) / kSamples;
          double py = y + (sy + 0.5) / kSamples;
          if (std::hypot(px - centre_x, py - centre_y) <= kBallRadius) ++covered;
        }
      }
      if (covered == 0) continue;
      // Light from the upper left: brightest at a spot up and left of the centre.
      double spot = std::hypot(x + 0.5 - (centre_x - 2.5), y + 0.5 - (centre_y - 2.5)) / (kBallRadius + 2.5);
      int shade = 3 - std::clamp(static_cast<int>(spot * 4), 0, 3);  // 0 dark .. 3 light
      Rgb colour = shade >= 2 ? Mix(base, light, shade - 1, 2) : Mix(shadow, base, shade + 1, 2);
      int coverage = (covered * 3 + kSamples * kSamples / 2) / (kSamples * kSamples);  // 0..3
      if (coverage == 0) continue;
      frame.At(x, y) = Mix(kBarFill, colour, coverage, 3);
    }
  }
}

// Frame 0 shows the empty bar. From frame 1 the head of the row enters at the
// left end and moves one slot per frame; each following ball takes the place
// the head had one frame earlier, so the row folds back on itself when the
// head turns at the right end. At the left end the balls leave one by one,
// the palest last, in the last frame.
Image DrawClipFrame(int frame_index) {
  Image frame = DrawEmptyBar();
  const int head = frame_index - 1;  // position along the there-and-back path
  const int path_end = 2 * (kSlotCount - 1);
  for (int ball = kRowLength - 1; ball >= 0; --ball) {  // head drawn last, on top
    int position = head - ball;
    if (position < 0 || position > path_end) continue;
    int slot = position < kSlotCount ? position : path_end - position;
    Rgb base = Mix(kHeadGreen, kTailGreen, ball, kRowLength - 1);
    DrawBall(frame, kClipHeight / 2.0 + slot * kSlotStep, kClipHeight / 2.0, base);
  }
  return frame;
}

// One palette for all frames, white first so the clip's first pixel is index 0.
std::vector<Rgb> BuildPalette(const std::vector<Image>& frames, std::string& error) {
  std::vector<Rgb> palette{kWhite};
  std::map<Rgb, int> seen{{kWhite, 0}};
  for (const Image& frame : frames) {
    for (const Rgb& pixel : frame.pixels) {
      if (seen.emplace(pixel, static_cast<int>(palette.size())).second) palette.push_back(pixel);
    }
  }
  if (palette.size() > 256) {
    error = "the clip uses " + std::to_string(palette.size()) + " colours, more than one palette holds";
    return {};
  }
  palette.resize(256, Rgb{0, 0, 0});
  return palette;
}

std::vector<std::uint8_t> WriteClip(const std::vector<Image>& frames, std::string& error) {
  std::vector<Rgb> palette = BuildPalette(frames, error);
  if (palette.empty()) return {};
  std::map<Rgb, std::uint8_t> index_of;
  for (std::size_t i = 0; i < palette.size(); ++i) index_of.emplace(palette[i], static_cast<std::uint8_t>(i));

  constexpr std::uint32_t kFramesPerSecondRate = 65;
  constexpr std::uint32_t kFramesPerSecondScale = 5;
  constexpr std::uint32_t kIndexKeyFrame = 0x10;
  constexpr std::uint32_t kHasIndex = 0x10;

  ByteWriter out;
  std::vector<std::uint32_t> frame_offsets;  // from the "movi" code, as the index wants them
  {
    Chunk riff(out, "RIFF", "AVI ");
    {
      Chunk header_list(out, "LIST", "hdrl");
      {
        Chunk main_header(out, "avih");
        out.U32(1000000 * kFramesPerSecondScale / kFramesPerSecondRate);  // 76,923 microseconds per frame
        out.U32(kFrameBytes * kFramesPerSecondRate / kFramesPerSecondScale);  // bytes per second
        out.U32(0);                                                         // padding granularity
        out.U32(kHasIndex);
        out.U32(kFrameCount);
        out.U32(0);  // initial frames
        out.U32(1);  // streams
        out.U32(kFrameBytes);
        out.U32(kClipWidth);
        out.U32(kClipHeight);
        out.Zeros(16);
      }
      Chunk stream_list(out, "LIST", "strl");
      {
        Chunk stream_header(out, "strh");
        out.FourCC("vids");
        out.FourCC("DIB ");
        out.U32(0);  // flags
        out.U16(0);  // priority
        out.U16(0);  // language
        out.U32(0);  // initial frames
        out.U32(kFramesPerSecondScale);
        out.U32(kFramesPerSecondRate);
        out.U32(0);  // start
        out.U32(kFrameCount);
        out.U32(kFrameBytes);
        out.U32(0xFFFFFFFF);  // default quality
        out.U32(0);           // sample size: varies per chunk
        out.U16(0);
        out.U16(0);
        out.U16(kClipWidth);
        out.U16(kClipHeight);
      }
      Chunk stream_format(out, "strf");
      out.U32(40);
      out.S32(kClipWidth);
      out.S32(kClipHeight);  // positive: bottom row first
      out.U16(1);            // planes
      out.U16(8);            // bits per pixel
      out.U32(0);            // uncompressed
      out.U32(kFrameBytes);
      out.S32(0);
      out.S32(0);
      out.U32(256);  // colours used
      out.U32(0);    // all colours important
      for (const Rgb& colour : palette) {
        out.U8(colour.blue);
        out.U8(colour.green);
        out.U8(colour.red);
        out.U8(0);
      }
    }
    // The structure is fixed, so the padding that brings the file to its size is too.
    const std::size_t structure = out.Size() + 12 + kFrameCount * (8 + kFrameBytes) + 8 + kFrameCount * 16;
    if (structure + 8 > kClipFileSize) {
      error = "the clip's structure is larger than the file size";
      return {};
    }
    {
      Chunk junk(out, "JUNK");
      out.Zeros(kClipFileSize - structure - 8);
    }
    {
      Chunk movie_list(out, "LIST", "movi");
      const std::size_t movie_code_at = out.Size() - 4;
      for (const Image& frame : frames) {
        frame_offsets.push_back(static_cast<std::uint32_t>(out.Size() - movie_code_at));
        Chunk frame_chunk(out, "00db");
        for (int y = frame.height - 1; y >= 0; --y) {
          for (int x = 0; x < frame.width; ++x) out.U8(index_of.at(frame.At(x, y)));
        }
      }
    }
    Chunk index(out, "idx1");
    for (std::uint32_t offset : frame_offsets) {
      out.FourCC("00db");
      out.U32(kIndexKeyFrame);
      out.U32(offset);
      out.U32(kFrameBytes);
    }
  }
  if (out.Size() != kClipFileSize) {
    error = "the clip came out at " + std::to_string(out.Size()) + " bytes";
    return {};
  }
  return out.Bytes();
}

// ---------------------------------------------------------------------------
// Icon

constexpr int kIconSize = 32;

bool InTriangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
  auto side = [&](double px, double py, double qx, double qy) { return (qx - px) * (y - py) - (qy - py) * (x - px); };
  double first = side(ax, ay, bx, by);
  double second = side(bx, by, cx, cy);
  double third = side(cx, cy, ax, ay);
  return (first >= 0 && second >= 0 && third >= 0) || (first <= 0 && second <= 0 && third <= 0);
}

// White arrow pointing down and to the right, on dark blue inside a light-grey
// edge; the arrow's rim is blended into the blue.
Image DrawIcon() {
  constexpr Rgb kEdge{200, 200, 204};
  constexpr Rgb kBlue{16, 40, 120};
  constexpr int kSamples = 4;
  Image icon(kIconSize, kIconSize, kEdge);
  for (int y = 1; y < kIconSize - 1; ++y) {
    for (int x = 1; x < kIconSize - 1; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double px = x + (sx + 0.5) / kSamples;
          double py = y + (sy + 0.5) / kSamples;
          bool shaft = SegmentDistance(px, py, 7.5, 7.5, 19.0, 19.0) <= 2.6;
          bool head = InTriangle(px, py, 25.5, 25.5, 25.5, 12.5, 12.5, 25.5);
          if (shaft || head) ++covered;
        }
      }
      icon.At(x, y) = Mix(kBlue, kWhite, covered, kSamples * kSamples);
    }
  }
  return icon;
}

std::vector<std::uint8_t> WriteIcon(const Image& icon) {
  const std::uint32_t row_bytes = static_cast<std::uint32_t>(icon.width * 3 + 3) / 4 * 4;
  const std::uint32_t mask_row_bytes = static_cast<std::uint32_t>(icon.width + 31) / 32 * 4;
  const std::uint32_t colour_bytes = row_bytes * static_cast<std::uint32_t>(icon.height);
  const std::uint32_t mask_bytes = mask_row_bytes * static_cast<std::uint32_t>(icon.height);
  const std::uint32_t image_bytes = 40 + colour_bytes + mask_bytes;
  ByteWriter out;
  out.U16(0);  // reserved
  out.U16(1);  // icon
  out.U16(1);  // one image
  out.U8(static_cast<std::uint8_t>(icon.width));
  out.U8(static_cast<std::uint8_t>(icon.height));
  out.U8(0);  // no palette
  out.U8(0);
  out.U16(1);   // planes
  out.U16(24);  // bits per pixel
  out.U32(image_bytes);
  out.U32(6 + 16);
  out.U32(40);
  out.S32(icon.width);
  out.S32(icon.height * 2);  // colour rows and mask rows
  out.U16(1);
  out.U16(24);
  out.U32(0);
  out.U32(colour_bytes + mask_bytes);
  out.Zeros(16);
  for (int y = icon.height - 1; y >= 0; --y) {
    for (int x = 0; x < icon.width; ++x) {
      out.U8(icon.At(x, y).blue);
      out.U8(icon.At(x, y).green);
      out.U8(icon.At(x, y).red);
    }
    out.Zeros(row_bytes - static_cast<std::uint32_t>(icon.width * 3));
  }
  out.Zeros(mask_bytes);  // all zero: every pixel opaque
  return out.Bytes();
}

// ---------------------------------------------------------------------------
// OK glyphs

constexpr int kGlyphSize = 16;
constexpr Rgb kGlyphTransparent{255, 0, 255};

// Distance of a pixel centre to the check mark's stroke.
double CheckDistance(double x, double y) {
  return std::min(SegmentDistance(x, y, 3.0, 8.5, 6.5, 12.0), SegmentDistance(x, y, 6.5, 12.0, 13.0, 4.5));
}

// Hard edges only: a blended rim would show the background colour around the
// mark once that colour is made transparent.
Image DrawGlyph() {
  constexpr Rgb kInner{24, 176, 40};
  constexpr Rgb kRim{0, 96, 16};
  Image glyph(kGlyphSize, kGlyphSize, kGlyphTransparent);
  for (int y = 0; y < kGlyphSize; ++y) {
    for (int x = 0; x < kGlyphSize; ++x) {
      double distance = CheckDistance(x + 0.5, y + 0.5);
      if (distance <= 1.0) {
        glyph.At(x, y) = kInner;
      } else if (distance <= 1.8) {
        glyph.At(x, y) = kRim;
      }
    }
  }
  return glyph;
}

// The usual disabled look: the mark in grey with a white copy one pixel down
// and to the right showing where the grey does not cover it.
Image DrawDisabledGlyph() {
  constexpr Rgb kGrey{128, 128, 128};
  Image glyph(kGlyphSize, kGlyphSize, kGlyphTransparent);
  auto in_mark = [](int x, int y) { return CheckDistance(x + 0.5, y + 0.5) <= 1.8; };
  for (int y = 0; y < kGlyphSize; ++y) {
    for (int x = 0; x < kGlyphSize; ++x) {
      if (in_mark(x, y)) {
        glyph.At(x, y) = kGrey;
      } else if (in_mark(x - 1, y - 1)) {
        glyph.At(x, y) = kWhite;
      }
    }
  }
  return glyph;
}

std::vector<std::uint8_t> WriteBitmap(const Image& image) {
  const std::uint32_t row_bytes = static_cast<std::uint32_t>(image.width * 3 + 3) / 4 * 4;
  const std::uint32_t pixel_bytes = row_bytes * static_cast<std::uint32_t>(image.height);
  ByteWriter out;
  out.FourCC("BM");
  out.U32(14 + 40 + pixel_bytes);
  out.U32(0);
  out.U32(14 + 40);
  out.U32(40);
  out.S32(image.width);
  out.S32(image.height);
  out.U16(1);
  out.U16(24);
  out.U32(0);
  out.U32(pixel_bytes);
  out.S32(2835);  // 72 dpi, as most tools write it
  out.S32(2835);
  out.U32(0);
  out.U32(0);
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = 0; x < image.width; ++x) {
      out.U8(image.At(x, y).blue);
      out.U8(image.At(x, y).green);
      out.U8(image.At(x, y).red);
    }
    out.Zeros(row_bytes - static_cast<std::uint32_t>(image.width * 3));
  }
  return out.Bytes();
}

// ---------------------------------------------------------------------------

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "morvo-resgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool WritePreview(const std::string& path, const Image& image) {
  std::string header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  for (const Rgb& pixel : image.pixels) {
    bytes.push_back(pixel.red);
    bytes.push_back(pixel.green);
    bytes.push_back(pixel.blue);
  }
  return WriteFile(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::string output_dir;
  std::string preview_dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--preview" && i + 1 < argc) {
      preview_dir = argv[++i];
    } else if (output_dir.empty() && !argument.starts_with("-")) {
      output_dir = argument;
    } else {
      output_dir.clear();
      break;
    }
  }
  if (output_dir.empty()) {
    std::fprintf(stderr, "usage: morvo-resgen OUTDIR [--preview PREVIEWDIR]\n");
    return 2;
  }

  std::vector<Image> frames;
  for (int i = 0; i < kFrameCount; ++i) frames.push_back(DrawClipFrame(i));
  std::string error;
  std::vector<std::uint8_t> clip = WriteClip(frames, error);
  if (clip.empty()) {
    std::fprintf(stderr, "morvo-resgen: %s\n", error.c_str());
    return 1;
  }
  const Image icon = DrawIcon();
  const Image glyph = DrawGlyph();
  const Image disabled_glyph = DrawDisabledGlyph();

  bool written = WriteFile(output_dir + "/loading.avi", clip) && WriteFile(output_dir + "/morvo.ico", WriteIcon(icon)) &&
                 WriteFile(output_dir + "/okglyph.bmp", WriteBitmap(glyph)) &&
                 WriteFile(output_dir + "/okglyph_disabled.bmp", WriteBitmap(disabled_glyph));
  if (written && !preview_dir.empty()) {
    for (int i = 0; i < kFrameCount && written; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame%02d.ppm", i + 1);
      written = WritePreview(preview_dir + name, frames[static_cast<std::size_t>(i)]);
    }
    written = written && WritePreview(preview_dir + "/icon.ppm", icon) &&
              WritePreview(preview_dir + "/okglyph.ppm", glyph) &&
              WritePreview(preview_dir + "/okglyph_disabled.ppm", disabled_glyph);
  }
  return written ? 0 : 1;
}

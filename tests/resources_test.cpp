// The checked-in pictures: the loading clip has the layout the animation
// control plays (uncompressed 8-bit frames, one palette, an index), the icon is
// one opaque 32 x 32 image, the OK glyphs keep their transparent colour, and
// morvo-resgen still writes exactly these files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kResources = std::filesystem::path(MORVO_SOURCE_DIR) / "resources";

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Reads past the end throw (vector::at), which fails the test instead of crashing it.
std::uint32_t U16(const Bytes& bytes, std::size_t at) { return bytes.at(at) | bytes.at(at + 1) << 8; }
std::uint32_t U32(const Bytes& bytes, std::size_t at) { return U16(bytes, at) | U16(bytes, at + 2) << 16; }
std::int32_t S32(const Bytes& bytes, std::size_t at) { return static_cast<std::int32_t>(U32(bytes, at)); }
std::string Code(const Bytes& bytes, std::size_t at) {
  std::string code;
  for (std::size_t i = 0; i < 4; ++i) code += static_cast<char>(bytes.at(at + i));
  return code;
}

// A RIFF chunk; a LIST is named by its list type and its data starts after it.
struct Chunk {
  std::string name;
  std::size_t header;  // offset of the chunk's code
  std::size_t data;
  std::size_t size;
};

std::vector<Chunk> Children(const Bytes& bytes, std::size_t begin, std::size_t end) {
  std::vector<Chunk> chunks;
  for (std::size_t at = begin; at + 8 <= end;) {
    std::size_t size = U32(bytes, at + 4);
    Chunk chunk{Code(bytes, at), at, at + 8, size};
    if (chunk.name == "LIST") chunk = {Code(bytes, at + 8), at, at + 12, size - 4};
    chunks.push_back(chunk);
    at += 8 + size + size % 2;
  }
  return chunks;
}

std::optional<Chunk> Find(const std::vector<Chunk>& chunks, const std::string& name) {
  for (const Chunk& chunk : chunks) {
    if (chunk.name == name) return chunk;
  }
  return std::nullopt;
}

std::vector<Chunk> Children(const Bytes& bytes, const Chunk& parent) {
  return Children(bytes, parent.data, parent.data + parent.size);
}

struct Clip {
  Bytes bytes = ReadAll(kResources / "loading.avi");
  std::vector<Chunk> top = Children(bytes, 12, bytes.size());
};

TEST(LoadingClip, HeadersDescribe24FramesOf180By27At13PerSecond) {
  Clip clip;
  ASSERT_EQ(clip.bytes.size(), 121344u);
  EXPECT_EQ(Code(clip.bytes, 0), "RIFF");
  EXPECT_EQ(U32(clip.bytes, 4), 121344u - 8);
  EXPECT_EQ(Code(clip.bytes, 8), "AVI ");

  std::optional<Chunk> headers = Find(clip.top, "hdrl");
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->header, clip.top.front().header);
  std::vector<Chunk> header_chunks = Children(clip.bytes, *headers);
  std::optional<Chunk> main_header = Find(header_chunks, "avih");
  ASSERT_TRUE(main_header);
  ASSERT_EQ(main_header->size, 56u);
  EXPECT_EQ(U32(clip.bytes, main_header->data), 76923u);       // microseconds per frame
  EXPECT_EQ(U32(clip.bytes, main_header->data + 16), 24u);     // frames
  EXPECT_EQ(U32(clip.bytes, main_header->data + 24), 1u);      // streams
  EXPECT_EQ(U32(clip.bytes, main_header->data + 32), 180u);    // width
  EXPECT_EQ(U32(clip.bytes, main_header->data + 36), 27u);     // height

  std::optional<Chunk> stream = Find(header_chunks, "strl");
  ASSERT_TRUE(stream);
  std::vector<Chunk> stream_chunks = Children(clip.bytes, *stream);
  std::optional<Chunk> stream_header = Find(stream_chunks, "strh");
  ASSERT_TRUE(stream_header);
  EXPECT_EQ(Code(clip.bytes, stream_header->data), "vids");
  EXPECT_EQ(U32(clip.bytes, stream_header->data + 20), 5u);   // scale
  EXPECT_EQ(U32(clip.bytes, stream_header->data + 24), 65u);  // rate
  EXPECT_EQ(U32(clip.bytes, stream_header->data + 32), 24u);  // length in frames

  std::optional<Chunk> format = Find(stream_chunks, "strf");
  ASSERT_TRUE(format);
  EXPECT_EQ(format->size, 40u + 256 * 4);  // bitmap header and a full palette
  EXPECT_EQ(U32(clip.bytes, format->data), 40u);
  EXPECT_EQ(S32(clip.bytes, format->data + 4), 180);
  EXPECT_EQ(S32(clip.bytes, format->data + 8), 27);  // positive: bottom-up
  EXPECT_EQ(U16(clip.bytes, format->data + 14), 8u);
  EXPECT_EQ(U32(clip.bytes, format->data + 16), 0u);  // uncompressed
  EXPECT_EQ(U32(clip.bytes, format->data + 32), 256u);
}

TEST(LoadingClip, FramesAre24ChunksThatTheIndexPointsAt) {
  Clip clip;
  std::optional<Chunk> movie = Find(clip.top, "movi");
  std::optional<Chunk> index = Find(clip.top, "idx1");
  ASSERT_TRUE(movie);
  ASSERT_TRUE(index);
  EXPECT_GT(index->header, movie->header);

  std::vector<Chunk> frames = Children(clip.bytes, *movie);
  ASSERT_EQ(frames.size(), 24u);
  ASSERT_EQ(index->size, 24u * 16);
  const std::size_t movie_code = movie->data - 4;  // index offsets count from here
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    EXPECT_EQ(frames[i].name, "00db");
    EXPECT_EQ(frames[i].size, 4860u);
    const std::size_t entry = index->data + i * 16;
    EXPECT_EQ(Code(clip.bytes, entry), "00db");
    EXPECT_EQ(U32(clip.bytes, entry + 4) & 0x10, 0x10u);  // key frame
    EXPECT_EQ(movie_code + U32(clip.bytes, entry + 8), frames[i].header);
    EXPECT_EQ(U32(clip.bytes, entry + 12), 4860u);
  }
}

// The control takes the first pixel's colour as transparent, so white must be
// the background and nothing else: the same white pixels in every frame, no
// second white palette entry, and the balls only from the second frame on.
TEST(LoadingClip, WhiteIsTheFixedBackgroundAndTheFirstFrameIsEmpty) {
  Clip clip;
  std::optional<Chunk> headers = Find(clip.top, "hdrl");
  ASSERT_TRUE(headers);
  std::optional<Chunk> stream = Find(Children(clip.bytes, *headers), "strl");
  ASSERT_TRUE(stream);
  std::optional<Chunk> format = Find(Children(clip.bytes, *stream), "strf");
  std::optional<Chunk> movie = Find(clip.top, "movi");
  ASSERT_TRUE(format);
  ASSERT_TRUE(movie);
  std::vector<Chunk> frames = Children(clip.bytes, *movie);
  ASSERT_EQ(frames.size(), 24u);

  struct Colour {
    std::uint32_t red, green, blue;
  };
  std::vector<Colour> palette;
  for (std::size_t i = 0; i < 256; ++i) {
    std::size_t at = format->data + 40 + i * 4;
    palette.push_back({clip.bytes.at(at + 2), clip.bytes.at(at + 1), clip.bytes.at(at)});
  }
  auto is_white = [&](std::uint8_t index) {
    return palette[index].red == 255 && palette[index].green == 255 && palette[index].blue == 255;
  };
  auto is_green = [&](std::uint8_t index) {
    return palette[index].green > palette[index].red + 32 && palette[index].green > palette[index].blue + 32;
  };
  int white_entries = 0;
  for (std::size_t i = 0; i < 256; ++i) white_entries += is_white(static_cast<std::uint8_t>(i));
  EXPECT_EQ(white_entries, 1);

  std::vector<bool> first_white_mask;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    ASSERT_EQ(frames[i].size, 4860u);
    const std::uint8_t* pixels = clip.bytes.data() + frames[i].data;
    EXPECT_TRUE(is_white(pixels[0]));
    EXPECT_TRUE(is_white(pixels[26 * 180]));  // upper-left: the last row stored
    std::vector<bool> white_mask;
    bool has_green = false;
    for (std::size_t p = 0; p < 4860; ++p) {
      white_mask.push_back(is_white(pixels[p]));
      has_green = has_green || is_green(pixels[p]);
    }
    if (i == 0) first_white_mask = white_mask;
    EXPECT_TRUE(white_mask == first_white_mask);
    EXPECT_EQ(has_green, i != 0);
  }
}

TEST(ApplicationIcon, IsOneOpaque32By32TrueColourImage) {
  Bytes icon = ReadAll(kResources / "morvo.ico");
  constexpr std::size_t kImage = 40 + 32 * 32 * 3 + 32 * 4;  // header, colours, mask
  ASSERT_EQ(icon.size(), 6 + 16 + kImage);
  EXPECT_EQ(U16(icon, 0), 0u);
  EXPECT_EQ(U16(icon, 2), 1u);  // icon, not cursor
  EXPECT_EQ(U16(icon, 4), 1u);  // one image
  EXPECT_EQ(icon[6], 32);
  EXPECT_EQ(icon[7], 32);
  EXPECT_EQ(U16(icon, 12), 24u);
  EXPECT_EQ(U32(icon, 14), kImage);
  EXPECT_EQ(U32(icon, 18), 22u);
  EXPECT_EQ(U32(icon, 22), 40u);
  EXPECT_EQ(S32(icon, 26), 32);
  EXPECT_EQ(S32(icon, 30), 64);  // colour rows and mask rows
  EXPECT_EQ(U16(icon, 36), 24u);
  EXPECT_EQ(U32(icon, 38), 0u);
  for (std::size_t at = icon.size() - 32 * 4; at < icon.size(); ++at) ASSERT_EQ(icon[at], 0) << "mask byte " << at;
}

// The button draws magenta as transparent; the normal glyph is green, the
// disabled one has no colour at all.
TEST(OkGlyph, IsA16By16CheckMarkOnMagenta) {
  struct Case {
    const char* file;
    bool green;
  };
  for (const Case& test : {Case{"okglyph.bmp", true}, Case{"okglyph_disabled.bmp", false}}) {
    SCOPED_TRACE(test.file);
    Bytes bitmap = ReadAll(kResources / test.file);
    ASSERT_EQ(bitmap.size(), 14u + 40 + 16 * 16 * 3);
    EXPECT_EQ(Code(bitmap, 0).substr(0, 2), "BM");
    EXPECT_EQ(U32(bitmap, 10), 54u);
    EXPECT_EQ(S32(bitmap, 18), 16);
    EXPECT_EQ(S32(bitmap, 22), 16);
    EXPECT_EQ(U16(bitmap, 28), 24u);
    bool has_green = false;
    bool has_mark = false;
    for (std::size_t at = 54; at < bitmap.size(); at += 3) {
      std::uint8_t blue = bitmap[at], green = bitmap[at + 1], red = bitmap[at + 2];
      bool magenta = red == 255 && green == 0 && blue == 255;
      if (at == 54) {
        EXPECT_TRUE(magenta) << "corner pixel";
      }
      has_mark = has_mark || !magenta;
      has_green = has_green || (green > red + 32 && green > blue + 32);
    }
    EXPECT_TRUE(has_mark);
    EXPECT_EQ(has_green, test.green);
  }
}

// The tool is the source of the pictures: a change to it must come with the
// regenerated files, and hand edits to the files are caught here.
TEST(ResourceGenerator, ReproducesTheCheckedInFilesByteForByte) {
  const std::filesystem::path tool = std::filesystem::path(MORVO_BINARY_DIR) / "tools/resgen/morvo-resgen";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() / ("morvo-resgen-" + std::to_string(getpid()));
  std::filesystem::remove_all(output);
  std::filesystem::create_directories(output);
  const std::string command = "\"" + tool.string() + "\" \"" + output.string() + "\"";
  EXPECT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"loading.avi", "morvo.ico", "okglyph.bmp", "okglyph_disabled.bmp"}) {
    SCOPED_TRACE(name);
    Bytes written = ReadAll(output / name);
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(written == ReadAll(kResources / name)) << "run: morvo-resgen " << kResources;
  }
  std::filesystem::remove_all(output);
}

}  // namespace

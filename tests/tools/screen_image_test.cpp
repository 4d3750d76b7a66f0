// The capture image on its way to the model: the blank test and the image part, on real files
// written with libvips.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "tools/screen_image.h"
#include "tools/tool_test_support.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using vips::VImage;

// An image of `bands` bands, every pixel `value`, with the first `bright` pixels of the first
// row set to `peak`.
VImage flat(int width, int height, int bands, double value, int bright = 0, double peak = 0) {
  // Adding a number turns the pixels into floats, so the cast brings back the 8-bit values a
  // screenshot has. The value is added to every band, alpha included.
  VImage image = (VImage::black(width, height, VImage::option()->set("bands", bands)) + value).cast(VIPS_FORMAT_UCHAR);
  if (bright > 0) {
    // The patch is one row high, so bright should not exceed width. It needs the same number of
    // bands and the same format as the image it goes into.
    const VImage patch =
        (VImage::black(bright, 1, VImage::option()->set("bands", bands)) + peak).cast(VIPS_FORMAT_UCHAR);
    image = image.insert(patch, 0, 0);
  }
  return image;
}

// Uniform random bytes: no encoder can shrink them much.
VImage noise(int width, int height) {
  // Static because new_from_memory does not copy: the bytes must outlive the returned image. A
  // second call refills the same buffer, so only one noise image can be in use at a time.
  static std::vector<unsigned char> pixels;
  pixels.resize(static_cast<std::size_t>(width) * height * 3);
  // The fixed seed gives the same bytes on every run, and with them the same encoded size.
  std::mt19937 random(7);
  for (auto& p : pixels) p = static_cast<unsigned char>(random());
  return VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
}

class ScreenImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("screen-image-test"), 0); }
  // libvips picks the file format from the ending of the name, so "shot.jpg" is written as a real
  // JPEG.
  std::filesystem::path save(const VImage& image, const std::string& name) const {
    const auto path = temp.path() / name;
    image.write_to_file(path.c_str());
    return path;
  }
  TempDir temp;
};

// Either rule is enough. Brightest 8 everywhere has a mean of 8 and is blank by its maximum alone;
// 100 of 360 pixels at 9 pass the maximum but are blank by the mean; 200 of them give 200*9/360 =
// 5, which is no longer blank.
TEST_F(ScreenImageTest, BlankMeansDarkestMaximumOrNearlyBlackAverage) {
  struct Case {
    const char* what;
    VImage image;
    bool blank;
  };
  // 360 pixels, 100 of them at 9: the brightest value is 9 and the mean 2.5.
  const Case cases[] = {
      {"all black RGB", flat(64, 48, 3, 0), true},
      {"all black RGBA", flat(64, 48, 4, 0), true},
      {"brightest 8 everywhere", flat(64, 48, 3, 8), true},
      {"brightest 9, mean 2.5", flat(360, 1, 3, 0, 100, 9), true},
      {"brightest 9, mean above 3", flat(360, 1, 3, 0, 200, 9), false},
      {"a dim but visible window", flat(64, 48, 3, 40), false},
      {"grey image, black", flat(64, 48, 1, 0), true},
      {"grey image, mid grey", flat(64, 48, 1, 128), false},
  };
  for (const auto& c : cases) {
    // Each case overwrites probe.png, so the answer has to come from the file as it is now, not
    // from an earlier load under the same name.
    EXPECT_EQ(image_looks_blank(save(c.image, "probe.png")), c.blank) << c.what;
  }
  // A file that cannot be read is not called blank.
  EXPECT_FALSE(image_looks_blank(temp.write("broken.png", "kein Bild")));
  EXPECT_FALSE(image_looks_blank(temp.path() / "missing.png"));
}

TEST_F(ScreenImageTest, TheImagePartFitsTheLimitsAndDropsAlpha) {
  struct Case {
    const char* what;
    VImage image;
    const char* name;
    const char* mime;
    int width, height, bands;
  };
  // The longer side is brought down to 1800 with the proportions kept: 3600x2400 is halved, and
  // 900x3000 times 0.6 gives 540x1800. The noise is already 1800 on both sides and keeps its size,
  // but its 9,720,000 raw bytes hardly compress, so only the format changes.
  const Case cases[] = {
      {"big RGBA screenshot", flat(3600, 2400, 4, 200), "shot.png", "image/png", 1800, 1200, 3},
      {"tall window", flat(900, 3000, 3, 90), "tall.png", "image/png", 540, 1800, 3},
      {"small greyscale stays as it is", flat(640, 480, 1, 77), "grey.png", "image/png", 640, 480, 1},
      {"a JPEG capture becomes PNG", flat(800, 600, 3, 120), "shot.jpg", "image/png", 800, 600, 3},
      {"noise too big for PNG goes as JPEG", noise(1800, 1800), "noise.png", "image/jpeg", 1800, 1800, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto part = build_image_part(save(c.image, c.name));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->mime_type, c.mime);
    EXPECT_LE(part->bytes.size(), VISION_MAX_INLINE_BYTES);
    const VImage sent = VImage::new_from_buffer(part->bytes.data(), part->bytes.size(), "");
    EXPECT_EQ(sent.width(), c.width);
    EXPECT_EQ(sent.height(), c.height);
    EXPECT_EQ(sent.bands(), c.bands);
    EXPECT_EQ(sent.format(), VIPS_FORMAT_UCHAR);
  }
}

TEST_F(ScreenImageTest, ColoursSurviveTheShrinking) {
  // Left half red, right half blue, at twice the largest size.
  VImage left = flat(1800, 1000, 3, 0) + std::vector<double>{255, 0, 0};
  // The sum is a float image here as well; the cast after the join makes both halves 8-bit again.
  VImage right = flat(1800, 1000, 3, 0) + std::vector<double>{0, 0, 255};
  const auto part =
      build_image_part(save(left.join(right, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR), "two.png"));
  ASSERT_TRUE(part);
  const VImage sent = VImage::new_from_buffer(part->bytes.data(), part->bytes.size(), "");
  ASSERT_EQ(sent.width(), 1800);
  ASSERT_EQ(sent.height(), 500);
  // Both points are far from the seam at x 900, where shrinking may mix the two colours.
  EXPECT_EQ(sent.getpoint(100, 250), (std::vector<double>{255, 0, 0}));
  EXPECT_EQ(sent.getpoint(1700, 250), (std::vector<double>{0, 0, 255}));
}

TEST_F(ScreenImageTest, BytesThatDoNotDecodeAreSentUnchangedWithTheGuessedType) {
  struct Case {
    const char* name;
    const char* mime;
  };
  // The type is guessed from the ending without regard to case, and a name without an ending
  // counts as PNG.
  const Case cases[] = {{"shot.jpg", "image/jpeg"},
                        {"shot.JPEG", "image/jpeg"},
                        {"shot.webp", "image/webp"},
                        {"shot.png", "image/png"},
                        {"shot", "image/png"}};
  for (const auto& c : cases) {
    const auto part = build_image_part(temp.write(c.name, "not an image at all"));
    ASSERT_TRUE(part) << c.name;
    EXPECT_EQ(part->bytes, "not an image at all") << c.name;
    EXPECT_EQ(part->mime_type, c.mime) << c.name;
  }
  // Here there are no bytes to send, so no part is returned.
  EXPECT_FALSE(build_image_part(temp.path() / "missing.png"));
}

}  // namespace
}  // namespace ostrel

// GDI+ drawing: world transforms, image attributes and GdipDrawImageRectRect (exact copies at
// whole pixels, bilinear sampling otherwise, clipping, colour matrices, bad calls).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/gdiplus_session.h"
#include "host/gdiplus/blend.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_diagnostics.h"

using qel::gdiplus::BlendChannel;

namespace {

// A bitmap with its pixels readable and writable as plain bytes, disposed at the end of the scope.
class TestBitmap {
 public:
  // With stride 0 and a null pixel pointer GDI+ allocates the pixels. A failure is recorded with
  // EXPECT, since ASSERT cannot return from a constructor; bitmap_ starts as null for the
  // destructor's test.
  TestBitmap(INT width, INT height, PixelFormat format) : width_(width), height_(height), format_(format) {
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap_), Ok);
  }
  ~TestBitmap() {
    if (bitmap_ != nullptr) GdipDisposeImage(bitmap_);
  }
  // Two owners of one handle would dispose it twice, so copying is ruled out.
  TestBitmap(const TestBitmap&) = delete;
  TestBitmap& operator=(const TestBitmap&) = delete;

  GpBitmap* get() const { return bitmap_; }
  int bytesPerPixel() const { return format_ == PixelFormat24bppRGB ? 3 : 4; }

  // Copies row by row because a row in memory is padded to the stride: 13 pixels of 24 bits are 39
  // bytes, padded to 40. The result has no padding, which is the layout that At and Write expect.
  // The lock is released before returning, so a draw may follow.
  std::vector<std::uint8_t> Read() const {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * bytesPerPixel());
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, format_, &data), Ok);
    for (INT y = 0; y < height_; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + y * data.Stride;
      std::copy(row, row + width_ * bytesPerPixel(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * width_ * bytesPerPixel());
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    return pixels;
  }
  // The counterpart of Read, with the same packed layout. A vector shorter than width * height *
  // bytesPerPixel() would be read past its end; the padding bytes of a row are left alone.
  void Write(const std::vector<std::uint8_t>& pixels) {
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeWrite, format_, &data), Ok);
    for (INT y = 0; y < height_; ++y) {
      auto* row = static_cast<std::uint8_t*>(data.Scan0) + y * data.Stride;
      const auto from = pixels.begin() + static_cast<std::ptrdiff_t>(y) * width_ * bytesPerPixel();
      std::copy(from, from + width_ * bytesPerPixel(), row);
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
  }
  // The parameters follow the byte order in memory, blue first. Alpha has no place in a 24-bit
  // pixel and is ignored there.
  void Fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red, std::uint8_t alpha = 255) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * bytesPerPixel());
    for (std::size_t i = 0; i < pixels.size(); i += bytesPerPixel()) {
      pixels[i] = blue, pixels[i + 1] = green, pixels[i + 2] = red;
      if (bytesPerPixel() == 4) pixels[i + 3] = alpha;
    }
    Write(pixels);
  }
  // Keeps the low byte of each generated number, so a seed always gives the same pixels for a
  // given size and format. The alpha byte is random as well.
  void FillRandom(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * bytesPerPixel());
    for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
    Write(pixels);
  }

 private:
  GpBitmap* bitmap_ = nullptr;
  INT width_, height_;
  PixelFormat format_;
};

// Owns a drawing context for a bitmap that it does not own. Declared after the bitmap, it goes
// away first.
class TestGraphics {
 public:
  explicit TestGraphics(GpBitmap* target) { EXPECT_EQ(GdipGetImageGraphicsContext(target, &graphics_), Ok); }
  ~TestGraphics() {
    if (graphics_ != nullptr) GdipDeleteGraphics(graphics_);
  }
  TestGraphics(const TestGraphics&) = delete;
  TestGraphics& operator=(const TestGraphics&) = delete;
  GpGraphics* get() const { return graphics_; }

 private:
  GpGraphics* graphics_ = nullptr;
};

// Owns image attributes that carry one colour matrix, set for the bitmap category.
class TestAttributes {
 public:
  explicit TestAttributes(float alpha) : TestAttributes(AlphaMatrix(alpha)) {}
  // The optional grey matrix is the one applied to grey pixels under ColorMatrixFlagsAltGray; the
  // other flags used here work without it.
  explicit TestAttributes(const ColorMatrix& matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                          const ColorMatrix* grey = nullptr) {
    EXPECT_EQ(GdipCreateImageAttributes(&attributes_), Ok);
    EXPECT_EQ(GdipSetImageAttributesColorMatrix(attributes_, ColorAdjustTypeBitmap, TRUE, &matrix, grey, flags), Ok);
  }
  ~TestAttributes() {
    if (attributes_ != nullptr) GdipDisposeImageAttributes(attributes_);
  }
  TestAttributes(const TestAttributes&) = delete;
  TestAttributes& operator=(const TestAttributes&) = delete;
  GpImageAttributes* get() const { return attributes_; }

  // All five diagonal entries are 1: red, green, blue, alpha and the constant row, whose first
  // entries are the amounts added to the channels.
  static ColorMatrix Identity() {
    ColorMatrix matrix{};
    for (int i = 0; i < 5; ++i) matrix.m[i][i] = 1;
    return matrix;
  }
  // Scales alpha alone. At 0.5 an opaque pixel gets 127.5, which the tests expect as 128.
  static ColorMatrix AlphaMatrix(float alpha) {
    ColorMatrix matrix = Identity();
    matrix.m[3][3] = alpha;
    return matrix;
  }

 private:
  GpImageAttributes* attributes_ = nullptr;
};

// Draws the whole image: its bounds supply the source rectangle, so only the destination decides
// the scale, before the context's world transform is applied.
Status Draw(GpGraphics* graphics, GpBitmap* image, float x, float y, float width, float height,
            const GpImageAttributes* attributes = nullptr) {
  RectF bounds{};
  Unit unit = UnitPixel;
  GdipGetImageBounds(image, &bounds, &unit);
  return GdipDrawImageRectRect(graphics, image, x, y, width, height, 0, 0, bounds.Width, bounds.Height, UnitPixel,
                               attributes, nullptr, nullptr);
}

// Rows are taken as packed, so the offset is (y * width + x) * bytes: pixel (1, 2) of a 10-pixel,
// 3-byte page is at 63. The caller keeps x and y in range and the vector alive.
const std::uint8_t* At(const std::vector<std::uint8_t>& pixels, int width, int bytes, int x, int y) {
  return pixels.data() + (static_cast<std::size_t>(y) * width + x) * bytes;
}

}  // namespace

// Every destination pixel is the exact blend of the one source pixel over it, for each pair of
// formats, through an alpha-scaling matrix.
TEST(GdiplusDrawImage, WholePixelOffsetsBlendEachSourcePixelExactly) {
  // Declared before the GDI+ objects, so it is destroyed after them.
  GdiplusSession session;
  struct Case {
    PixelFormat source, target;
    float alpha;
  } cases[] = {
      {PixelFormat24bppRGB, PixelFormat24bppRGB, 0.5f},  {PixelFormat24bppRGB, PixelFormat24bppRGB, 1.0f},
      {PixelFormat24bppRGB, PixelFormat24bppRGB, 0.3f},  {PixelFormat32bppARGB, PixelFormat24bppRGB, 0.7f},
      {PixelFormat32bppARGB, PixelFormat24bppRGB, 1.0f}, {PixelFormat32bppRGB, PixelFormat24bppRGB, 0.5f},
      {PixelFormat24bppRGB, PixelFormat32bppARGB, 0.5f}, {PixelFormat32bppARGB, PixelFormat32bppARGB, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.source << " onto " << c.target << std::dec << " at " << c.alpha);
    TestBitmap page(40, 30, c.target);
    TestBitmap image(13, 7, c.source);
    // The seeds differ so that page and image cannot agree by chance over a whole area, and are
    // fixed so that a failure can be repeated.
    page.FillRandom(1);
    image.FillRandom(2);
    // Taken before the draw, because the expected value is worked out from the old page pixel and
    // the source pixel.
    const auto before = page.Read();
    const auto source = image.Read();
    {
      // Context and attributes end with this scope, before the page is read again.
      TestGraphics graphics(page.get());
      TestAttributes attributes(c.alpha);
      ASSERT_EQ(Draw(graphics.get(), image.get(), 20, 11, 13, 7, attributes.get()), Ok);
    }
    const auto after = page.Read();
    const int pageBytes = page.bytesPerPixel(), imageBytes = image.bytesPerPixel();
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        const std::uint8_t* was = At(before, 40, pageBytes, x, y);
        const std::uint8_t* now = At(after, 40, pageBytes, x, y);
        // Columns 20 to 32 and rows 11 to 17 belong to the 13 by 7 image; around it not a byte may
        // change.
        if (x < 20 || x >= 33 || y < 11 || y >= 18) {
          ASSERT_EQ(std::memcmp(was, now, pageBytes), 0) << "outside the image at " << x << "," << y;
          continue;
        }
        const std::uint8_t* from = At(source, 13, imageBytes, x - 20, y - 11);
        // Alpha comes from the pixel for 32bppARGB alone. The fourth byte of a 32bppRGB pixel is
        // random here and must have no effect.
        const int sourceAlpha = c.source == PixelFormat32bppARGB ? from[3] : 255;
        // Rounds to the byte that the blend uses: source alpha 200 at 0.7 gives 140, and an opaque
        // source at 0.5 gives 127.5, rounded to 128.
        const auto alpha = static_cast<std::uint8_t>(std::lround(sourceAlpha * double{c.alpha}));
        // Starts as the old page pixel and is blended over in place. The filler 0 for a 24-bit
        // page is not compared.
        std::uint8_t expected[4] = {was[0], was[1], was[2], pageBytes == 4 ? was[3] : std::uint8_t{0}};
        // The straight-alpha page has an alpha of its own to combine; the 24-bit page is opaque,
        // so its colours alone change.
        if (c.target == PixelFormat32bppARGB) {
          qel::gdiplus::BlendOverStraight(from, alpha, expected);
        } else {
          qel::gdiplus::BlendOverOpaque(from, alpha, expected);
        }
        ASSERT_EQ(std::memcmp(expected, now, pageBytes), 0) << "at " << x << "," << y;
      }
    }
  }
}

// The two ends of the alpha range: a matrix of alpha 0 changes nothing, and a draw without
// attributes copies the bytes exactly.
TEST(GdiplusDrawImage, OpaqueCopyAndNoDrawAtTheAlphaExtremes) {
  GdiplusSession session;
  TestBitmap page(20, 10, PixelFormat24bppRGB);
  TestBitmap image(5, 5, PixelFormat24bppRGB);
  page.Fill(10, 20, 30);
  image.FillRandom(3);
  const auto before = page.Read();
  TestGraphics graphics(page.get());
  {
    TestAttributes none(0.0f);
    ASSERT_EQ(Draw(graphics.get(), image.get(), 2, 2, 5, 5, none.get()), Ok);
    // Checked before the opaque draw below, which does change the page.
    EXPECT_EQ(page.Read(), before);
  }
  ASSERT_EQ(Draw(graphics.get(), image.get(), 2, 2, 5, 5), Ok);  // no attributes: drawn as it is
  const auto after = page.Read();
  const auto source = image.Read();
  for (int y = 0; y < 5; ++y) {
    // Compares one image row at a time, 5 pixels of 3 bytes, with the part of the page that starts
    // at column 2, row 2.
    EXPECT_EQ(std::memcmp(At(after, 20, 3, 2, y + 2), At(source, 5, 3, 0, y), 15), 0);
  }
}

// Images cut at every edge of the bitmap, and images wholly outside it.
TEST(GdiplusDrawImage, ClipsToTheBitmap) {
  GdiplusSession session;
  struct Case {
    float x, y;
  } cases[] = {{-3, -2}, {17, 8}, {-4, 7}, {15, -4}, {-100, 0}, {0, 50}, {-5, -5}, {-2.5f, -1.5f}, {18.5f, 8.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    TestBitmap page(20, 10, PixelFormat24bppRGB);
    TestBitmap image(5, 5, PixelFormat24bppRGB);
    page.Fill(0, 0, 0);
    // White on a black page makes a result byte equal to 255 times the covered area.
    image.Fill(255, 255, 255);
    TestGraphics graphics(page.get());
    ASSERT_EQ(Draw(graphics.get(), image.get(), c.x, c.y, 5, 5), Ok);
    const auto after = page.Read();
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        // How much of pixel (x, y) the image rectangle covers.
        const double coverX = std::clamp(std::min<double>(x + 1, c.x + 5) - std::max<double>(x, c.x), 0.0, 1.0);
        // The overlap of two intervals, clamped because it is negative when they are apart. At y =
        // 8.5, row 8 is covered by 9 - 8.5 = 0.5 and row 9 fully, while the part from 10 to 13.5
        // falls off the page.
        const double coverY = std::clamp(std::min<double>(y + 1, c.y + 5) - std::max<double>(y, c.y), 0.0, 1.0);
        // The corner pixel (18, 8) of the image at (18.5, 8.5) is a quarter covered: 63.75,
        // expected as 64. At whole positions the result is either 0 or 255.
        EXPECT_EQ(At(after, 20, 3, x, y)[1], std::lround(255 * coverX * coverY)) << x << "," << y;
      }
    }
  }
}

// Rows of 24-bit texels drawn onto a black page through a destination and a source rectangle;
// the texels and the page's pixels are given by their blue value (green and red stay 0).
TEST(GdiplusDrawImage, RectanglesPlaceTheTexels) {
  const struct Case {
    const char* name;
    INT pageWidth, pageHeight;
    INT imageWidth, imageHeight;
    std::vector<std::uint8_t> texels;
    // A negative width draws from x towards the left, which reverses the row: 10 20 30 40 becomes
    // 40 30 20 10.
    float x, y, width, height;
    // Counted in texels of the image; the part selected is stretched or squeezed to the
    // destination rectangle.
    float sourceX, sourceY, sourceWidth, sourceHeight;
    // Blue values in reading order, pageWidth * pageHeight of them, since the comparison covers
    // the whole page.
    std::vector<std::uint8_t> expected;
  } cases[] = {
      // At half a pixel each destination pixel is the average of two texels; the edges are half
      // covered: half of 10 over black, then (10+20)/2, (20+40)/2, (40+80)/2, half of 80.
      {"fractional offset samples bilinearly",
       12, 3, 4, 1, {10, 20, 40, 80}, 2.5f, 1, 4, 1, 0, 0, 4, 1,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
        0, 0, 5, 15, 30, 60, 40, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"source rectangle selects part of the image",
       4, 1, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 2, 1, 1, 1, 2, 1, {6, 7, 0, 0}},
      {"mirrored destination flips the image",
       4, 1, 4, 1, {10, 20, 30, 40}, 4, 0, -4, 1, 0, 0, 4, 1, {40, 30, 20, 10}},
  };
  // Blue values as 24-bit pixels.
  const auto pixels = [](const std::vector<std::uint8_t>& blues) {
    std::vector<std::uint8_t> bytes;
    // Turns a value such as 10 into the bytes 10, 0, 0, in the order blue, green, red.
    for (std::uint8_t blue : blues) bytes.insert(bytes.end(), {blue, 0, 0});
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One session per case; being declared first, it ends after the case's bitmaps and context.
    GdiplusSession session;
    TestBitmap page(c.pageWidth, c.pageHeight, PixelFormat24bppRGB);
    TestBitmap image(c.imageWidth, c.imageHeight, PixelFormat24bppRGB);
    page.Fill(0, 0, 0);
    image.Write(pixels(c.texels));
    TestGraphics graphics(page.get());
    ASSERT_EQ(GdipDrawImageRectRect(graphics.get(), image.get(), c.x, c.y, c.width, c.height, c.sourceX, c.sourceY,
                                    c.sourceWidth, c.sourceHeight, UnitPixel, nullptr, nullptr, nullptr),
              Ok);
    // Vector equality also checks the untouched pixels and the zero green and red bytes.
    EXPECT_EQ(page.Read(), pixels(c.expected));
  }
}

TEST(GdiplusDrawImage, ScalesThroughTheDestinationRectangle) {
  GdiplusSession session;
  TestBitmap page(10, 10, PixelFormat24bppRGB);
  TestBitmap image(2, 2, PixelFormat24bppRGB);
  page.Fill(0, 0, 0);
  image.Fill(200, 100, 50);
  TestGraphics graphics(page.get());
  // Two texels become six pixels, so the rectangle spans pixels 2 to 7 in both directions. The
  // image is one flat colour, which interpolation inside must reproduce exactly.
  ASSERT_EQ(Draw(graphics.get(), image.get(), 2, 2, 6, 6), Ok);
  const auto after = page.Read();
  // Well inside, the colour itself; outside the rectangle and its edge fringe, nothing.
  for (int y = 3; y < 7; ++y) {
    // Starts one pixel in from the rectangle's edge, where the black page cannot be mixed in.
    for (int x = 3; x < 7; ++x) EXPECT_EQ(At(after, 10, 3, x, y)[0], 200) << x << "," << y;
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(At(after, 10, 3, i, 0)[0], 0);
    EXPECT_EQ(At(after, 10, 3, 0, i)[0], 0);
    EXPECT_EQ(At(after, 10, 3, i, 9)[0], 0);
    EXPECT_EQ(At(after, 10, 3, 9, i)[0], 0);
  }
}

// Where texel i of a three-texel row lands after each sequence of world-transform calls: the
// transforms compose in the order asked for, and positive angles turn clockwise.
TEST(GdiplusWorldTransform, PrependAndAppendComposeInOrder) {
  GdiplusSession session;
  struct Step {
    bool rotate;
    // For a rotation b is unused.
    float a, b;  // angle, or dx and dy
    MatrixOrder order;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Expected page column and row of each texel. For 90 degrees and then an appended move by (10,
    // 2), the centre of texel 0 goes from (0.5, 0.5) to (-0.5, 0.5) and on to (9.5, 2.5), which is
    // pixel (9, 2). Prepending the move (2, -10) instead takes it to (2.5, -9.5) first, and the
    // turn then gives the same (9.5, 2.5).
    int x[3], y[3];
  } cases[] = {
      {"rotate 90, then translate appended", {{true, 90, 0, MatrixOrderPrepend}, {false, 10, 2, MatrixOrderAppend}},
       {9, 9, 9}, {2, 3, 4}},
      {"rotate 90, then translate prepended", {{true, 90, 0, MatrixOrderPrepend}, {false, 2, -10, MatrixOrderPrepend}},
       {9, 9, 9}, {2, 3, 4}},
      {"translate, then rotate 90 prepended", {{false, 10, 2, MatrixOrderPrepend}, {true, 90, 0, MatrixOrderPrepend}},
       {9, 9, 9}, {2, 3, 4}},
      {"translate, then rotate 180 appended", {{false, -8, -6, MatrixOrderPrepend}, {true, 180, 0, MatrixOrderAppend}},
       {7, 6, 5}, {5, 5, 5}},
      {"rotate -90 (anticlockwise), then translate appended",
       {{true, -90, 0, MatrixOrderPrepend}, {false, 3, 12, MatrixOrderAppend}}, {3, 3, 3}, {11, 10, 9}},
      {"rotate 450 is rotate 90", {{true, 450, 0, MatrixOrderPrepend}, {false, 10, 2, MatrixOrderAppend}},
       {9, 9, 9}, {2, 3, 4}},
      {"two translations add", {{false, 3, 1, MatrixOrderPrepend}, {false, 4, 2, MatrixOrderAppend}}, {7, 8, 9},
       {3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBitmap page(20, 20, PixelFormat24bppRGB);
    TestBitmap image(3, 1, PixelFormat24bppRGB);
    page.Fill(0, 0, 0);
    // Three different blue values tell the texels apart, and none is 0, so a drawn pixel can be
    // counted against the black page.
    image.Write({50, 0, 0, 100, 0, 0, 150, 0, 0});
    TestGraphics graphics(page.get());
    // The steps run on a new context, so the first one starts from the identity transform.
    for (const Step& step : c.steps) {
      if (step.rotate) {
        ASSERT_EQ(GdipRotateWorldTransform(graphics.get(), step.a, step.order), Ok);
      } else {
        ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), step.a, step.b, step.order), Ok);
      }
    }
    ASSERT_EQ(Draw(graphics.get(), image.get(), 0, 0, 3, 1), Ok);
    const auto after = page.Read();
    int drawn = 0;
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) drawn += At(after, 20, 3, x, y)[0] != 0;
    }
    // Exactly three lit pixels: quarter turns must land on whole pixels, and a tiny error in sine
    // or cosine must not smear a texel over its neighbours. This also catches a stray pixel that
    // the position checks below would miss.
    EXPECT_EQ(drawn, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(after, 20, 3, c.x[i], c.y[i])[0], 50 * (i + 1)) << "texel " << i;
  }
}

TEST(GdiplusWorldTransform, FortyFiveDegreesKeepsTheCentreAndTheArea) {
  GdiplusSession session;
  TestBitmap page(40, 40, PixelFormat24bppRGB);
  TestBitmap image(10, 10, PixelFormat24bppRGB);
  page.Fill(0, 0, 0);
  image.Fill(255, 255, 255);
  TestGraphics graphics(page.get());
  // About the page centre: move the centre to the origin, turn, move back.
  ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), 20, 20, MatrixOrderPrepend), Ok);
  // Each prepended call acts on a point before the earlier ones, so the code lists the steps
  // backwards: a point is moved by -20, turned, and moved by +20.
  ASSERT_EQ(GdipRotateWorldTransform(graphics.get(), 45, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), -20, -20, MatrixOrderPrepend), Ok);
  // The square runs from 15 to 25, so its centre is the page centre (20, 20), which the transform
  // leaves in place.
  ASSERT_EQ(Draw(graphics.get(), image.get(), 15, 15, 10, 10), Ok);
  const auto after = page.Read();
  // Adding up the blue bytes measures the area: a pixel counts by its cover, and dividing by 255
  // gives whole pixels.
  long total = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) total += At(after, 40, 3, x, y)[0];
  }
  // Turning keeps the area of 10 * 10 = 100 pixels; the tolerance of 3 allows for the way the
  // slanted edges are sampled.
  EXPECT_NEAR(total / 255.0, 100.0, 3.0);
  EXPECT_EQ(At(after, 40, 3, 20, 20)[0], 255);
  // Half the diagonal is 10 * 1.414 / 2 = 7.07, so the top corner lies at 20 - 7.07 = 12.93. Row
  // 15 is well inside at this column.
  EXPECT_EQ(At(after, 40, 3, 20, 15)[0], 255) << "the diamond reaches 7 pixels up";
  // Row 11 ends at 12, just above the top corner.
  EXPECT_EQ(At(after, 40, 3, 20, 11)[0], 0);
  // The nearest corner of this pixel, (16, 16), is 4 + 4 = 8 away from the centre counted along
  // both axes, beyond the diamond's 7.07.
  EXPECT_EQ(At(after, 40, 3, 15, 15)[0], 0) << "the square's old corner is empty";
}

// The colour matrix in its general row-vector form, per-channel form and with its grey flags.
TEST(GdiplusImageAttributes, ColourMatricesMapPixelsAsRowVectors) {
  GdiplusSession session;
  // An output channel j is the sum of input i times m[i][j], with the indexes red, green, blue,
  // alpha and a constant 1. Colours count from 0 to 1, so 0.5 in the constant row adds 127.5.
  ColorMatrix swapRedBlue = TestAttributes::Identity();
  swapRedBlue.m[0][0] = swapRedBlue.m[2][2] = 0;
  // Row is the input and column the output: m[0][2] sends red to blue and m[2][0] sends blue to
  // red.
  swapRedBlue.m[0][2] = swapRedBlue.m[2][0] = 1;
  ColorMatrix invert = TestAttributes::Identity();
  // Each colour becomes 1 - c, so 10 turns into 255 - 10 = 245.
  for (int i = 0; i < 3; ++i) invert.m[i][i] = -1, invert.m[4][i] = 1;
  ColorMatrix greyFromGreen{};  // every colour channel takes green; alpha halves
  // The matrix starts as zeros, so red and blue input are dropped and green alone feeds the three
  // colour outputs.
  for (int i = 0; i < 3; ++i) greyFromGreen.m[1][i] = 1;
  // Alpha 255 * 0.5 rounds to 128, and green 200 over black gives 200 * 128 / 255 = 100.4,
  // expected as 100.
  greyFromGreen.m[3][3] = 0.5f, greyFromGreen.m[4][4] = 1;
  ColorMatrix brighten = TestAttributes::Identity();
  // For the brighten case, 200 + 127.5 is cut to 255, 0 becomes 128 and 100 becomes 227.5,
  // expected as 228.
  for (int i = 0; i < 3; ++i) brighten.m[4][i] = 0.5f;  // adds 127.5, clamped at 255

  struct Case {
    const char* name;
    ColorMatrix matrix;
    ColorMatrixFlags flags;
    // With the skip-greys flag, 40 40 40 counts as a grey and stays, while 40 41 40 has unequal
    // channels and goes through the matrix.
    std::uint8_t in[3];        // blue, green, red
    std::uint8_t expected[3];  // blended over black, page blue-green-red
  } cases[] = {
      {"swap red and blue", swapRedBlue, ColorMatrixFlagsDefault, {10, 20, 30}, {30, 20, 10}},
      {"invert", invert, ColorMatrixFlagsDefault, {10, 20, 30}, {245, 235, 225}},
      {"grey from green at half alpha", greyFromGreen, ColorMatrixFlagsDefault, {10, 200, 30}, {100, 100, 100}},
      {"brighten clamps", brighten, ColorMatrixFlagsDefault, {200, 0, 100}, {255, 128, 228}},
      {"skip greys leaves a grey", invert, ColorMatrixFlagsSkipGrays, {40, 40, 40}, {40, 40, 40}},
      {"skip greys maps a colour", invert, ColorMatrixFlagsSkipGrays, {40, 41, 40}, {215, 214, 215}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBitmap page(3, 1, PixelFormat24bppRGB);
    TestBitmap image(1, 1, PixelFormat24bppRGB);
    page.Fill(0, 0, 0);
    image.Write({c.in[0], c.in[1], c.in[2]});
    TestGraphics graphics(page.get());
    TestAttributes attributes(c.matrix, c.flags);
    // Drawn on the middle one of the three page pixels, so its blue, green and red are bytes 3 to
    // 5 of the row.
    ASSERT_EQ(Draw(graphics.get(), image.get(), 1, 0, 1, 1, attributes.get()), Ok);
    const auto after = page.Read();
    EXPECT_EQ(after[3], c.expected[0]);
    EXPECT_EQ(after[4], c.expected[1]);
    EXPECT_EQ(after[5], c.expected[2]);
  }
}

// One draw with two matrices: the grey first pixel takes the identity matrix and is copied, while
// the coloured second pixel takes the zero matrix, gets alpha 0 and leaves the page's 9 9 9.
TEST(GdiplusImageAttributes, AltGreyUsesTheGreyMatrixForGreys) {
  GdiplusSession session;
  ColorMatrix zero{};  // colours vanish (alpha 0)
  ColorMatrix keep = TestAttributes::Identity();
  TestBitmap page(2, 1, PixelFormat24bppRGB);
  TestBitmap image(2, 1, PixelFormat24bppRGB);
  page.Fill(9, 9, 9);
  image.Write({50, 50, 50, 50, 60, 70});
  TestGraphics graphics(page.get());
  // The alternate-grey flag needs this second matrix; the call is refused when it is null, as the
  // next test shows.
  TestAttributes attributes(zero, ColorMatrixFlagsAltGray, &keep);
  ASSERT_EQ(Draw(graphics.get(), image.get(), 0, 0, 2, 1, attributes.get()), Ok);
  EXPECT_EQ(page.Read(), (std::vector<std::uint8_t>{50, 50, 50, 9, 9, 9}));
}

TEST(GdiplusImageAttributes, BitmapAdjustmentWinsAndDisablingRemovesIt) {
  GdiplusSession session;
  TestBitmap page(1, 1, PixelFormat24bppRGB);
  TestBitmap image(1, 1, PixelFormat24bppRGB);
  image.Write({200, 200, 200});
  // A raw handle, since this test changes the settings step by step and disposes the object twice
  // on purpose.
  GpImageAttributes* attributes = nullptr;
  ASSERT_EQ(GdipCreateImageAttributes(&attributes), Ok);
  const ColorMatrix quarter = TestAttributes::AlphaMatrix(0.25f);
  const ColorMatrix half = TestAttributes::AlphaMatrix(0.5f);
  // The default category applies to bitmaps as long as the bitmap category has no setting of its
  // own.
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeDefault, TRUE, &quarter, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  TestGraphics graphics(page.get());
  // The page is cleared before each draw, otherwise the translucent results would build up on one
  // another. The lambda reads the attributes afresh, so it shows the settings in force at the time
  // of the call.
  auto drawnOverBlack = [&] {
    page.Fill(0, 0, 0);
    EXPECT_EQ(Draw(graphics.get(), image.get(), 0, 0, 1, 1, attributes), Ok);
    return page.Read()[0];
  };
  // 200 * 64 / 255 = 50.2, expected as 50.
  EXPECT_EQ(drawnOverBlack(), 50);  // alpha 64 (63.75)
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &half, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  // The bitmap setting replaces the default one instead of multiplying with it: alpha 128 gives
  // 200 * 128 / 255 = 100.4. Both together would give only about 25.
  EXPECT_EQ(drawnOverBlack(), 100);
  // Switching a category off needs no matrix. The default setting was kept all along, so the next
  // draw gives 50 again.
  ASSERT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, FALSE, nullptr, nullptr,
                                              ColorMatrixFlagsDefault),
            Ok);
  EXPECT_EQ(drawnOverBlack(), 50);
  // Switching a category on does need a matrix.
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, nullptr, nullptr,
                                              ColorMatrixFlagsDefault),
            InvalidParameter);
  // Here the main matrix is present, but the alternate-grey flag lacks its grey matrix.
  EXPECT_EQ(GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &half, nullptr,
                                              ColorMatrixFlagsAltGray),
            InvalidParameter);
  EXPECT_EQ(GdipDisposeImageAttributes(attributes), Ok);
  // The handle is already disposed, and the second call must say so rather than release it again.
  EXPECT_EQ(GdipDisposeImageAttributes(attributes), InvalidParameter);
}

TEST(GdiplusDrawImage, DrawingABitmapOntoItselfReadsTheOriginal) {
  GdiplusSession session;
  TestBitmap page(6, 1, PixelFormat24bppRGB);
  page.Write({1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 0});
  TestGraphics graphics(page.get());
  // The source columns 0 to 4 overlap the destination columns 1 to 5. The draw must behave as if
  // it read a copy made beforehand; a plain forward copy would carry the first pixel's 1 along the
  // whole row.
  ASSERT_EQ(GdipDrawImageRectRect(graphics.get(), page.get(), 1, 0, 5, 1, 0, 0, 5, 1, UnitPixel, nullptr, nullptr,
                                  nullptr),
            Ok);
  EXPECT_EQ(page.Read(), (std::vector<std::uint8_t>{1, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0}));
}

TEST(GdiplusDrawImage, BadCallsFailWithoutDrawing) {
  GdiplusSession session;
  TestBitmap page(4, 4, PixelFormat24bppRGB);
  TestBitmap image(2, 2, PixelFormat24bppRGB);
  page.Fill(0, 0, 0);
  image.Fill(255, 255, 255);
  const auto before = page.Read();
  TestGraphics graphics(page.get());
  // The rectangles stay valid, so one changed argument at a time is the reason for each failure.
  auto draw = [&](GpGraphics* g, GpImage* i, float sourceWidth, Unit unit, DrawImageAbort abort = nullptr) {
    return GdipDrawImageRectRect(g, i, 0, 0, 2, 2, 0, 0, sourceWidth, 2, unit, nullptr, abort, nullptr);
  };
  EXPECT_EQ(draw(nullptr, image.get(), 2, UnitPixel), InvalidParameter);
  EXPECT_EQ(draw(graphics.get(), nullptr, 2, UnitPixel), InvalidParameter);
  EXPECT_EQ(draw(graphics.get(), image.get(), 0, UnitPixel), InvalidParameter);
  // NaN fails ordinary comparisons, so a plain test for a width of zero or less would let it
  // through.
  EXPECT_EQ(draw(graphics.get(), image.get(), NAN, UnitPixel), InvalidParameter);
  EXPECT_EQ(draw(graphics.get(), image.get(), 2, UnitInch), NotImplemented);
  // The callback requests the stop; the draw must end with Aborted and leave the page black.
  EXPECT_EQ(draw(graphics.get(), image.get(), 2, UnitPixel, [](void*) -> BOOL { return TRUE; }), Aborted);
  BitmapData data{};
  // Puts the draw's target into the locked state for the next call. It must be unlocked before
  // Read below locks it again.
  ASSERT_EQ(GdipBitmapLockBits(page.get(), nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  EXPECT_EQ(draw(graphics.get(), image.get(), 2, UnitPixel), ObjectBusy);
  ASSERT_EQ(GdipBitmapUnlockBits(page.get(), &data), Ok);
  // A single check after the failed draws, as none of them may have left white on the page.
  EXPECT_EQ(page.Read(), before);
  // A cast value outside the two matrix orders must be refused.
  EXPECT_EQ(GdipTranslateWorldTransform(graphics.get(), 1, 1, static_cast<MatrixOrder>(5)), InvalidParameter);
  EXPECT_EQ(GdipRotateWorldTransform(nullptr, 1, MatrixOrderAppend), InvalidParameter);
}

TEST(GdiplusGraphics, DisposingTheTargetFirstLeavesTheContextHarmless) {
  GdiplusSession session;
  // Held as a raw handle, because TestBitmap would dispose the page again at the end of the scope.
  GpBitmap* page = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat24bppRGB, nullptr, &page), Ok);
  TestBitmap image(2, 2, PixelFormat24bppRGB);
  GpGraphics* graphics = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(page, &graphics), Ok);
  // From here on the context refers to a bitmap that is gone; drawing must report an error, yet
  // the context itself can still be deleted.
  ASSERT_EQ(GdipDisposeImage(page), Ok);
  EXPECT_EQ(Draw(graphics, image.get(), 0, 0, 2, 2), InvalidParameter);
  EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);
  // A handle that has been deleted must be recognised as such.
  EXPECT_EQ(GdipDeleteGraphics(graphics), InvalidParameter);
  // The variable still has its old value, so the next check shows that a failed call sets the
  // output to null.
  EXPECT_EQ(GdipGetImageGraphicsContext(nullptr, &graphics), InvalidParameter);
  EXPECT_EQ(graphics, nullptr);
}

// Mappings far outside the bitmap, vanishingly small or huge, or not finite, draw at most what
// they cover and read and write nothing out of bounds.
TEST(GdiplusDrawImage, ExtremeMappingsStayInBounds) {
  GdiplusSession session;
  struct Case {
    const char* name;
    float x, y, width, height;
    float rotation;
    // The source's top and height are fixed at 0 and 4 in the call, so just the horizontal
    // placement goes outside the 4 by 4 image.
    float sourceX, sourceWidth;
  } cases[] = {
      {"far right", 1e30f, 0, 4, 4, 0, 0, 4},
      {"far left", -1e30f, 0, 4, 4, 0, 0, 4},
      {"far and fractional", 1e9f + 0.5f, -1e9f, 4, 4, 0, 0, 4},
      {"vanishingly small", 3, 3, 1e-30f, 1e-30f, 0, 0, 4},
      {"huge", -1e20f, -1e20f, 1e30f, 1e30f, 0, 0, 4},
      {"huge and turned", -1e6f, -1e6f, 2e6f, 2e6f, 33, 0, 4},
      {"turned by NaN", 2, 2, 4, 4, NAN, 0, 4},
      {"turned by infinity", 2, 2, 4, 4, INFINITY, 0, 4},
      {"source far outside", 2, 2, 4, 4, 0, 1e30f, 4},
      {"source partly outside", 2, 2, 4, 4, 0, -2, 4},
      {"mirrored", 6, 2, -4, 4, 0, 0, 4},
  };
  for (const Case& c : cases) {
    // The two modes sample differently, so each mapping has to hold under both.
    for (const InterpolationMode mode : {InterpolationModeDefault, InterpolationModeHighQualityBicubic}) {
      SCOPED_TRACE(testing::Message() << c.name << ", interpolation mode " << mode);
      TestBitmap page(8, 8, PixelFormat24bppRGB);
      TestBitmap image(4, 4, PixelFormat32bppARGB);
      page.Fill(0, 0, 0);
      // At alpha 200, white over black reaches 255 * 200 / 255 = 200 where it covers a pixel
      // fully.
      image.Fill(255, 255, 255, 200);
      TestGraphics graphics(page.get());
      ASSERT_EQ(GdipSetInterpolationMode(graphics.get(), mode), Ok);
      // True for NaN as well, since NaN is unequal to everything; both non-finite angles must be
      // accepted with Ok.
      if (c.rotation != 0) {
        ASSERT_EQ(GdipRotateWorldTransform(graphics.get(), c.rotation, MatrixOrderPrepend), Ok);
      }
      const Status status = GdipDrawImageRectRect(graphics.get(), image.get(), c.x, c.y, c.width, c.height, c.sourceX,
                                                  0, c.sourceWidth, 4, UnitPixel, nullptr, nullptr, nullptr);
      EXPECT_EQ(status, Ok);
      // An upper limit alone, as these mappings differ in what they cover. It would catch a pixel
      // blended twice or an overshoot of the bicubic filter.
      for (std::uint8_t value : page.Read()) EXPECT_LE(value, 200);
    }
  }
}

// Random placements, sizes, source rectangles, turns and formats: every call ends with a status,
// and (under the sanitizers) nothing is read or written outside the two bitmaps.
TEST(GdiplusDrawImage, RandomDrawsStayInBounds) {
  GdiplusSession session;
  // The fixed seed ties a round number to its case. Adding or removing a use of random changes the
  // rounds that follow.
  std::mt19937 random(20261222);
  // Positions reach beyond pages of at most 17 by 13 pixels, sizes include mirrored ones, and
  // angles exceed a full turn either way.
  std::uniform_real_distribution<float> position(-20, 30), size(-8, 24), angle(-400, 400);
  const PixelFormat formats[] = {PixelFormat24bppRGB, PixelFormat32bppRGB, PixelFormat32bppARGB};
  for (int round = 0; round < 400; ++round) {
    // The remainder plus 1 gives a width of 1 to 17 and a height of 1 to 13, never an empty
    // bitmap.
    TestBitmap page(1 + random() % 17, 1 + random() % 13, formats[random() % 3]);
    TestBitmap image(1 + random() % 9, 1 + random() % 9, formats[random() % 3]);
    page.FillRandom(static_cast<unsigned>(round));
    image.FillRandom(static_cast<unsigned>(round) + 1);
    TestGraphics graphics(page.get());
    // Each of the three settings is applied in about half of the rounds, so they also occur in
    // combination and not at all.
    if (random() % 2) GdipSetInterpolationMode(graphics.get(), InterpolationModeHighQualityBicubic);
    if (random() % 2) GdipRotateWorldTransform(graphics.get(), angle(random), MatrixOrderPrepend);
    if (random() % 2) GdipTranslateWorldTransform(graphics.get(), position(random), position(random), MatrixOrderAppend);
    // Gives 0, 0.25, 0.5, 0.75 or 1.
    const float alpha = static_cast<float>(random() % 5) / 4;
    TestAttributes attributes(alpha);
    // Dividing the position by 4 puts the source origin between -5 and 7.5, near or partly outside
    // images of 1 to 9 texels. The attributes are passed in about half of the rounds.
    const Status status =
        GdipDrawImageRectRect(graphics.get(), image.get(), position(random), position(random), size(random),
                              size(random), position(random) / 4, position(random) / 4, size(random), size(random),
                              UnitPixel, random() % 2 ? attributes.get() : nullptr, nullptr, nullptr);
    // Negative or nearly empty source sizes can occur, so a refusal is as acceptable as Ok, but no
    // other status is.
    ASSERT_TRUE(status == Ok || status == InvalidParameter) << "round " << round << ": status " << status;
  }
}

// The transform read into a matrix, reset to the identity, and set again from the matrix: a pixel
// drawn after each lands where that transform puts it.
TEST(GdiplusWorldTransform, GetResetAndSet) {
  GdiplusSession session;
  TestBitmap page(8, 4, PixelFormat24bppRGB);
  TestBitmap dot(1, 1, PixelFormat24bppRGB);
  // The 200 in blue is what landsAt looks for.
  dot.Fill(200, 100, 50);
  TestGraphics graphics(page.get());
  GpMatrix* matrix = nullptr;
  ASSERT_EQ(GdipCreateMatrix(&matrix), Ok);
  ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), 5, 2, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipGetWorldTransform(graphics.get(), matrix), Ok);
  // Draws the dot at the origin, so its place on the page is the translation in force. It returns
  // nothing, which allows ASSERT inside; a failure there leaves just the lambda.
  auto landsAt = [&](int x, int y) {
    // Removes the dot of the previous call, which would otherwise count as a second one.
    page.Fill(0, 0, 0);
    ASSERT_EQ(Draw(graphics.get(), dot.get(), 0, 0, 1, 1), Ok);
    const auto pixels = page.Read();
    for (int py = 0; py < 4; ++py) {
      for (int px = 0; px < 8; ++px) {
        // Looks at the whole page, so a dot left in a wrong place fails as well as one missing
        // from the right place.
        EXPECT_EQ(At(pixels, 8, 3, px, py)[0], px == x && py == y ? 200 : 0) << px << "," << py;
      }
    }
  };
  landsAt(5, 2);
  // Resets the context but must leave the matrix read from it alone; setting that matrix again
  // below brings the dot back to (5, 2).
  ASSERT_EQ(GdipResetWorldTransform(graphics.get()), Ok);
  landsAt(0, 0);
  ASSERT_EQ(GdipSetWorldTransform(graphics.get(), matrix), Ok);
  landsAt(5, 2);
  // A null matrix or a null context is refused. The matrix is deleted after these calls because
  // one of them still passes it.
  EXPECT_EQ(GdipSetWorldTransform(graphics.get(), nullptr), InvalidParameter);
  EXPECT_EQ(GdipGetWorldTransform(nullptr, matrix), InvalidParameter);
  EXPECT_EQ(GdipResetWorldTransform(nullptr), InvalidParameter);
  GdipDeleteMatrix(matrix);
}

// A one-pixel checkerboard turned by 45 degrees and made four times smaller averages to grey under
// the bicubic mode: the filter widens with the reduction instead of picking every fourth texel.
TEST(GdiplusDrawImage, TurnedAndShrunkBicubicAverages) {
  GdiplusSession session;
  TestBitmap page(24, 24, PixelFormat24bppRGB);
  TestBitmap board(64, 64, PixelFormat24bppRGB);
  std::vector<std::uint8_t> squares(64 * 64 * 3);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Neighbours along a row or column differ, and so every fourth texel has the same value:
      // picking those would give plain black or white.
      const std::uint8_t value = (x + y) % 2 ? 255 : 0;
      // Writes the value to the three bytes of the texel, so the board is grey without colour.
      std::fill_n(squares.begin() + (y * 64 + x) * 3, 3, value);
    }
  }
  board.Write(squares);
  page.Fill(0, 0, 0);
  TestGraphics graphics(page.get());
  ASSERT_EQ(GdipSetInterpolationMode(graphics.get(), InterpolationModeHighQualityBicubic), Ok);
  // The rotation prepended after this move acts first, so the board turns about its own centre
  // before going to (12, 12).
  ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), 12, 12, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipRotateWorldTransform(graphics.get(), 45, MatrixOrderPrepend), Ok);
  // Squeezes 64 texels into 16 pixels, with the rectangle laid evenly around the origin.
  ASSERT_EQ(Draw(graphics.get(), board.get(), -8, -8, 16, 16), Ok);
  const auto pixels = page.Read();
  // Pixels well inside the turned square (its inscribed circle has radius 8).
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      // Tests the distance from the pixel's centre to the page centre. The limit of 5 against the
      // inscribed radius of 8 keeps the black surroundings out of the filter's reach.
      if (std::hypot(x + 0.5 - 12, y + 0.5 - 12) > 5) continue;
      // The mean of equally many 0 and 255 texels is 127.5; the tolerance of 12 leaves room for
      // the filter's uneven weights.
      EXPECT_NEAR(At(pixels, 24, 3, x, y)[0], 128, 12) << x << "," << y;
    }
  }
}

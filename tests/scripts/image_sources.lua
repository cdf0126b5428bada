-- Which image is drawn: WI wins over WF; a WF that is missing or no image still gives ":OK" and a
-- copy of the page; a PNG with alpha keeps its alpha, multiplied by AL, read from the file or from
-- the same file loaded as a bitmap.

local statuses = {}
function CallBack(message) statuses[#statuses + 1] = message end

local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local fixtures = source_dir .. "/tests/support/fixtures/"
local logo_path = fixtures .. "alpha_logo.png"  -- 24 x 12, pixel (x, y) as below
local function logo_pixel(x, y)
  return (x * 10) % 256, (y * 20) % 256, (255 - x * 10) % 256, (x * 11 + y * 23) % 256
end

local function blend(source, page, a)
  return math.floor((source * a + page * (255 - a)) / 255 + 0.5)
end

-- The Windows build blends in the platform's GDI+, whose rounding may differ by one level.
local windows = package.config:sub(1, 1) == "\\"
local tolerance = windows and 1 or 0
local function near(value, expected) return math.abs(value - expected) <= tolerance end

local same_pixels = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua").same_pixels

local page = LBitmap.new(100, 50, 0x336699)

-- WI and WF: only the bitmap is drawn.
local mark = LBitmap.new(30, 20, 0xFFFF00)
local bitmap_only = assert(Watermark({ "IM", page }, { "WI", mark }, { "AL", 0.5 }))
local both = assert(Watermark({ "IM", page }, { "WF", logo_path }, { "WI", mark }, { "AL", 0.5 }))
same_pixels(both, bitmap_only, "WI with WF")

-- Files that give nothing to draw: the call succeeds with a copy of the page.
local tmp = assert(os.getenv("QEL_TEST_TMP"), "QEL_TEST_TMP is not set")
if not windows then os.execute("mkdir -p '" .. tmp .. "'") end
local empty_path = tmp .. "/image_sources_empty.png"
assert(io.open(empty_path, "wb")):close()
for _, path in ipairs({ fixtures .. "no_such_file.png", fixtures .. "not_an_image.png", empty_path, fixtures }) do
  statuses = {}
  local copy = Watermark({ "IM", page }, { "WF", path })
  assert(copy, path .. ": no result")
  assert(statuses[1] == "Watermark:OK" and #statuses == 1, path .. ": " .. tostring(statuses[1]))
  same_pixels(copy, page, path)
end
os.remove(empty_path)

-- The PNG's alpha times AL blends each pixel; the image sits at (38, 19).
local pr, pg, pb = page:pixel(0, 0)
for _, alpha in ipairs({ 1.0, 0.5 }) do
  local from_file = assert(Watermark({ "IM", page }, { "WF", logo_path }, { "AL", alpha }))
  for _, point in ipairs({ { 0, 0 }, { 23, 11 }, { 5, 7 }, { 17, 2 }, { 12, 6 } }) do
    local r, g, b, a = logo_pixel(point[1], point[2])
    a = math.floor(a * alpha + 0.5)
    local x, y = 38 + point[1], 19 + point[2]
    local rr, rg, rb = from_file:pixel(x, y)
    assert(near(rr, blend(r, pr, a)) and near(rg, blend(g, pg, a)) and near(rb, blend(b, pb, a)),
      string.format("AL %g: pixel %d,%d is %d,%d,%d", alpha, x, y, rr, rg, rb))
  end
  -- The same file loaded as a 32-bit bitmap with alpha and passed as WI draws the same.
  local loaded = assert(LBitmap.load(logo_path))
  assert(loaded:format() == LBitmap.Bgra32, "a PNG with alpha loads as Bgra32")
  local from_bitmap = assert(Watermark({ "IM", page }, { "WI", loaded }, { "AL", alpha }))
  same_pixels(from_bitmap, from_file, "AL " .. alpha .. ": WI loaded from the PNG against WF")
end
-- Watermark bitmaps of other formats are converted: a grey, a 32-bit and a 24-bit bitmap of the
-- same colour draw the same.
local bgr = assert(Watermark({ "IM", page }, { "WI", LBitmap.new(30, 20, 0xC0C0C0) }, { "AL", 0.7 }))
for _, format in ipairs({ LBitmap.Grey8, LBitmap.Bgra32, LBitmap.Bgrx32, LBitmap.Rgba32 }) do
  local other = LBitmap.new(30, 20, 0xC0C0C0, 96, format)
  local result = assert(Watermark({ "IM", page }, { "WI", other }, { "AL", 0.7 }))
  same_pixels(result, bgr, "format " .. format)
end
print("image sources: ok")

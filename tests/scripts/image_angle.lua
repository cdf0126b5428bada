-- The image turned by IA, from a script: upright without it (and with 0), its turned corners where
-- the geometry puts them, a soft white logo over a white page that stays white, and a page drawn
-- in bands, one call each with BP, that equals the page drawn in one call.

local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local soft_logo = source_dir .. "/tests/support/fixtures/soft_white_logo.png"
-- The Windows build draws with the platform's GDI+, whose filter and rounding differ a little.
local windows = package.config:sub(1, 1) == "\\"

local same_pixels = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua").same_pixels

local white, blue = 0xFFFFFF, 0x0000FF
local page = LBitmap.new(160, 120, white)
local square = LBitmap.new(40, 40, blue)

-- No turn: the same pixels as without the key.
local upright = assert(Watermark({ "IM", page }, { "WI", square }, { "AL", 0.7 }))
same_pixels(assert(Watermark({ "IM", page }, { "WI", square }, { "AL", 0.7 }, { "IA", 0 })), upright, "IA 0")

-- Turned by 30 degrees clockwise about the page's centre (80, 60): pixels two or more inside the
-- square are blue, two or more outside white.
local angle = math.rad(30)
local c, s = math.cos(angle), math.sin(angle)
local turned = assert(Watermark({ "IM", page }, { "WI", square }, { "AL", 1.0 }, { "ia", 30 }))
local margin = windows and 2.5 or 2
for y = 0, 119 do
  for x = 0, 159 do
    local dx, dy = x + 0.5 - 80, y + 0.5 - 60
    local u, v = dx * c + dy * s, -dx * s + dy * c
    local outside = math.max(math.abs(u), math.abs(v)) - 20
    local r, g, b = turned:pixel(x, y)
    if outside <= -margin then
      assert(r == 0 and g == 0 and b == 255, string.format("inside at %d,%d: %d,%d,%d", x, y, r, g, b))
    elseif outside >= margin then
      assert(r == 255 and g == 255 and b == 255, string.format("outside at %d,%d: %d,%d,%d", x, y, r, g, b))
    end
  end
end
-- A white logo with soft edges whose transparent pixels are black: over white it stays white.
local logo = assert(LBitmap.load(soft_logo))
for _, degrees in ipairs({ 30, -55 }) do
  local drawn = assert(Watermark({ "IM", LBitmap.new(100, 80, white) }, { "WI", logo }, { "AL", 1.0 }, { "IA", degrees }))
  for y = 0, 79 do
    for x = 0, 99 do
      local r, g, b = drawn:pixel(x, y)
      assert(math.min(r, g, b) >= 250, string.format("%d degrees: a dark fringe at %d,%d: %d,%d,%d", degrees, x, y, r, g, b))
    end
  end
end

-- Bands of 17 rows, each drawn by one call with BP, stacked, equal the page drawn in one call,
-- for a turned mark in the middle and one in a corner.
local function crop(bitmap, top, rows)
  local band = LBitmap.new(bitmap:width(), rows, 0)
  return assert(Watermark({ "IM", band }, { "WI", bitmap }, { "GR", "northwest" }, { "OY", -top }))
end
local mark = assert(Watermark({ "IM", LBitmap.new(50, 30, 0xC08040) }, { "WI", LBitmap.new(25, 15, 0x40F0F0) }))
local striped = assert(Watermark({ "IM", LBitmap.new(161, 119, 0x204060) }, { "WI", LBitmap.new(161, 40, 0x806040) },
                                 { "AL", 0.5 }))
for _, placement in ipairs({ {}, { { "GR", "southeast" }, { "MG", 6 } } }) do
  local whole = assert(Watermark({ "IM", striped }, { "WI", mark }, { "AL", 0.8 }, { "IA", -25 }, unpack(placement)))
  for top = 0, 118, 17 do
    local rows = math.min(17, 119 - top)
    local band = assert(Watermark({ "IM", crop(striped, top, rows) }, { "WI", mark }, { "AL", 0.8 }, { "IA", -25 },
                                  { "BP", { top, 161, 119 } }, unpack(placement)))
    if not windows then same_pixels(band, crop(whole, top, rows), "band from row " .. top) end
  end
  collectgarbage("collect")
end

print("image angle: ok")

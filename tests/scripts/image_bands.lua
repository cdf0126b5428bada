-- A render pushed through the spool by a memory limit equals the render in one band, pixel for
-- pixel, for watermarks that straddle the band boundary at whole and at half pixels, from a bitmap
-- and from a PNG file with alpha.

local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local logo_path = source_dir .. "/tests/support/fixtures/alpha_logo.png"

local checks = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua")

-- A page whose rows differ, so that a row out of place shows: stripes of watermarks.
local function striped_page(width, height)
  local page = LBitmap.new(width, height, 0x102030)
  for i = 1, 3 do
    local stripe = LBitmap.new(width, math.floor(height / (2 * i)), 0x305070 * i % 0x1000000)
    page = assert(Watermark({ "IM", page }, { "WI", stripe }, { "AL", 0.3 * i }))
  end
  collectgarbage("collect")
  return page
end

-- The mark: a bitmap with a brighter core, so that its rows differ too.
local function mark_bitmap(width, height)
  local mark = LBitmap.new(width, height, 0xC08040)
  return assert(Watermark({ "IM", mark }, { "WI", LBitmap.new(math.floor(width / 2), math.floor(height / 2), 0x40F0F0) }))
end

local cases = {
  { name = "whole pixels", width = 300, height = 258, mark = { 120, 78 }, alpha = 0.6 },
  { name = "half pixels", width = 301, height = 257, mark = { 120, 78 }, alpha = 0.6 },
  { name = "PNG with alpha", width = 301, height = 257, file = logo_path, alpha = 0.8 },
}
for _, case in ipairs(cases) do
  local page = striped_page(case.width, case.height)
  local args = { { "IM", page }, { "AL", case.alpha } }
  if case.file then
    args[#args + 1] = { "WF", case.file }
  else
    args[#args + 1] = { "WI", mark_bitmap(case.mark[1], case.mark[2]) }
  end
  checks.spooled_equals_whole(args, case.name)
  collectgarbage("collect")
end
print("image bands: ok")

-- The text watermark as a script draws it: centred, in the asked colour, turned by AV, vertical for
-- "@" faces, in a face that has the characters, and the same however many bands memory allows.

local statuses = {}
function CallBack(message) statuses[#statuses + 1] = message end

local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local checks = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua")
local white = 0xFFFFFF

-- The box of pixels that differ from white, and the darkest pixel's colour.
local function ink(bitmap)
  local left, top, right, bottom = math.huge, math.huge, -1, -1
  local darkest, dr, dg, db = 766, 255, 255, 255
  for y = 0, bitmap:height() - 1 do
    for x = 0, bitmap:width() - 1 do
      local r, g, b = bitmap:pixel(x, y)
      if r + g + b < 3 * 255 - 60 then
        if x < left then left = x end
        if x > right then right = x end
        if y < top then top = y end
        if y > bottom then bottom = y end
      end
      if r + g + b < darkest then darkest, dr, dg, db = r + g + b, r, g, b end
    end
  end
  return { left = left, top = top, right = right, bottom = bottom, width = right - left + 1,
           height = bottom - top + 1, r = dr, g = dg, b = db }
end

local function same(a, b) return checks.first_difference(a, b) == nil end

-- Black unless an argument says otherwise (NC defaults to -1: white). Arguments are read from the
-- last to the first, so the first one given wins: the default goes last.
local function watermark(page, ...)
  local args = { ... }
  args[#args + 1] = { "NC", 0 }
  local result = Watermark({ "IM", page }, unpack(args))
  assert(result, "no result: " .. tostring(statuses[#statuses]))
  assert(statuses[#statuses] == "Watermark:OK", tostring(statuses[#statuses]))
  return result
end

-- Centred, red, opaque.
local page = LBitmap.new(400, 200, white)
local red = watermark(page, { "SW", "Centre" }, { "SF", "DejaVu Sans" }, { "SZ", 30 }, { "NC", 0xFF0000 })
local box = ink(red)
assert(box.right > box.left, "nothing drawn")
assert(math.abs((box.left + box.right) / 2 - 200) <= 2, "not centred across: " .. box.left .. ".." .. box.right)
assert(math.abs((box.top + box.bottom) / 2 - 100) <= 8, "not centred down: " .. box.top .. ".." .. box.bottom)
assert(box.r == 255 and box.g == 0 and box.b == 0, string.format("colour %d,%d,%d", box.r, box.g, box.b))

-- Centred at any angle: the turn is about the centre of the text's box.
for _, angle in ipairs({ 30, 90, -45, 180 }) do
  local turned_box = ink(watermark(LBitmap.new(400, 300, white), { "SW", "Centre line" }, { "SF", "DejaVu Sans" },
    { "SZ", 24 }, { "AS", 2 }, { "AV", angle }))
  local cx, cy = (turned_box.left + turned_box.right) / 2, (turned_box.top + turned_box.bottom) / 2
  assert(math.abs(cx - 200) <= 4 and math.abs(cy - 150) <= 4,
    string.format("AV %d: ink centred at %.1f, %.1f", angle, cx, cy))
end

-- Turned by AV when AS is 2: a quarter turn stands the text up.
local turned = ink(watermark(page, { "SW", "Turned text" }, { "SF", "DejaVu Sans" }, { "SZ", 20 }, { "AS", 2 },
  { "AV", 90 }))
assert(turned.height > 3 * turned.width, "a quarter turn should stand the text up")

-- "@" faces lay the text out in a column; AV 90 on top of the column's own turn makes it run down.
local column_page = watermark(page, { "SW", "縦書き" }, { "SF", "@WenQuanYi Micro Hei" }, { "SZ", 20 }, { "AS", 2 },
  { "AV", 90 })
local column = ink(column_page)
if column.height <= 2 * column.width then
  -- A text engine without vertical layout (wine's GDI+) draws the line across: then the "@" face must
  -- still be the face without "@", turned by the column's own three quarters.
  local across = watermark(page, { "SW", "縦書き" }, { "SF", "WenQuanYi Micro Hei" }, { "SZ", 20 }, { "AS", 2 },
    { "AV", 0 })
  assert(package.config:sub(1, 1) == "\\" and same(column_page, across), "an @ face should draw a column")
end

-- Chinese in a face without it comes out as in the face the font-linking service maps: WenQuanYi
-- here, or Droid Sans Fallback where that is installed too and the real linking prefers it.
local fallback = watermark(page, { "SW", "水印" }, { "SF", "FreeSans" }, { "SZ", 24 })
local linked = false
for _, face in ipairs({ "WenQuanYi Micro Hei", "Droid Sans Fallback" }) do
  linked = linked or same(fallback, watermark(page, { "SW", "水印" }, { "SF", face }, { "SZ", 24 }))
end
assert(linked, "the fallback face should be drawn at the asked size")

-- Many bands, each drawing its slice: the same page as one band.
local big = LBitmap.new(300, 240, white)
local args = { { "SW", "Bands 中文" }, { "SF", "DejaVu Sans" }, { "SZ", 40 }, { "AS", 2 }, { "AV", 30 },
               { "AL", 0.6 }, { "NC", 0x2040A0 } }
local whole = watermark(big, unpack(args))
collectgarbage("collect")
-- Room for the result and a fraction of a band with its trial block, not for a whole band.
local limit = qel.memory.limit()
qel.memory.set_limit(qel.memory.in_use() + math.floor(big:stride() * big:height() * 1.3))
local banded = watermark(big, unpack(args))
qel.memory.set_limit(limit)
checks.same_pixels(banded, whole, "banded render")

print("text watermark: ok")

-- The inputs of docs/platforms.md, rendered and measured the same way by either build:
--   qel run docs/compare_platforms.lua OUT_DIR SUFFIX
-- writes OUT_DIR/<case>-SUFFIX.png and prints one "name<TAB>value" line per measure.
local out, suffix = assert(arg[1], "OUT_DIR"), assert(arg[2], "SUFFIX")
local source_dir = os.getenv("QEL_SOURCE_DIR") or "."
local function report(name, value) print(name .. "\t" .. value) end

local function save(bitmap, name) assert(bitmap:save(out .. "/" .. name .. "-" .. suffix .. ".png")) end

local function rgb(colour) return math.floor(colour / 65536) % 256, math.floor(colour / 256) % 256, colour % 256 end
local function blend(source, page, a) return math.floor((source * a + page * (255 - a)) / 255 + 0.5) end

-- The box (left, right, top, bottom) of the pixels that differ from the page's colour.
local function changed_box(bitmap, colour)
  local pr, pg, pb = rgb(colour)
  local left, right, top, bottom = math.huge, -1, math.huge, -1
  for y = 0, bitmap:height() - 1 do
    for x = 0, bitmap:width() - 1 do
      local r, g, b = bitmap:pixel(x, y)
      if r ~= pr or g ~= pg or b ~= pb then
        left, right = math.min(left, x), math.max(right, x)
        top, bottom = math.min(top, y), math.max(bottom, y)
      end
    end
  end
  return left, right, top, bottom
end

-- Image watermark: the box of changed pixels and the largest difference from the exact blend.
local page_colour, mark_colour = 0x204060, 0xF08010
local function image_case(name, width, alpha)
  local page = LBitmap.new(width, 200, page_colour)
  local result = assert(Watermark({ "IM", page }, { "WI", LBitmap.new(60, 40, mark_colour) }, { "AL", alpha }))
  save(result, name)
  local pr, pg, pb = rgb(page_colour)
  local mr, mg, mb = rgb(mark_colour)
  local a = math.floor(alpha * 255 + 0.5)
  local left, right, top, bottom = changed_box(result, page_colour)
  local worst = 0
  for y = top + 1, bottom - 1 do
    for x = left + 1, right - 1 do
      local r, g, b = result:pixel(x, y)
      worst = math.max(worst, math.abs(r - blend(mr, pr, a)), math.abs(g - blend(mg, pg, a)), math.abs(b - blend(mb, pb, a)))
    end
  end
  local r = result:pixel(left, 100)
  report(name .. " changed box", string.format("x %d..%d, y %d..%d", left, right, top, bottom))
  report(name .. " inside: largest difference from the exact blend", worst)
  report(name .. " first column red", r)
end
image_case("image-whole", 300, 0.5)
image_case("image-half", 301, 1.0)

-- The 60x40 bitmap turned by IA 30 about the page's centre, and a white logo with soft edges turned
-- over white: the box of changed pixels, and the darkest level over white (a dark fringe shows there).
do
  local page = LBitmap.new(300, 200, page_colour)
  local result = assert(Watermark({ "IM", page }, { "WI", LBitmap.new(60, 40, mark_colour) }, { "AL", 1.0 }, { "IA", 30 }))
  save(result, "image-turned")
  local left, right, top, bottom = changed_box(result, page_colour)
  report("image IA 30 changed box", string.format("x %d..%d, y %d..%d", left, right, top, bottom))
  local logo = assert(LBitmap.load(source_dir .. "/tests/support/fixtures/soft_white_logo.png"))
  local soft = assert(Watermark({ "IM", LBitmap.new(100, 80, 0xFFFFFF) }, { "WI", logo }, { "AL", 1.0 }, { "IA", 30 }))
  local darkest = 255
  for y = 0, 79 do
    for x = 0, 99 do darkest = math.min(darkest, soft:pixel(x, y)) end
  end
  report("soft white logo IA 30 over white: darkest red", darkest)
end

-- A PNG with alpha from the file, AL 0.8: the largest difference from the exact blend.
do
  local page = LBitmap.new(100, 50, 0x336699)
  local result = assert(Watermark({ "IM", page }, { "WF", source_dir .. "/tests/support/fixtures/alpha_logo.png" },
                                  { "AL", 0.8 }))
  save(result, "image-alpha")
  local worst = 0
  for y = 0, 11 do
    for x = 0, 23 do
      local lr, lg, lb, la = (x * 10) % 256, (y * 20) % 256, (255 - x * 10) % 256, (x * 11 + y * 23) % 256
      local a = math.floor(la * 0.8 + 0.5)
      local r, g, b = result:pixel(38 + x, 19 + y)
      worst = math.max(worst, math.abs(r - blend(lr, 0x33, a)), math.abs(g - blend(lg, 0x66, a)), math.abs(b - blend(lb, 0x99, a)))
    end
  end
  report("image-alpha PNG alpha x AL 0.8: largest difference from the exact blend", worst)
end

-- Text: the ink box, its darkness-weighted centre and its principal angle (clockwise degrees).
local function ink(bitmap)
  local left, top, right, bottom = math.huge, math.huge, -1, -1
  local sum, sx, sy, sxx, syy, sxy = 0, 0, 0, 0, 0, 0
  for y = 0, bitmap:height() - 1 do
    for x = 0, bitmap:width() - 1 do
      local r, g, b = bitmap:pixel(x, y)
      local weight = (3 * 255 - r - g - b) / (3 * 255)
      if weight > 0.08 then
        left, right, top, bottom = math.min(left, x), math.max(right, x), math.min(top, y), math.max(bottom, y)
      end
      if weight > 0 then
        sum, sx, sy = sum + weight, sx + weight * x, sy + weight * y
        sxx, syy, sxy = sxx + weight * x * x, syy + weight * y * y, sxy + weight * x * y
      end
    end
  end
  local cx, cy = sx / sum, sy / sum
  local mxx, myy, mxy = sxx / sum - cx * cx, syy / sum - cy * cy, sxy / sum - cx * cy
  local angle = math.deg(0.5 * math.atan2(2 * mxy, mxx - myy))
  return string.format("box %dx%d at %d,%d; centre %.1f, %.1f; axis %.1f deg", right - left + 1, bottom - top + 1,
                       left, top, cx, cy, angle), sum
end

local white = 0xFFFFFF
for _, angle in ipairs({ 0, 30, 90, -45 }) do
  local page = LBitmap.new(400, 300, white)
  local result = assert(Watermark({ "IM", page }, { "SW", "Centre line" }, { "SF", "DejaVu Sans" }, { "SZ", 24 },
                                  { "NC", 0 }, { "AS", 2 }, { "AV", angle }))
  save(result, "text-" .. (angle < 0 and "minus" .. -angle or angle))
  report("text AV " .. angle, (ink(result)))
end

-- Fallback: Chinese in a Latin face, compared with the candidates drawn directly.
local function same(a, b)
  for y = 0, a:height() - 1 do
    for x = 0, a:width() - 1 do
      local ar, ag, ab = a:pixel(x, y)
      local br, bg, bb = b:pixel(x, y)
      if ar ~= br or ag ~= bg or ab ~= bb then return false end
    end
  end
  return true
end
do
  local page = LBitmap.new(300, 120, white)
  local function draw(face) return assert(Watermark({ "IM", page }, { "SW", "水印 ok" }, { "SF", face }, { "SZ", 24 }, { "NC", 0 })) end
  local fallback = draw("FreeSans")
  save(fallback, "fallback")
  -- Every face without the characters falls back alike, so the one face installed with them is the
  -- one to compare with.
  report("fallback for 水印 ok in FreeSans equals WenQuanYi Micro Hei drawn directly",
         tostring(same(fallback, draw("WenQuanYi Micro Hei"))))
  report("fallback ink", (ink(fallback)))
end

-- Scripts in DejaVu Sans, 40 pt, that the face lacks: CJK next to a symbol, Devanagari, an emoji
-- past 16 bits, and Arabic (which the face has).
for _, case in ipairs({ { "cjk-symbol", "水印 ✓" }, { "devanagari", "हिन्दी" }, { "emoji", "😀 ok" },
                        { "arabic", "عربي" } }) do
  local page = LBitmap.new(360, 120, white)
  local drawn = assert(Watermark({ "IM", page }, { "SW", case[2] }, { "SF", "DejaVu Sans" }, { "SZ", 40 }, { "NC", 0 }))
  save(drawn, "script-" .. case[1])
  report(case[2] .. " in DejaVu Sans 40, ink", (ink(drawn)))
end

-- "@" face: the column, and whether it equals the plain face turned by three quarters.
do
  local page = LBitmap.new(300, 300, white)
  local column = assert(Watermark({ "IM", page }, { "SW", "縦書き" }, { "SF", "@WenQuanYi Micro Hei" }, { "SZ", 24 }, { "NC", 0 }))
  save(column, "vertical")
  report("@WenQuanYi Micro Hei, AV 0", (ink(column)))
end

-- Bands: a page whose whole band does not fit under the limit comes out the same through the spool.
do
  local page = LBitmap.new(600, 400, 0x102030)
  local args = { { "IM", page }, { "SW", "Bands" }, { "SF", "DejaVu Sans" }, { "SZ", 40 }, { "NC", 0xFFFFFF },
                 { "AS", 2 }, { "AV", 20 }, { "WI", LBitmap.new(200, 150, 0xC08040) }, { "AL", 0.6 } }
  local whole = assert(Watermark(unpack(args)))
  collectgarbage("collect")
  local page_bytes = page:stride() * page:height()
  for _, share in ipairs({ 2.5, 1.3 }) do
    qel.memory.set_limit(qel.memory.in_use() + math.floor(page_bytes * share))
    local banded = Watermark(unpack(args))
    qel.memory.set_limit(0)
    report(string.format("bands under in_use + %.1f pages", share),
           banded and (same(whole, banded) and "equal to one band" or "DIFFERENT") or "failed")
    banded = nil
    collectgarbage("collect")
  end
  save(whole, "bands")
end

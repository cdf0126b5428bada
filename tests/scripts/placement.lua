-- Placed marks: the text's ink box and the image's box land where gravity, margin and offset put
-- them (within a pixel, at any angle); relative sizes follow the page; bad placement values are
-- refused by name.

local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local checks = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua")

local function ink_box(page, background)
  local left, top, right, bottom = math.huge, math.huge, -1, -1
  for y = 0, page:height() - 1 do
    for x = 0, page:width() - 1 do
      local r, g, b = page:pixel(x, y)
      if r ~= background or g ~= background or b ~= background then
        if x < left then left = x end
        if x > right then right = x end
        if y < top then top = y end
        if y > bottom then bottom = y end
      end
    end
  end
  if right < 0 then return nil end
  return { left = left, top = top, right = right + 1, bottom = bottom + 1 }
end

local function near(value, wanted, what)
  if math.abs(value - wanted) > 1 then error(string.format("%s: %g, not %g within a pixel", what, value, wanted), 2) end
end

local function text_mark(page, extra)
  -- The extra parameters come first: for a name given twice, the one furthest left wins.
  local args = { { "IM", page } }
  for _, parameter in ipairs(extra) do args[#args + 1] = parameter end
  for _, parameter in ipairs({ { "SW", "Hgy" }, { "SF", "DejaVu Sans" }, { "SZ", 30 }, { "NC", 0 }, { "AL", 1 } }) do
    args[#args + 1] = parameter
  end
  return assert(Watermark(unpack(args)))
end

-- Corners, edges and the centre, level and turned, with a margin and an offset.
local W, H = 320, 240
for _, angle in ipairs({ 0, 30, -90 }) do
  for _, case in ipairs({
    { "northwest", function(box) near(box.left, 12, "left"); near(box.top, 12, "top") end },
    { "northeast", function(box) near(box.right, W - 12, "right"); near(box.top, 12, "top") end },
    { "southeast", function(box) near(box.right, W - 12, "right"); near(box.bottom, H - 12, "bottom") end },
    { "southwest", function(box) near(box.left, 12, "left"); near(box.bottom, H - 12, "bottom") end },
    { "north", function(box) near((box.left + box.right) / 2, W / 2, "centre x"); near(box.top, 12, "top") end },
    { "west", function(box) near(box.left, 12, "left"); near((box.top + box.bottom) / 2, H / 2, "centre y") end },
    { "center", function(box) near((box.left + box.right) / 2, W / 2, "centre x")
                               near((box.top + box.bottom) / 2, H / 2, "centre y") end },
  }) do
    local page = LBitmap.new(W, H, 0xFFFFFF)
    local box = ink_box(text_mark(page, { { "GR", case[1] }, { "MG", 12 }, { "AS", 2 }, { "AV", angle } }), 255)
    assert(box, case[1] .. ": nothing drawn")
    local ok, message = pcall(case[2], box)
    if not ok then error(string.format("%s at %d degrees: %s", case[1], angle, message)) end
  end
end

-- The offset moves the placed box in page directions.
do
  local base = ink_box(text_mark(LBitmap.new(W, H, 0xFFFFFF), { { "GR", "southeast" } }), 255)
  local moved = ink_box(text_mark(LBitmap.new(W, H, 0xFFFFFF), { { "GR", "southeast" }, { "OX", -40 }, { "OY", -25 } }), 255)
  near(moved.right, base.right - 40, "offset x")
  near(moved.bottom, base.bottom - 25, "offset y")
end

-- Relative sizes: the same share gives marks in proportion to the page, and a fit fills its share.
do
  -- A share of the shorter side is that many pixels of em: the same pixels as the size in points
  -- at 72 dots per inch, on pages of any size.
  for _, page_size in ipairs({ { 200, 150, 15 }, { 300, 400, 30 } }) do
    local w, h, em = page_size[1], page_size[2], page_size[3]
    local shared = text_mark(LBitmap.new(w, h, 0xFFFFFF, 72), { { "SP", 0.1 } })
    local sized = text_mark(LBitmap.new(w, h, 0xFFFFFF, 72), { { "GR", "center" }, { "SZ", em } })
    checks.same_pixels(shared, sized, string.format("size share on %dx%d", w, h))
  end
  for _, angle in ipairs({ 0, 25 }) do
    local fitted = ink_box(text_mark(LBitmap.new(500, 300, 0xFFFFFF), { { "FW", 0.8 }, { "AS", 2 }, { "AV", angle } }), 255)
    near(fitted.right - fitted.left, 400, "fitted width at " .. angle .. " degrees")
    near((fitted.left + fitted.right) / 2, 250, "fitted centre")
  end
end

-- The image's box: placed, and scaled by a factor or to a share of the page's width.
do
  local logo = LBitmap.new(40, 30, 0x000000)
  local function image_box(extra)
    local args = { { "IM", LBitmap.new(W, H, 0xFFFFFF) }, { "WI", logo }, { "AL", 1 } }
    for _, parameter in ipairs(extra) do args[#args + 1] = parameter end
    return ink_box(assert(Watermark(unpack(args))), 255)
  end
  local box = image_box({ { "GR", "southeast" }, { "MG", 10 } })
  assert(box.left == W - 50 and box.top == H - 40 and box.right == W - 10 and box.bottom == H - 10,
         string.format("image box %d,%d-%d,%d", box.left, box.top, box.right, box.bottom))
  box = image_box({ { "GR", "northwest" }, { "IS", 2 } })
  assert(box.left == 0 and box.top == 0 and box.right == 80 and box.bottom == 60, "image scaled by 2")
  box = image_box({ { "GR", "north" }, { "IW", 0.5 } })
  near(box.right - box.left, W / 2, "image width share")
  near(box.bottom - box.top, W / 2 * 30 / 40, "image height kept in proportion")
end

-- Nonsense is refused with the key's name, and contradictions too.
for _, case in ipairs({
  { { "GR", "up" }, "GR must be" }, { { "GR", 3 }, "GR must be" }, { { "MG", -1 }, "MG must be" },
  { { "OX", 0 / 0 }, "OX must be" }, { { "SP", 0 }, "SP must be" }, { { "SP", 1.5 }, "SP must be" },
  { { "FW", "wide" }, "FW must be" }, { { "IS", 0 }, "IS must be" }, { { "TL", 2 }, "TL must be" },
  { { "TL", 0.5 }, "TL must be 0, 1, true or false, got 0.5" }, { { "TS", 0.5 }, "TS must be" },
  { { "TX", -3 }, "TX must be" }, { { "IA", 361 }, "IA must be" }, { { "IA", -1e300 }, "IA must be" },
  { { "IA", 0 / 0 }, "IA must be" }, { { "IA", "ten" }, "IA must be" }, { { "IA", true }, "IA must be" },
}) do
  local ok, message = pcall(Watermark, { "IM", LBitmap.new(8, 8) }, { "SW", "x" }, { "SF", "DejaVu Sans" }, { "SZ", 8 }, case[1])
  assert(not ok and message:find(case[2], 1, true), tostring(message))
end
for _, pair in ipairs({ { { "SP", 0.1 }, { "FW", 0.5 } }, { { "IS", 2 }, { "IW", 0.5 } }, { { "TL", 1 }, { "GR", "north" } } }) do
  local ok, message = pcall(Watermark, { "IM", LBitmap.new(8, 8) }, { "SW", "x" }, { "SF", "DejaVu Sans" }, { "SZ", 8 },
                            pair[1], pair[2])
  assert(not ok and message:find("cannot both be given", 1, true), tostring(message))
end

print("placement: ok")

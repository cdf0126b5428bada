-- Legible marks: the outline's width across a stem, the shadow's offset, the lines' alignment and
-- spacing, the whole mark kept within the margin, banded renders equal to one band, and bad values
-- refused by name.

local white = 0xFFFFFF

local function mark(width, height, extra, background)
  local args = { { "IM", LBitmap.new(width, height, background or white) } }
  for _, parameter in ipairs(extra) do args[#args + 1] = parameter end
  for _, parameter in ipairs({ { "SF", "DejaVu Sans" }, { "SZ", 40 }, { "AL", 1 } }) do args[#args + 1] = parameter end
  return assert(Watermark(unpack(args)))
end

local function near(value, wanted, what, tolerance)
  if math.abs(value - wanted) > (tolerance or 1) then
    error(string.format("%s: %g, not %g within %g pixel", what, value, wanted, tolerance or 1), 2)
  end
end

-- Runs along a row: the pixels that test(r, g, b) takes, as {first, last} pairs.
local function runs(page, row, test)
  local found, start = {}, nil
  for x = 0, page:width() do
    local inside = x < page:width() and test(page:pixel(x, row))
    if inside and not start then start = x end
    if not inside and start then found[#found + 1] = { start, x - 1 }; start = nil end
  end
  return found
end

local function ink_box(page, test)
  local left, top, right, bottom = math.huge, math.huge, -1, -1
  for y = 0, page:height() - 1 do
    for x = 0, page:width() - 1 do
      if test(page:pixel(x, y)) then
        left, right = math.min(left, x), math.max(right, x)
        top, bottom = math.min(top, y), math.max(bottom, y)
      end
    end
  end
  return { left = left, top = top, right = right + 1, bottom = bottom + 1 }
end

local function not_white(r, g, b) return r + g + b < 3 * 255 - 24 end
local function reddish(r, g, b) return r > 128 and g < 128 end    -- the red text
local function bluish(r, g, b) return b > 128 and r < 128 end     -- the blue outline or shadow

-- The outline: W pixels of it on either side of a stem, and the stem as wide as without it.
do
  local plain = runs(mark(200, 100, { { "SW", "I" }, { "NC", 0xFF0000 } }), 50, reddish)
  assert(#plain == 1, "one stem without an outline")
  for _, width in ipairs({ 2, 5, 8.5 }) do
    local page = mark(200, 100, { { "SW", "I" }, { "NC", 0xFF0000 }, { "SK", width }, { "SC", 0x0000FF } })
    local stem = runs(page, 50, reddish)
    local outline = runs(page, 50, bluish)
    assert(#stem == 1 and #outline == 2, string.format("outline %g: %d stems, %d outline runs", width, #stem, #outline))
    near(stem[1][2] - stem[1][1], plain[1][2] - plain[1][1], "the stem's width under an outline of " .. width)
    near(outline[1][2] - outline[1][1] + 1, width, "the outline's width left of the stem")
    near(outline[2][2] - outline[2][1] + 1, width, "the outline's width right of the stem")
  end
end

-- The shadow: its ink's centroid is the text's moved by the offset, sharp or blurred.
do
  local function centroids(page)
    local text = { x = 0, y = 0, w = 0 }
    local shadow = { x = 0, y = 0, w = 0 }
    for y = 0, page:height() - 1 do
      for x = 0, page:width() - 1 do
        local r, _, b = page:pixel(x, y)
        -- Red text lowers blue only, the blue shadow lowers red only (they do not overlap here).
        local t, s = 255 - b, 255 - r
        text.x, text.y, text.w = text.x + t * x, text.y + t * y, text.w + t
        shadow.x, shadow.y, shadow.w = shadow.x + s * x, shadow.y + s * y, shadow.w + s
      end
    end
    return text.x / text.w, text.y / text.w, shadow.x / shadow.w, shadow.y / shadow.w, shadow.w
  end
  for _, case in ipairs({ { 40, 30, 0 }, { -35, 12, 0 }, { 45, -20, 4 }, { 40, 25, 9.5 } }) do
    local page = mark(240, 160, { { "SW", "I" }, { "NC", 0xFF0000 }, { "HX", case[1] }, { "HY", case[2] },
                                  { "HB", case[3] }, { "HC", 0x0000FF } })
    local tx, ty, sx, sy = centroids(page)
    local what = string.format("shadow %d,%d blurred %g", case[1], case[2], case[3])
    near(sx - tx, case[1], what .. ": x offset", 0.5)
    near(sy - ty, case[2], what .. ": y offset", 0.5)
  end
  -- A blur spreads the shadow: its ink reaches further than the sharp one's.
  local sharp = ink_box(mark(240, 160, { { "SW", "I" }, { "NC", 0xFF0000 }, { "HX", 40 }, { "HY", 0 }, { "HC", 0x0000FF } }), bluish)
  local soft = ink_box(mark(240, 160, { { "SW", "I" }, { "NC", 0xFF0000 }, { "HX", 40 }, { "HY", 0 }, { "HB", 8 },
                                        { "HC", 0x0000FF } }), function(r) return r < 250 end)
  assert(soft.right - soft.left > sharp.right - sharp.left + 4, "the blurred shadow is no wider than the sharp one")
end

-- Alignment: the lines' left edges, centres or right edges agree.
do
  local function lines(page)
    local found, current = {}, nil
    for y = 0, page:height() - 1 do
      local row = runs(page, y, not_white)
      if #row > 0 then
        if not current then current = { left = math.huge, right = -1, top = y }; found[#found + 1] = current end
        current.left = math.min(current.left, row[1][1])
        current.right = math.max(current.right, row[#row][2])
      else
        current = nil
      end
    end
    return found
  end
  local function left(l) return l.left end
  local function right(l) return l.right end
  local function centre(l) return (l.left + l.right) / 2 end
  -- Upside down, the lines' starts are on the page's right.
  for _, case in ipairs({ { "left", left, right }, { "right", right, left }, { "center", centre, centre } }) do
    for _, turn in ipairs({ { 0, case[2] }, { 180, case[3] } }) do
      local found = lines(mark(360, 240, { { "SW", "II\nIIIIIII\nIIII" }, { "NC", 0 }, { "TA", case[1] },
                                           { "LS", 1.4 }, { "AS", 2 }, { "AV", turn[1] } }))
      assert(#found == 3, string.format("%s at %d: %d lines", case[1], turn[1], #found))
      for i = 2, 3 do near(turn[2](found[i]), turn[2](found[1]), string.format("%s at %d: line %d", case[1], turn[1], i)) end
      -- The lines do differ in length, so agreeing edges are the alignment's doing.
      assert(found[2].right - found[2].left > found[1].right - found[1].left + 20, "lines of one length")
    end
  end
  -- Left is what the font's layout does without the key.
  local default, left = lines(mark(360, 240, { { "SW", "II\nIIIIIII" }, { "NC", 0 }, { "GR", "center" } })),
                        lines(mark(360, 240, { { "SW", "II\nIIIIIII" }, { "NC", 0 }, { "TA", "left" } }))
  assert(default[1].left == left[1].left and default[2].left == left[2].left, "left alignment moved the lines")
end

-- Line spacing: the baselines (the stems' bottoms) are the factor times the font's line height apart.
do
  local function gap(extra)
    local page = mark(200, 400, extra)
    local bottoms, inked = {}, false
    for y = 0, page:height() - 1 do
      local row = runs(page, y, not_white)
      if #row == 0 and inked then bottoms[#bottoms + 1] = y end
      inked = #row > 0
    end
    if #bottoms ~= 2 then return nil end
    return bottoms[2] - bottoms[1]
  end
  local own = assert(gap({ { "SW", "I\nI" }, { "NC", 0 }, { "LS", 1 } }), "two lines at a spacing of 1")
  near(assert(gap({ { "SW", "I\nI" }, { "NC", 0 }, { "LS", 2.5 } })), 2.5 * own, "a spacing of 2.5")
  near(assert(gap({ { "SW", "I\nI" }, { "NC", 0 }, { "LS", 0.85 }, { "TA", "center" } })), 0.85 * own, "a spacing of 0.85")
  -- A spacing of 1 is the font's own, where the platform's paths break lines themselves.
  local plain = gap({ { "SW", "I\nI" }, { "NC", 0 }, { "GR", "center" } })
  if plain then near(own, plain, "a spacing of 1 and the font's own") end
end

-- The outline and the shadow are part of the mark that is placed: the margin holds, at any angle.
-- Level, the mark's edges are on the margin; turned, they stay within it and near it (a pen's
-- corners at a slant may fall short of its half width on platforms that join them otherwise).
do
  local W, H = 320, 240
  local function on(value, wanted, what, angle, inward)
    if angle == 0 then return near(value, wanted, what) end
    local inside = (value - wanted) * inward
    if inside < -1 or inside > 3 then error(string.format("%s: %g, not within 3 pixels inside %g", what, value, wanted), 2) end
  end
  for _, angle in ipairs({ 0, 30 }) do
    for _, case in ipairs({
      { "southeast", { { "HX", 6 }, { "HY", 5 } },
        function(box) on(box.right, W - 12, "right", angle, -1); on(box.bottom, H - 12, "bottom", angle, -1) end },
      { "northwest", { { "HX", -6 }, { "HY", -5 } },
        function(box) on(box.left, 12, "left", angle, 1); on(box.top, 12, "top", angle, 1) end },
    }) do
      local extra = { { "SW", "Hgy" }, { "NC", 0xFFFFFF }, { "SK", 4 }, { "SC", 0 }, { "GR", case[1] }, { "MG", 12 },
                      { "AS", 2 }, { "AV", angle } }
      for _, parameter in ipairs(case[2]) do extra[#extra + 1] = parameter end
      local box = ink_box(mark(W, H, extra, 0x808080), function(r, g, b) return r ~= 128 or g ~= 128 or b ~= 128 end)
      local ok, message = pcall(case[3], box)
      if not ok then error(string.format("%s at %d degrees: %s", case[1], angle, message)) end
    end
  end
  -- A blurred shadow fades inside the margin.
  local box = ink_box(mark(W, H, { { "SW", "Hgy" }, { "NC", 0 }, { "SK", 2 }, { "HX", 4 }, { "HY", 4 }, { "HB", 6 },
                                   { "GR", "southeast" }, { "MG", 10 } }), function(r, g, b) return r + g + b < 765 end)
  assert(box.right <= W - 10 + 1 and box.bottom <= H - 10 + 1, "the blurred shadow crosses the margin")
end

-- Banded (spooled) renders of outlined, shadowed marks, placed, turned and tiled, equal the one-band render.
do
  local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
  local checks = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua")
  for _, extra in ipairs({
    { { "GR", "south" }, { "MG", 7 }, { "AS", 2 }, { "AV", 20 }, { "HB", 5 } },
    { { "FW", 0.9 }, { "AS", 2 }, { "AV", -35 }, { "HB", 3 }, { "TA", "right" }, { "LS", 1.3 } },
    { { "TL", 1 }, { "TX", 11 }, { "TY", 7 }, { "TS", 1 }, { "AS", 2 }, { "AV", 30 }, { "HB", 2 } },
  }) do
    local page = LBitmap.new(301, 257, 0x406080)
    local args = { { "IM", page }, { "SW", "Legible\nmark" }, { "SF", "DejaVu Sans" }, { "SZ", 22 }, { "NC", 0xFFFFFF },
                   { "AL", 0.7 }, { "SK", 2.5 }, { "SC", 0x102030 }, { "HX", 3 }, { "HY", 4 }, { "HC", 0x000000 } }
    for _, parameter in ipairs(extra) do table.insert(args, 2, parameter) end
    checks.spooled_equals_whole(args, "banded, " .. extra[1][1])
  end
end

-- Nonsense is refused with the key's name.
for _, case in ipairs({
  { { "SK", 0 }, "SK must be" }, { { "SK", -1 }, "SK must be" }, { { "SK", "wide" }, "SK must be" },
  { { "SC", 0x1000000 }, "SC must be" }, { { "SC", 1.5 }, "SC must be" }, { { "HX", 0 / 0 }, "HX must be" },
  { { "HY", 1e9 }, "HY must be" }, { { "HB", -2 }, "HB must be" }, { { "HC", "black" }, "HC must be" },
  { { "TA", "middle" }, "TA must be" }, { { "TA", 1 }, "TA must be" }, { { "LS", 0 }, "LS must be" },
  { { "LS", 1 / 0 }, "LS must be" },
}) do
  local ok, message = pcall(Watermark, { "IM", LBitmap.new(8, 8) }, { "SW", "x" }, { "SF", "DejaVu Sans" }, { "SZ", 8 }, case[1])
  assert(not ok and message:find(case[2], 1, true), tostring(message))
end

print("legibility: ok")

-- Tiled marks: copies at the gap asked, covering the page; the pattern turned as a whole; banded and
-- spooled renders equal the render in one band, byte for byte.

local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local checks = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua")

-- An image tile of 10 x 6 with gaps of 5 and 4: black exactly on a lattice of 15 x 10 cells.
do
  local page = LBitmap.new(200, 100, 0xFFFFFF)
  local tiled = assert(Watermark({ "IM", page }, { "WI", LBitmap.new(10, 6, 0) }, { "AL", 1 }, { "TL", 1 },
                                 { "TX", 5 }, { "TY", 4 }))
  -- The lattice's phase: the corner of the copy that holds the first black pixel.
  local x0, y0
  for y = 0, 99 do
    for x = 0, 199 do
      if not x0 and tiled:pixel(x, y) == 0 then x0, y0 = x, y end
    end
  end
  -- That copy may be cut by the page's edge: its right and bottom edges are not.
  while tiled:pixel(x0 + 1, y0) == 0 do x0 = x0 + 1 end
  while tiled:pixel(x0, y0 + 1) == 0 do y0 = y0 + 1 end
  x0, y0 = x0 - 9, y0 - 5
  assert(x0 and y0, "no copy found")
  for y = 0, 99 do
    for x = 0, 199 do
      local inside = (x - x0) % 15 < 10 and (y - y0) % 10 < 6
      local r = tiled:pixel(x, y)
      if (r == 0) ~= inside then error(string.format("tile lattice: pixel %d,%d is %d", x, y, r)) end
    end
  end
end

-- Text copies along a level row sit one ink width plus the gap apart.
do
  local page = LBitmap.new(400, 60, 0xFFFFFF)
  local tiled = assert(Watermark({ "IM", page }, { "SW", "IIII" }, { "SF", "DejaVu Sans" }, { "SZ", 20 }, { "NC", 0 },
                                 { "AL", 1 }, { "TL", 1 }, { "TX", 17 }, { "TY", 200 }))
  local row = 30
  local starts = {}
  local inked = false
  for x = 0, 399 do
    local r = tiled:pixel(x, row)
    if r < 128 and not inked then starts[#starts + 1] = x end
    inked = r < 128
  end
  -- "IIII" has four stems: the first stem of each copy is every fourth start.
  assert(#starts >= 8, "too few stems: " .. #starts)
  local step = starts[5] - starts[1]
  local last = starts[4]
  -- The ink width of one copy is from its first stem's left to its last stem's right.
  local right = last
  while tiled:pixel(right, row) < 128 do right = right + 1 end
  local ink = right - starts[1]
  assert(math.abs(step - (ink + 17)) <= 1, string.format("step %d, ink %d + gap 17", step, ink))
  for i = 5, #starts - 4, 4 do
    -- Each copy lands on a whole pixel: steps differ by a pixel at most.
    assert(math.abs(starts[i + 4] - starts[i] - step) <= 1, "copies are not evenly spaced")
  end
end

-- Banded and spooled renders of turned, staggered tiles of text and image equal the one-band render.
do
  local page = LBitmap.new(301, 257, 0x406080)
  local args = { { "IM", page }, { "SW", "COPY" }, { "SF", "DejaVu Sans" }, { "SZ", 14 }, { "NC", 0xFFFFFF },
                 { "AL", 0.6 }, { "AS", 2 }, { "AV", 30 }, { "TL", 1 }, { "TX", 13 }, { "TY", 9 }, { "TS", 1 },
                 { "WI", LBitmap.new(9, 7, 0xC03030) }, { "IS", 1.5 } }
  checks.spooled_equals_whole(args, "tiled, banded")
end

print("tiling: ok")

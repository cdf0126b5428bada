-- A scaled watermark image is resampled with the high-quality filter: a large reduction averages
-- what it leaves out instead of picking some source pixels and skipping the rest.

-- A reduction averages what it leaves out: one-pixel stripes made under a quarter as wide become grey.
do
  local stripes = assert(Watermark({ "IM", LBitmap.new(40, 8, 0xFFFFFF) }, { "WI", LBitmap.new(1, 8, 0) }, { "AL", 1 },
                                   { "TL", 1 }, { "TX", 1 }))
  local r0 = stripes:pixel(0, 4)
  local r1 = stripes:pixel(1, 4)
  assert(r0 + r1 == 255 and (r0 == 0 or r1 == 0), "the stripes alternate")
  local reduced = assert(Watermark({ "IM", LBitmap.new(100, 20, 0xFF0000) }, { "WI", stripes }, { "AL", 1 },
                                   { "IW", 0.09 }))
  for x = 47, 52 do
    local r, g, b = reduced:pixel(x, 10)
    assert(g > 100 and g < 155 and r == g and g == b, string.format("reduced stripes at %d: %d,%d,%d", x, r, g, b))
  end
end

print("image reduction: ok")

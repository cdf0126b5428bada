-- A successful Watermark call with nothing to draw returns a copy of its input: the same pixels,
-- width, height, stride, format and resolution, for a page rendered in one band and for the same
-- page rendered through the spool when memory is short. With the argument "external-limit" the
-- memory limit comes from qel's --memory-limit; otherwise the script sets one itself.
local missing = "/nonexistent/watermark.png"

local function same_page(a, b)
  assert(a:width() == b:width() and a:height() == b:height(), "sizes differ")
  assert(a:stride() == b:stride(), "strides differ: " .. a:stride() .. " and " .. b:stride())
  assert(a:format() == b:format() and a:resolution() == b:resolution(), "format or resolution differ")
  for y = 0, a:height() - 1 do
    for x = 0, a:width() - 1 do
      local r1, g1, b1 = a:pixel(x, y)
      local r2, g2, b2 = b:pixel(x, y)
      if r1 ~= r2 or g1 ~= g2 or b1 ~= b2 then
        error(string.format("pixel %d,%d differs: %d,%d,%d and %d,%d,%d", x, y, r1, g1, b1, r2, g2, b2))
      end
    end
  end
end

-- A page whose rows differ: centred watermark images of different shapes over a plain page. Its
-- width is no multiple of 4, so its rows are padded.
local function patterned_page(width, height)
  local page = LBitmap.new(width, height, 0x204060, 200)
  local layers = {
    { math.floor(width / 2), 3, 0xFF0000, 1.0 }, { 5, math.floor(height * 3 / 4), 0x00FF00, 0.5 },
    { math.floor(width / 3), math.floor(height / 3), 0x0000FF, 0.7 },
  }
  for _, layer in ipairs(layers) do
    local mark = LBitmap.new(layer[1], layer[2], layer[3])
    page = assert(Watermark({ "IM", page }, { "WI", mark }, { "AL", layer[4] }))
    collectgarbage("collect")  -- the previous layer's page goes before the next call
  end
  return page
end

-- One band: a small page with padded rows.
local small = patterned_page(37, 23)
assert(small:stride() == 112)
local copy = assert(Watermark({ "IM", small }, { "WF", missing }))
same_page(copy, small)

-- In bands: the page takes about 408 KB; between two and three pages of memory the whole
-- band and its trial block do not fit beside the input, half a band does, and so does the result.
local page = patterned_page(399, 340)
local page_bytes = page:stride() * page:height()
collectgarbage("collect")
local own_limit = arg[1] ~= "external-limit"
if own_limit then
  qel.memory.set_limit(qel.memory.in_use() + math.floor(page_bytes * 1.5))
else
  assert(qel.memory.limit() > 0, "run with --memory-limit")
end
local base = qel.memory.in_use()
qel.memory.reset_peak()
local spooled = Watermark({ "IM", page }, { "WF", missing })
local peak = qel.memory.peak()
if own_limit then qel.memory.set_limit(0) end
assert(spooled, "the spooled call failed")
same_page(spooled, page)
-- A render in one band would have held a whole band beside its trial block; banded, only half bands
-- beside their trial blocks, then a band beside the result's rows written so far, were held.
assert(peak - base < 2 * page_bytes, "peak " .. (peak - base) .. " over the input looks like a one-band render")
print("watermark_copy: ok")

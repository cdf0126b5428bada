-- Where a watermark bitmap lands and with what values: centred and unscaled, blended at the opacity
-- AL gives, at the half pixel on a page of odd width, and cut at the edges when larger than the page.

local statuses = {}
function CallBack(message) statuses[#statuses + 1] = message end

-- One channel of a colour over the page at alpha a (0..255), rounded to nearest.
local function blend(source, page, a)
  return math.floor((source * a + page * (255 - a)) / 255 + 0.5)
end

local function rgb(colour)
  return math.floor(colour / 65536) % 256, math.floor(colour / 256) % 256, colour % 256
end

-- The Windows build blends in the platform's GDI+, whose rounding may differ by one level.
local tolerance = package.config:sub(1, 1) == "\\" and 1 or 0

local function expect_pixel(bitmap, x, y, r, g, b, what)
  local pr, pg, pb = bitmap:pixel(x, y)
  if math.abs(pr - r) > tolerance or math.abs(pg - g) > tolerance or math.abs(pb - b) > tolerance then
    error(string.format("%s: pixel %d,%d is %d,%d,%d, expected %d,%d,%d", what, x, y, pr, pg, pb, r, g, b), 2)
  end
end

local function expect_blend(bitmap, x, y, mark, page, a, what)
  local mr, mg, mb = rgb(mark)
  local pr, pg, pb = rgb(page)
  expect_pixel(bitmap, x, y, blend(mr, pr, a), blend(mg, pg, a), blend(mb, pb, a), what)
end

local page_colour, mark_colour = 0x204060, 0xF08010

-- A 200 x 100 watermark on a 1000 x 800 page covers (400, 350) to (599, 449).
local page = LBitmap.new(1000, 800, page_colour)
local mark = LBitmap.new(200, 100, mark_colour)
for _, case in ipairs({ { 1.0, 255 }, { 0.5, 128 }, { 0.0, 0 } }) do
  local alpha, a = case[1], case[2]
  local what = "AL " .. alpha
  local result = assert(Watermark({ "IM", page }, { "WI", mark }, { "AL", alpha }))
  assert(statuses[#statuses] == "Watermark:OK", what .. ": " .. tostring(statuses[#statuses]))
  for _, corner in ipairs({ { 400, 350 }, { 599, 350 }, { 400, 449 }, { 599, 449 }, { 500, 400 } }) do
    expect_blend(result, corner[1], corner[2], mark_colour, page_colour, a, what)
  end
  for _, outside in ipairs({ { 399, 350 }, { 600, 350 }, { 400, 349 }, { 400, 450 }, { 0, 0 }, { 999, 799 } }) do
    expect_blend(result, outside[1], outside[2], mark_colour, page_colour, 0, what .. " outside")
  end
  collectgarbage("collect")
end

-- Page width 1001: x = 400.5. Columns 400 and 600 are half covered, 401 to 599 wholly.
local odd = LBitmap.new(1001, 800, page_colour)
local result = assert(Watermark({ "IM", odd }, { "WI", mark }, { "AL", 1.0 }))
-- Wine's GDI+ does not sample between pixels: it puts the image at the next whole column (401).
local snapped = tolerance > 0 and result:pixel(400, 400) == rgb(page_colour)
local first, last = snapped and 0 or 128, snapped and 255 or 128
for _, y in ipairs({ 350, 400, 449 }) do
  expect_blend(result, 399, y, mark_colour, page_colour, 0, "half pixel, left of the image")
  expect_blend(result, 400, y, mark_colour, page_colour, first, "half pixel, first column")
  expect_blend(result, 401, y, mark_colour, page_colour, 255, "half pixel, second column")
  expect_blend(result, 599, y, mark_colour, page_colour, 255, "half pixel, last whole column")
  expect_blend(result, 600, y, mark_colour, page_colour, last, "half pixel, last column")
  expect_blend(result, 601, y, mark_colour, page_colour, 0, "half pixel, right of the image")
end
expect_blend(result, 500, 349, mark_colour, page_colour, 0, "half pixel, above")
expect_blend(result, 500, 450, mark_colour, page_colour, 0, "half pixel, below")
odd, result = nil, nil
collectgarbage("collect")

-- A 300 x 200 watermark, red with a blue strip in its columns 100 to 199, on a 120 x 60 page: it
-- sits at (-90, -70), so the page shows its columns 90 to 209: red, blue from page column 10, red
-- again from column 110.
local red, blue = 0xFF0000, 0x0000FF
local big = assert(Watermark({ "IM", LBitmap.new(300, 200, red) }, { "WI", LBitmap.new(100, 200, blue) }))
local small = LBitmap.new(120, 60, page_colour)
result = assert(Watermark({ "IM", small }, { "WI", big }, { "AL", 1.0 }))
for _, y in ipairs({ 0, 30, 59 }) do
  for _, column in ipairs({ { 0, red }, { 9, red }, { 10, blue }, { 109, blue }, { 110, red }, { 119, red } }) do
    expect_blend(result, column[1], y, column[2], page_colour, 255, "larger than the page")
  end
end
print("image placement: ok")

-- Pixel comparisons shared by the script tests, which load this file with dofile from the source
-- folder: local checks = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua").
local checks = {}

-- The first pixel, as x and y, whose red, green or blue differs between the bitmaps a and b of one
-- size; nil when there is none.
function checks.first_difference(a, b)
  for y = 0, a:height() - 1 do
    for x = 0, a:width() - 1 do
      local r1, g1, b1 = a:pixel(x, y)
      local r2, g2, b2 = b:pixel(x, y)
      if r1 ~= r2 or g1 ~= g2 or b1 ~= b2 then return x, y end
    end
  end
  return nil
end

-- Raises an error at the caller, naming what and the first pixel that differs between the bitmaps
-- a and b, or saying that their sizes differ.
function checks.same_pixels(a, b, what)
  if a:width() ~= b:width() or a:height() ~= b:height() then error(what .. ": sizes differ", 2) end
  local x, y = checks.first_difference(a, b)
  if x then
    local r1, g1, b1 = a:pixel(x, y)
    local r2, g2, b2 = b:pixel(x, y)
    error(string.format("%s: pixel %d,%d differs: %d,%d,%d and %d,%d,%d", what, x, y, r1, g1, b1, r2, g2, b2), 2)
  end
end

-- Calls Watermark with args (the page first) twice: freely, and with memory beside what is in use
-- for the result and about half a band only, so that the call spools its bands. The two results
-- must be equal pixel for pixel; what names the case in the error.
function checks.spooled_equals_whole(args, what)
  local page = args[1][2]
  local whole = assert(Watermark(unpack(args)))
  collectgarbage("collect")
  local page_bytes = page:stride() * page:height()
  qel.memory.set_limit(qel.memory.in_use() + math.floor(page_bytes * 1.6))
  local banded = Watermark(unpack(args))
  qel.memory.set_limit(0)
  if not banded then error(what .. ": the spooled call failed", 2) end
  checks.same_pixels(banded, whole, what)
end

return checks
